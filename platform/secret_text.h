#pragma once
// A text that holds a secret (a proxy's password, and the configuration line that carries it):
// its bytes are overwritten when it goes, so that no copy of the password outlives its use in
// the updater's memory. Its room is reserved once, since a string that grows leaves its old
// buffer behind unwiped. Free of the system.
#include <cstddef>
#include <string>
#include <string_view>

class CSecretText {
public:
    explicit CSecretText(std::size_t room = 0) { m_text.reserve(room); }
    ~CSecretText() { Wipe(); }
    CSecretText(const CSecretText&) = delete;
    CSecretText& operator=(const CSecretText&) = delete;

    // Appends within the reserved room; false (and nothing appended) past it. Nothing is ever
    // taken away but by Wipe, so the bytes written are the bytes Wipe overwrites.
    bool Append(std::string_view text)
    {
        if (m_text.size() + text.size() > m_text.capacity())
            return false;
        m_text.append(text);
        return true;
    }
    bool Append(char c) { return Append(std::string_view(&c, 1)); }

    std::string_view View() const { return m_text; }
    bool empty() const { return m_text.empty(); }

    void Wipe()
    {
        // Through a volatile pointer, so that the compiler keeps writes that nothing reads.
        volatile char* bytes = m_text.data();
        for (std::size_t i = 0; i < m_text.size(); ++i)
            bytes[i] = 0;
        m_text.clear();
    }

private:
    std::string m_text;
};

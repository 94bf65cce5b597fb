#pragma once
// The opt-in run log: with [upgrade] log=1 in client.ini, each run appends one line per step to
// "updater.log" in the program folder, so that a publisher can learn why a machine in the field
// does not update. Off, it writes nothing. A log that cannot be written changes nothing else.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

class CRunLog {
public:
    // The size past which a run that opens the file keeps only its newest half of this.
    static constexpr uint64_t kCapBytes = 1024 * 1024;

    CRunLog() = default;
    CRunLog(const CRunLog&) = delete;
    CRunLog& operator=(const CRunLog&) = delete;

    // Turns the log on, appending to `path`; a file past kCapBytes, of any size, keeps its
    // newest kCapBytes / 2 bytes or fewer, from a line's start.
    void Open(const std::string& path);

    // Turns the log on, appending to `path` as it is: for a start that writes beside a run that
    // has the log open, whose size is that run's to keep.
    void Join(const std::string& path) { m_path = path; }

    bool IsOn() const { return !m_path.empty(); }

    // Appends the local time and `text` as one line; nothing when the log is off.
    void Write(std::string_view text);
    // The same for a line made of `parts`, one after the other: log.Write({"a ", b, " c"})
    // joins them only when the log is on, and costs no string per piece.
    void Write(std::initializer_list<std::string_view> parts);

private:
    std::string m_path;
};

// `parts` one after the other, as one text: a reason or a line that the log shows later.
std::string JoinedText(std::initializer_list<std::string_view> parts);

// `url` as the log shows it: without its query and fragment, and without a user name and
// password before the host, which may hold secrets.
std::string UrlForLog(std::string_view url);

// What a tool's exit code means, in a few words, where the tool documents it; null elsewhere.
using ExitMeaning = const char* (*)(uint32_t exitCode);

// A tool's exit code as the log shows it: the number, with its meaning in parentheses where
// `meaning` gives one ("exit code 22 (HTTP error)"), or that its end was not seen.
std::string ExitCodeForLog(const std::optional<uint32_t>& exitCode, ExitMeaning meaning = nullptr);

// The text kept of a log of `bytes` once it has passed the cap: its newer half, from the first
// line that starts there.
std::string_view NewerHalf(std::string_view bytes);

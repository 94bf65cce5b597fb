#pragma once
// Move-only owners for the Win32 handles the updater opens. Each kind knows its own invalid
// value and how it is closed, so no error path closes a handle by hand.
#include <windows.h>

#include <utility>

namespace platform {

template <typename Traits>
class CUniqueResource {
public:
    using pointer = typename Traits::pointer;

    CUniqueResource() noexcept = default;
    explicit CUniqueResource(pointer value) noexcept : m_value(value) {}
    ~CUniqueResource() { reset(); }

    CUniqueResource(const CUniqueResource&) = delete;
    CUniqueResource& operator=(const CUniqueResource&) = delete;

    CUniqueResource(CUniqueResource&& other) noexcept : m_value(other.release()) {}
    CUniqueResource& operator=(CUniqueResource&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    pointer get() const noexcept { return m_value; }
    pointer release() noexcept { return std::exchange(m_value, Traits::invalid()); }
    void reset(pointer value = Traits::invalid()) noexcept
    {
        pointer old = std::exchange(m_value, value);
        if (old != Traits::invalid())
            Traits::close(old);
    }
    explicit operator bool() const noexcept { return m_value != Traits::invalid(); }

private:
    pointer m_value = Traits::invalid();
};

// Kernel objects whose failure value is null: mutexes, processes, threads.
struct HandleTraits {
    using pointer = HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { ::CloseHandle(h); }
};

// Kernel objects whose failure value is INVALID_HANDLE_VALUE: files, tool-help snapshots.
struct FileHandleTraits {
    using pointer = HANDLE;
    static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(pointer h) noexcept { ::CloseHandle(h); }
};

// Directory enumerations, closed with FindClose rather than CloseHandle.
struct FindHandleTraits {
    using pointer = HANDLE;
    static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(pointer h) noexcept { ::FindClose(h); }
};

// Libraries the program loads itself, released with FreeLibrary.
struct LibraryTraits {
    using pointer = HMODULE;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { ::FreeLibrary(h); }
};

using CUniqueHandle = CUniqueResource<HandleTraits>;
using CUniqueFileHandle = CUniqueResource<FileHandleTraits>;
using CUniqueFindHandle = CUniqueResource<FindHandleTraits>;
using CUniqueLibrary = CUniqueResource<LibraryTraits>;

}  // namespace platform

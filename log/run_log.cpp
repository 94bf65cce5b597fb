#include "log/run_log.h"

#include "platform/file_io.h"

void CRunLog::Open(const std::string& path)
{
    m_path = path;
    const std::optional<uint64_t> size = platform::FileSize(path);
    if (!size || *size <= kCapBytes)
        return;
    // Whatever its size, only the last cap's worth is read, and the newer half of that kept.
    if (const std::optional<std::string> bytes = platform::ReadFileTail(path, kCapBytes))
        platform::ReplaceWholeFile(path, NewerHalf(*bytes));
}

void CRunLog::Write(std::string_view text)
{
    Write({text});
}

void CRunLog::Write(std::initializer_list<std::string_view> parts)
{
    if (!IsOn())
        return;
    std::string line = platform::LocalTimeText();
    line += ' ';
    for (const std::string_view part : parts)
        line += part;
    line += "\r\n";
    platform::AppendToFile(m_path, line);
}

std::string JoinedText(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (const std::string_view part : parts)
        text += part;
    return text;
}

std::string UrlForLog(std::string_view url)
{
    url = url.substr(0, url.find_first_of("?#"));
    const std::string_view::size_type scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::string(url);
    const std::string_view::size_type hostStart = scheme + 3;
    // Without a slash after the host this is npos, and substr then takes the rest.
    const std::string_view::size_type hostEnd = url.find('/', hostStart);
    const std::string_view authority = url.substr(hostStart, hostEnd - hostStart);
    const std::string_view::size_type at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    std::string shown(url.substr(0, hostStart));
    shown += url.substr(hostStart + at + 1);
    return shown;
}

std::string ExitCodeForLog(const std::optional<uint32_t>& exitCode, ExitMeaning meaning)
{
    if (!exitCode)
        return "end not seen";
    const char* words = meaning != nullptr ? meaning(*exitCode) : nullptr;
    const std::string number = std::to_string(*exitCode);
    if (words == nullptr)
        return JoinedText({"exit code ", number});
    return JoinedText({"exit code ", number, " (", words, ")"});
}

std::string_view NewerHalf(std::string_view bytes)
{
    // The cut usually falls inside a line, so the text up to the first newline is dropped:
    // "abc\ndefg\nhi\n" halves to "fg\nhi\n" and keeps "hi\n".
    std::string_view half = bytes.substr(bytes.size() / 2);
    const std::string_view::size_type lineEnd = half.find('\n');
    return lineEnd == std::string_view::npos ? std::string_view() : half.substr(lineEnd + 1);
}

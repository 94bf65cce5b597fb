#include "publish/release_ini_check.h"
#include "settings/client_keys.h"

#include "app/self_check.h"
#include "platform/profile.h"
#include "release/release_text.h"
#include "settings/check_settings.h"
#include "settings/player_keys.h"
#include "settings/profile_text.h"
#include "settings/run_settings.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

constexpr const char* kPrefix = "the release's client.ini: ";

// The buffers of the updaters' reads, in characters: the wide reads of [run]
// (platform::ReadProfileTextWide) and the ANSI reads of [air] and the key.
constexpr std::size_t kRunRead = platform::kProfileReadSize + 1;
constexpr std::size_t kAnsiRead = platform::kProfileReadSize;

bool IsAscii(std::wstring_view text)
{
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

// Every ANSI code page spells ASCII alike; the check cannot know the players' code pages.
std::optional<std::string> AsciiSpelling(const std::wstring& text)
{
    if (!IsAscii(text))
        return std::nullopt;
    return std::string(text.begin(), text.end());
}

// An ANSI read of ASCII text; the check refuses any other before it counts.
std::string Narrow(std::wstring_view text)
{
    std::string narrow;
    for (const wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

std::wstring Widen(std::string_view text)
{
    return std::wstring(text.begin(), text.end());
}

// `value` for a message, in double quotes: control characters, quotes and backslashes escaped.
std::string Quoted(std::wstring_view value)
{
    std::string text = "\"";
    std::wstring plain;  // taken over whole, so that a surrogate pair stays one character
    for (const wchar_t c : value) {
        if (c != L'"' && c != L'\\' && c >= 0x20 && c != 0x7F) {
            plain += c;
            continue;
        }
        text += Utf8FromUnits(plain);
        plain.clear();
        if (c == L'"' || c == L'\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else {
            constexpr char kDigits[] = "0123456789abcdef";
            text += "\\x";
            text += kDigits[c >> 4];
            text += kDigits[c & 0xF];
        }
    }
    return text + Utf8FromUnits(plain) + "\"";
}

// The value of the key that `line` names after its section ("[air] url2 is ...", "[run] app=
// is ..."), in a parenthesis for a message; nothing when it names none of `keys`.
std::string ValueNamed(const std::string& line, const ProfileText& text,
                       std::wstring_view section, std::span<const std::wstring> keys)
{
    const std::size_t open = line.find("] ");
    if (open == std::string::npos)
        return "";
    std::size_t end = open + 2;
    // A key name: "url2", "probation", "url.beta-2", ...
    while (end < line.size() && line[end] != '=' && line[end] != ' ')
        ++end;
    const std::wstring key = Widen(line.substr(open + 2, end - open - 2));
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
        return "";
    const std::optional<std::wstring> value = FindWholeProfileValue(text, section, key);
    return value ? " (" + Narrow(key) + "=" + Quoted(*value) + ")" : "";
}

// A refusal of the updaters' settings ("settings: [run] app= is ...") for publish.sh: without
// the log's prefix, with the value of the key it names.
std::string Refusal(const std::string& line, const ProfileText& text, std::wstring_view section,
                    std::span<const std::wstring> keys)
{
    const std::string refusal = line.substr(line.rfind("settings: ", 0) == 0 ? 10 : 0);
    return kPrefix + refusal + ValueNamed(refusal, text, section, keys);
}

// Why the value of `key` in `section` is not what the updaters' reads into `bufferSize`
// characters give on every machine: they cut it (or, between quotes, Wine cuts a character
// more than Windows would), or, with `asciiOnly`, it holds what each code page spells its own
// way. Nothing when it is.
std::optional<std::string> ReadingProblem(const ProfileText& text, std::wstring_view section,
                                          std::wstring_view key, std::size_t bufferSize,
                                          bool asciiOnly)
{
    const std::optional<std::wstring> whole = FindWholeProfileValue(text, section, key);
    if (!whole)
        return std::nullopt;
    std::string problem = kPrefix;
    problem.append("[").append(Narrow(section)).append("] ").append(Narrow(key)).append("= ");
    if (FindProfileValue(text, section, key, bufferSize) != whole)
        problem.append("is longer than the updaters read whole (")
            .append(std::to_string(bufferSize - 1))
            .append(" characters) ");
    else if (asciiOnly && !IsAscii(*whole))
        problem.append("holds a character outside ASCII, which each player's code page spells "
                       "its own way ");
    else
        return std::nullopt;
    return problem.append(Quoted(*whole));
}

// The name of the channel whose address the key `key` of [air] is ("beta" for url.beta or
// URL2.beta), as it is spelled; nothing when it is no such key (url=, url10.beta, ...).
std::optional<std::wstring> ChannelOfKey(std::wstring_view key)
{
    key = key.substr(0, key.find(L'\0'));
    if (key.size() < 4 || !SameProfileName(key.substr(0, 3), L"url"))
        return std::nullopt;
    std::size_t dot = 3;
    if (key[dot] >= L'2' && key[dot] <= L'9')
        ++dot;
    if (dot >= key.size() || key[dot] != L'.')
        return std::nullopt;
    return std::wstring(key.substr(dot + 1));
}

void AddOnce(std::vector<std::string>& lines, std::string line)
{
    if (std::find(lines.begin(), lines.end(), line) == lines.end())
        lines.push_back(std::move(line));
}

}  // namespace

ReleaseIniReport CheckReleaseIni(std::string_view bytes,
                                 std::span<const std::wstring> updaterNames,
                                 std::string_view channel)
{
    ReleaseIniReport report;
    const ProfileText text = ParseProfileText(bytes);
    switch (text.encoding) {
    case ProfileEncoding::Ansi:
    case ProfileEncoding::Utf16Le:
        break;
    case ProfileEncoding::Utf8:
        report.problems.push_back(std::string(kPrefix) +
                                  "it begins with a UTF-8 byte order mark, which Windows' profile "
                                  "calls read as text of its first line; save it without the "
                                  "mark (in ASCII) or as UTF-16 LE");
        break;
    case ProfileEncoding::Utf16Be:
        report.problems.push_back(std::string(kPrefix) +
                                  "it is UTF-16 big-endian, which Windows' profile calls need not "
                                  "read; save it as UTF-16 LE, or in ASCII");
        break;
    }
    if (text.oddLength)
        report.problems.push_back(std::string(kPrefix) +
                                  "it is UTF-16 of an odd number of bytes, whose last line the "
                                  "profile calls read differently each time");

    // [run], as the wide reads of a run give it.
    const RunValues run = ReadRunValuesWith([&text](const wchar_t* key) {
        return FindProfileValue(text, kRunSection, key, kRunRead);
    });
    std::vector<std::wstring> own(updaterNames.begin(), updaterNames.end());
    own.emplace_back(std::wstring(kShippedUpdaterName));
    const RunSettings settings = ParseRunSettings(run, &AsciiSpelling, own);
    std::vector<std::wstring> runKeys;
    ReadRunValuesWith([&runKeys](const wchar_t* key) {
        runKeys.emplace_back(key);
        return std::optional<std::wstring>();
    });
    for (const std::string& line : settings.refused)
        report.problems.push_back(Refusal(line, text, kRunSection, runKeys));
    for (const std::wstring& key : runKeys) {
        const bool codePageSpelling = text.encoding == ProfileEncoding::Ansi && key == L"app";
        if (const std::optional<std::string> problem =
                ReadingProblem(text, kRunSection, key, kRunRead, codePageSpelling))
            report.problems.push_back(*problem);
    }
    report.application = settings.application;

    // [air], as the ANSI reads of a run give it: as the file sets channel=, then on each channel
    // that the file names, as a machine on it reads the file. The problems of the default
    // channel's keys, which every reading shares, are named once.
    const std::wstring checkSection = Widen(kCheckSection);
    std::vector<std::wstring> checkKeys;
    const auto read = [&](const char* key) {
        if (std::find(checkKeys.begin(), checkKeys.end(), Widen(key)) == checkKeys.end())
            checkKeys.push_back(Widen(key));
        std::optional<std::string> value;
        if (const std::optional<std::wstring> found =
                FindProfileValue(text, checkSection, Widen(key), kAnsiRead))
            value = Narrow(*found);
        return value;
    };
    const CheckValues check = ReadCheckValuesWith(read);
    std::vector<std::string> channels;
    for (const ProfileSection& section : text.sections) {
        if (!SameProfileName(section.name, checkSection))
            continue;
        for (const ProfileKey& key : section.keys) {
            const std::optional<std::wstring> name = ChannelOfKey(key.name);
            if (!name || !key.value)
                continue;
            if (!IsAscii(*name) || !IsChannelName(Narrow(*name))) {
                AddOnce(report.problems,
                        std::string(kPrefix) + "[air] " + Utf8FromUnits(key.name) +
                            "= is the address of a channel that no updater can be on (a "
                            "channel's name is letters, digits and '-', at most 32 characters)");
                continue;
            }
            std::string lower = Narrow(*name);
            for (char& c : lower)
                c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (std::find(channels.begin(), channels.end(), lower) == channels.end())
                channels.push_back(lower);
        }
        break;  // only the first section of the name is read
    }
    for (std::size_t i = 0; i <= channels.size(); ++i) {
        CheckValues reading = check;
        if (i != 0) {
            reading.channel = channels[i - 1];
            ReadChannelUrlsWith(read, reading);
        }
        // The default channel's problems are every updater's; a channel's, its machines'.
        CheckValues dropping = reading;
        if (i == 0)
            dropping.channel.reset();
        if (const std::optional<std::string> dropped = ReleaseCheckProblem(dropping))
            AddOnce(report.problems,
                    std::string(kPrefix) +
                        (i == 0 ? std::string("every updater drops")
                                : "the updaters on the channel " + channels[i - 1] + " drop") +
                        " the release: " + *dropped +
                        ValueNamed(*dropped, text, checkSection, checkKeys));
        const CheckSettings settings = ParseCheckSettings(reading);
        for (const std::string& line : settings.refused) {
            // On a channel that the file names but not by its channel=, the fallback is said
            // of the channel's keys.
            if (i == 0 || line.rfind("settings: [air] channel=", 0) != 0)
                AddOnce(report.problems, Refusal(line, text, checkSection, checkKeys));
        }
        if (i != 0 && settings.channel.empty())
            AddOnce(report.problems, std::string(kPrefix) + "[air] names the channel " +
                                         channels[i - 1] +
                                         " but no usable address of it (" +
                                         CheckUrlKey(1, channels[i - 1]) +
                                         "= ...): the machines on it would take the default "
                                         "channel's");
    }
    for (const std::wstring& key : checkKeys)
        if (const std::optional<std::string> problem =
                ReadingProblem(text, checkSection, key, kAnsiRead, true))
            report.problems.push_back(*problem);
    // The addresses listed: those of the channel asked for, as a machine on it reads the file.
    CheckValues listed = check;
    listed.channel = std::string(channel);
    ReadChannelUrlsWith(read, listed);
    const CheckSettings checked = ParseCheckSettings(listed);
    report.urls = checked.urls;
    report.channelNamed = !checked.channel.empty();
    report.channels = channels;
    for (const PlayerKey& key : kPlayerKeys)
        if (FindWholeProfileValue(text, Widen(key.section), Widen(key.name)))
            report.playerKeys.push_back(std::string("[") + key.section + "] " + key.name);

    // Every pubkey= of every [upgrade], not just the one the updaters read, so that no key is
    // handed over unseen.
    const std::wstring keySection = Widen(kReleaseKeySection);
    const std::wstring keyName = Widen(kReleaseKeyName);
    for (const ProfileSection& section : text.sections) {
        if (!SameProfileName(section.name, keySection))
            continue;
        for (const ProfileKey& key : section.keys) {
            if (!SameProfileName(key.name, keyName) || !key.value)
                continue;
            const std::wstring read = ProfileValueAsRead(*key.value, kAnsiRead);
            if (read.empty())
                continue;
            if (!ParseReleaseKeyText(Narrow(read))) {
                ReleasePair point{};
                const char* why = ParseHexDigits(Narrow(read), point)
                                      ? "not a point of the P-256 curve"
                                      : "not 128 hexadecimal digits";
                report.problems.push_back(std::string(kPrefix) +
                                          "[upgrade] pubkey= is no usable key, " + why + " " +
                                          Quoted(ProfileValueAsRead(*key.value, std::wstring::npos)));
            }
            report.keys.push_back(Narrow(read));
        }
    }
    return report;
}

std::string UpdaterMark()
{
    std::string mark;
    for (const char c : kSelfCheckArgumentText) {
        mark += c;
        mark += '\0';
    }
    return mark;
}

std::string Utf8FromUnits(std::wstring_view units)
{
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        uint32_t point = static_cast<uint32_t>(units[i]) & 0xFFFF;
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < units.size() &&
            (static_cast<uint32_t>(units[i + 1]) & 0xFC00) == 0xDC00) {
            point = 0x10000 + ((point - 0xD800) << 10) + (units[++i] & 0x3FF);
        } else if (point >= 0xD800 && point < 0xE000) {
            point = 0xFFFD;
        }
        if (point < 0x80) {
            text += static_cast<char>(point);
        } else if (point < 0x800) {
            text += static_cast<char>(0xC0 | point >> 6);
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            text += static_cast<char>(0xE0 | point >> 12);
            text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | point >> 18);
            text += static_cast<char>(0x80 | (point >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return text;
}

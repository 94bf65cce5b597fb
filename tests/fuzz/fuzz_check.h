#pragma once
// What the fuzz targets share: a property check that stops the run, the lead-byte ranges of
// the code pages the targets try, and a splitter that takes a command line apart the way the
// C run time's start-up builds a child's argv from it.
#include "settings/path_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Stops the run with a message on a violated property; libFuzzer keeps the input.
#define FUZZ_REQUIRE(condition)                                                          \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "property violated: %s (%s:%d)\n", #condition, __FILE__, \
                         __LINE__);                                                      \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

namespace fuzz {

inline std::string_view AsText(const uint8_t* data, std::size_t size)
{
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

inline bool NoLeadBytes(unsigned char)
{
    return false;
}

// Shift JIS (932): lead bytes 0x81-0x9F and 0xE0-0xFC.
inline bool Cp932LeadByte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// GBK (936), and as wide a range as Korean (949) and Big5 (950) use: 0x81-0xFE.
inline bool Cp936LeadByte(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

struct CodePage {
    int number;
    LeadByteTest isLeadByte;
};

// A single-byte page and two double-byte ones.
inline constexpr CodePage kCodePages[] = {
    {1252, &NoLeadBytes},
    {932, &Cp932LeadByte},
    {936, &Cp936LeadByte},
};

inline const CodePage& CodePageFor(unsigned char selector)
{
    return kCodePages[selector % (sizeof(kCodePages) / sizeof(kCodePages[0]))];
}

// The arguments that a child started with `line` receives in argv, by the rules of the C run
// time's start-up: the program name runs to the first blank or tab outside double quotes, and
// its quotes are dropped; in the other arguments 2n backslashes before a double quote give n
// backslashes and the quote opens or closes a quoted part, 2n+1 give n and a literal quote,
// "" inside a quoted part gives one literal quote, and other backslashes are literal. In a
// double-byte code page a lead byte takes the byte after it along as one character, whatever
// that byte is (process creation converts the line character by character, and the run
// time's own parse steps the same way), so a lead byte before a closing quote swallows it.
inline std::vector<std::string> SplitCommandLine(std::string_view line, LeadByteTest isLeadByte)
{
    std::vector<std::string> args;
    std::size_t p = 0;
    const std::size_t end = line.size();
    auto isBlank = [&](std::size_t i) { return i < end && (line[i] == ' ' || line[i] == '\t'); };
    auto copyCharacter = [&](std::string& to) {
        unsigned char byte = static_cast<unsigned char>(line[p]);
        to += line[p++];
        if (isLeadByte(byte) && p < end)
            to += line[p++];
    };

    // The program name.
    {
        std::string name;
        bool quoted = false;
        while (p < end && (quoted || !isBlank(p))) {
            if (line[p] == '"') {
                quoted = !quoted;
                ++p;
                continue;
            }
            copyCharacter(name);
        }
        args.push_back(name);
    }

    for (;;) {
        while (isBlank(p))
            ++p;
        if (p >= end)
            break;
        std::string arg;
        bool quoted = false;
        for (;;) {
            std::size_t slashes = 0;
            while (p < end && line[p] == '\\') {
                ++slashes;
                ++p;
            }
            if (p < end && line[p] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                    ++p;
                } else if (quoted && p + 1 < end && line[p + 1] == '"') {
                    arg += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
                continue;
            }
            arg.append(slashes, '\\');
            if (p >= end || (!quoted && isBlank(p)))
                break;
            copyCharacter(arg);
        }
        args.push_back(arg);
    }
    return args;
}

}  // namespace fuzz

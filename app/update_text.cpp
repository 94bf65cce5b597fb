#include "app/update_text.h"

#include "process/name_match.h"

#include <utility>

bool IsUrlRefused(std::string_view url)
{
    if (!url.empty() && url.front() == '-')
        return true;
    if (!url.empty()) {
        unsigned char last = static_cast<unsigned char>(url.back());
        if (last == '\\' || (last >= 0x81 && last <= 0xFE))
            return true;
    }
    for (char c : url) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == ' ' || byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

namespace {
// Files and folders of the program folder that a package download must never land on: the
// download would overwrite them and the deletion after extraction would then remove them.
constexpr std::string_view kReservedNames[] = {
    "client.ini", "server.ini", "curl.exe", "7za.exe", "Tallowmere.exe", "Temp",
};
}  // namespace

std::string PackageNameFromUrl(std::string_view url)
{
    std::string_view::size_type slash = url.rfind('/');
    if (slash == std::string_view::npos)
        return kDefaultPackageName;
    std::string_view name = url.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("\\:\"") != std::string_view::npos)
        return kDefaultPackageName;
    // "client.ini." or "Temp. ." opens client.ini or Temp.
    std::string_view stem = name;
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' '))
        stem.remove_suffix(1);
    for (std::string_view reserved : kReservedNames) {
        if (ImageNamesMatch(stem, reserved))
            return kDefaultPackageName;
    }
    return std::string(name);
}

std::string QuoteArgument(std::string_view argument)
{
    std::string quoted;
    quoted.reserve(argument.size() + 2);
    quoted += '"';
    quoted += argument;
    quoted += '"';
    return quoted;
}

std::string DownloadCommandLine(std::string_view outputPath, std::string_view url)
{
    return QuoteArgument("curl.exe") + " -o " + QuoteArgument(outputPath) + " " +
           QuoteArgument(url);
}

std::string ExtractCommandLine(std::string_view programFolder, std::string_view packagePath)
{
    std::string extractFolder(programFolder);
    extractFolder += "Temp";
    return "7za.exe x -o" + QuoteArgument(extractFolder) + " -y " + QuoteArgument(packagePath);
}

namespace {
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (text.empty() || text.size() % 2 != 0)
        return false;
    std::vector<uint8_t> parsed;
    parsed.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigitValue(text[i]);
        int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        parsed.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    bytes = std::move(parsed);
    return true;
}

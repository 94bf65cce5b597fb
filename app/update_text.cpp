#include "app/update_text.h"

#include "settings/own_names.h"

#include <charconv>
#include <system_error>

std::string ExtractCommandLine(std::string_view extractFolder, std::string_view packagePath)
{
    return NarrowNameOf(OwnName::SevenZip) + " x -o" + QuoteArgument(extractFolder) + " -y " +
           QuoteArgument(packagePath);
}

std::string ListCommandLine(std::string_view packagePath)
{
    return NarrowNameOf(OwnName::SevenZip) + " l -slt " + QuoteArgument(packagePath);
}

std::optional<std::uint64_t> UnpackedBytesFromListing(std::string_view listing)
{
    constexpr std::string_view kSize = "Size = ";
    // The entries follow the line "----------" that ends the archive's own block.
    const std::string_view::size_type entries = listing.find("\n----------");
    if (entries == std::string_view::npos)
        return std::nullopt;
    std::uint64_t total = 0;
    std::string_view rest = listing.substr(entries + 1);
    while (!rest.empty()) {
        const std::string_view::size_type end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only a line that starts with the key counts, so "Packed Size = 40" is skipped.
        if (line.rfind(kSize, 0) != 0)
            continue;
        const std::string_view digits = line.substr(kSize.size());
        std::uint64_t size = 0;
        const char* last = digits.data() + digits.size();
        const auto [stop, error] = std::from_chars(digits.data(), last, size);
        // An empty value or trailing text, as in "12x", voids the whole listing, not just the
        // line.
        if (digits.empty() || error != std::errc() || stop != last)
            return std::nullopt;
        // Tested before adding, since an unsigned sum would wrap unnoticed.
        if (size > UINT64_MAX - total)
            return std::nullopt;
        total += size;
    }
    // No entry at all is an archive of nothing (a delta of a release that changed nothing).
    return total;
}

const char* SevenZipExitMeaning(std::uint32_t exitCode)
{
    switch (exitCode) {
    case 1:
        return "warning";
    case 2:
        return "fatal error";
    case 7:
        return "command line error";
    case 8:
        return "not enough memory";
    case 255:
        return "stopped by the user";
    default:
        return nullptr;
    }
}

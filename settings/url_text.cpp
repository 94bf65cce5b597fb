/*
 * Refuses a settings file's URL on its scheme first, then its last byte, then each byte in turn;
 * what passes all three is accepted.
 */
#include "settings/url_text.h"

#include "process/name_match.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ImageNamesMatch(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool IsUrlRefused(std::string_view url)
{
    if (url.empty())
        return false;
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://"))
        return true;
    // Where char is signed, 0x81 would be negative and miss the range below without this cast.
    unsigned char last = static_cast<unsigned char>(url.back());
    if (last == '\\' || (last >= 0x81 && last <= 0xFE))
        return true;
    for (char c : url) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == ' ' || byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

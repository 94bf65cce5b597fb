// A profile file's bytes as publish.sh's check reads them: any bytes are read without harm; no
// name or value holds a line end or begins or ends in a blank; a value read into a buffer is a
// prefix of the whole value that fits the buffer, and the whole value once the buffer holds the
// key's text; and a file that the check takes names an application that is a plain file name
// and no updater, at least one address that may be handed to curl.exe, on the default channel
// and on each channel it names, and only usable keys.
#include "fetch/fetch_text.h"
#include "platform/file_name.h"
#include "publish/release_ini_check.h"
#include "release/release_text.h"
#include "settings/profile_text.h"
#include "settings/run_settings.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>

namespace {

bool IsBlankOrLineEnd(wchar_t c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1A;
}

void CheckName(const std::wstring& name)
{
    FUZZ_REQUIRE(name.find_first_of(L"\r\n") == std::wstring::npos);
    FUZZ_REQUIRE(name.empty() || (!IsBlankOrLineEnd(name.front()) && !IsBlankOrLineEnd(name.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view bytes = fuzz::AsText(data, size);
    const ProfileText text = ParseProfileText(bytes);
    FUZZ_REQUIRE(!text.sections.empty() && text.sections.front().name.empty());
    for (const ProfileSection& section : text.sections) {
        CheckName(section.name);
        for (const ProfileKey& key : section.keys) {
            CheckName(key.name);
            if (!key.value)
                continue;
            CheckName(*key.value);
            const std::wstring whole = ProfileValueAsRead(*key.value, std::wstring::npos);
            for (std::size_t buffer = 1; buffer <= key.value->size() + 2; ++buffer) {
                const std::wstring read = ProfileValueAsRead(*key.value, buffer);
                FUZZ_REQUIRE(read.size() <= buffer - 1);
                FUZZ_REQUIRE(whole.compare(0, read.size(), read) == 0);
                if (buffer > key.value->size())
                    FUZZ_REQUIRE(read == whole);
            }
        }
    }

    const ReleaseIniReport report = CheckReleaseIni(bytes, {});
    if (report.problems.empty()) {
        FUZZ_REQUIRE(platform::IsPlainFileName(report.application));
        FUZZ_REQUIRE(!SameNameNoCase(report.application, kShippedUpdaterName));
        FUZZ_REQUIRE(!report.urls.empty());
        for (const std::string& url : report.urls)
            FUZZ_REQUIRE(!url.empty() && url.size() <= 254 && !IsUrlRefused(url));
        for (const std::string& key : report.keys)
            FUZZ_REQUIRE(ParseReleaseKeyText(key).has_value());
        // Each channel it names leaves its machines addresses of their own.
        for (const std::string& channel : report.channels) {
            const ReleaseIniReport on = CheckReleaseIni(bytes, {}, channel);
            FUZZ_REQUIRE(on.channelNamed && !on.urls.empty());
            for (const std::string& url : on.urls)
                FUZZ_REQUIRE(!url.empty() && url.size() <= 254 && !IsUrlRefused(url));
        }
    }
    return 0;
}

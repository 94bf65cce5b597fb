// The key handover's strict reading: the old key, the new key and the signature are read exactly
// when each is 128 hexadecimal digits (either case), and the signed text is the handover's own
// first line and the two keys in lowercase, which read back to the same handover. No text reads
// as a handover that has a line of another kind of statement.
#include "release/release_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>
#include <vector>

namespace {

bool IsKeyText(std::string_view text)
{
    return text.size() == 128 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

}  // namespace

// Three fields split at the first two NUL bytes: old, new, signature.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string_view rest = fuzz::AsText(data, size);
    std::vector<std::string_view> fields;
    for (int i = 0; i < 2; ++i) {
        const std::size_t nul = rest.find('\0');
        fields.push_back(rest.substr(0, nul));
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    fields.push_back(rest);

    const std::optional<KeyHandover> handover = ParseKeyHandover(fields[0], fields[1], fields[2]);
    FUZZ_REQUIRE(handover.has_value() ==
                 (IsKeyText(fields[0]) && IsKeyText(fields[1]) && IsKeyText(fields[2])));
    if (!handover)
        return 0;
    const std::string text = StatementText(*handover);
    FUZZ_REQUIRE(text == std::string(kHandoverStatementHeader) + "old=" + Lower(fields[0]) +
                             "\nnew=" + Lower(fields[1]) + "\n");
    FUZZ_REQUIRE(text.rfind(kStatementHeader, 0) != 0 && text.rfind(kDeltaStatementHeader, 0) != 0);
    FUZZ_REQUIRE(LowerHex(handover->signature) == Lower(fields[2]));
    const std::string_view oldLine = std::string_view(text).substr(kHandoverStatementHeader.size());
    const std::optional<KeyHandover> again =
        ParseKeyHandover(oldLine.substr(4, 128), oldLine.substr(4 + 128 + 5, 128), fields[2]);
    FUZZ_REQUIRE(again && StatementText(*again) == text);
    return 0;
}

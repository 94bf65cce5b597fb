// A release's manifest comes from a package: any bytes are read without harm; what is read is
// written back as the same entries; every path read is a plain relative path (no "..", no
// drive, no device, no empty name), so that nothing it names can lie outside the program
// folder; and a manifest cut anywhere inside its last line is no manifest at all.
#include "install/manifest_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view bytes = fuzz::AsText(data, size);
    std::string problem;
    const std::optional<std::vector<ManifestEntry>> read = ParseManifest(bytes, problem);
    if (!read) {
        FUZZ_REQUIRE(!problem.empty());
        return 0;
    }
    std::string again(kManifestFirstLine);
    again += '\n';
    for (const ManifestEntry& entry : *read) {
        FUZZ_REQUIRE(IsPlainRelativePath(entry.path));
        FUZZ_REQUIRE(entry.path.find(L':') == std::wstring::npos);
        FUZZ_REQUIRE(entry.path.front() != L'\\' && entry.path.back() != L'\\');
        again += ManifestLine(entry);
    }
    FUZZ_REQUIRE(again == bytes);
    if (!read->empty()) {
        std::string cut(bytes.substr(0, bytes.size() - 1));
        FUZZ_REQUIRE(!ParseManifest(cut, problem).has_value());
    }
    return 0;
}

/*
 * Builds the manifest text: a header line, then a line of size, digest and name for each file, in
 * the map's sorted order.
 */
#include "tests/support/release_manifest.h"

#include "platform/crypto.h"
#include "release/release_text.h"

std::string ManifestOf(const std::map<std::string, std::string>& files)
{
    std::string text = "updater.exe release manifest, format 1\n";
    for (const auto& [name, content] : files)
        text += std::to_string(content.size()) + " " +
                LowerHex(platform::Sha256Of(content).value_or(platform::Sha256Digest{})) + " " +
                name + "\n";
    return text;
}

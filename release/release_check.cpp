#include "release/release_check.h"

#include "platform/crypto.h"

ReleaseKey ReadReleaseKey(std::optional<std::string> value)
{
    ReleaseKey key;
    if (!value)
        return key;
    key.state = ReleaseKeyState::Unusable;
    // Windows' import refuses a point off the curve, Wine's does not: both checks, so that
    // the key is read the same everywhere.
    const std::optional<ReleasePair> point = ParseReleaseKeyText(*value);
    if (!point || !platform::ImportsAsP256PublicKey(*point))
        return key;
    key.state = ReleaseKeyState::Usable;
    key.point = *point;
    return key;
}

namespace {

bool VerifySignedText(const ReleaseKey& key, const std::string& text, const ReleasePair& signature)
{
    if (key.state != ReleaseKeyState::Usable)
        return false;
    const std::optional<platform::Sha256Digest> digest = platform::Sha256Of(text);
    return digest && platform::VerifyP256Signature(key.point, *digest, signature);
}

}  // namespace

bool VerifyReleaseStatement(const ReleaseKey& key, const ReleaseStatement& statement)
{
    return VerifySignedText(key, StatementText(statement), statement.signature);
}

bool VerifyDeltaStatement(const ReleaseKey& key, const DeltaStatement& statement)
{
    return VerifySignedText(key, StatementText(statement), statement.target.signature);
}

/*
 * Decides whether a key can be used and whether a statement is signed by it. Each public Verify
 * function builds the text of its kind of statement and hands it to VerifySignedText, which checks
 * a P-256 signature over its SHA-256 digest. FollowKeyChain joins both halves, walking from the
 * held key to the last one.
 */
#include "release/release_check.h"

#include "platform/crypto.h"

#include <algorithm>
#include <vector>

ReleaseKey ReadReleaseKey(std::optional<std::string> value)
{
    ReleaseKey key;
    if (!value)
        return key;
    // A present but bad value stays Unusable, which ReadAnnouncement refuses, instead of passing
    // for an absent key, with which nothing is checked.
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
    // A digest that cannot be computed counts as a failed signature.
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

bool VerifyManifestStatement(const ReleaseKey& key, const ReleaseStatement& statement)
{
    return VerifySignedText(key, ManifestStatementText(statement), statement.signature);
}

bool VerifyKeyHandover(const ReleaseKey& key, const KeyHandover& handover)
{
    // The signature alone would also accept a handover that key signed but that names another old
    // key.
    return key.point == handover.oldKey &&
           VerifySignedText(key, StatementText(handover), handover.signature);
}

KeyChain FollowKeyChain(const ReleaseKey& held, std::span<const KeyHandover> handovers)
{
    KeyChain chain;
    chain.last = held;
    // Starts with the held key, so that A to B and B to A is caught at the second step.
    std::vector<ReleasePair> passed = {held.point};
    for (;;) {
        const auto startsHere = [&](const KeyHandover& h) { return h.oldKey == chain.last.point; };
        const auto next = std::find_if(handovers.begin(), handovers.end(), startsHere);
        if (next == handovers.end())
            return chain;
        // Two successors of one key leave no single key in use; a publisher never makes them.
        if (std::count_if(handovers.begin(), handovers.end(), startsHere) > 1) {
            // The same handover listed twice counts as two as well.
            chain.fault = "two key handovers start from the same key";
            return chain;
        }
        if (chain.steps == kMostKeyHandovers) {
            chain.fault = "the chain of key handovers is longer than 8";
            return chain;
        }
        if (!VerifyKeyHandover(chain.last, *next)) {
            chain.fault = "a key handover does not verify under the key it starts from";
            return chain;
        }
        // Read like the key of client.ini, so a handed-over key must pass the same import check.
        const ReleaseKey newKey = ReadReleaseKey(LowerHex(next->newKey));
        if (newKey.state != ReleaseKeyState::Usable) {
            chain.fault = "a key handover names a key that cannot be used";
            return chain;
        }
        if (std::find(passed.begin(), passed.end(), newKey.point) != passed.end()) {
            chain.fault = "the key handovers lead back to a key already passed";
            return chain;
        }
        passed.push_back(newKey.point);
        // Must precede the next line, which overwrites the key that handed over.
        chain.handingOver = chain.last;
        chain.last = newKey;
        ++chain.steps;
    }
}

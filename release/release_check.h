#pragma once
// The release key of client.ini, the check of a signed release statement under it, and the
// chain of key handovers that leads from it to the key in use, with the system's own
// cryptography.
#include "release/release_text.h"

#include <optional>
#include <span>
#include <string>

enum class ReleaseKeyState {
    Absent,    // no key at all: packages are taken unchecked
    Unusable,  // a key that cannot check anything: every package is refused
    Usable,
};

struct ReleaseKey {
    ReleaseKeyState state = ReleaseKeyState::Absent;
    ReleasePair point{};  // x then y, when Usable
};

// The key that client.ini's [upgrade] pubkey gives, `value` as read (nothing when the key is
// not there at all). Present but empty, blank, not 128 hexadecimal digits, off the curve or
// refused by the system's import: Unusable.
ReleaseKey ReadReleaseKey(std::optional<std::string> value);

// True only when `key` is Usable and `statement`'s signature is a valid ECDSA P-256 signature
// under it of the SHA-256 digest of StatementText(statement).
bool VerifyReleaseStatement(const ReleaseKey& key, const ReleaseStatement& statement);

// The same for a delta's statement: its signature over StatementText(statement).
bool VerifyDeltaStatement(const ReleaseKey& key, const DeltaStatement& statement);

// The same for a release's manifest: its signature over ManifestStatementText(statement).
bool VerifyManifestStatement(const ReleaseKey& key, const ReleaseStatement& statement);

// The same for a key handover: true only when `key` is Usable, is the handover's old key, and
// the signature is a valid one under it over StatementText(handover).
bool VerifyKeyHandover(const ReleaseKey& key, const KeyHandover& handover);

// Where the handovers lead from a client's key. Each step takes the one handover whose old key
// is the key reached; it must verify under that key and name a usable key that no step has
// passed yet. The steps end where no handover starts, or in a fault, after which nothing of the
// chain counts.
struct KeyChain {
    ReleaseKey last;              // the key reached: the client's own when no handover starts there
    ReleaseKey handingOver;       // the key whose handover reached `last`; Absent after no step
    int steps = 0;
    const char* fault = nullptr;  // why the chain cannot be followed, for the log
};

// Follows `handovers` from `held` (Usable), at most kMostKeyHandovers steps.
KeyChain FollowKeyChain(const ReleaseKey& held, std::span<const KeyHandover> handovers);

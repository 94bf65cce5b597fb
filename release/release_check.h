#pragma once
// The release key of client.ini and the check of a signed release statement under it, with
// the system's own cryptography.
#include "release/release_text.h"

#include <optional>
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

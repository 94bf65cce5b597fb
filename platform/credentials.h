#pragma once
// The user names and passwords that the current user keeps in Windows' credential store.
#include "platform/secret_text.h"

#include <string>
#include <string_view>

namespace platform {

enum class CredentialRead {
    Found,     // `user` and `password` hold it
    None,      // the store holds no such credential
    Unusable,  // it holds one whose user name or password cannot be read as text
};

// The generic credential named `target` ("HOST:PORT", in any case, as `cmdkey /generic:HOST:PORT
// /user:USER /pass:PASSWORD` stores it): its user name and its password (stored as UTF-16), both
// in UTF-8. The password is appended to `password`, which must have room for three bytes per
// UTF-16 unit of it (kMostPasswordBytes); nothing of it is kept elsewhere.
CredentialRead ReadGenericCredential(std::string_view target, std::string& user,
                                     CSecretText& password);

// The room a password of the store can need in UTF-8: its CRED_MAX_CREDENTIAL_BLOB_SIZE (2560)
// bytes are 1280 UTF-16 units, each of which takes at most three bytes.
inline constexpr std::size_t kMostPasswordBytes = 1280 * 3;

}  // namespace platform

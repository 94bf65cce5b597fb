#pragma once
// A fixed ECDSA P-256 test key, made with openssl, keys made by the system for tests of key
// handovers, and signatures under them in the form that server.ini carries them.
#include <string>

// The public key as client.ini's [upgrade] pubkey holds it: x then y, in hexadecimal.
extern const char kTestPublicKeyHex[];

// The folder of the committed fixtures (tests/data, from UPDATER_TEST_DATA), as Wine sees it,
// with a trailing backslash; a failure of the test when it is not set.
std::string TestDataFolder();

// The 128 digits of the fixtures' own key (tests/data/release-key.pem, which openssl made and
// publish.sh signs with), from its "pubkey=..." line.
std::string FixtureKeyHex();

// The signature of `bytes` (r then s over their SHA-256 digest) in hexadecimal, as server.ini's
// [upgrade] sig holds it; empty when the system cannot sign.
std::string SignHex(const std::string& bytes);

// A P-256 key pair: the public key as client.ini holds it, x then y, and the private scalar,
// in hexadecimal.
struct TestKey {
    std::string publicHex;
    std::string privateHex;
};

// The fixed test key, whose public key is kTestPublicKeyHex.
TestKey FixedTestKey();

// A new key pair made by the system's own cryptography; empty texts when it cannot make one.
TestKey NewTestKey();

// The signature of `bytes` under `key`, as SignHex gives it.
std::string SignHexWith(const TestKey& key, const std::string& bytes);

// server.ini's section [key.<number>]: `from` hands over to the key `toHex`, signed by `from`
// over the handover's statement; CR LF lines.
std::string HandoverSection(int number, const TestKey& from, const std::string& toHex);

// The same section with its lines as given.
std::string HandoverSection(int number, const std::string& oldHex, const std::string& newHex,
                            const std::string& signature);

// A release statement's fields as server.ini carries them, signed with the test key.
struct SignedReleaseText {
    std::string version;
    std::string length;
    std::string sha256;
    std::string signature;
};

// The statement for `package` announced as `version`, signed with the test key.
SignedReleaseText SignRelease(int version, const std::string& package);

// The same, signed with `key`.
SignedReleaseText SignReleaseWith(const TestKey& key, int version, const std::string& package);

// The statement of a delta from `base` to `version` whose bytes are `delta`, signed with the
// test key: its fields as server.ini carries them, `version` being the target.
SignedReleaseText SignDelta(int base, int version, const std::string& delta);

// The same, signed with `key`.
SignedReleaseText SignDeltaWith(const TestKey& key, int base, int version,
                                const std::string& delta);

// server.ini's section of that delta, "[delta.<base>]" with from=, its lines and the URL, CR
// LF lines.
std::string SignedDeltaSection(int base, const SignedReleaseText& delta, const std::string& url);

// The statement of release `version`'s manifest, whose bytes are `manifest`, signed with the
// test key (or with `key`).
SignedReleaseText SignManifest(int version, const std::string& manifest);
SignedReleaseText SignManifestWith(const TestKey& key, int version, const std::string& manifest);
// server.ini's section [files] of that manifest, with its URL, CR LF lines.
std::string SignedFilesSection(const SignedReleaseText& manifest, const std::string& url);
// server.ini's [upgrade] section with `release`'s lines and the package URL, CR LF lines.
std::string SignedServerIni(const SignedReleaseText& release, const std::string& packageUrl);

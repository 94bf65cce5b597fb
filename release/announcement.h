#pragma once
// What server.ini announces, read as the hostile text it is: the release (with a key, only a
// signed statement that verifies under the key in use or under a key that the chain of key
// handovers leads to from it), the delta from the installed version, and the URLs of each. The
// statement's other readers (release_text.h, release_check.h) live beside it.
#include "release/release_check.h"

#include <optional>
#include <string>
#include <vector>

// The most URLs an archive has: url= and url2= to url9=.
inline constexpr int kMostArchiveUrls = 9;

// The release that server.ini announces. Without a key in client.ini, its version as the
// platform reads the integer and nothing checked. With one, only a signed statement counts:
// its strictly read version, the package's length and digest, and a signature over them that
// verifies under the key, or under a key that server.ini's handovers lead to from it; anything
// else is a refusal, whose reason is in `refusal`.
struct Announcement {
    int version = 0;
    std::optional<ReleaseStatement> statement;
    const char* refusal = nullptr;
    ReleaseKey checkKey;                     // what the statement verified under; a delta's too
    std::optional<ReleasePair> keyToBring;   // after handovers: the key the release must bring
    int handovers = 0;
};

// Reads the announcement of the server.ini at `serverIniPath` for a client holding `key`.
Announcement ReadAnnouncement(const ReleaseKey& key, const std::string& serverIniPath);

// The URLs of an archive in `section` of server.ini: url= and then url2= to url9=, those that
// are set and not refused (IsUrlRefused); the URLs are not signed, so none of them can stop the
// update. A line for the log for each one refused.
struct ArchiveUrls {
    std::vector<std::string> urls;
    std::vector<std::string> refused;
};
ArchiveUrls ReadArchiveUrls(const std::string& serverIniPath, const std::string& section);

// The delta that server.ini offers from the installed version `local` to the announced one
// `announced`, in its section "delta.<local>", when it may be used; otherwise why not. Its base
// and target are read strictly and must be exactly those two versions; with `key` (what the
// release statement verified under), they and the delta's length and digest must be a delta
// statement that verifies under it. What a delta cannot make is never tried: a delta applied to
// another version would leave a mix of two releases under the new version's number.
struct DeltaOffer {
    bool usable = false;
    ArchiveUrls urls;
    std::optional<ReleaseStatement> signedBytes;  // with a key: the delta's signed length and digest
    std::string passedOver;                       // why not; empty when server.ini offers none
};
DeltaOffer ReadDeltaOffer(const ReleaseKey& key, const std::string& serverIniPath, int local,
                          int announced);

// The release's files that server.ini offers in its section "files" for the announced version
// `announced`, when they may be used; otherwise why not: the URLs of the release's manifest (the
// objects, each file of the release once under its digest, lie in the folder objects/ beside
// it), and, with `key` (what the release statement verified under), the manifest's length and
// digest, which with the version must be a manifest statement that verifies under it. Without
// a key, ver= read strictly must be the announced version, and nothing else binds the manifest.
struct FilesOffer {
    bool usable = false;
    ArchiveUrls urls;
    std::optional<ReleaseStatement> signedBytes;  // with a key: the manifest's signed length, digest
    std::string passedOver;                       // why not; empty when server.ini offers none
};
FilesOffer ReadFilesOffer(const ReleaseKey& key, const std::string& serverIniPath, int announced);

// Whether the release's client.ini at `packagedClientIni` holds exactly `key` (in either case
// of its digits).
bool BringsKey(const std::string& packagedClientIni, const ReleasePair& key);

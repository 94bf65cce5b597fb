/*
 * Turns the text of server.ini into the release, delta and files that an updater may use.
 * ReadAnnouncement comes first: the version and checkKey it yields are what ReadDeltaOffer and
 * ReadFilesOffer are to be given, so that after a key handover they are judged under the key that
 * the release itself verified under. With a usable key, values pass from a strict parse through a
 * signature check to a comparison of versions, and the URLs are read last. Failures come back as
 * text in refusal, fault or passedOver.
 */
#include "release/announcement.h"

#include "platform/profile.h"
#include "settings/client_keys.h"
#include "settings/url_text.h"

namespace {

std::string ReadServerText(const std::string& serverIniPath, const char* section, const char* key)
{
    return platform::ReadProfileText(section, key, serverIniPath.c_str());
}

// The handovers that server.ini carries in [key.1], [key.2], ..., up to the first section that
// has none of old, new and signature. server.ini is hostile: a section that does not read
// strictly, or more of them than a client follows, is a fault of the whole chain.
struct KeyHandovers {
    // In the order of the section numbers, which need not be the order of the handovers;
    // FollowKeyChain finds each next one by its old key.
    std::vector<KeyHandover> chain;
    const char* fault = nullptr;
};

KeyHandovers ReadKeyHandovers(const std::string& serverIniPath)
{
    KeyHandovers read;
    for (int number = 1;; ++number) {
        const std::string section = "key." + std::to_string(number);
        const std::string oldKey = ReadServerText(serverIniPath, section.c_str(), "old");
        const std::string newKey = ReadServerText(serverIniPath, section.c_str(), "new");
        const std::string signature = ReadServerText(serverIniPath, section.c_str(), "signature");
        // Tested before the limit, so eight sections and an empty ninth are accepted, while a
        // ninth with any of the three values is a fault. A gap ends the reading: with [key.1] and
        // [key.3] alone, only the first is read.
        if (oldKey.empty() && newKey.empty() && signature.empty())
            return read;
        if (number > kMostKeyHandovers) {
            read.fault = "server.ini holds more than 8 key handovers";
            return read;
        }
        const std::optional<KeyHandover> handover = ParseKeyHandover(oldKey, newKey, signature);
        if (!handover) {
            read.fault = "a [key.N] section of server.ini holds no key handover (old, new and "
                         "signature, each read strictly)";
            return read;
        }
        read.chain.push_back(*handover);
    }
}

// A release that does not verify under the key in use counts when the handovers lead from that
// key to the key it verifies under: the last key reached, or the one that handed over to it (a
// release that brings a new key is signed by the old one). Either way the release must bring
// the last key, which then is the key in use. The refusal, or nothing.
const char* CheckThroughHandovers(const ReleaseKey& key, const std::string& serverIniPath,
                                  Announcement& announced)
{
    // The caller must have set announced.statement, which is dereferenced below. The fault is
    // looked at before the chain, because a fault in [key.2] leaves the handover of [key.1] in it.
    const KeyHandovers handovers = ReadKeyHandovers(serverIniPath);
    if (handovers.fault != nullptr)
        return handovers.fault;
    if (handovers.chain.empty())
        return "the release's signature does not verify under the key";
    const KeyChain chain = FollowKeyChain(key, handovers.chain);
    if (chain.fault != nullptr)
        return chain.fault;
    // With no step taken, chain.last is still the held key, under which the statement has already
    // failed.
    if (chain.steps == 0)
        return "the release's signature does not verify under the key, and no key handover of "
               "server.ini starts from it";
    // Holding A, with handovers A to B and B to C, a statement signed by C or by B counts, and one
    // signed by A does not reach here. After a single step handingOver is the held key that has
    // already failed, so the second test can succeed only from two steps on.
    if (VerifyReleaseStatement(chain.last, *announced.statement))
        announced.checkKey = chain.last;
    else if (VerifyReleaseStatement(chain.handingOver, *announced.statement))
        announced.checkKey = chain.handingOver;
    else
        return "the release's signature does not verify under the key that the key handovers "
               "lead to, nor under the one that handed over to it";
    announced.keyToBring = chain.last.point;
    announced.handovers = chain.steps;
    return nullptr;
}

}  // namespace

Announcement ReadAnnouncement(const ReleaseKey& key, const std::string& serverIniPath)
{
    Announcement announced;
    // Stays the held key unless a handover replaces it; an absent key thus passes on to the delta
    // and the files, which then skip their signature checks too.
    announced.checkKey = key;
    if (key.state == ReleaseKeyState::Absent) {
        announced.version = platform::ReadProfileInt("upgrade", "ver", 0, serverIniPath.c_str());
        return announced;
    }
    if (key.state == ReleaseKeyState::Unusable) {
        announced.refusal = "[upgrade] pubkey of client.ini is not a usable key; every package "
                            "is refused";
        return announced;
    }
    announced.statement = ParseReleaseStatement(ReadServerText(serverIniPath, "upgrade", "ver"),
                                                ReadServerText(serverIniPath, "upgrade", "length"),
                                                ReadServerText(serverIniPath, "upgrade", "sha256"),
                                                ReadServerText(serverIniPath, "upgrade", "signature"));
    if (!announced.statement) {
        announced.refusal = "server.ini holds no signed release (ver, length, sha256 and "
                            "signature, each read strictly)";
        return announced;
    }
    // Handovers are read only when the held key fails, so a release that verifies directly leaves
    // keyToBring empty, even beside a malformed [key.1].
    if (!VerifyReleaseStatement(key, *announced.statement)) {
        announced.refusal = CheckThroughHandovers(key, serverIniPath, announced);
        if (announced.refusal != nullptr) {
            // Unverified length and digest must not reach a caller; version is still 0 here.
            announced.statement.reset();
            return announced;
        }
    }
    announced.version = announced.statement->version;
    return announced;
}

bool BringsKey(const std::string& packagedClientIni, const ReleasePair& key)
{
    // Parsing makes the case of the digits irrelevant. A missing value, or one that does not
    // parse, equals no key and gives false.
    const std::optional<std::string> text =
        platform::ReadProfileTextIfPresent(kReleaseKeySection, kReleaseKeyName,
                                           packagedClientIni.c_str());
    return text && ParseReleaseKeyText(*text) == key;
}

ArchiveUrls ReadArchiveUrls(const std::string& serverIniPath, const std::string& section)
{
    ArchiveUrls read;
    for (int number = 1; number <= kMostArchiveUrls; ++number) {
        const std::string key = number == 1 ? "url" : "url" + std::to_string(number);
        const std::string url = ReadServerText(serverIniPath, section.c_str(), key.c_str());
        // A gap among url2= to url9= is passed over without a log line and does not end the list,
        // unlike a gap in the [key.N] sections.
        if (url.empty() && number != 1)
            continue;
        if (IsUrlRefused(url)) {
            read.refused.push_back("[" + section + "] " + key + " refused (not http:// or "
                                   "https://, or a character that cannot be passed on); passed "
                                   "over");
            continue;
        }
        read.urls.push_back(url);
    }
    return read;
}

DeltaOffer ReadDeltaOffer(const ReleaseKey& key, const std::string& serverIniPath, int local,
                          int announced)
{
    DeltaOffer offer;
    const std::string section = "delta." + std::to_string(local);
    const auto read = [&](const char* name) {
        return ReadServerText(serverIniPath, section.c_str(), name);
    };
    const std::string url = read("url");
    const std::string base = read("from");
    // Either value alone makes it an offer, which must then hold in full or be passed over with a
    // reason.
    if (url.empty() && base.empty())
        return offer;
    std::optional<int32_t> from = ParseReleaseVersion(base);
    std::optional<int32_t> target = ParseReleaseVersion(read("ver"));
    if (key.state == ReleaseKeyState::Usable) {
        const std::optional<DeltaStatement> statement =
            ParseDeltaStatement(base, read("ver"), read("length"), read("sha256"), read("signature"));
        if (!statement) {
            offer.passedOver = "no signed delta statement (from, ver, length, sha256 and "
                               "signature, each read strictly)";
            return offer;
        }
        if (!VerifyDeltaStatement(key, *statement)) {
            offer.passedOver = "its signature does not verify under the key";
            return offer;
        }
        from = statement->base;
        target = statement->target.version;
        // Set only once verified, but it stays set if the versions below do not match, so callers
        // must go by usable.
        offer.signedBytes = statement->target;
    }
    // A version that did not parse is an empty optional and equals no number. With 41 installed
    // and 43 announced, a correctly signed delta from 41 to 42 is passed over here.
    if (from != local || target != announced) {
        offer.passedOver = "it is not made from version " + std::to_string(local) +
                           " to version " + std::to_string(announced) +
                           " (from and ver, read strictly)";
        return offer;
    }
    offer.urls = ReadArchiveUrls(serverIniPath, section);
    if (offer.urls.urls.empty()) {
        offer.passedOver = "every url of it is refused";
        return offer;
    }
    offer.usable = true;
    return offer;
}

FilesOffer ReadFilesOffer(const ReleaseKey& key, const std::string& serverIniPath, int announced)
{
    FilesOffer offer;
    const auto read = [&](const char* name) { return ReadServerText(serverIniPath, "files", name); };
    const std::string version = read("ver");
    if (version.empty() && read("url").empty())
        return offer;
    std::optional<int32_t> target = ParseReleaseVersion(version);
    if (key.state == ReleaseKeyState::Usable) {
        offer.signedBytes =
            ParseReleaseStatement(version, read("length"), read("sha256"), read("signature"));
        if (!offer.signedBytes) {
            offer.passedOver = "no signed manifest statement (ver, length, sha256 and signature, "
                               "each read strictly)";
            return offer;
        }
        if (!VerifyManifestStatement(key, *offer.signedBytes)) {
            // Unlike in ReadDeltaOffer, the statement was stored before its signature was checked,
            // so a failure has to take it out again.
            offer.signedBytes.reset();
            offer.passedOver = "its signature does not verify under the key";
            return offer;
        }
        target = offer.signedBytes->version;
    }
    if (target != announced) {
        offer.passedOver = "it is not made for version " + std::to_string(announced) +
                           " (ver, read strictly)";
        return offer;
    }
    offer.urls = ReadArchiveUrls(serverIniPath, "files");
    // One accepted URL is enough; the lines for refused ones stay in offer.urls.refused either
    // way.
    offer.usable = !offer.urls.urls.empty();
    if (!offer.usable)
        offer.passedOver = "every url of it is refused";
    return offer;
}

// Key rotation end to end: updater.exe with a key in client.ini, the real curl.exe and 7za.exe,
// and a loopback HTTP server. Releases published by scripts/publish.sh (run on the host) that
// rotate the key twice reach players holding any of the keys, each of whom ends at the release
// and the key in use. Chains that the old keys did not sign in order (another signer, another
// start, a loop, too many steps, an unusable key, a fork, a release or a packaged key that the
// chain does not lead to, one kind of statement signed as another) are passed over: nothing
// installed, the version and the key kept, the application started, and the log says why.
#include "release/release_text.h"
#include "tests/support/files.h"
#include "tests/support/host_shell.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::string KeyOf(const std::string& clientIni)
{
    char value[300] = "";
    ::GetPrivateProfileStringA("upgrade", "pubkey", "<none>", value, sizeof(value),
                               clientIni.c_str());
    return value;
}

// The text that a handover from `oldHex` to `newHex` is signed over.
std::string HandoverText(const std::string& oldHex, const std::string& newHex)
{
    KeyHandover handover;
    EXPECT_TRUE(ParseHexDigits(oldHex, handover.oldKey) && ParseHexDigits(newHex, handover.newKey));
    return StatementText(handover);
}

// What the server asked for after `before` requests.
std::vector<std::string> RequestsSince(const CHttpServer& server, size_t before)
{
    const std::vector<std::string> requests = server.Requests();
    return std::vector<std::string>(requests.begin() + before, requests.end());
}

class KeyChainTest : public testing::Test {
protected:
    // A program folder in `name` at `version` holding `keyHex`, with `dataOf` its release's
    // app.dat; it logs each run.
    CShippedFolder LayPlayer(const std::string& name, int version, const std::string& keyHex)
    {
        CShippedFolder app(m_temp / name);
        WriteTextFile(app / "app.dat", "release " + std::to_string(version) + " data");
        WriteTextFile(app / "client.ini", ClientIni(version, keyHex));
        return app;
    }

    // A release's client.ini: `keyLine` is its pubkey line, or nothing.
    std::string ClientIni(int version, const std::string& keyHex, bool withKey = true) const
    {
        return "[air]\r\nurl=" + m_server.Url("/server.ini") + "\r\n[upgrade]\r\nver=" +
               std::to_string(version) + "\r\n" + (withKey ? "pubkey=" + keyHex + "\r\n" : "") +
               "log=1\r\n";
    }

    // Runs the updater in `app`, which must end and start the application once; its requests.
    std::vector<std::string> RunAndListRequests(const CShippedFolder& app)
    {
        const size_t before = m_server.Requests().size();
        const size_t startsBefore = app.ApplicationStarts().size();
        const UpdaterRun run = app.Run();
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(app.ApplicationStarts().size(), startsBefore + 1);
        return RequestsSince(m_server, before);
    }

    CTestFolder m_temp;
    CHttpServer m_server;
};

// Releases by publish.sh, signed with key A up to 3, rotated to B at 4 and to C at 6, 7 the
// current one with a delta from 5; the publisher passes A as --pubkey to every run, and the
// chain file that the first rotation starts to every run from then on. A player at 3 (key A) installs 7 directly and holds C; one at 3 while 5 is
// current gets 5 and B, and then 7 and C from the delta (its statement checked under C); one at
// 3 while the rotation release 6 is current (signed by B, bringing C) gets it; a player at 7
// sees no update.
TEST_F(KeyChainTest, PlayersAnyNumberOfRotationsBehindGetTheCurrentRelease)
{
    const std::string host = UnixPath(m_temp.Path());
    const std::string scripts = UnixPath(TestDataFolder() + "..\\..\\scripts");
    auto runHost = [&](const std::string& command) {
        const std::string output = m_temp / "host.txt";
        EXPECT_EQ(RunHostShell("{ " + command + "; } >'" + UnixPath(output) + "' 2>&1", 300000), 0)
            << command << "\n" << ReadTextFile(output);
    };
    std::map<char, std::string> keys;
    for (const char name : {'A', 'B', 'C'}) {
        const std::string pem = host + "/keys/" + name + ".pem";
        runHost("mkdir -p '" + host + "/keys' && bash '" + scripts + "/sign-package.sh' --new-key '" +
                pem + "' && bash '" + scripts + "/sign-package.sh' --public '" + pem + "' >'" +
                pem + ".pubkey'");
        const std::string line = ReadTextFile(m_temp / ("keys\\" + std::string(1, name) + ".pem.pubkey"));
        ASSERT_EQ(line.rfind("pubkey=", 0), 0u) << line;
        keys[name] = line.substr(7, 128);
    }
    struct Release {
        int version;
        char signer;
        char brings;  // the key in its client.ini
        std::string options;
    };
    // The chain file is made by the first rotation.
    const std::string chain = " --chain '" + host + "/keys/release-keys.chain'";
    const Release releases[] = {
        {3, 'A', 'A', ""},
        {4, 'A', 'B', " --rotate-to " + keys['B'] + chain},
        {5, 'B', 'B', chain},
        {6, 'B', 'C', " --rotate-to pubkey=" + keys['C'] + chain},
        {7, 'C', 'C', " --from 5='" + host + "/release-5'" + chain},
    };
    const std::string tallowmere = ReadTextFile(ProgramFolderOfTests() + "Tallowmere.exe");
    std::map<int, std::string> serverIni;
    for (const Release& release : releases) {
        const std::string version = std::to_string(release.version);
        const std::string folder = m_temp / ("release-" + version);
        MakeFolders(folder);
        WriteTextFile(folder + "\\Tallowmere.exe", tallowmere);
        WriteTextFile(folder + "\\app.dat", "release " + version + " data");
        WriteTextFile(folder + "\\client.ini", ClientIni(release.version, keys[release.brings]));
        runHost("bash '" + scripts + "/publish.sh' '" + host + "/release-" + version + "' " +
                version + " '" + m_server.Url("/r" + version) + "' '" + host + "/out-" + version +
                "' --key '" + host + "/keys/" + release.signer + ".pem' --pubkey " + keys['A'] +
                release.options);
        ASSERT_FALSE(HasFailure());
        const std::string out = m_temp / ("out-" + version);
        serverIni[release.version] = ReadTextFile(out + "\\server.ini");
        for (const auto& [file, content] : TreeFiles(out)) {
            std::string name = file;
            std::replace(name.begin(), name.end(), '\\', '/');
            m_server.Serve("/r" + version + "/" + name, content);
        }
    }
    // The releases' files, whose manifests' statements are signed as the releases' are, for
    // the first player; the others take the packages and the delta.
    std::map<int, std::string> withFiles = serverIni;
    for (auto& [version, text] : serverIni) {
        const std::string::size_type start = text.find("[files]\r\n");
        ASSERT_NE(start, std::string::npos) << text;
        text.erase(start, text.find("\r\n[", start) + 2 - start);
    }
    // What the chain carries: a handover at each rotation, from then on.
    for (const auto& [version, text] : serverIni) {
        SCOPED_TRACE("server.ini of release " + std::to_string(version));
        EXPECT_EQ(text.find("[key.1]\r\nold=" + keys['A'] + "\r\nnew=" + keys['B']) !=
                      std::string::npos,
                  version >= 4);
        EXPECT_EQ(text.find("[key.2]\r\nold=" + keys['B'] + "\r\nnew=" + keys['C']) !=
                      std::string::npos,
                  version >= 6);
        EXPECT_EQ(text.find("[key.3]"), std::string::npos);
    }
    auto expectAt = [&](const CShippedFolder& app, int version, char key, const char* logSays) {
        EXPECT_EQ(app.ClientVersion(), version);
        EXPECT_EQ(KeyOf(app / "client.ini"), keys[key]);
        EXPECT_EQ(ReadTextFile(app / "app.dat"), "release " + std::to_string(version) + " data");
        EXPECT_FALSE(FolderExists(app / "Temp"));
        const std::string log = ReadTextFile(app / "updater.log");
        EXPECT_NE(log.find(logSays), std::string::npos) << log;
    };

    {
        SCOPED_TRACE("a player at 3, release 7 current, by its files");
        m_server.Serve("/server.ini", withFiles[7]);
        const CShippedFolder atThree = LayPlayer("at 3", 3, keys['A']);
        const std::vector<std::string> requests = RunAndListRequests(atThree);
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(requests[1], "/r7/release-7.manifest");
        EXPECT_EQ(std::set<std::string>(requests.begin() + 2, requests.end()),
                  (std::set<std::string>{
                      "/r7/objects/" + SignRelease(7, "release 7 data").sha256 + ".zip",
                      "/r7/objects/" + SignRelease(7, ClientIni(7, keys['C'])).sha256 + ".zip"}));
        expectAt(atThree, 7, 'C',
                 "key: the release is signed under a newer key, reached from the key in use "
                 "through 2 key handovers; the release must bring the key they end in");
        EXPECT_NE(ReadTextFile(atThree / "updater.log")
                      .find("install: done, version 7 recorded, from the release's files (2 of 3 "
                            "fetched)"),
                  std::string::npos);
    }
    m_server.Serve("/server.ini", serverIni[7]);
    {
        SCOPED_TRACE("a player at 3, release 7 current");
        const CShippedFolder atThree = LayPlayer("at 3 by the package", 3, keys['A']);
        EXPECT_EQ(RunAndListRequests(atThree),
                  (std::vector<std::string>{"/server.ini", "/r7/release-7.zip"}));
        expectAt(atThree, 7, 'C',
                 "key: the release is signed under a newer key, reached from the key in use "
                 "through 2 key handovers; the release must bring the key they end in");
    }
    {
        SCOPED_TRACE("a player at 3, release 5 current, then 7");
        const CShippedFolder atFive = LayPlayer("at 5", 3, keys['A']);
        m_server.Serve("/server.ini", serverIni[5]);
        EXPECT_EQ(RunAndListRequests(atFive),
                  (std::vector<std::string>{"/server.ini", "/r5/release-5.zip"}));
        expectAt(atFive, 5, 'B', "through 1 key handover; ");
        m_server.Serve("/server.ini", serverIni[7]);
        EXPECT_EQ(RunAndListRequests(atFive),
                  (std::vector<std::string>{"/server.ini", "/r7/release-7-from-5.zip"}));
        expectAt(atFive, 7, 'C', "install: done, version 7 recorded, from the delta from version 5");
    }
    {
        SCOPED_TRACE("a player at 3, the rotation release 6 current, then 7");
        const CShippedFolder atSix = LayPlayer("at 6", 3, keys['A']);
        m_server.Serve("/server.ini", serverIni[6]);
        EXPECT_EQ(RunAndListRequests(atSix),
                  (std::vector<std::string>{"/server.ini", "/r6/release-6.zip"}));
        expectAt(atSix, 6, 'C', "through 2 key handovers");
        m_server.Serve("/server.ini", serverIni[7]);
        EXPECT_EQ(RunAndListRequests(atSix),
                  (std::vector<std::string>{"/server.ini", "/r7/release-7.zip"}));
        expectAt(atSix, 7, 'C', "install: done, version 7 recorded, from the full package");
    }
    {
        SCOPED_TRACE("a player at 7");
        const CShippedFolder atSeven = LayPlayer("at 7", 7, keys['C']);
        EXPECT_EQ(RunAndListRequests(atSeven), (std::vector<std::string>{"/server.ini"}));
        expectAt(atSeven, 7, 'C', "versions: local 7, server 7: no update due");
    }
}

class KeyChainTableTest : public KeyChainTest {
protected:
    void SetUp() override
    {
        m_a = FixedTestKey();
        for (TestKey* key : {&m_b, &m_c, &m_d, &m_x}) {
            *key = NewTestKey();
            ASSERT_EQ(key->publicHex.size(), 128u) << "the system cannot make a key";
        }
        for (int i = 0; i < 9; ++i) {
            m_k.push_back(NewTestKey());
            ASSERT_EQ(m_k.back().publicHex.size(), 128u) << "the system cannot make a key";
        }
    }

    // Release 6 whose client.ini brings `keyHex` (none when empty), or no client.ini at all.
    std::string Six(const std::string& keyHex, bool withClientIni = true) const
    {
        std::vector<ZipEntry> entries = {{"app.dat", "release 6 data"}};
        if (withClientIni)
            entries.push_back({"client.ini", ClientIni(6, keyHex, !keyHex.empty())});
        return MakeZip(entries);
    }

    std::string PackageUrl() const { return m_server.Url("/pkg/release-6.zip"); }

    // server.ini of release 6 as `package`, signed by `signer`, with `sections` after it.
    std::string ServerIni(const TestKey& signer, const std::string& package,
                          const std::string& sections) const
    {
        return SignedServerIni(SignReleaseWith(signer, 6, package), PackageUrl()) + sections;
    }

    // The chain from A through each of `keys`.
    static std::string Chain(const TestKey& from, const std::vector<const TestKey*>& keys)
    {
        std::string sections;
        const TestKey* last = &from;
        for (size_t i = 0; i < keys.size(); ++i) {
            sections += HandoverSection(static_cast<int>(i + 1), *last, keys[i]->publicHex);
            last = keys[i];
        }
        return sections;
    }

    TestKey m_a, m_b, m_c, m_d, m_x;
    std::vector<TestKey> m_k;
};

// Each row serves release 6 to a player at 5 holding key A, with a chain of handovers that the
// old keys did not sign in order, or a release that the chain does not lead to; it is dropped.
TEST_F(KeyChainTableTest, BadChainsAreDroppedWithTheApplicationStarted)
{
    const TestKey& a = m_a;
    const TestKey& b = m_b;
    const TestKey& c = m_c;
    const TestKey& d = m_d;
    const TestKey& x = m_x;
    const std::string sixB = Six(b.publicHex);
    std::vector<const TestKey*> nine;
    for (const TestKey& k : m_k)
        nine.push_back(&k);
    std::string offCurve = a.publicHex;
    offCurve.back() = offCurve.back() == '0' ? '1' : '0';
    // The release's lines signed by B under the handover's first line, and a handover's lines
    // signed by A under the release statement's.
    SignedReleaseText sixAsHandover = SignReleaseWith(b, 6, sixB);
    {
        std::string text = std::string(kHandoverStatementHeader) + "ver=6\nlength=" +
                           sixAsHandover.length + "\nsha256=" + sixAsHandover.sha256 + "\n";
        sixAsHandover.signature = SignHexWith(b, text);
    }
    std::string handoverAsRelease = HandoverText(a.publicHex, b.publicHex);
    handoverAsRelease.replace(0, kHandoverStatementHeader.size(), kStatementHeader);
    // A good chain from A to B, then a handover from B to C that lost its line `name`: the
    // chain does not end before it, it is broken there.
    const auto lostLine = [&](const std::string& name) {
        std::string section = HandoverSection(2, b, c.publicHex);
        const std::string::size_type at = section.find("\r\n" + name + "=") + 2;
        section.erase(at, section.find("\r\n", at) + 2 - at);
        return ServerIni(b, sixB, Chain(a, {&b}) + section);
    };

    struct Case {
        const char* name;
        std::string serverIni;
        std::string package;
        bool packageFetched;
        const char* logSays;
    };
    const char* kNotFromLast = "the release's signature does not verify under the key that the "
                               "key handovers lead to, nor under the one that handed over to it";
    const char* kNotBrought = "dropped: the package's client.ini does not hold the key that the "
                              "key handovers lead to; nothing installed, the key in use kept";
    const Case cases[] = {
        {"a handover signed by another key",
         ServerIni(b, sixB, HandoverSection(1, a.publicHex, b.publicHex,
                                            SignHexWith(x, HandoverText(a.publicHex, b.publicHex)))),
         sixB, false, "a key handover does not verify under the key it starts from"},
        {"a handover whose old key is not the client's", ServerIni(b, sixB, Chain(x, {&b})), sixB,
         false, "no key handover of server.ini starts from it"},
        {"a loop A to B to A", ServerIni(b, sixB, Chain(a, {&b, &a})), sixB, false,
         "the key handovers lead back to a key already passed"},
        {"a chain of 9 steps", ServerIni(m_k[8], Six(m_k[8].publicHex), Chain(a, nine)),
         Six(m_k[8].publicHex), false, "server.ini holds more than 8 key handovers"},
        {"a handover to a key off the curve",
         ServerIni(b, sixB, HandoverSection(1, a, offCurve)),
         sixB, false, "a key handover names a key that cannot be used"},
        {"a handover with a key one digit short",
         ServerIni(b, sixB, HandoverSection(1, a.publicHex, b.publicHex.substr(1),
                                            SignHexWith(a, HandoverText(a.publicHex, b.publicHex)))),
         sixB, false, "a [key.N] section of server.ini holds no key handover"},
        {"a handover that lost its old line", lostLine("old"), sixB, false,
         "a [key.N] section of server.ini holds no key handover"},
        {"a handover that lost its new line", lostLine("new"), sixB, false,
         "a [key.N] section of server.ini holds no key handover"},
        {"a handover that lost its signature line", lostLine("signature"), sixB, false,
         "a [key.N] section of server.ini holds no key handover"},
        {"two handovers from the client's key", ServerIni(b, sixB, Chain(a, {&b}) + HandoverSection(2, a, x.publicHex)),
         sixB, false, "two key handovers start from the same key"},
        {"a good chain, the release signed by a key it does not reach",
         ServerIni(x, sixB, Chain(a, {&b})), sixB, false, kNotFromLast},
        {"a good chain, the release signed by a key two handovers before the last",
         ServerIni(b, Six(d.publicHex), Chain(a, {&b, &c, &d})), Six(d.publicHex), false,
         kNotFromLast},
        {"a good chain, the release brings another key", ServerIni(b, Six(x.publicHex), Chain(a, {&b})),
         Six(x.publicHex), true, kNotBrought},
        {"a good chain, the release brings the client's key", ServerIni(b, Six(a.publicHex), Chain(a, {&b})),
         Six(a.publicHex), true, kNotBrought},
        {"a good chain, the release that hands over brings the key before the last",
         ServerIni(b, Six(b.publicHex), Chain(a, {&b, &c})), Six(b.publicHex), true, kNotBrought},
        {"a good chain, the release brings no key", ServerIni(b, Six(""), Chain(a, {&b})), Six(""),
         true, kNotBrought},
        {"a good chain, the release brings no client.ini",
         ServerIni(b, Six("", false), Chain(a, {&b})), Six("", false), true, kNotBrought},
        {"a release statement signed as a handover",
         SignedServerIni(sixAsHandover, PackageUrl()) + Chain(a, {&b}), sixB, false, kNotFromLast},
        {"a handover signed as a release statement",
         ServerIni(b, sixB, HandoverSection(1, a.publicHex, b.publicHex,
                                            SignHexWith(a, handoverAsRelease))),
         sixB, false, "a key handover does not verify under the key it starts from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Serve("/server.ini", c.serverIni);
        m_server.Serve("/pkg/release-6.zip", c.package);
        const CShippedFolder app = LayPlayer(c.name, 5, a.publicHex);
        const std::string clientBefore = ReadTextFile(app / "client.ini");

        std::vector<std::string> expected = {"/server.ini"};
        if (c.packageFetched)
            expected.push_back("/pkg/release-6.zip");
        EXPECT_EQ(RunAndListRequests(app), expected);

        EXPECT_EQ(ReadTextFile(app / "client.ini"), clientBefore);
        EXPECT_EQ(ReadTextFile(app / "app.dat"), "release 5 data");
        EXPECT_FALSE(FolderExists(app / "Temp"));
        EXPECT_FALSE(FileExists(app / "updater.download.zip"));
        const std::string log = ReadTextFile(app / "updater.log");
        EXPECT_NE(log.find(c.logSays), std::string::npos) << log;
        EXPECT_NE(log.find("application: Tallowmere.exe started"), std::string::npos) << log;
    }
}

// Chains that the old keys signed in order, each to a player at 5 holding key A: the release is
// installed and the key the chain ends in is the key in use, in whatever case of its digits the
// release brings it. A release that verifies under the key held is taken as before, without a
// look at the handovers.
TEST_F(KeyChainTableTest, OrderlyChainsAreFollowedToTheKeyInUse)
{
    const TestKey& a = m_a;
    const TestKey& b = m_b;
    const TestKey& c = m_c;
    std::vector<const TestKey*> eight;
    for (int i = 0; i < 8; ++i)
        eight.push_back(&m_k[i]);
    const std::string sixB = Six(b.publicHex);
    // A key is its digits' value: a publisher may write them in capitals.
    std::string capitalB = b.publicHex;
    for (char& digit : capitalB)
        digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    ASSERT_NE(capitalB, b.publicHex);
    const std::string deltaB = MakeZip({{"app.dat", "release 6 data"},
                                        {"client.ini", ClientIni(6, b.publicHex)}});
    const std::string deltaWithoutClientIni = MakeZip({{"app.dat", "release 6 data"}});
    const std::string deltaUrl = m_server.Url("/pkg/release-6-from-5.zip");

    struct Case {
        const char* name;
        std::string serverIni;
        std::string package;
        std::string delta;  // served when not empty
        std::vector<std::string> requests;
        std::string keyAfter;  // as client.ini holds it after the run
        const char* logSays;
    };
    const std::vector<std::string> full = {"/server.ini", "/pkg/release-6.zip"};
    const Case cases[] = {
        {"one handover", ServerIni(b, sixB, Chain(a, {&b})), sixB, "", full, b.publicHex,
         "through 1 key handover; "},
        {"one handover, the release brings the key in capitals",
         ServerIni(b, Six(capitalB), Chain(a, {&b})), Six(capitalB), "", full, capitalB,
         "install: done, version 6 recorded, from the full package"},
        {"eight handovers", ServerIni(m_k[7], Six(m_k[7].publicHex), Chain(a, eight)),
         Six(m_k[7].publicHex), "", full, m_k[7].publicHex, "through 8 key handovers"},
        {"the release that hands over, signed by the key before the last",
         ServerIni(b, Six(c.publicHex), Chain(a, {&b, &c})), Six(c.publicHex), "", full,
         c.publicHex, "through 2 key handovers"},
        {"a delta, its statement under the key the handovers lead to",
         ServerIni(b, sixB, SignedDeltaSection(5, SignDeltaWith(b, 5, 6, deltaB), deltaUrl) +
                                Chain(a, {&b})),
         sixB, deltaB, {"/server.ini", "/pkg/release-6-from-5.zip"}, b.publicHex,
         "install: done, version 6 recorded, from the delta from version 5"},
        {"a delta without client.ini, the full package instead",
         ServerIni(b, sixB,
                   SignedDeltaSection(5, SignDeltaWith(b, 5, 6, deltaWithoutClientIni), deltaUrl) +
                       Chain(a, {&b})),
         sixB, deltaWithoutClientIni,
         {"/server.ini", "/pkg/release-6-from-5.zip", "/pkg/release-6.zip"}, b.publicHex,
         "delta: passed over, its client.ini does not hold the key that the key handovers lead "
         "to; the full package instead"},
        {"signed by the key held, with a handover that does not read",
         ServerIni(a, sixB, HandoverSection(1, a.publicHex, "not a key", std::string(128, '0'))),
         sixB, "", full, b.publicHex, "install: done, version 6 recorded, from the full package"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Serve("/server.ini", c.serverIni);
        m_server.Serve("/pkg/release-6.zip", c.package);
        if (!c.delta.empty())
            m_server.Serve("/pkg/release-6-from-5.zip", c.delta);
        const CShippedFolder app = LayPlayer(c.name, 5, a.publicHex);

        EXPECT_EQ(RunAndListRequests(app), c.requests);

        EXPECT_EQ(app.ClientVersion(), 6);
        EXPECT_EQ(KeyOf(app / "client.ini"), c.keyAfter);
        EXPECT_EQ(ReadTextFile(app / "app.dat"), "release 6 data");
        EXPECT_FALSE(FolderExists(app / "Temp"));
        const std::string log = ReadTextFile(app / "updater.log");
        EXPECT_NE(log.find(c.logSays), std::string::npos) << log;
    }
}

}  // namespace

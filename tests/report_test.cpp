// The opt-in report of a run's outcome: its texts as exact strings (the words, the URL with its
// fields in their order, the tool's command line, the identity's file), and, end to end under
// Wine with updater.exe, the real curl.exe and 7za.exe and a loopback server, the request each
// kind of run sends: one per run that tried an update, with the words that the run's ending
// maps to, the versions, and the program folder's own identity; none where no update was tried,
// where the player turned reports off or server.ini names no usable report URL.
#include "report/report_text.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every hex digit from 0 to f occurs here, and the first two bytes are below 0x10. An encoder that
// dropped a leading zero would turn 0x00 and 0x01 into "01" instead of "0001" and fail against the
// text below.
constexpr InstallIdentity kIdentity = {0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
                                       0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32};
// Must stay the lowercase spelling of kIdentity, two digits a byte, 32 in all. The damaged texts
// of the identity file test are hand-made variants of it, so a new value has to be carried over
// there as well.
constexpr char kIdentityHex[] = "000123456789abcdeffedcba98765432";

TEST(ReportText, EveryOutcomeAndReasonHasItsOwnWord)
{
    // The word goes into the outcome= field of the URL. The end to end cases below spell the same
    // words again in their queries, so a word changed here must be changed there too.
    const std::vector<std::pair<RunOutcome, std::string>> outcomes = {
        {RunOutcome::Installed, "installed"},   {RunOutcome::PutBack, "put-back"},
        {RunOutcome::Dropped, "dropped"},       {RunOutcome::Failed, "failed"},
        {RunOutcome::HeldByRollout, "held-by-rollout"}, {RunOutcome::PassedOver, "passed-over"},
    };
    for (const auto& [outcome, word] : outcomes)
        EXPECT_EQ(OutcomeWord(outcome), word);
    // The list is written by hand and nothing compares it with the enum: a reason added to
    // RunReason is checked only once it has a row here.
    const std::vector<std::pair<RunReason, std::string>> reasons = {
        {RunReason::None, "none"},         {RunReason::NoVerdict, "no-verdict"},
        {RunReason::Start, "start"},       {RunReason::Rollout, "rollout"},
        {RunReason::Key, "key"},           {RunReason::Signature, "signature"},
        {RunReason::Url, "url"},           {RunReason::Download, "download"},
        {RunReason::Room, "room"},         {RunReason::Extract, "extract"},
        {RunReason::Tool, "tool"},         {RunReason::InUse, "in-use"},
        {RunReason::Wait, "wait"},         {RunReason::Content, "content"},
        {RunReason::Updater, "updater"},   {RunReason::Install, "install"},
    };
    for (const auto& [reason, word] : reasons)
        EXPECT_EQ(ReasonWord(reason), word);
    // Past the list: the first word, never a byte beyond the table.
    EXPECT_STREQ(ReasonWord(static_cast<RunReason>(200)), "none");
}

TEST(ReportText, PercentEncodingKeepsOnlyTheUnreservedBytes)
{
    // Bytes are encoded one at a time with uppercase digits, so an accented letter that takes two
    // bytes in UTF-8 becomes two escapes, and the percent sign itself becomes %25. The text with
    // the NUL is built with its length of 3, because a string made from the bare literal would end
    // before its first byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tallowmere.exe", "Tallowmere.exe"},
        {"My Game.exe", "My%20Game.exe"},
        {"a&b=c?d#e%f+g/h", "a%26b%3Dc%3Fd%23e%25f%2Bg%2Fh"},
        {"~_-.", "~_-."},
        {"\xC3\xA9t\xC3\xA9.exe", "%C3%A9t%C3%A9.exe"},
        {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(PercentEncoded(text), encoded) << text;
}

TEST(ReportText, TheUrlCarriesTheFieldsInTheirOrder)
{
    // The record tells what the run did (version before, release, outcome, reason), the fields
    // tell about the client: application name, version after, updater version, identity. Before
    // and after are both 4 here, since a release that is put back leaves the version where it was.
    RunRecord record;
    record.Set(RunOutcome::PutBack, RunReason::Start);
    record.before = 4;
    record.release = 5;
    const ReportFields fields{"My Game.exe", 4, 1, kIdentity};
    const std::string query = "app=My%20Game.exe&before=4&after=4&release=5&outcome=put-back"
                              "&reason=start&updater=1&id=" + std::string(kIdentityHex);
    // The joint depends on how the URL ends: without a query it gets a '?', with one it gets an
    // '&', and where it already ends in '?' or '&' nothing is added. So "/r?key=abc" and
    // "/r?key=abc&" give the same result, with no doubled separator.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://stats.example.com/r", "https://stats.example.com/r?" + query},
        {"https://stats.example.com/r?key=abc", "https://stats.example.com/r?key=abc&" + query},
        {"https://stats.example.com/r?", "https://stats.example.com/r?" + query},
        {"https://stats.example.com/r?key=abc&", "https://stats.example.com/r?key=abc&" + query},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/?" + query},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(ReportUrl(url, record, fields), expected) << url;

    // The edge values: a record whose release was never set reports 0, a negative version keeps
    // its sign, an empty name still leaves "app=" in its place, and an identity of zero bytes is
    // written out as 32 zeros. No field is left out, so the order holds for every report.
    RunRecord dropped;
    dropped.Set(RunOutcome::Dropped, RunReason::InUse);
    dropped.before = -3;
    EXPECT_EQ(ReportUrl("http://h/r", dropped, {"", -3, 7, {}}),
              "http://h/r?app=&before=-3&after=-3&release=0&outcome=dropped&reason=in-use"
              "&updater=7&id=00000000000000000000000000000000");
}

TEST(ReportText, OnlyUrlsThatCarryTheFieldsAreUsed)
{
    // The scheme is compared without regard to case, and a URL may bring a query of its own.
    for (const char* usable : {"http://h/r", "HTTPS://h/r?x=1", "https://h/report.php"})
        EXPECT_TRUE(IsReportUrlUsable(usable)) << usable;
    // The fields are appended at the end, so after a '#' they would be part of the fragment, which
    // a client does not send. A space, a quote or a backslash could break the quoted argument on
    // the tool's command line: a backslash at the end, for one, would escape the closing quote.
    // The last two have no scheme.
    for (const char* refused : {"", "ftp://h/r", "file:///C:/r", "http://h/r#top", "http://h/a b",
                                "http://h/\"r", "http://h/r\\", "h/r", "1"})
        EXPECT_FALSE(IsReportUrlUsable(refused)) << refused;
}

TEST(ReportText, TheToolIsBoundAndWritesNothing)
{
    // The 3 is the client's version and shows up only in the user agent. -q has to stay the first
    // option, or curl would read the user's own configuration file. --globoff keeps brackets and
    // braces in a URL literal, and --fail turns an HTTP error status into a failing exit code,
    // which is what the log then shows.
    EXPECT_EQ(ReportCommandLine("http://h/r?app=a", 3),
              "\"curl.exe\" -q --globoff --proto =http,https --max-time 1.5 --max-filesize 65536 "
              "--fail -o NUL --user-agent \"updater/1 (version 3)\" \"http://h/r?app=a\"");
}

TEST(ReportText, TheIdentityFileIsReadStrictly)
{
    // Writing and reading are checked against each other and against the literal text, so that a
    // change made to both sides at once is noticed too: it would orphan the files that program
    // folders already keep.
    const std::string text = IdentityFileText(kIdentity);
    EXPECT_EQ(text, "updater.exe install identity, format 1\n" + std::string(kIdentityHex) + "\n");
    EXPECT_EQ(ParseIdentityFile(text), kIdentity);
    // Each text differs from a good file in one respect: nothing or the first line alone,
    // uppercase digits, 31 or 33 digits, no final newline, a CRLF, an extra line, another format
    // number, a character that is no hex digit. None may be repaired; a file that does not parse
    // leads to a new identity, as the run test further down shows.
    const std::string first = "updater.exe install identity, format 1\n";
    for (const std::string& damaged :
         {std::string(), first, first + "000123456789ABCDEFFEDCBA98765432\n",
          first + "000123456789abcdeffedcba9876543\n", first + "000123456789abcdeffedcba987654321\n",
          first + std::string(kIdentityHex), first + std::string(kIdentityHex) + "\r\n",
          first + std::string(kIdentityHex) + "\n\n", "updater.exe install identity, format 2\n" +
                                                        std::string(kIdentityHex) + "\n",
          first + "g00123456789abcdeffedcba98765432\n"})
        EXPECT_FALSE(ParseIdentityFile(damaged).has_value()) << damaged;
}

// A program folder at release 1 and a server that announces release 2 with report= at /report,
// which answers 200.
class ReportRunTest : public testing::Test {
public:  // the cases' lays reach them too
    ReportRunTest()
    {
        Lay("App");
        m_server.Serve("/report", "");
    }

    // Replaces the current program folder by a new one at release 1, while the server keeps what
    // it serves and the requests it has recorded. A reference taken from App() before this call
    // dangles after it.
    void Lay(const std::string& name, const std::string& upgradeLines = "",
             const std::string& runLines = "")
    {
        m_app = std::make_unique<CShippedFolder>(m_temp / name);
        WriteTextFile(App() / "app.dat", "release 1 data");
        WriteClientIni(upgradeLines, runLines);
    }

    // Rewrites client.ini as a whole, so a case that calls it again drops the lines given before.
    // The upgrade lines land inside [upgrade] because they come before the [run] header, which is
    // written only when there are run lines. Each line passed in must bring its own \r\n. log=1
    // has to stay: the tests read updater.log.
    void WriteClientIni(const std::string& upgradeLines, const std::string& runLines = "")
    {
        WriteTextFile(App() / "client.ini",
                      "[air]\r\nurl=" + m_server.Url("/server.ini") + "\r\n[upgrade]\r\nver=1\r\n"
                      "log=1\r\n" + upgradeLines + (runLines.empty() ? "" : "[run]\r\n" + runLines));
    }

    // Release 2 as /r2.zip, announced with the [upgrade] lines `extra` after report=.
    void Serve(const std::vector<ZipEntry>& release, const std::string& extra = "",
               const std::string& report = "/report")
    {
        // A later Serve of the same path takes the place of this answer, and some cases use that
        // to spoil one part of an otherwise good release.
        m_server.Serve("/r2.zip", MakeZip(release));
        m_server.Serve("/server.ini", CShippedFolder::ServerIni(2, m_server.Url("/r2.zip")) +
                                          "report=" + m_server.Url(report) + "\r\n" + extra);
    }
    void Serve() { Serve({{"app.dat", "release 2 data"}}); }

    CShippedFolder& App() { return *m_app; }
    std::string Log() const { return ReadTextFile(m_app->Path() + "updater.log"); }

    // The request targets the server received at `path`, query included.
    std::vector<CHttpServer::ServedRequest> ReportsAt(const std::string& path = "/report") const
    {
        // Counts from the server's start, not from the last run, so a test with several runs must
        // compare with an earlier count. The path has to be the whole target or be followed by
        // '?': "/report?app=a" matches, "/reports" does not. A target shorter than the path
        // already fails the compare, so the index after it stays in range.
        std::vector<CHttpServer::ServedRequest> found;
        for (const CHttpServer::ServedRequest& request : m_server.Served()) {
            if (request.target.compare(0, path.size(), path) == 0 &&
                (request.target.size() == path.size() || request.target[path.size()] == '?'))
                found.push_back(request);
        }
        return found;
    }

    // The identity that the program folder keeps, as the report spells it.
    std::string KeptIdentity() const
    {
        // The 33 characters after the first line are the 32 digits and the newline. Anything else
        // returns a message with the file's content, so the failing comparison in the caller shows
        // what was found.
        const std::string text = ReadTextFile(m_app->Path() + "updater.id");
        const std::string first = "updater.exe install identity, format 1\n";
        return text.size() == first.size() + 33 && text.compare(0, first.size(), first) == 0
                   ? text.substr(first.size(), 32)
                   : std::string("(no identity in updater.id: " + text + ")");
    }

    // The order of these members matters: the folder and the server must exist before m_app is
    // laid, because Lay needs the folder's path and the server's URL, and m_app is destroyed
    // before either of them.
    CTestFolder m_temp;
    CHttpServer m_server;
    std::unique_ptr<CShippedFolder> m_app;
};

// One row of the table below. The defaults describe an update that did not stay, so a row names a
// version only where release 2 ends up installed.
struct ReportCase {
    const char* name;
    std::function<void(ReportRunTest&)> lay;
    // The query the report carries up to its identity; empty: no report is sent.
    std::string query;
    int versionAfter = 1;
    bool applicationStarts = true;
};

TEST_F(ReportRunTest, EachRunThatTriedAnUpdateReportsHowItEnded)
{
    const std::string pubkey = "pubkey=" + std::string(kTestPublicKeyHex) + "\r\n";
    // before=1 comes from the ver=1 that Lay writes. release is the announced 2, except in the two
    // rows about the key and the signature, where server.ini was not accepted and 0 is reported.
    const std::vector<ReportCase> cases = {
        {"installed", [](ReportRunTest& t) { t.Serve(); },
         "app=Tallowmere.exe&before=1&after=2&release=2&outcome=installed&reason=none", 2},
        {"rollout=0", [](ReportRunTest& t) { t.Serve({{"app.dat", "2"}}, "rollout=0\r\n"); },
         "app=Tallowmere.exe&before=1&after=1&release=2&outcome=held-by-rollout&reason=rollout"},
        {"version 2 failed here before",
         [](ReportRunTest& t) {
             // The second line names version 2, the one announced, so the updater passes it over;
             // the reason is still "start", the failure that was noted earlier.
             WriteTextFile(t.App() / "updater.failed",
                           "updater.exe releases that failed to start, format 1\n2\n");
             t.Serve();
         },
         "app=Tallowmere.exe&before=1&after=1&release=2&outcome=passed-over&reason=start"},
        {"the package is missing",
         [](ReportRunTest& t) {
             t.m_server.Serve("/server.ini",
                              CShippedFolder::ServerIni(2, t.m_server.Url("/missing.zip")) +
                                  "report=" + t.m_server.Url("/report") + "\r\n");
         },
         "app=Tallowmere.exe&before=1&after=1&release=2&outcome=dropped&reason=download"},
        {"every package URL refused",
         [](ReportRunTest& t) {
             // The scheme is refused before any download is tried, which sets this reason apart
             // from "download" in the row above.
             t.m_server.Serve("/server.ini", CShippedFolder::ServerIni(2, "ftp://h/r2.zip") +
                                                 "report=" + t.m_server.Url("/report") + "\r\n");
         },
         "app=Tallowmere.exe&before=1&after=1&release=2&outcome=dropped&reason=url"},
        {"a package that is no archive",
         [](ReportRunTest& t) {
             // The good release has to be served first and its package replaced afterwards; the
             // other way round the good package would win and be installed. The download itself
             // succeeds, so the run fails only at the extraction.
             t.Serve();
             t.m_server.Serve("/r2.zip", "not an archive");
         },
         "app=Tallowmere.exe&before=1&after=1&release=2&outcome=dropped&reason=extract"},
        {"a release that holds server.ini",
         [](ReportRunTest& t) { t.Serve({{"app.dat", "2"}, {"server.ini", "[upgrade]\r\n"}}); },
         "app=Tallowmere.exe&before=1&after=1&release=2&outcome=dropped&reason=content"},
        {"a release whose updater.exe is no updater",
         [](ReportRunTest& t) {
             t.Serve({{"app.dat", "2"},
                      {"updater.exe", ReadTextFile(ProgramFolderOfTests() + "Tallowmere.exe")}});
         },
         "app=Tallowmere.exe&before=1&after=1&release=2&outcome=dropped&reason=updater"},
        {"with a key, an unsigned server.ini",
         [pubkey](ReportRunTest& t) {
             t.WriteClientIni(pubkey);
             t.Serve();
         },
         "app=Tallowmere.exe&before=1&after=1&release=0&outcome=dropped&reason=signature"},
        {"a key that cannot be used",
         [](ReportRunTest& t) {
             // The key is judged before the signature: with this one the reason is "key", although
             // server.ini is unsigned here as well.
             t.WriteClientIni("pubkey=abcd\r\n");
             t.Serve();
         },
         "app=Tallowmere.exe&before=1&after=1&release=0&outcome=dropped&reason=key"},
        {"a release that fails to start within its probation",
         [](ReportRunTest& t) {
             // The release brings the file that makes the application exit with code 3, so the
             // failure begins with release 2 and the run ends at version 1 again.
             t.WriteClientIni("", "probation=5\r\n");
             t.Serve({{"app.dat", "release 2 data"}, {"Tallowmere.behaviour", "exit 3"}});
         },
         "app=Tallowmere.exe&before=1&after=1&release=2&outcome=put-back&reason=start"},
        {"a release that starts within its probation",
         [](ReportRunTest& t) {
             t.WriteClientIni("", "probation=5\r\n");
             t.Serve();
         },
         "app=Tallowmere.exe&before=1&after=2&release=2&outcome=installed&reason=none", 2},
        {"the player's report=1",
         [](ReportRunTest& t) {
             t.WriteClientIni("report=1\r\n");
             t.Serve();
         },
         "app=Tallowmere.exe&before=1&after=2&release=2&outcome=installed&reason=none", 2},
        {"an application name to encode",
         [](ReportRunTest& t) {
             // The accented letter is given in two encodings: as UTF-8 to the test's folder, and
             // as the single byte E9 of the Windows ANSI code page in client.ini. The report must
             // carry the UTF-8 form, %C3%A9, whichever way the name was read.
             t.App().UseApplication("My Game+\xC3\xA9");
             t.WriteClientIni("", "app=My Game+\xE9.exe\r\n");
             t.Serve({{"app.dat", "2"}}, "rollout=0\r\n");
         },
         "app=My%20Game%2B%C3%A9.exe&before=1&after=1&release=2&outcome=held-by-rollout"
         "&reason=rollout"},
        {"no update due",
         [](ReportRunTest& t) {
             // The announced version equals the installed one. report= is present all the same, so
             // the silence comes from there being no update to try.
             t.m_server.Serve("/server.ini", CShippedFolder::ServerIni(1, t.m_server.Url("/r.zip")) +
                                                 "report=" + t.m_server.Url("/report") + "\r\n");
         },
         ""},
        {"the player's report=0",
         [](ReportRunTest& t) {
             // Turns off the report alone: the update is still installed, hence version 2.
             t.WriteClientIni("report=0\r\n");
             t.Serve();
         },
         "", 2},
        {"the player's report=no",
         [](ReportRunTest& t) {
             t.WriteClientIni("report=no\r\n");
             t.Serve({{"app.dat", "2"}}, "rollout=0\r\n");
         },
         ""},
        {"server.ini without report=",
         [](ReportRunTest& t) {
             t.m_server.Serve("/r2.zip", MakeZip({{"app.dat", "2"}}));
             t.m_server.Serve("/server.ini", CShippedFolder::ServerIni(2, t.m_server.Url("/r2.zip")));
         },
         "", 2},
    };
    int number = 0;
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps updater.id, updater.failed and the log of one row out of
        // the next.
        Lay("App" + std::to_string(++number));
        m_server.Serve("/report", "");
        // The server is shared by all rows, so the report of this run is found as the difference
        // from the count taken here.
        const size_t before = ReportsAt().size();
        c.lay(*this);
        const UpdaterRun run = App().Run();
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ClientVersion(), c.versionAfter) << Log();
        EXPECT_EQ(App().ApplicationStarts().empty(), !c.applicationStarts) << Log();
        const std::vector<CHttpServer::ServedRequest> reports = ReportsAt();
        if (c.query.empty()) {
            EXPECT_EQ(reports.size(), before) << Log();
            EXPECT_FALSE(FileExists(App() / "updater.id")) << "an identity made for no report";
            continue;
        }
        EXPECT_EQ(reports.size(), before + 1) << Log();
        // A plain check and continue, where an ASSERT would leave the test and skip the remaining
        // rows. It also keeps back() from being called on an empty list.
        if (reports.size() != before + 1)
            continue;
        // The identity is read from the folder after the run, so this also proves that the one
        // sent is the one kept.
        EXPECT_EQ(reports.back().target, "/report?" + c.query + "&updater=1&id=" + KeptIdentity());
        // The user agent names the version after the run: 2 where the release was installed, 1
        // where it was not.
        EXPECT_EQ(reports.back().userAgent, "updater/1 (version " + std::to_string(c.versionAfter) +
                                                ")");
        EXPECT_NE(Log().find("report: "), std::string::npos) << Log();
        EXPECT_NE(Log().find(": curl.exe exit code 0\r\n"), std::string::npos) << Log();
    }
}

// A file of the release held by another program: the installation is rolled back and the
// application not started, and the report still goes.
TEST_F(ReportRunTest, ARunThatStopsOnAFileInUseReportsIt)
{
    Serve();
    // A share mode of 0 keeps every other process from opening app.dat. The handle must live until
    // the run is over; it is closed at the end of the test.
    platform::CUniqueFileHandle held(::CreateFileW(WidePath(App() / "app.dat").c_str(), GENERIC_READ,
                                                   0, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const UpdaterRun run = App().Run();
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(App().ApplicationStarts().empty());
    const std::vector<CHttpServer::ServedRequest> reports = ReportsAt();
    ASSERT_EQ(reports.size(), 1u) << Log();
    EXPECT_EQ(reports[0].target, "/report?app=Tallowmere.exe&before=1&after=1&release=2"
                                 "&outcome=failed&reason=in-use&updater=1&id=" + KeptIdentity());
}

// The identity is made once per program folder and kept: the next report carries the same one,
// another folder gets another, and a file that holds no identity is made anew.
TEST_F(ReportRunTest, EachProgramFolderKeepsAnIdentityOfItsOwn)
{
    // rollout=0 holds the client at version 1, so the update stays due and each run sends a
    // report. With an installed release the second run would have nothing to report.
    Serve({{"app.dat", "2"}}, "rollout=0\r\n");
    ASSERT_EQ(App().Run().exitCode, 0u);
    const std::string first = KeptIdentity();
    ASSERT_EQ(first.size(), 32u) << first;
    ASSERT_EQ(App().Run().exitCode, 0u);
    EXPECT_EQ(KeptIdentity(), first);

    Lay("Other");
    ASSERT_EQ(App().Run().exitCode, 0u);
    const std::string other = KeptIdentity();
    EXPECT_EQ(other.size(), 32u) << other;
    EXPECT_NE(other, first);

    // The first line is the right one and only the second is bad, so a reader that checked the
    // first line alone would keep this file.
    WriteTextFile(App() / "updater.id", "updater.exe install identity, format 1\nnot one\n");
    ASSERT_EQ(App().Run().exitCode, 0u);
    const std::string made = KeptIdentity();
    EXPECT_EQ(made.size(), 32u) << made;
    EXPECT_NE(made, other);
    EXPECT_NE(made, first);

    const std::vector<CHttpServer::ServedRequest> reports = ReportsAt();
    ASSERT_EQ(reports.size(), 4u);
    const std::vector<std::string> ids = {first, first, other, made};
    // The identity is the last field and 32 characters long, so it is the tail of the target. The
    // reports stand in the order of the runs: two from the first folder, then two from the other.
    for (size_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(reports[i].target.substr(reports[i].target.size() - 32), ids[i]);
    // Looked for in the folder where an identity was made twice, once from nothing and once over a
    // bad file.
    EXPECT_FALSE(FileExists(App() / "updater.id.new"));
}

// A report URL that server.ini spells so that the fields could not reach the server is not
// used, and the log says so; one with a query of its own gets the fields after it.
TEST_F(ReportRunTest, AReportUrlIsCheckedAsTheOtherUrlsAre)
{
    m_server.Serve("/r2.zip", MakeZip({{"app.dat", "2"}}));
    m_server.Serve("/server.ini", CShippedFolder::ServerIni(2, m_server.Url("/r2.zip")) +
                                      "rollout=0\r\nreport=" + m_server.Url("/report#top") + "\r\n");
    ASSERT_EQ(App().Run().exitCode, 0u);
    EXPECT_TRUE(ReportsAt().empty());
    EXPECT_NE(Log().find("report: [upgrade] report= of server.ini refused"), std::string::npos)
        << Log();
    EXPECT_FALSE(FileExists(App() / "updater.id"));

    // Same folder and same server, with only server.ini replaced. The first run sent no report
    // and, held by rollout=0, left version 1, so the update is due again and exactly one report is
    // expected in all.
    m_server.Serve("/server.ini", CShippedFolder::ServerIni(2, m_server.Url("/r2.zip")) +
                                      "rollout=0\r\nreport=" + m_server.Url("/report?key=k1") +
                                      "\r\n");
    ASSERT_EQ(App().Run().exitCode, 0u);
    const std::vector<CHttpServer::ServedRequest> reports = ReportsAt();
    ASSERT_EQ(reports.size(), 1u) << Log();
    EXPECT_EQ(reports[0].target, "/report?key=k1&app=Tallowmere.exe&before=1&after=1&release=2"
                                 "&outcome=held-by-rollout&reason=rollout&updater=1&id=" +
                                     KeptIdentity());
}

// A report's tool that outlives its own time limit (curl.exe stuck where its --max-time does not
// reach) is ended by the updater once the report's time is spent: the run ends soon after the
// application's start, the release installed, and the log says the updater ended the tool.
TEST_F(ReportRunTest, AReportToolStuckPastItsOwnLimitIsEnded)
{
    Serve();
    // The real tool is moved aside first, because its name must be free for the copy that follows.
    ASSERT_TRUE(::MoveFileW(WidePath(App() / "curl.exe").c_str(),
                            WidePath(App() / "curl-real.exe").c_str()));
    CopyOrFail(ProgramFolderOfTests() + "stuck_tool_standin.exe", App() / "curl.exe");
    // "&outcome=" occurs in the report's URL but not in those of server.ini and the package. Those
    // downloads must still work, since the test expects release 2 to be installed.
    WriteTextFile(App() / "stuck_tool_standin.txt", "&outcome=");

    const auto start = std::chrono::steady_clock::now();
    const UpdaterRun run = App().Run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(App().ClientVersion(), 2);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    // The stand-in holds the report for 60 s; the whole run is bounded well below that.
    EXPECT_LT(seconds, 40.0) << "the stuck tool held the run";
    // The log names the outcome and, in brackets, the reason. The update counts as installed even
    // though its report got no answer.
    EXPECT_NE(Log().find(" report: installed (none) to "), std::string::npos) << Log();
    EXPECT_NE(Log().find("ended by the updater: no answer within its time"), std::string::npos)
        << Log();
}

}  // namespace

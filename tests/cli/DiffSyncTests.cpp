// diff and sync against real till servers on loopback, put --verify against a till that corrupts.

#include "CliTestSupport.h"
#include "FakeTill.h"
#include "LineWatcher.h"

#include "gzip/GzipFile.h"
#include "text/Utf8Path.h"

#include <algorithm>
#include <map>
#include <set>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// posix_spawn is handed this, so the spawned till inherits the test process's environment.
extern char** environ;
#endif

namespace quorral {
namespace {

namespace fs = std::filesystem;
using test::CScratchFolder;
using test::CTillUnderTest;
using test::CWatchedLog;
using test::ReadFile;
using test::RunCommandLine;
using test::WriteFile;

using CLines = std::vector<std::string>;

const std::string Cafe = "Caf\xC3\xA9 & Cr\xC3\xA8me \xE2\x82\xAC.csv"; // "Café & Crème €.csv"

// The lines printed under each "== till ==" heading, by till.
std::map<std::string, CLines> Sections(const std::string& out)
{
    // Each till with a heading gets an entry, even when no lines follow it.
    std::map<std::string, CLines> sections;
    std::istringstream lines(out);
    std::string line;
    std::string till;
    while (std::getline(lines, line)) {
        // A heading "== X ==" has three characters on each side of the label, so substr(3, size -
        // 6) is the label. The size check skips a heading with nothing inside.
        if (line.rfind("== ", 0) == 0 && line.size() > 6) {
            till = line.substr(3, line.size() - 6);
            sections[till];
        } else if (line.empty()) {
            // A blank line closes the section, so a summary line after it is not counted as the
            // last till's.
            till.clear();
        } else if (!till.empty()) {
            sections[till].push_back(line);
        }
    }
    return sections;
}

CLines Sorted(CLines lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The write commands in a till's log, as a sync prints them: "SENDFILE a.txt (25 bytes): ok" is
// "SENDFILE a.txt".
CLines WritesInLog(const std::string& log)
{
    CLines writes;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // Each log line starts with the peer and a space. With no space, find gives npos, and npos
        // + 1 wraps to 0, keeping the whole line.
        line = line.substr(line.find(' ') + 1); // the peer
        for (const char* command : {"SENDFILE ", "NEWFOLDER ", "DELETEFILE ", "DELETEFOLDER ", "MOVEFILE "}) {
            if (line.rfind(command, 0) == 0) {
                // This drops the result after the last ": ". Without one, rfind gives npos and the
                // whole text is kept.
                std::string text = line.substr(0, line.rfind(": "));
                if (std::string(command) == "SENDFILE ") {
                    // Only SENDFILE carries a " (N bytes)" part; it is cut so the entry matches
                    // the planned command.
                    text = text.substr(0, text.rfind(" ("));
                }
                writes.push_back(text);
            }
        }
    }
    return writes;
}

CLines WithoutChangeDir(const CLines& lines)
{
    CLines writes;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(writes),
                 [](const std::string& line) { return line.rfind("CHANGEDIR ", 0) != 0; });
    return writes;
}

// The fixture builds a local master folder. Each AddTill starts a till serving a copy of it, so
// tests seed differences into a till's copy.
class DiffSyncTest : public ::testing::Test
{
protected:
    DiffSyncTest()
    {
        // The master copy: names with odd characters, nested folders.
        WriteFile(Local() / "a.txt", "alpha");
        WriteFile(Local() / PathFromUtf8(Cafe), "prix;1\n");
        WriteFile(Local() / "Sub" / "s.txt", "sub");
        WriteFile(Local() / "Sub" / "Deep" / "d.txt", "deep");
        fs::create_directories(Local() / "Empty");
    }

    fs::path Local() const { return FScratch.Path() / "local"; }
    fs::path Root(int n) const { return FScratch.Path() / ("till" + std::to_string(n)); }

    // A till whose folder starts as a copy of the local one, served with its log watched.
    void AddTill()
    {
        // n is the count before the push, so Root(n), FLogs[n] and FTills[n] refer to the same
        // till.
        const int n = static_cast<int>(FTills.size());
        fs::copy(Local(), Root(n), fs::copy_options::recursive);
        // The log is created before its till because the server is given the log's stream. FTills
        // is declared after FLogs, so the tills are destroyed first, while their logs and the
        // scratch folder still exist.
        FLogs.push_back(std::make_unique<CWatchedLog>());
        FTills.push_back(std::make_unique<CTillUnderTest>(Root(n), "127.0.0.1", NoDiscovery, CTillIdentity{},
                                                          false, &FLogs.back()->Stream()));
    }
    std::string Label(int n) const { return "127.0.0.1:" + std::to_string(FTills[n]->Port()); }

    test::CCliResult Run(const std::string& command, const CLines& options, const CLines& arguments = {})
    {
        // Every till is given with --host in index order, so Label(n) matches the sections
        // printed. Options precede the command, then the local folder, then any remote arguments.
        CLines line{"--no-progress"};
        for (std::size_t n = 0; n < FTills.size(); ++n) {
            line.insert(line.end(), {"--host", Label(static_cast<int>(n))});
        }
        line.insert(line.end(), options.begin(), options.end());
        line.push_back(command);
        line.push_back(Utf8FromPath(Local()));
        line.insert(line.end(), arguments.begin(), arguments.end());
        return RunCommandLine(line);
    }

    CScratchFolder FScratch{"diffsync"};
    std::vector<std::unique_ptr<CWatchedLog>> FLogs;
    std::vector<std::unique_ptr<CTillUnderTest>> FTills;
};

TEST_F(DiffSyncTest, DiffFindsExactlyTheSeededDifferencesOnEachTill)
{
    for (int n = 0; n < 3; ++n) {
        AddTill();
    }
    // Till 0 matches. Till 1: missing, extra, other kind, content, a nested folder gone.
    fs::remove(Root(1) / "a.txt");
    WriteFile(Root(1) / "extra.txt", "x");
    fs::remove(Root(1) / PathFromUtf8(Cafe));
    fs::create_directory(Root(1) / PathFromUtf8(Cafe));
    WriteFile(Root(1) / "Sub" / "s.txt", "SUB");
    fs::remove_all(Root(1) / "Sub" / "Deep");
    // Till 2: the same names in other cases, which match, and two names that differ only in case,
    // which a till cannot tell apart (a disk that ignores case cannot hold them).
    fs::rename(Root(2) / "a.txt", Root(2) / "A.TXT");
    fs::rename(Root(2) / PathFromUtf8(Cafe),
               Root(2) / PathFromUtf8("CAF\xC3\x89 & CR\xC3\x88ME \xE2\x82\xAC.CSV"));
#ifndef _WIN32
    WriteFile(Root(2) / "Sub" / "t.txt", "1");
    WriteFile(Root(2) / "Sub" / "T.TXT", "2");
    // A disk that ignores case cannot hold both twins, so there none are seeded and till 2
    // matches. That changes the count of matching tills from 1 to 2.
    const CLines twins{"case-twin  Sub/t.txt", "case-twin  Sub/T.TXT"};
    const char* const matching = "1 of 3 tills match";
#else
    const CLines twins;
    const char* const matching = "2 of 3 tills match";
#endif

    // --content compares bytes, which is the only way "SUB" against "sub" shows up. --verbose
    // lists each difference, and exit 1 is expected when any till differs.
    const test::CCliResult result = Run("diff", {"--content", "--verbose"});
    EXPECT_EQ(result.Exit, 1) << result;
    std::map<std::string, CLines> sections = Sections(result.Out);
    // A till that matches gets no section at all.
    EXPECT_EQ(sections.count(Label(0)), 0u) << result;
    // A missing folder is listed with a trailing slash, and each file under it is listed as well.
    EXPECT_EQ(Sorted(sections[Label(1)]),
              Sorted({"missing  a.txt", "extra  extra.txt", "other-kind  " + Cafe, "differs  Sub/s.txt",
                      "missing  Sub/Deep/", "missing  Sub/Deep/d.txt"}))
        << result;
    EXPECT_EQ(Sorted(sections[Label(2)]), Sorted(twins)) << result;
    EXPECT_NE(result.Out.find(matching), std::string::npos) << result;

    // Names alone see no content; JSON has every name with its kind.
    const test::CCliResult names = Run("diff", {"--json"});
    EXPECT_EQ(names.Exit, 1) << names;
    // Without --content, s.txt differs in bytes only, so no entry of kind "differs" may appear. A
    // missing folder still appears, flagged as a folder.
    EXPECT_EQ(names.Out.find("differs\",\"folder"), std::string::npos) << names;
    EXPECT_NE(names.Out.find("{\"name\":\"Sub/Deep\",\"kind\":\"missing\",\"folder\":true}"),
              std::string::npos)
        << names;
    // Nothing was written on any till.
    for (const auto& log : FLogs) {
        // diff only reads, so no write command may reach any till's log.
        EXPECT_TRUE(WritesInLog(log->Text()).empty()) << log->Text();
    }
}

TEST_F(DiffSyncTest, TheDryRunSendsNothingAndPlansWhatTheSyncSendsThenDiffFindsNoDifference)
{
    for (int n = 0; n < 2; ++n) {
        AddTill();
    }
    // Till 0 loses a file, gains a nested extra folder, and gets a folder in place of a file. Till
    // 1 changes content inside a folder whose case is also changed, and gets a file in place of
    // the Empty folder.
    fs::remove(Root(0) / "a.txt");
    WriteFile(Root(0) / "Old" / "Older" / "o.txt", "old");
    fs::remove(Root(0) / PathFromUtf8(Cafe));
    fs::create_directory(Root(0) / PathFromUtf8(Cafe));
    WriteFile(Root(1) / "Sub" / "s.txt", "SUB");
    fs::rename(Root(1) / "Sub", Root(1) / "SUB");
    fs::remove_all(Root(1) / "Empty");
    WriteFile(Root(1) / "Empty", "a file where a folder belongs");

    const CLines options{"--content", "--delete"};
    CLines dryOptions = options;
    dryOptions.push_back("--dry-run");
    // The dry run targets the remote folder Shop\Data, which no till has yet.
    const test::CCliResult dry = Run("sync", dryOptions, {"Shop\\Data"});
    EXPECT_EQ(dry.Exit, 0) << dry;
    for (const auto& log : FLogs) {
        EXPECT_TRUE(WritesInLog(log->Text()).empty()) << log->Text();
    }
    // Into a REMOTEDIR that is missing everywhere, then into the till's folder itself.
    const std::map<std::string, CLines> planned = Sections(dry.Out);
    EXPECT_EQ(planned.at(Label(0)).front(), "CHANGEDIR C:\\TILL") << dry;
    // The missing remote folder is created one level at a time before anything is sent into it.
    // The comparison is ordered, so the plan's sequence counts too.
    EXPECT_EQ(
        WithoutChangeDir(planned.at(Label(0))),
        (CLines{"NEWFOLDER Shop", "NEWFOLDER Data", "SENDFILE a.txt", "SENDFILE " + Cafe, "NEWFOLDER Empty",
                "NEWFOLDER Sub", "NEWFOLDER Deep", "SENDFILE d.txt", "SENDFILE s.txt"}))
        << dry;

    // Two rounds: first into Shop\Data, then with no folder argument, straight into the till's own
    // folder.
    for (const std::string& folder : {std::string("Shop\\Data"), std::string()}) {
        CLines arguments;
        if (!folder.empty()) {
            arguments.push_back(folder);
        }
        const auto writes = [this](std::size_t n) { return WritesInLog(FLogs[n]->Text()); };
        // Writes logged in earlier rounds are counted first, so only this round's writes are
        // compared with its plan.
        std::vector<std::size_t> before;
        for (std::size_t n = 0; n < FTills.size(); ++n) {
            before.push_back(writes(n).size());
        }
        // A new dry run each round, because the previous round's sync changed the tills.
        const test::CCliResult plan = Run("sync", dryOptions, arguments);
        for (std::size_t n = 0; n < FTills.size(); ++n) {
            EXPECT_EQ(writes(n).size(), before[n]) << "the dry run wrote on till " << n;
        }
        CLines verbose = options;
        verbose.push_back("--verbose");
        // --verbose makes the real sync list each command, so its sections can equal the dry
        // run's.
        const test::CCliResult sent = Run("sync", verbose, arguments);
        EXPECT_EQ(sent.Exit, 0) << sent;
        EXPECT_EQ(Sections(plan.Out), Sections(sent.Out)) << plan << sent;
        // What the tills logged is the plan, command for command.
        for (std::size_t n = 0; n < FTills.size(); ++n) {
            const CLines logged = writes(n);
            // The writes logged before this round are skipped, leaving exactly what this sync
            // sent.
            EXPECT_EQ(CLines(logged.begin() + static_cast<std::ptrdiff_t>(before[n]), logged.end()),
                      WithoutChangeDir(Sections(plan.Out)[Label(static_cast<int>(n))]))
                << FLogs[n]->Text();
        }
        // Afterwards, a diff with the same folder argument must find every till matching and exit
        // 0.
        const test::CCliResult after = Run("diff", {"--content"}, arguments);
        EXPECT_EQ(after.Exit, 0) << after;
        EXPECT_NE(after.Out.find("2 of 2 tills match"), std::string::npos) << after;
    }
}

} // namespace
} // namespace quorral

namespace quorral {
namespace {

TEST_F(DiffSyncTest, NamesATillCannotTakeAreListedAndSkippedNeverSent)
{
    AddTill();
    // A name 1252 cannot spell; where the local disk holds them, two names one till entry would stand
    // for and names Windows refuses.
    WriteFile(Local() / PathFromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.csv"), "3");
    WriteFile(Local() / "new.txt", "6");
    // These are the lines expected under the till. The rest are seeded only where the local disk
    // can hold them: case twins, and names the till refuses.
    CLines expected{"no-spelling  \xE6\x97\xA5\xE6\x9C\xAC.csv", "missing  new.txt"};
#ifndef _WIN32
    WriteFile(Local() / "l.txt", "1");
    WriteFile(Local() / "L.TXT", "2");
    WriteFile(Local() / "CON.txt", "4");
    WriteFile(Local() / "a<b.txt", "5");
    expected.insert(expected.end(), {"case-twin  l.txt", "case-twin  L.TXT", "name-refused  CON.txt",
                                     "name-refused  a<b.txt"});
#endif

    const test::CCliResult diff = Run("diff", {"--verbose"});
    EXPECT_EQ(diff.Exit, 1) << diff;
    EXPECT_EQ(Sorted(Sections(diff.Out)[Label(0)]), Sorted(expected)) << diff;

    // The sync exits 1 and reports "skipped" because some names cannot be sent, even though
    // new.txt goes through. The log must hold that one SENDFILE and nothing else.
    const test::CCliResult sync = Run("sync", {"--json"});
    EXPECT_EQ(sync.Exit, 1) << sync;
    EXPECT_NE(sync.Out.find("\"outcome\":\"skipped\""), std::string::npos) << sync;
    EXPECT_EQ(WritesInLog(FLogs[0]->Text()), (CLines{"SENDFILE new.txt"}));
    EXPECT_EQ(ReadFile(Root(0) / "new.txt"), "6");
}

// A till that confirms every upload and then hands back the file with one byte changed.
TEST(PutVerify, CatchesATillThatStoresOtherBytes)
{
    CScratchFolder scratch("verify");
    const std::string content = test::RandomBytes(5000, 7);
    WriteFile(scratch.Path() / "prices.csv", content);
    std::string corrupted = content;
    // XOR with 0x20 flips one bit of one byte, so the stored copy keeps the length but differs in
    // content.
    corrupted[1234] = static_cast<char>(corrupted[1234] ^ 0x20);
    WriteFile(scratch.Path() / "stored", corrupted);
    // It is gzipped because the fake till answers GETFILE with compression="gz".
    ASSERT_TRUE(GzipFile(scratch.Path() / "stored", scratch.Path() / "stored.gz"));
    const std::string stored = ReadFile(scratch.Path() / "stored.gz");

    // The corrupt round expects exit 1 with "verify-failed". The honest round returns the
    // original, gzipped the same way, and expects exit 0.
    for (const bool corrupt : {true, false}) {
        test::CFakeTill till;
        till.Play([&](test::CFakeTillSession& session) {
            const std::string line = session.ReadCommand();
            // The 6 skips the text size=" itself. The upload body of that size is read in full so
            // it is not taken for the next command.
            const std::size_t at = line.find("size=\"") + 6;
            session.ReadRaw(std::stoul(line.substr(at)));
            session.SendReply("<RESPONSE>OK</RESPONSE>");
            EXPECT_NE(session.ReadCommand().find("GETFILE"), std::string::npos);
            const std::string sent = corrupt ? stored : [&] {
                WriteFile(scratch.Path() / "whole", content);
                EXPECT_TRUE(GzipFile(scratch.Path() / "whole", scratch.Path() / "whole.gz"));
                return ReadFile(scratch.Path() / "whole.gz");
            }();
            session.SendReply("<FILE size=\"" + std::to_string(sent.size()) + "\" compression=\"gz\"/>");
            session.Send(sent);
            // The session stays open until the client closes, so the fake till never hangs up
            // first.
            session.WaitForClientClose();
        });
        const test::CCliResult result =
            RunCommandLine({"--no-progress", "--host", "127.0.0.1:" + std::to_string(till.Port()), "--json",
                            "put", "--verify", Utf8FromPath(scratch.Path() / "prices.csv")});
        // Joined only after RunCommandLine returns, so the session's expectations run before the
        // result is checked.
        till.Join();
        if (corrupt) {
            EXPECT_EQ(result.Exit, 1) << result;
            EXPECT_NE(result.Out.find("\"outcome\":\"verify-failed\""), std::string::npos) << result;
        } else {
            EXPECT_EQ(result.Exit, 0) << result;
        }
    }
}

TEST_F(DiffSyncTest, AResumedSyncRefusesALocalFolderThatChanged)
{
    const std::string report = Utf8FromPath(FScratch.Path() / "sync.jsonl");
    // Two tills that refuse every connection: the sync fails on both, and the report says so.
    const std::string first = "127.0.0.1:" + std::to_string(test::RefusingPort());
    const std::string second = "127.0.0.2:" + std::to_string(test::RefusingPort());
    const auto sync = [&](const std::string& option) {
        return RunCommandLine({"--no-progress", "--host", first, "--host", second, option, report, "sync",
                               Utf8FromPath(Local())});
    };
    const test::CCliResult reported = sync("--report");
    // 5 is the exit code the test expects when the sync fails on both tills.
    EXPECT_EQ(reported.Exit, 5) << reported;
    // Unchanged, the resume serves the tills again; changed, it is refused before any till.
    EXPECT_EQ(sync("--resume").Exit, 5);
    WriteFile(Local() / "a.txt", "alpha, changed");
    const test::CCliResult changed = sync("--resume");
    // After a local change, the resume must stop with exit 2 and this message, before contacting
    // any till.
    EXPECT_EQ(changed.Exit, 2) << changed;
    EXPECT_NE(changed.Err.find("the local folder has changed"), std::string::npos) << changed;
}

} // namespace
} // namespace quorral

#ifndef _WIN32
namespace quorral {
namespace {

// Every file below `root`, relative, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root)
{
    // The map is keyed by relative UTF-8 path; folders are skipped, so only files and their bytes
    // are compared.
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[Utf8FromPath(entry.path().lexically_relative(root))] = ReadFile(entry.path());
        }
    }
    return files;
}

// quorral-till as a process of its own, serving `root` on a free port, killed outright on demand.
class CTillProcess
{
public:
    CTillProcess(const fs::path& root, const fs::path& log) : FLog(log)
    {
        // Port 0 lets the system choose a free port, which the till then names in its log.
        std::vector<std::string> texts = {QUORRAL_TILL_PATH, "--root", Utf8FromPath(root),
                                          "--port",          "0",      "--no-discovery"};
        std::vector<char*> argv;
        for (std::string& text : texts) {
            // data() gives the writable char* argv needs. The strings in texts outlive the spawn
            // call.
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is opened on the log file, and 2 is then made a copy of it, so the till's
        // stdout and stderr both land in the one file.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2); // the first line goes to stderr
        EXPECT_EQ(posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Its first line names the port it took.
        const std::string first = WaitForLine("serving");
        // The port is the last space-separated word of the first line holding "serving".
        FPort = std::stoi(first.substr(first.rfind(' ') + 1));
    }
    ~CTillProcess() { Kill(); }
    CTillProcess(const CTillProcess&) = delete;
    CTillProcess& operator=(const CTillProcess&) = delete;

    std::string Label() const { return "127.0.0.1:" + std::to_string(FPort); }

    // The first line of its log holding `text`, once it is written; empty after 30 s without it.
    std::string WaitForLine(const std::string& text) const
    {
        // 30,000 tries with a 1 ms sleep give a wait of at least 30 s.
        for (int tries = 0; tries < 30000; ++tries) {
            // Whole lines only: the last one may still be on its way.
            std::string written = ReadFile(FLog);
            // Everything after the last newline is dropped; with no newline at all, the whole text
            // is.
            written.erase(written.rfind('\n') == std::string::npos ? 0 : written.rfind('\n') + 1);
            std::istringstream lines(written);
            std::string line;
            while (std::getline(lines, line)) {
                if (line.find(text) != std::string::npos) {
                    return line;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the till never logged " << text << ":\n" << ReadFile(FLog);
        return {};
    }

    void Kill()
    {
        // The pid check makes a second Kill, such as the destructor's after an explicit call, do
        // nothing. waitpid reaps the killed process.
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            int status = 0;
            ::waitpid(FPid, &status, 0);
            FPid = 0;
        }
    }

private:
    fs::path FLog;
    pid_t FPid = 0;
    int FPort = 0;
};

TEST(SyncCut, AKilledTillKeepsWholeFilesOnlyAndTheSyncCompletesWhenRunAgain)
{
    CScratchFolder scratch("synccut");
    const fs::path local = scratch.Path() / "local";
    const fs::path root = scratch.Path() / "till";
    fs::create_directories(root);
    // Incompressible files, so that the sync is still sending when the first one is confirmed.
    for (int n = 0; n < 12; ++n) {
        // 12 files of 1 MiB each from RandomBytes, named f10 to f21.
        WriteFile(local / "Data" / ("f" + std::to_string(n + 10) + ".bin"),
                  test::RandomBytes(1 << 20, static_cast<unsigned>(n)));
    }
    const auto sync = [&](const std::string& till, const std::string& command) {
        return RunCommandLine({"--no-progress", "--host", till, command, "--content", Utf8FromPath(local)});
    };
    {
        CTillProcess till(root, scratch.Path() / "till.log");
        test::CCliResult cut;
        // The sync runs on its own thread so that this thread can watch the log and kill the till
        // mid-transfer.
        std::thread run([&] { cut = sync(till.Label(), "sync"); });
        // The kill comes as soon as the first upload is logged, while later files are still to be
        // sent.
        till.WaitForLine("SENDFILE f10.bin");
        till.Kill();
        run.join();
        // 3 is the exit code the test expects when the till vanishes during the sync.
        EXPECT_EQ(cut.Exit, 3) << cut;
    }
    // Whatever the till kept is whole.
    const std::map<std::string, std::string> kept = FilesBelow(root);
    // Fewer than 12 files survive, and every one that does must match the local bytes exactly.
    EXPECT_LT(kept.size(), 12u);
    for (const auto& [name, bytes] : kept) {
        EXPECT_EQ(bytes, ReadFile(local / PathFromUtf8(name))) << name;
    }
    // A new till process serves the same folder. Running the sync again completes it, and diff
    // then finds everything matching.
    CTillProcess again(root, scratch.Path() / "again.log");
    const test::CCliResult rerun = sync(again.Label(), "sync");
    EXPECT_EQ(rerun.Exit, 0) << rerun;
    EXPECT_EQ(sync(again.Label(), "diff").Exit, 0);
    EXPECT_EQ(FilesBelow(root).size(), 12u);
}

} // namespace
} // namespace quorral
#endif

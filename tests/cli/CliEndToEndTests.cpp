// Every command of quorral-cli against quorral-till serving a temporary folder on loopback: what
// reaches the till's folder and the local one, what is printed, and the exit status.

#include "CliTestSupport.h"

#include "link/SocketError.h"
#include "link/TillCommands.h"
#include "text/Utf8Path.h"

#include "FakeTill.h"

#include <gtest/gtest.h>

#include <regex>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
// Declared for posix_spawn in RunExecutable, which hands this process's environment to the child.
extern char** environ;
#endif

namespace quorral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CCliResult;
using test::CScratchFolder;
using test::CStallingTill;
using test::CTillUnderTest;
using test::RandomBytes;
using test::ReadFile;
using test::RefusingPort;
using test::WriteFile;
using Args = std::vector<std::string>;

// A run's duration differs every time, so each "seconds" value is masked before a whole JSON line
// is compared; for example "seconds":0.042 becomes "seconds":_.
std::string WithoutSeconds(const std::string& json)
{
    return std::regex_replace(json, std::regex("\"seconds\":[0-9.]+"), "\"seconds\":_");
}

// Each test gets its own scratch folder. Its root is what the till serves (a.txt, Data/b.csv, the
// empty Data/Sub and Reports), and an empty local folder stands for the PC side.
class CliTest : public ::testing::Test
{
protected:
    // The tree is complete before any till starts, because the till is created only on first use.
    CliTest()
    {
        WriteFile(Root() / "a.txt", "alpha\r\n");
        WriteFile(Root() / "Data" / "b.csv", "1;2;3\r\n");
        fs::create_directories(Root() / "Data" / "Sub");
        fs::create_directories(Root() / "Reports");
        fs::create_directories(Local());
    }

    fs::path Root() const { return FScratch.Path() / "root"; }
    fs::path Local() const { return FScratch.Path() / "local"; }
    std::string At(const std::string& name) const { return (Local() / name).string(); }

    // The default till is created on first call only. A test that assigns FTill before its first
    // Run, as the code-page and plain-reply tests do, keeps its own till instead.
    CTillUnderTest& Till()
    {
        if (!FTill) {
            FTill = std::make_unique<CTillUnderTest>(Root());
        }
        return *FTill;
    }
    // Calling this starts the default till if none exists yet.
    std::string Port() { return std::to_string(Till().Port()); }

    // The command line against the till, quorral-cli's own options first.
    CCliResult Run(Args arguments, bool terminal = false)
    {
        // Run({"ls"}) becomes "--port N ls". Options a test puts after the command, such as a
        // trailing --json, are still part of the same line.
        arguments.insert(arguments.begin(), {"--port", Port()});
        return test::RunCommandLine(arguments, terminal);
    }

    // Declared before FTill, so FTill is destroyed first and the till goes before its scratch
    // folder does.
    CScratchFolder FScratch{"e2e"};
    std::unique_ptr<CTillUnderTest> FTill;
};

// Names are UTF-8 on this PC and on the till's disk, and bytes of the till's code page between them.
TEST_F(CliTest, NamesKeepEveryCharacterOfTheTillsCodePageBothWays)
{
    // Each name goes through put, ls, mv, get, mkdir under --cd and rm, so every direction of
    // every command carries it. One name also holds a space and an ampersand.
    const std::string names[] = {
        "caf\xC3\xA9.txt",
        "Stra\xC3\x9F"
        "e.csv",
        "\xE2\x82\xAC.csv",
        "odd & \xC3\xA9.txt",
        "Caf\xC3\xA9 & Cr\xC3\xA8me \xE2\x82\xAC.csv",
    };
    // The local path is built and passed back as UTF-8 on every platform, the form the command
    // line takes.
    const auto local = [this](const std::string& name) { return Utf8FromPath(Local() / PathFromUtf8(name)); };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        WriteFile(PathFromUtf8(local(name)), "bytes of " + name);
        EXPECT_EQ(Run({"put", local(name)}).Exit, 0);
        EXPECT_EQ(ReadFile(Root() / PathFromUtf8(name)), "bytes of " + name);
        // Folders are listed first, so a file's name is always preceded by a line break; wrapping
        // it in newlines keeps a longer name that contains it from matching.
        EXPECT_NE(Run({"ls"}).Out.find("\n" + name + "\n"), std::string::npos);
        EXPECT_EQ(Run({"mv", name, name + "2"}).Exit, 0);
        EXPECT_TRUE(fs::exists(Root() / PathFromUtf8(name + "2")));
        EXPECT_EQ(Run({"get", name + "2", local("back")}).Exit, 0);
        EXPECT_EQ(ReadFile(PathFromUtf8(local("back"))), "bytes of " + name);
        EXPECT_EQ(Run({"--cd", "Data", "mkdir", name}).Exit, 0);
        // pwd gives the folder back in the till's own form, so the name has made the full round
        // trip to the till and back.
        EXPECT_EQ(Run({"--cd", "Data\\" + name, "pwd"}).Out, "C:\\TILL\\Data\\" + name + "\n");
        EXPECT_EQ(Run({"rm", name + "2"}).Exit, 0);
        EXPECT_FALSE(fs::exists(Root() / PathFromUtf8(name + "2")));
    }
    // A name Windows-1252 cannot spell is refused before anything is sent.
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC.csv";
    WriteFile(PathFromUtf8(local(japanese)), "x");
    const std::string refusal = "quorral-cli: This name cannot be written in the till's code page: ";
    // The unspellable name stands in a different place in each case: the local file's own name,
    // put's NAME, the mkdir target, the mv destination and the --cd folder. The message quotes the
    // name that would be sent, which for put with NAME is NAME.
    const std::pair<Args, std::string> refused[] = {
        {{"put", local(japanese)}, japanese}, {{"put", local(japanese), "\xD0\x9F.txt"}, "\xD0\x9F.txt"},
        {{"mkdir", japanese}, japanese},      {{"mv", "a.txt", japanese}, japanese},
        {{"--cd", japanese, "ls"}, japanese},
    };
    // Creating or removing an entry directly in the root updates its write time, so an unchanged
    // time shows that nothing reached the till's folder.
    const fs::file_time_type before = fs::last_write_time(Root());
    for (const auto& [arguments, name] : refused) {
        const CCliResult result = Run(arguments);
        // Exit 2 is the status that usage errors also get.
        EXPECT_EQ(result.Exit, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.Err, refusal + name + "\n");
    }
    EXPECT_FALSE(fs::exists(Root() / PathFromUtf8(japanese)));
    EXPECT_EQ(fs::last_write_time(Root()), before);
}

// A till is a Windows machine: what put, mv and mkdir would create there follows Windows' rule on
// every PC, and is refused before any connection opens (nothing listens on the port given, so a
// refusal that came any later would be a failure to connect). Entries the till has keep their
// names: one made on its disk as CON is listed, fetched, renamed and deleted.
TEST_F(CliTest, NamesTheTillCannotCreateAreRefusedBeforeAnythingIsSent)
{
    // The local file exists, so the only thing that can be refused is the name on the till's side.
    WriteFile(Local() / "x", "x");
    const std::string x = At("x");
    const std::string head = "quorral-cli: The till cannot use this name, as ";
    const std::string dropped = head + "a till drops a dot or space at the end of a name: ";
    const std::string device = head +
                               "a till keeps it for a device (CON, PRN, AUX, NUL, COM1, LPT1 and the like, "
                               "with any extension): ";
    const std::string reserved = head + "a till takes none of : * ? \" < > | in a name: ";
    // The cases cover a trailing dot and a trailing space, device names bare, with an extension,
    // in lower case and with a non-ASCII character after COM, and reserved characters. They also
    // cover the same rules for mv destinations and mkdir.
    const std::pair<Args, std::string> refused[] = {
        {{"put", x, "report.txt."}, dropped + "report.txt."},
        {{"put", x, "report.txt "}, dropped + "report.txt "},
        {{"put", x, "CON"}, device + "CON"},
        {{"put", x, "nul.txt"}, device + "nul.txt"},
        {{"put", x, "COM\xC2\xB9.txt"}, device + "COM\xC2\xB9.txt"},
        {{"put", x, "a:b"}, reserved + "a:b"},
        {{"put", x, "a<b.txt"}, reserved + "a<b.txt"},
        {{"mv", "a.txt", "AUX.log"}, device + "AUX.log"},
        {{"mv", "a.txt", "a.txt "}, dropped + "a.txt "},
        {{"mkdir", "Data."}, dropped + "Data."},
        {{"mkdir", "what?"}, reserved + "what?"},
    };
    const std::string nobody = std::to_string(RefusingPort());
    for (const auto& [arguments, text] : refused) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        Args line = {"--port", nobody};
        line.insert(line.end(), arguments.begin(), arguments.end());
        // The port is placed directly, not through Run, so no till is started for these cases.
        const CCliResult result = test::RunCommandLine(line);
        EXPECT_EQ(result.Exit, 2);
        EXPECT_EQ(result.Err, text + "\n");
    }
#ifndef _WIN32
    // Only a non-Windows disk can hold a file named CON, so this part runs there only.
    WriteFile(Root() / "CON", "console");
    // CON is listed after a.txt, which is not plain byte order, where upper case would come first.
    EXPECT_EQ(Run({"ls"}).Out, "Data/\nReports/\na.txt\nCON\n");
    EXPECT_EQ(Run({"get", "CON", At("console.txt")}).Exit, 0);
    EXPECT_EQ(ReadFile(Local() / "console.txt"), "console");
    EXPECT_EQ(Run({"mv", "CON", "console.txt"}).Exit, 0);
    EXPECT_EQ(Run({"rm", "console.txt"}).Exit, 0);
    EXPECT_EQ(Run({"ls"}).Out, "Data/\nReports/\na.txt\n");
#endif
}

TEST_F(CliTest, TheCodePageIsChosenOnBothSides)
{
    // This till reads names in code page 1251, and the CLI must be told the same with --codepage.
    // The mkdir below omits it to show what happens when the two sides differ.
    FTill = std::make_unique<CTillUnderTest>(Root(), "127.0.0.1", NoDiscovery, CTillIdentity{}, false,
                                             nullptr, CCodePage(1251));
    const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt";
    WriteFile(Local() / PathFromUtf8(cyrillic), "1251");
    const CCliResult put = Run({"--codepage", "1251", "put", Utf8FromPath(Local() / PathFromUtf8(cyrillic))});
    EXPECT_EQ(put.Exit, 0) << put.Err;
    EXPECT_EQ(ReadFile(Root() / PathFromUtf8(cyrillic)), "1251");
    const CCliResult listed = Run({"--codepage", "1251", "ls"});
    EXPECT_NE(listed.Out.find("\n" + cyrillic + "\n"), std::string::npos) << listed.Out << listed.Err;
    // The wire carries one byte for the e acute, 0xE9, which this till reads as a short i.
    EXPECT_EQ(Run({"mkdir", "caf\xC3\xA9"}).Exit, 0);
    EXPECT_TRUE(fs::is_directory(Root() / PathFromUtf8("caf\xD0\xB9")));
}

TEST_F(CliTest, PwdAndLsShowTheTillsFolders)
{
    // Folders come first with a trailing slash, then files, and an empty folder prints nothing. ls
    // also accepts an absolute till path, and ".." from Data lists the root.
    const std::pair<Args, std::string> cases[] = {
        {{"pwd"}, "C:\\TILL\n"},
        {{"ls"}, "Data/\nReports/\na.txt\n"},
        {{"ls", "Data"}, "Sub/\nb.csv\n"},
        {{"ls", "C:\\TILL\\Data\\Sub"}, ""},
        {{"--cd", "Data", "pwd"}, "C:\\TILL\\Data\n"},
        {{"--cd", "Data", "ls", ".."}, "Data/\nReports/\na.txt\n"},
    };
    for (const auto& [arguments, out] : cases) {
        const CCliResult result = Run(arguments);
        // Streaming the whole result shows Out and Err together when a case fails.
        EXPECT_EQ(result.Exit, 0) << result;
        EXPECT_EQ(result.Out, out) << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.Err, "") << result;
    }
}

TEST_F(CliTest, AFolderTheTillRefusesStopsTheCommandInsteadOfRunningItElsewhere)
{
    const CCliResult listing = Run({"ls", "Nope"});
    // Exit 1 is the status for a refusal that comes from the till itself.
    EXPECT_EQ(listing.Exit, 1) << listing;
    EXPECT_EQ(listing.Out, "") << "the current folder is not what was asked for";
    EXPECT_EQ(listing.Err, "quorral-cli: Folder not found: Nope\n");

    // Not deleting a.txt of the root when the folder meant is missing.
    const CCliResult removal = Run({"--cd", "Nope", "rm", "a.txt"});
    EXPECT_EQ(removal.Exit, 1) << removal;
    EXPECT_TRUE(fs::exists(Root() / "a.txt"));
}

TEST_F(CliTest, GetCopiesTheFileExactlyWhereverItIsPut)
{
    // Binary content means any changed byte, such as a converted line ending, breaks the
    // comparison.
    const std::string blob = RandomBytes(300 * 1000, 7);
    WriteFile(Root() / "Data" / "blob.bin", blob);
    // The existing local file has other content, so the get must replace it rather than keep or
    // append to it.
    WriteFile(Local() / "old.bin", "to be replaced");

    const CCliResult toFile = Run({"--cd", "Data", "get", "blob.bin", At("old.bin")});
    EXPECT_EQ(toFile.Exit, 0) << toFile;
    EXPECT_EQ(ReadFile(Local() / "old.bin"), blob);

    // When LOCAL names a folder, the copy goes inside it under the till's name.
    const CCliResult intoFolder = Run({"--cd", "Data", "get", "blob.bin", Local().string()});
    EXPECT_EQ(intoFolder.Exit, 0) << intoFolder;
    EXPECT_EQ(ReadFile(Local() / "blob.bin"), blob);

    // Without LOCAL the copy goes to the current folder under the till's name.
    const fs::path before = fs::current_path();
    // The process's current folder is changed only around the run and is restored before any
    // check.
    fs::current_path(Local());
    const CCliResult here = Run({"get", "a.txt"});
    fs::current_path(before);
    EXPECT_EQ(here.Exit, 0) << here;
    EXPECT_EQ(ReadFile(Local() / "a.txt"), "alpha\r\n");
    EXPECT_EQ(here.Out + here.Err, "") << "a successful get says nothing";
}

TEST_F(CliTest, AFailedGetLeavesTheLocalFileAsItWas)
{
    // Each failure below must leave this local copy's contents untouched.
    WriteFile(Local() / "a.txt", "keep");
    const std::pair<Args, std::string> cases[] = {
        {{"get", "missing.txt", At("a.txt")}, "quorral-cli: File not found: missing.txt\n"},
        {{"get", "Data", At("a.txt")}, "quorral-cli: Is a folder: Data\n"},
    };
    for (const auto& [arguments, err] : cases) {
        const CCliResult result = Run(arguments);
        EXPECT_EQ(result.Exit, 1) << result;
        EXPECT_EQ(result.Err, err);
        EXPECT_EQ(ReadFile(Local() / "a.txt"), "keep");
    }
    const CCliResult noFolder = Run({"get", "a.txt", At("missing/a.txt")});
    // Exit 4 marks a problem on the local side, here a missing folder for the copy, as opposed to
    // 1 for a till refusal or 3 for a connection problem.
    EXPECT_EQ(noFolder.Exit, 4) << noFolder;
    EXPECT_NE(noFolder.Err.find("No such folder: "), std::string::npos) << noFolder;
}

TEST_F(CliTest, NamesThatCannotBeSentAreRefusedBeforeAnyConnection)
{
    WriteFile(Local() / "data.csv", "x");
    // The stalling till counts the connections it accepts, which shows whether any case got as far
    // as connecting.
    CStallingTill till;
    const std::string local = At("data.csv");
    // The cases hold separators, a parent reference, a double quote, line breaks, an empty name
    // and an over-long name, each in a different command or in --cd.
    const Args cases[] = {
        {"get", "../a.txt"},
        {"get", "Data/b.csv"},
        {"get", "a\"b"},
        {"put", local, "sub/data.csv"},
        {"put", local, ".."},
        {"put", local, "quote\".csv"},
        {"put", local, std::string(150, 'n')}, // the SENDFILE line would pass 199 characters
        {"rm", "Data\\b.csv"},
        {"rmdir", ".."},
        {"mv", "a.txt", "line\r\nbreak"},
        {"mkdir", ""},
        {"ls", "a\"b"},
        {"--cd", "x\ny", "pwd"},
    };
    // The arguments are copied on each pass so the port can be put in front.
    for (Args arguments : cases) {
        arguments.insert(arguments.begin(), {"--port", std::to_string(till.Port())});
        const CCliResult result = test::RunCommandLine(arguments);
        EXPECT_EQ(result.Exit, 2) << ::testing::PrintToString(arguments) << "\n" << result;
        EXPECT_EQ(result.Out, "");
    }
    // Zero accepted connections means every case was refused before any connect.
    EXPECT_EQ(till.Accepted(), 0);

    // The digits of the size decide the last characters: 21 bytes of gzip data leave room for a
    // name of 147 characters, which goes to the till (and this one refuses it with its own reason).
    const CCliResult tooLong = Run({"put", local, std::string(148, 'n')});
    EXPECT_EQ(tooLong.Exit, 2) << tooLong;
    // At 148 characters the CLI refuses the name itself, with exit 2.
    EXPECT_EQ(tooLong.Err, "quorral-cli: The file name is too long to send to the till.\n");
    const CCliResult longest = Run({"put", local, std::string(147, 'n')});
    // rfind(..., 0) == 0 checks that Err starts with the till's own reason. This shows the
    // 147-character name passed the local check and was sent.
    EXPECT_EQ(longest.Err.rfind("quorral-cli: Name too long: nnn", 0), 0u) << longest;
}

TEST_F(CliTest, PutSendsTheFileUnderItsOwnOrTheGivenName)
{
    // The upload is first sent under the local file's name, then under a given NAME into Data.
    const std::string data = RandomBytes(200 * 1000, 3);
    WriteFile(Local() / "data.csv", data);
    const CCliResult own = Run({"put", At("data.csv")});
    EXPECT_EQ(own.Exit, 0) << own;
    EXPECT_EQ(ReadFile(Root() / "data.csv"), data);

    const CCliResult named = Run({"--cd", "Data", "put", At("data.csv"), "b.csv"});
    EXPECT_EQ(named.Exit, 0) << named;
    // The till's Data/b.csv already exists, and put overwrites it without asking.
    EXPECT_EQ(ReadFile(Root() / "Data" / "b.csv"), data) << "the till's file is replaced";
    EXPECT_EQ(own.Out + own.Err + named.Out + named.Err, "");
}

TEST_F(CliTest, PutFailuresSayWhereTheyCameFrom)
{
    // A local file is named like the till's folder Data, so putting it reaches the till and is
    // refused there.
    WriteFile(Local() / "Data", "a file named like the till's folder");
#ifndef _WIN32
    // Refused before anything opens it: opening a pipe would block, a device would never end.
    ASSERT_EQ(::mkfifo((Local() / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", Local() / "zero");
#endif
    // A missing file, a folder, a FIFO and a device link are local problems, with exit 4. For the
    // last three, the message names only the last part of the path. The clash with the till's
    // folder is the till's refusal, with exit 1.
    const std::vector<std::tuple<Args, int, std::string>> cases = {
        {{"put", At("missing.csv")}, 4, "quorral-cli: No such file: " + At("missing.csv") + "\n"},
        {{"put", Local().string(), "x"},
         4,
         "quorral-cli: This is not a regular file: " + Local().filename().string() + "\n"},
        {{"put", At("Data")}, 1, "quorral-cli: A folder of that name exists: Data\n"},
#ifndef _WIN32
        {{"put", At("pipe")}, 4, "quorral-cli: This is not a regular file: pipe\n"},
        {{"put", At("zero")}, 4, "quorral-cli: This is not a regular file: zero\n"},
#endif
    };
    for (const auto& [arguments, exit, err] : cases) {
        const CCliResult result = Run(arguments);
        EXPECT_EQ(result.Exit, exit) << result;
        EXPECT_EQ(result.Err, err);
    }
    // The till's folder survives the refused upload.
    EXPECT_TRUE(fs::is_directory(Root() / "Data"));
}

TEST_F(CliTest, FolderAndFileCommandsChangeTheTillOrGiveItsReason)
{
    // An empty Exists or Missing skips that check for the step.
    struct CStep
    {
        Args Arguments;
        int Exit;
        std::string Err;
        fs::path Exists;  // afterwards, below the root
        fs::path Missing; // afterwards, below the root
    };
    // The steps share one till and run in order, each depending on the ones before. a.txt is
    // moved, so the second mv fails. Data holds c.csv after the rename, so rmdir Data fails. New,
    // made in the first step, is removed at the end.
    const CStep steps[] = {
        {{"mkdir", "New"}, 0, "", "New", ""},
        {{"mkdir", "Data"}, 1, "Already exists: Data", "Data", ""},
        {{"mv", "a.txt", "moved.txt"}, 0, "", "moved.txt", "a.txt"},
        {{"mv", "a.txt", "x.txt"}, 1, "Not found: a.txt", "moved.txt", "x.txt"},
        {{"--cd", "Data", "mv", "b.csv", "c.csv"}, 0, "", "Data/c.csv", "Data/b.csv"},
        {{"rm", "moved.txt"}, 0, "", "", "moved.txt"},
        {{"rm", "Data"}, 1, "Is a folder: Data", "Data", ""},
        {{"rmdir", "Data"}, 1, "Folder is not empty: Data", "Data/c.csv", ""},
        {{"rmdir", "Reports"}, 0, "", "", "Reports"},
        {{"rmdir", "New"}, 0, "", "", "New"},
    };
    for (const CStep& step : steps) {
        const CCliResult result = Run(step.Arguments);
        const std::string what = ::testing::PrintToString(step.Arguments);
        EXPECT_EQ(result.Exit, step.Exit) << what << "\n" << result;
        // A till's reason is printed with the "quorral-cli: " prefix and a newline; success prints
        // nothing.
        EXPECT_EQ(result.Err, step.Err.empty() ? "" : "quorral-cli: " + step.Err + "\n") << what;
        EXPECT_EQ(result.Out, "") << what;
        if (!step.Exists.empty()) {
            EXPECT_TRUE(fs::exists(Root() / step.Exists)) << what;
        }
        if (!step.Missing.empty()) {
            EXPECT_FALSE(fs::exists(Root() / step.Missing)) << what;
        }
    }
}

TEST_F(CliTest, PlainRepliesAreReadLikeScrambledOnes)
{
    // This till differs from the default only in its fifth argument, true. The listing and the
    // refusal text must come out the same as from the default till.
    FTill = std::make_unique<CTillUnderTest>(Root(), "127.0.0.1", NoDiscovery, CTillIdentity{}, true);
    EXPECT_EQ(Run({"ls"}).Out, "Data/\nReports/\na.txt\n");
    const CCliResult refused = Run({"rm", "none.txt"});
    EXPECT_EQ(refused.Exit, 1);
    EXPECT_EQ(refused.Err, "quorral-cli: File not found: none.txt\n");
}

TEST_F(CliTest, JsonGivesOneObjectWithTheTillsOwnTexts)
{
#ifndef _WIN32 // Windows allows neither a double quote nor a control character in a file name
    // Names that need escaping in JSON and must not reach a terminal raw.
    WriteFile(Root() / "Reports" / "q\"uote&.txt", "1");
    // The file name carries an escape byte, which must not reach a terminal raw.
    WriteFile(Root() / "Reports" / "esc\x1b[31m.txt", "2");

    const CCliResult listing = Run({"--json", "--cd", "Reports", "ls"});
    EXPECT_EQ(listing.Exit, 0) << listing;
    EXPECT_EQ(
        WithoutSeconds(listing.Out),
        "{\"till\":\"127.0.0.1:" + Port() +
            "\",\"command\":\"ls\",\"result\":\"ok\",\"outcome\":\"ok\",\"exit\":0,\"bytes\":0,\"seconds\":_,"
            "\"folder\":\"C:\\\\TILL\\\\Reports\",\"entries\":["
            "{\"name\":\"esc\\u001B[31m.txt\",\"folder\":false},"
            "{\"name\":\"q\\\"uote&.txt\",\"folder\":false}]}\n");
    // The same listing as text: one name a line, the escape made harmless.
    EXPECT_EQ(Run({"--cd", "Reports", "ls"}).Out, "esc?[31m.txt\nq\"uote&.txt\n");
#endif

    // --json takes effect even after the command's own arguments. "result" says failed while
    // "outcome" separates a refusal from other failures.
    const CCliResult failed = Run({"rm", "none.txt", "--json"});
    EXPECT_EQ(failed.Exit, 1);
    EXPECT_EQ(WithoutSeconds(failed.Out), "{\"till\":\"127.0.0.1:" + Port() +
                                              "\",\"command\":\"rm\",\"result\":\"failed\",\"outcome\":"
                                              "\"refused\",\"exit\":1,\"bytes\":0,\"seconds\":_,"
                                              "\"error\":\"File not found: none.txt\"}\n");

    WriteFile(Local() / "up.bin", RandomBytes(5000, 1));
    const CCliResult sent = Run({"put", At("up.bin"), "--json"});
    EXPECT_EQ(sent.Exit, 0) << sent;
    // The lambda runs at once so the match can be const. The match refers into sent.Out, which
    // stays alive until the test ends.
    const std::smatch bytes = [&] {
        std::smatch match;
        std::regex_search(sent.Out, match, std::regex("\"bytes\":([0-9]+)"));
        return match;
    }();
    // Size 2 means the whole match plus one group, so the bytes field was found.
    ASSERT_EQ(bytes.size(), 2u) << sent.Out;
    // bytes counts what went over the wire after gzip, which for random data is more than the 5000
    // bytes read.
    EXPECT_GT(std::stoll(bytes[1]), 5000) << "random bytes grow a little in gzip";
}

TEST_F(CliTest, ConnectionProblemsExitWithThree)
{
    const CCliResult refused = test::RunCommandLine({"--port", std::to_string(RefusingPort()), "pwd"});
    EXPECT_EQ(refused.Exit, 3) << refused;
    // Only the start is compared, because the socket error number that follows depends on the
    // platform.
    EXPECT_EQ(refused.Err.rfind("quorral-cli: Failed to connect to till: Socket Error # ", 0), 0u) << refused;

    CStallingTill silent;
    const std::string port = std::to_string(silent.Port());
    // The till accepts the connection and never answers, so only the 0.3 s overall limit can end
    // the command.
    const CCliResult limited = test::RunCommandLine({"--port", port, "--time-limit", "0.3", "ls"});
    EXPECT_EQ(limited.Exit, 3) << limited;
    EXPECT_EQ(limited.Err, "quorral-cli: Time limit of 0.3 s reached\n");

    // Without a limit the reply's own wait runs out, which the window would take for success.
    const CCliResult unanswered =
        test::RunCommandLine({"--port", port, "--time-limit", "0", "--reply-wait", "0.3", "mkdir", "New"});
    // With --time-limit 0 there is no overall limit; the 0.3 s reply wait ending still gives exit
    // 3.
    EXPECT_EQ(unanswered.Exit, 3) << unanswered;
    EXPECT_EQ(unanswered.Err, "quorral-cli: The till did not answer.\n");
}

// One command against a fake till that plays `script`; `arguments` follow the till's port.
struct CFakeTillCase
{
    std::string What;
    Args Arguments;
    test::CFakeTill::Script Script;
    std::string Err;
};

// Each call gets a fresh fake till. The options in `first` go between the port and the case's own
// arguments. The till is joined after the command returns and before the result is handed back.
CCliResult RunAgainst(const CFakeTillCase& step, const Args& first = {})
{
    test::CFakeTill till;
    till.Play(step.Script);
    Args arguments = {"--port", std::to_string(till.Port())};
    arguments.insert(arguments.end(), first.begin(), first.end());
    arguments.insert(arguments.end(), step.Arguments.begin(), step.Arguments.end());
    CCliResult result = test::RunCommandLine(arguments);
    till.Join();
    return result;
}

// Tills that keep the connection alive without ever finishing what they owe: each is given up
// within its own wait, long before the time limit would end it.
TEST_F(CliTest, ATillThatNeverConfirmsOrNeverEndsItsReplyIsGivenUpWithinItsWait)
{
    WriteFile(Local() / "abc.txt", "abc");
    const CFakeTillCase cases[] = {
        {"takes the upload and never confirms it",
         {"--confirm-wait", "1", "put", At("abc.txt")},
         [](test::CFakeTillSession& session) {
             // The script reads the SENDFILE line, takes its size, reads exactly that many bytes
             // of upload and then says nothing. Only --confirm-wait 1 can end it.
             const std::string line = session.ReadCommand();
             std::smatch size;
             ASSERT_TRUE(std::regex_search(line, size,
                                           std::regex("^<SENDFILE filename=\"abc.txt\" size=\"([0-9]+)\"")))
                 << line;
             session.ReadRaw(std::stoul(size[1]));
             // True means the CLI closed the connection within 30 s.
             EXPECT_TRUE(session.WaitForClientClose(30s));
         },
         "The till did not answer."},
        // A byte each fifth of the reply wait: the wait never runs out, only the pace can end it.
        {"trickles a reply line that never ends",
         {"--stall-limit", "1", "--reply-wait", "2", "pwd"},
         [](test::CFakeTillSession& session) {
             session.ExpectCommand(GetCurDirCommand());
             // At most 150 bytes go out, one per 400 ms, which is up to 60 s in all. The loop
             // stops as soon as the client closes, which --stall-limit 1 should cause long before
             // that.
             for (int sent = 0; sent < 150 && !session.WaitForClientClose(400ms); ++sent) {
                 session.SendUntilClosed("x");
             }
         },
         TillStoppedSendingText},
    };
    for (const CFakeTillCase& step : cases) {
        SCOPED_TRACE(step.What);
        // Every case also gets a 20 s time limit. Had the per-wait checks failed, that limit would
        // end the run with a different message, which the Err check catches.
        const CCliResult result = RunAgainst(step, {"--time-limit", "20"});
        EXPECT_EQ(result.Exit, 3) << result;
        EXPECT_EQ(result.Err, "quorral-cli: " + step.Err + "\n")
            << "the time limit of 20 s is not what ended it";
    }
}

// Replies a script must not take for success: a file nobody asked for, sent after the OK of --cd
// (it once made ls report an empty folder), and a listing larger than the reply memory allowed.
TEST_F(CliTest, AReplyOutOfPlaceOrPastTheReplyMemoryEndsTheConnection)
{
    const CFakeTillCase cases[] = {
        {"a file after the OK of --cd",
         {"--cd", "X", "ls"},
         [](test::CFakeTillSession& session) {
             session.ExpectCommand(ChangeDirCommand("X"));
             session.SendReply("<RESPONSE>OK</RESPONSE>");
             // The FILE header comes after the OK of --cd, while ls has not yet asked for
             // anything.
             session.SendReply("<FILE size=\"40\"/>");
             session.Send("<DIRLIST></DIRLIST>\r\n<CURDIR>C:\\</CURDIR>\r\n");
             session.WaitForClientClose();
         },
         "The till sent a file that was not asked for."},
        {"a listing past the reply memory",
         {"--reply-memory", "2M", "ls"},
         [](test::CFakeTillSession& session) {
             session.ExpectCommand(GetCurDirCommand());
             session.SendReply("<CURDIR>C:\\</CURDIR>");
             session.ExpectCommand(GetDirListCommand());
             // 3 << 20 is 3 145 728 bytes inside one DIRLIST, more than the 2M allowed by
             // --reply-memory.
             session.SendUntilClosed("<DIRLIST>" + std::string(3 << 20, 'x') + "</DIRLIST>\r\n");
             session.WaitForClientClose();
         },
         "The till sent a reply too large for the 2 MB of memory allowed for replies; the connection was "
         "closed."},
    };
    for (const CFakeTillCase& step : cases) {
        SCOPED_TRACE(step.What);
        const CCliResult result = RunAgainst(step);
        EXPECT_EQ(result.Exit, 3) << result;
        // No partial listing may be printed before the connection is closed.
        EXPECT_EQ(result.Out, "") << "nothing listed";
        EXPECT_EQ(result.Err, "quorral-cli: " + step.Err + "\n");
    }
}

TEST_F(CliTest, ProgressIsDrawnOnATerminalOnly)
{
    WriteFile(Local() / "big.bin", RandomBytes(1000 * 1000, 9));
    // The second argument makes stderr look like a terminal, the one case where a bar is drawn.
    const CCliResult terminal = Run({"put", At("big.bin")}, true);
    EXPECT_EQ(terminal.Exit, 0) << terminal;
    EXPECT_NE(terminal.Err.find("put big.bin ["), std::string::npos) << terminal;
    EXPECT_NE(terminal.Err.find("100%"), std::string::npos) << terminal;
    // The last character is a carriage return, which leaves the cursor at the start of a line that
    // has been blanked.
    EXPECT_EQ(terminal.Err.back(), '\r') << "the bar is wiped at the end";
    const CCliResult download = Run({"get", "big.bin", At("copy.bin")}, true);
    EXPECT_NE(download.Err.find("get big.bin ["), std::string::npos) << download;

    EXPECT_EQ(Run({"put", At("big.bin")}).Err, "") << "no terminal, no bar";
    // --no-progress turns the bar off even on a terminal.
    EXPECT_EQ(Run({"put", At("big.bin"), "--no-progress"}, true).Err, "");
}

TEST(CliCommandLine, HelpVersionAndUsageErrors)
{
    // --help after a command prints that command's usage and exits 0.
    const CCliResult help = test::RunCommandLine({"put", "--help"});
    EXPECT_EQ(help.Exit, 0);
    EXPECT_EQ(help.Out.rfind("Usage: quorral-cli [options] put LOCAL [NAME]\n", 0), 0u) << help;

    const CCliResult general = test::RunCommandLine({"--help"});
    EXPECT_EQ(general.Exit, 0);
    // The general help lists the exit statuses; each line is checked as a substring.
    for (const std::string code : {"  0  success", "  2  usage error", "  5  fleet mode"}) {
        EXPECT_NE(general.Out.find(code), std::string::npos) << code;
    }
    EXPECT_EQ(test::RunCommandLine({"--version"}).Out.rfind("quorral-cli ", 0), 0u);

    // An unknown option, even after the command, gives exit 2, nothing on stdout and a pointer to
    // --help.
    const CCliResult wrong = test::RunCommandLine({"pwd", "--hots", "x"});
    EXPECT_EQ(wrong.Exit, 2);
    EXPECT_EQ(wrong.Out, "");
    EXPECT_EQ(wrong.Err, "quorral-cli: unknown option: --hots\nTry 'quorral-cli --help'.\n");
}

class DiscoverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Passing 0 here instead of NoDiscovery turns discovery on. The ASSERT stops the test,
        // with the reason, if no discovery port opened.
        FTill = std::make_unique<CTillUnderTest>(FScratch.Path(), "127.0.0.1", 0,
                                                 CTillIdentity{"till-9", "Kiosk \"North\"", "9", "5.1"});
        ASSERT_NE(FTill->DiscoveryPort(), NoDiscovery) << FTill->DiscoveryProblem();
    }
    // The CLI probes the till's discovery port, listens on port 0 and waits 0.6 s for answers.
    Args Loopback() const
    {
        return {"--probe-port", std::to_string(FTill->DiscoveryPort()), "--listen-port", "0", "--timeout",
                "0.6"};
    }

    CScratchFolder FScratch{"discover"};
    std::unique_ptr<CTillUnderTest> FTill;
};

TEST_F(DiscoverTest, ListsEachTillWithItsAddressAndFourFields)
{
    // An all-ones mask keeps the probe on loopback alone.
    Args arguments = {"discover", "--adapter", "127.0.0.1/255.255.255.255"};
    const Args loopback = Loopback();
    arguments.insert(arguments.end(), loopback.begin(), loopback.end());
    const CCliResult table = test::RunCommandLine(arguments);
    EXPECT_EQ(table.Exit, 0) << table;
    // Each column is its widest cell plus two spaces. "MC Name" is 7 characters against the 13 of
    // the till's name, so its header is padded to 15.
    EXPECT_EQ(table.Out, "IP Address  Hostname  MC Name        ID#  Version\n"
                         "127.0.0.1   till-9    Kiosk \"North\"  9    5.1\n");

    arguments.push_back("--json");
    // The quotes inside the till's name are escaped in JSON.
    EXPECT_EQ(test::RunCommandLine(arguments).Out,
              "{\"command\":\"discover\",\"tills\":[{\"address\":\"127.0.0.1\",\"hostname\":\"till-9\","
              "\"mcname\":\"Kiosk \\\"North\\\"\",\"mcid\":\"9\",\"version\":\"5.1\"}]}\n");
}

TEST(DiscoverTable, ALongHostNameIsCutInTheTableButNotInJson)
{
    CScratchFolder scratch("discover-long");
    // As long as quorral-till sends; a hostile till may send 8 KB, which the cut treats alike.
    const std::string longName(250, 'h');
    CTillUnderTest till(scratch.Path(), "127.0.0.1", 0, CTillIdentity{longName, "Kiosk", "9", "5.1"});
    ASSERT_NE(till.DiscoveryPort(), NoDiscovery) << till.DiscoveryProblem();
    Args arguments = {"discover",
                      "--adapter",
                      "127.0.0.1/255.255.255.255",
                      "--probe-port",
                      std::to_string(till.DiscoveryPort()),
                      "--listen-port",
                      "0",
                      "--timeout",
                      "0.6"};
    const CCliResult table = test::RunCommandLine(arguments);
    EXPECT_EQ(table.Exit, 0) << table;
    std::istringstream lines(table.Out);
    for (std::string line; std::getline(lines, line);) {
        // A 250-character host name must not stretch any line of the table to 120 characters.
        EXPECT_LT(line.size(), 120u) << line.substr(0, 120);
    }
    // The name is cut to 29 characters followed by "...".
    EXPECT_NE(table.Out.find(std::string(29, 'h') + "..."), std::string::npos);
    arguments.push_back("--json");
    // JSON keeps the full name.
    EXPECT_NE(test::RunCommandLine(arguments).Out.find(longName), std::string::npos);
}

TEST_F(DiscoverTest, InfoPrintsEveryDetailInTheTillsOrder)
{
    Args arguments = {"info", "127.0.0.1"};
    const Args loopback = Loopback();
    arguments.insert(arguments.end(), loopback.begin(), loopback.end());
    const CCliResult info = test::RunCommandLine(arguments);
    EXPECT_EQ(info.Exit, 0) << info;
    std::vector<std::string> names;
    std::istringstream lines(info.Out);
    for (std::string line; std::getline(lines, line);) {
        // The first word of each line is a detail's name, so the list checks the till's order.
        names.push_back(line.substr(0, line.find(' ')));
    }
    const std::vector<std::string> expected = {"HOSTNAME", "MCNAME", "MCID",    "VERSIONSTRING",
                                               "PORT",     "FOLDER", "CLIENTS", "UPTIME"};
    EXPECT_EQ(names, expected);
    // The names share a column of 15, which is the longest name, VERSIONSTRING at 13, plus two.
    EXPECT_NE(info.Out.find("MCNAME         Kiosk \"North\"\n"), std::string::npos) << info.Out;

    // Nothing answers on a refusing probe port, so info gives exit 3 after its 0.3 s timeout.
    const CCliResult silent =
        test::RunCommandLine({"info", "127.0.0.1", "--probe-port", std::to_string(test::RefusingPort()),
                              "--listen-port", "0", "--timeout", "0.3"});
    EXPECT_EQ(silent.Exit, 3) << silent;
    EXPECT_EQ(silent.Err, "quorral-cli: No answer from 127.0.0.1.\n");
}

// A till writes its names in its own code page, as it does its file names: discover and info read
// them in the --codepage given, in the table and in JSON alike.
TEST(DiscoverCodePage, TillNamesAreReadInTheChosenCodePage)
{
    struct CCase
    {
        int CodePage;
        CTillIdentity Identity; // the bytes on the wire
        std::string HostName;   // UTF-8, as shown
        std::string McName;
    };
    const CCase cases[] = {
        // "Caf" e-acute; the euro sign and curly quotes of the C1 range, and 0x81, which 1252 leaves
        // undefined.
        {1252,
         {"Caf\xE9", "\x80 \x93North\x94 \x81", "9", "5.1"},
         "Caf\xC3\xA9",
         "\xE2\x82\xAC \xE2\x80\x9CNorth\xE2\x80\x9D \xEF\xBF\xBD"},
        // Cyrillic "Kafe" and "Bar"; 0x98 is undefined in 1251.
        {1251,
         {"\xCA\xE0\xF4\xE5", "\xC1\xE0\xF0 \x98", "9", "5.1"},
         "\xD0\x9A\xD0\xB0\xD1\x84\xD0\xB5",
         "\xD0\x91\xD0\xB0\xD1\x80 \xEF\xBF\xBD"},
    };
    for (const CCase& example : cases) {
        SCOPED_TRACE(example.CodePage);
        // A fresh scratch folder and till are made for each code page.
        CScratchFolder scratch("discover-codepage");
        // The till writes its names in the same code page the CLI is given with --codepage.
        const CTillUnderTest till(scratch.Path(), "127.0.0.1", 0, example.Identity, false, nullptr,
                                  CCodePage(example.CodePage));
        ASSERT_NE(till.DiscoveryPort(), NoDiscovery) << till.DiscoveryProblem();
        const Args options = {"--codepage",    std::to_string(example.CodePage),
                              "--probe-port",  std::to_string(till.DiscoveryPort()),
                              "--listen-port", "0",
                              "--timeout",     "0.6"};
        const auto run = [&options](Args arguments) {
            arguments.insert(arguments.end(), options.begin(), options.end());
            return test::RunCommandLine(arguments);
        };

        const CCliResult json = run({"discover", "--adapter", "127.0.0.1/32", "--json"});
        EXPECT_EQ(json.Out,
                  "{\"command\":\"discover\",\"tills\":[{\"address\":\"127.0.0.1\",\"hostname\":\"" +
                      example.HostName + "\",\"mcname\":\"" + example.McName +
                      "\",\"mcid\":\"9\",\"version\":\"5.1\"}]}\n")
            << json;
        const CCliResult table = run({"discover", "--adapter", "127.0.0.1/32"});
        // The table is checked by substring because its column widths depend on the names'
        // lengths.
        EXPECT_NE(table.Out.find("127.0.0.1   " + example.HostName + "  "), std::string::npos) << table;
        EXPECT_NE(table.Out.find(example.McName + "  9    5.1\n"), std::string::npos) << table;

        const CCliResult info = run({"info", "127.0.0.1", "--json"});
        EXPECT_NE(
            info.Out.find("\"hostname\":\"" + example.HostName + "\",\"mcname\":\"" + example.McName + "\""),
            std::string::npos)
            << info;
        // info's JSON repeats MCNAME among its name and value details.
        EXPECT_NE(info.Out.find("{\"name\":\"MCNAME\",\"value\":\"" + example.McName + "\"}"),
                  std::string::npos)
            << info;
        const CCliResult details = run({"info", "127.0.0.1"});
        EXPECT_NE(details.Out.find(" " + example.HostName + "\n"), std::string::npos) << details;
        EXPECT_NE(details.Out.find(" " + example.McName + "\n"), std::string::npos) << details;
    }
}

#ifndef _WIN32
// The executable itself: its exit status, and no progress when stderr is not a terminal.
CCliResult RunExecutable(const Args& arguments, const fs::path& scratch)
{
    // stdout and stderr go to files in scratch, so stderr is not a terminal.
    const fs::path out = scratch / "stdout.txt";
    const fs::path err = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The executable's path comes first as argv[0]. posix_spawn takes non-const char*, so texts
    // must outlive the call.
    std::vector<std::string> texts = {QUORRAL_CLI_PATH};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    CCliResult result;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(child, &status, 0);
        // If the child did not exit normally, for example because a signal killed it, Exit is -1,
        // which matches no expected status.
        result.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The files are read even if the spawn failed.
    result.Out = ReadFile(out);
    result.Err = ReadFile(err);
    return result;
}

TEST_F(CliTest, TheExecutableExitsWithTheDocumentedStatus)
{
    WriteFile(Local() / "big.bin", RandomBytes(500 * 1000, 4));
    const CCliResult sent = RunExecutable({"--port", Port(), "put", At("big.bin")}, FScratch.Path());
    EXPECT_EQ(sent.Exit, 0) << sent;
    EXPECT_EQ(sent.Err, "") << "stderr is a file: no progress";
    EXPECT_EQ(ReadFile(Root() / "big.bin"), ReadFile(Local() / "big.bin"));

    // The statuses match the help: 1 for a till refusal, 2 for a usage error (including a host
    // given with port 0), 3 for a failed connection and 4 for a missing local file.
    EXPECT_EQ(RunExecutable({"--port", Port(), "rm", "none"}, FScratch.Path()).Exit, 1);
    EXPECT_EQ(RunExecutable({"pwd", "--bogus"}, FScratch.Path()).Exit, 2);
    EXPECT_EQ(RunExecutable({"--host", "host:0", "pwd"}, FScratch.Path()).Exit, 2);
    EXPECT_EQ(RunExecutable({"--port", std::to_string(RefusingPort()), "pwd"}, FScratch.Path()).Exit, 3);
    EXPECT_EQ(RunExecutable({"put", At("none.bin")}, FScratch.Path()).Exit, 4);
}
#endif

} // namespace
} // namespace quorral

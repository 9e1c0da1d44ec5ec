// The rollout report: one JSON line per attempt that reads back exactly, a reader that refuses
// anything else with the line and the reason, and appends from many runs at once that never mix.

#include "CliOptions.h"
#include "Report.h"
#include "text/Utf8Path.h"

#include "ScratchFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorral {

// Failures show the line as the report holds it.
void PrintTo(const CReportLine& line, std::ostream* out)
{
    *out << ReportLineJson(line);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using test::CScratchFolder;
using test::ReadFile;
using test::WriteFile;
using ::testing::HasSubstr;

// A day-precision time point; Attempt and the timestamp cases add hours and smaller durations to
// it.
constexpr sys_days December13{2026y / December / 13};

// A put line as the writer spells it, for the cases below to spoil one piece at a time.
const std::string Base = R"({"run":"r1","till":"10.0.0.7:5559","command":"put","arguments":["menu.xml"],)"
                         R"("cd":null,"codepage":1252,"size":12,"sha256":"ab","outcome":"ok","message":"",)"
                         R"("attempt":2,"start":"2026-12-13T05:27:04.123Z","seconds":0.250})";

// Replaces the first occurrence of from in Base. If from is absent, the EXPECT names it and Base
// comes back unchanged, so a misspelt case is reported rather than silently testing the unspoilt
// line.
std::string Edited(const std::string& from, const std::string& to)
{
    std::string text = Base;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Returns the parser's invalid_argument message, or "(accepted)" when the text parses. Any other
// exception type escapes and fails the test.
std::string Refusal(const std::string& text)
{
    try {
        ParseReportLine(text);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "(accepted)";
}

// A minimal ls line. Lines are told apart by Attempt and Till when read back; Size, Sha256 and
// Elapsed keep their defaults.
CReportLine Attempt(int attempt, std::string till = "10.0.0.7:5559", std::string message = {})
{
    CReportLine line;
    line.RunId = "r1";
    line.Till = std::move(till);
    line.Command = "ls";
    line.Message = std::move(message);
    line.Attempt = attempt;
    line.Start = December13 + 5h;
    return line;
}

TEST(ReportLine, PutLineReadsBackExactly)
{
    CReportLine put;
    put.RunId = "rollout-7";
    put.Till = "[::1]:5559";
    put.Command = "put";
    // Covers quotes and backslashes, tab and newline, an embedded NUL, a four-byte UTF-8 sequence
    // and an empty string. The NUL argument needs an explicit length of 5, because the literal
    // would otherwise stop at the NUL.
    put.Arguments = {"C:\\menus\\men\xC3\xBC \"neu\".xml", "tab\tline\nend", std::string("nul\0x", 5),
                     "\xF0\x9F\x98\x80", ""};
    put.ChangeFolder = "/POS/data";
    put.CodePage = 1251;
    // Above 4294967295, so the value must survive as a 64-bit number.
    put.Size = 5000000000;
    put.Sha256 = std::string(64, 'e');
    put.Outcome = COutcome::VerifyFailed;
    put.Message = "Socket Error # 10054\r\nConnection reset by peer.";
    put.Attempt = 3;
    put.Start = December13 + 5h + 27min + 4s + 123ms;
    put.Elapsed = 61234ms;

    const std::string json = ReportLineJson(put);
    EXPECT_EQ(
        json,
        R"({"run":"rollout-7","till":"[::1]:5559","command":"put","arguments":)"
        R"(["C:\\menus\\men)"
        "\xC3\xBC"
        R"( \"neu\".xml","tab\tline\nend","nul\u0000x","😀",""],"cd":"/POS/data","codepage":1251,)"
        R"("size":5000000000,"sha256":"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",)"
        R"("outcome":"verify-failed","message":"Socket Error # 10054\r\nConnection reset by peer.",)"
        R"("attempt":3,"start":"2026-12-13T05:27:04.123Z","seconds":61.234})");
    // Equality with the source line shows that writing and reading are inverses for every field
    // set here.
    EXPECT_EQ(ParseReportLine(json), put);
}

TEST(ReportLine, LineWithoutFolderOrFileReadsBackExactly)
{
    CReportLine ls = Attempt(1, "127.0.0.1:5559", "No answer");
    ls.Outcome = COutcome::Timeout;
    ls.Start = sys_days{1970y / January / 1};
    ls.Elapsed = 10s;

    const std::string json = ReportLineJson(ls);
    // With no Size or Sha256 set, both keys are left out entirely, "cd" is written as null, and
    // the unset code page comes out as 1252.
    EXPECT_EQ(json, R"({"run":"r1","till":"127.0.0.1:5559","command":"ls","arguments":[],"cd":null,)"
                    R"("codepage":1252,"outcome":"timeout","message":"No answer","attempt":1,)"
                    R"("start":"1970-01-01T00:00:00.000Z","seconds":10.000})");
    EXPECT_EQ(ParseReportLine(json), ls);
}

TEST(ReportLine, NonUtf8TextReadsBackAsItsLatin1Reading)
{
    CReportLine line = Attempt(1);
    line.Arguments = {"caf\xE9.txt"};
    // A lone 0xE9 is not valid UTF-8, so it is written as its Latin-1 reading and comes back as
    // the two bytes C3 A9, not as the original byte.
    EXPECT_EQ(ParseReportLine(ReportLineJson(line)).Arguments, std::vector<std::string>{"caf\xC3\xA9.txt"});
}

TEST(ReportLine, StartIsUtcToTheMillisecond)
{
    // The cases include a leap day, and one millisecond before the epoch, which must print as the
    // previous day's last millisecond.
    const std::pair<system_clock::time_point, std::string> cases[] = {
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00.000Z"},
        {December13 + 5h + 27min + 4s + 123ms, "2026-12-13T05:27:04.123Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
        {sys_days{1970y / January / 1} - 1ms, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& [when, text] : cases) {
        EXPECT_EQ(UtcTimestamp(when), text);
        // What is below a millisecond is cut, never rounded into the next one.
        EXPECT_EQ(UtcTimestamp(when + 999us), text);
        // Each text must parse back to the exact time point.
        EXPECT_EQ(ParseReportLine(Edited("2026-12-13T05:27:04.123Z", text)).Start, when) << text;
    }
}

TEST(ReportLine, AnyJsonSpellingIsReadAndUnknownKeysAreSkipped)
{
    // Uses spaces and tabs around tokens, an exponent, every escape including a surrogate pair, an
    // unknown key holding nested values, and a trailing CRLF with a space.
    const std::string text =
        " {\t\"seconds\" : 1.5E0 , \"till\":\"a\\u00e9\\uD83D\\uDE00\\/\\\"\\\\\\b\\f\\n\\r\\t\\u0000\","
        " \"later\" : {\"nested\":[1,-2.5e+3,true,false,null,{\"x\":[]}],\"s\":\"\\u0041\"},"
        " \"run\":\"r\",\"command\":\"get\",\"arguments\":[ \"x\" , \"y\" ],\"cd\":\"\\u0041\","
        "\"codepage\":65001,\"outcome\":\"refused\",\"message\":\"m\",\"attempt\":7,"
        "\"start\":\"2026-12-13T05:27:04.123Z\" }\r\n ";
    const CReportLine line = ParseReportLine(text);
    // The length is given as 16 because the expected text ends in a NUL.
    EXPECT_EQ(line.Till, std::string("a\xC3\xA9\xF0\x9F\x98\x80/\"\\\b\f\n\r\t\0", 16));
    EXPECT_EQ(line.Arguments, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(line.ChangeFolder, "A");
    EXPECT_EQ(line.CodePage, 65001);
    EXPECT_EQ(line.Outcome, COutcome::Refused);
    EXPECT_EQ(line.Attempt, 7);
    // 1.5E0 seconds reads as 1500 ms.
    EXPECT_EQ(line.Elapsed, 1500ms);
    // Neither "size" nor "sha256" is present, so both stay unset without breaking the rule that
    // they go together.
    EXPECT_FALSE(line.Size.has_value());
}

TEST(ReportLine, AnythingElseIsRefusedWithItsReason)
{
    ASSERT_EQ(Refusal(Base), "(accepted)");
    const std::string start = "2026-12-13T05:27:04.123Z";
    const std::string time = "\"start\" must be a UTC time such as 2026-12-13T05:27:04.123Z";
    // Each case spoils Base in one way. HasSubstr is used because a message may carry more, such
    // as a column.
    const std::pair<std::string, std::string> cases[] = {
        {"", "an empty line"},
        {" \t", "an empty line"},
        {"not json", "not a JSON object"},
        {"[" + Base + "]", "not a JSON object"},
        {Edited("\"till\":\"10.0.0.7:5559\",", ""), "missing \"till\""},
        {Edited("\"cd\":null,", ""), "missing \"cd\""},
        {Edited("\"outcome\":\"ok\"", "\"outcome\":\"finished\""), "unknown outcome \"finished\""},
        {Edited(start, "2026-12-13 05:27:04.123Z"), time},
        {Edited(start, "2026-12-13T05:27:04Z"), time},
        {Edited(start, "2026-02-30T05:27:04.123Z"), time},
        {Edited(start, "2026-12-13T24:00:00.000Z"), time},
        {Edited(start, "2026-12-13T05:27:04.123+01:00"), time},
        {Base + " x", "text after the object at column " + std::to_string(Base.size() + 2)},
        {Base + Base, "text after the object"},
        {Base.substr(0, Base.find("put") + 2), "unterminated string"},
        {Base.substr(0, Base.size() - 1), "expected '}'"},
        {Edited("\"attempt\":2", "\"attempt\":\"2\""), "\"attempt\" must be a whole number"},
        {Edited("\"attempt\":2", "\"attempt\":2.5"), "\"attempt\" must be a whole number"},
        {Edited("\"attempt\":2", "\"attempt\":-1"), "\"attempt\" is out of range"},
        {Edited("\"codepage\":1252", "\"codepage\":99999999999"), "\"codepage\" is out of range"},
        {Edited("\"codepage\":1252", "\"codepage\":01252"), "\"codepage\" must be a whole number"},
        {Edited("\"size\":12", "\"size\":-12"), "\"size\" is out of range"},
        {Edited("[\"menu.xml\"]", "[\"menu.xml\",1]"), "\"arguments\" must be an array of strings"},
        {Edited("[\"menu.xml\"]", "\"menu.xml\""), "\"arguments\" must be an array of strings"},
        {Edited("\"cd\":null", "\"cd\":false"), "\"cd\" must be a string or null"},
        {Edited("\"run\":\"r1\"", "\"run\":1"), "\"run\" must be a string"},
        {Edited("\"seconds\":0.250", "\"seconds\":\"0.25\""), "\"seconds\" must be a number"},
        {Edited("\"seconds\":0.250", "\"seconds\":-1"), "\"seconds\" is out of range"},
        {Edited("\"seconds\":0.250", "\"seconds\":1e400"), "\"seconds\" is out of range"},
        {Edited(",\"sha256\":\"ab\"", ""), "\"size\" and \"sha256\" go together"},
        {Edited("\"run\":\"r1\"", "\"run\":\"r1\",\"run\":\"r2\""), "\"run\" is given twice"},
        {Edited("menu.xml", "menu\\x.xml"), "bad escape"},
        {Edited("menu.xml", "menu\\u12.xml"), "bad \\u escape"},
        {Edited("menu.xml", "menu\\ud800.xml"), "lone surrogate"},
        {Edited("menu.xml", "menu\\ud800\\u0041.xml"), "lone surrogate"},
        {Edited("menu.xml", "menu\\udc00.xml"), "lone surrogate"},
        {Edited("menu.xml", "menu\t.xml"), "control character in a string"},
        {Edited("menu.xml", "men\xE9.xml"), "text that is not UTF-8"},
        {Edited("\"message\":\"\"", "\"message\":\"\",\"later\":tru"), "expected a value"},
        {Edited("\"message\":\"\"",
                "\"message\":\"\",\"later\":" + std::string(100, '[') + std::string(100, ']')),
         "values nested too deeply"},
    };
    for (const auto& [text, reason] : cases) {
        EXPECT_THAT(Refusal(text), HasSubstr(reason)) << text;
    }
}

struct CReportFile
{
    std::string Text;
    std::vector<std::size_t> Numbers; // and each line's attempt, so that the right lines are seen
    // Whether the file ends in a line with no newline; such a line is left out of Lines.
    bool UnterminatedTail;
};

TEST(ReadReport, WholeLinesAreReadAndAKilledRunsLastLineIsLeftOut)
{
    const auto line = [](int attempt) { return ReportLineJson(Attempt(attempt)); };
    // Numbers are one-based line numbers. A final line with no newline is left out whether it is
    // complete JSON or cut short, and LF and CRLF endings are both accepted.
    const CReportFile cases[] = {
        {"", {}, false},
        {line(1) + "\n" + line(2) + "\r\n" + line(3) + "\n", {1, 2, 3}, false},
        {line(1) + "\n" + line(2), {1}, true},
        {line(1) + "\n" + line(2).substr(0, 30), {1}, true},
    };
    const CScratchFolder folder("report-read");
    const fs::path path = folder.Path() / "report.jsonl";
    for (const CReportFile& file : cases) {
        WriteFile(path, file.Text);
        const CReportContents contents = ReadReport(path);
        EXPECT_EQ(contents.Numbers, file.Numbers) << file.Text;
        std::vector<std::size_t> attempts;
        for (const CReportLine& read : contents.Lines) {
            attempts.push_back(static_cast<std::size_t>(read.Attempt));
        }
        EXPECT_EQ(attempts, file.Numbers) << file.Text;
        EXPECT_EQ(contents.UnterminatedTail, file.UnterminatedTail) << file.Text;
    }
}

TEST(ReadReport, ALineThatIsNotAReportLineIsNamedByItsNumber)
{
    const std::string line = ReportLineJson(Attempt(1)) + "\n";
    const std::pair<std::string, std::string> cases[] = {
        {line + "\n" + line, ": line 2: an empty line"},
        {"\n", ": line 1: an empty line"},
        {line + line + "{\"run\":\"r1\"}\r\n" + line, ": line 3: missing \"till\""},
        {line + "garbage\n" + line.substr(0, 30), ": line 2: not a JSON object"},
    };
    const CScratchFolder folder("report-bad");
    const fs::path path = folder.Path() / "report.jsonl";
    for (const auto& [text, reason] : cases) {
        WriteFile(path, text);
        try {
            ReadReport(path);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const CUsageError& error) {
            // The message is the path as UTF-8, then ": line N: " and the parser's reason.
            EXPECT_EQ(error.what(), Utf8FromPath(path) + reason);
        }
    }
}

TEST(ReadReport, FilesThatCannotBeUsedAreLocalFileErrors)
{
    const CScratchFolder folder("report-files");
    // Returns the code of a CCliError thrown by use, after checking that its message mentions the
    // report, or Success if nothing is thrown.
    const auto code = [](const std::function<void()>& use) {
        try {
            use();
        } catch (const CCliError& error) {
            EXPECT_THAT(error.what(), HasSubstr("the report"));
            return error.Code();
        }
        return CExitCode::Success;
    };
    EXPECT_EQ(code([&] { ReadReport(folder.Path() / "missing.jsonl"); }), CExitCode::LocalFile);
    EXPECT_EQ(code([&] { ReadReport(folder.Path()); }), CExitCode::LocalFile);
    EXPECT_EQ(code([&] { CReportWriter writer(folder.Path()); }), CExitCode::LocalFile);
    // The writer does not create a missing parent folder.
    EXPECT_EQ(code([&] { CReportWriter writer(folder.Path() / "no-such-folder" / "report.jsonl"); }),
              CExitCode::LocalFile);
}

TEST(ReportWriter, CreatesTheFileAndAddsToWhatIsThere)
{
    const CScratchFolder folder("report-append");
    const fs::path path = folder.Path() / "report.jsonl";
    {
        CReportWriter writer(path);
        writer.Append(Attempt(1));
    }
    const std::string first = ReadFile(path);
    // Each Append adds exactly one line ending in "\n".
    EXPECT_EQ(first, ReportLineJson(Attempt(1)) + "\n");
    {
        CReportWriter writer(path);
        writer.Append(Attempt(2));
        writer.Append(Attempt(3));
    }
    const std::string all = ReadFile(path);
    // The first run's bytes stay at the front, so a second writer appends to the file rather than
    // truncating it.
    EXPECT_EQ(all.substr(0, first.size()), first);
    const CReportContents contents = ReadReport(path);
    EXPECT_EQ(contents.Lines, (std::vector<CReportLine>{Attempt(1), Attempt(2), Attempt(3)}));
}

#ifndef _WIN32
// POSIX only. A separate descriptor holds an exclusive flock on the report, and Append on another
// thread must wait for it.
TEST(ReportWriter, WaitsWhileAnotherRunHoldsTheLock)
{
    const CScratchFolder folder("report-lock");
    const fs::path path = folder.Path() / "report.jsonl";
    CReportWriter writer(path);
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::thread append([&] { writer.Append(Attempt(1)); });
    // However long the pause, nothing may appear while the lock is held.
    std::this_thread::sleep_for(100ms);
    // The writer's constructor has already created the file, and it stays empty while the lock is
    // held.
    EXPECT_EQ(fs::file_size(path), 0u);
    ::flock(holder, LOCK_UN);
    append.join();
    ::close(holder);
    EXPECT_EQ(ReadReport(path).Lines, std::vector<CReportLine>{Attempt(1)});
}
#endif

TEST(ReportWriter, RunsAndThreadsSharingAReportNeverInterleave)
{
    // Four writers (three threads, plus a child process on POSIX) at 1000 lines each; every line
    // is over 5000 bytes.
    constexpr int PerWriter = 1000;
    // Long lines: larger than a pipe's atomic write, and many of them to a page.
    const std::string filler(5000, 'x');
    const auto appendAll = [&](CReportWriter& writer, const std::string& till) {
        for (int attempt = 1; attempt <= PerWriter; ++attempt) {
            writer.Append(Attempt(attempt, till, filler));
        }
    };
    const CScratchFolder folder("report-shared");
    const fs::path path = folder.Path() / "report.jsonl";
    std::vector<std::string> tills = {"thread-a", "thread-b", "thread-c"};

#ifndef _WIN32
    tills.push_back("process");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child opens its own writer and appends only after reading the gate byte, exiting 0 only
    // on full success. _exit skips the parent's atexit handlers and static destructors in the
    // child.
    if (child == 0) {
        ::close(gate[1]);
        int status = 1;
        try {
            CReportWriter writer(path);
            char go = 0;
            // read returns 0 if the parent closes the pipe without writing, and the child then
            // exits with status 1.
            if (::read(gate[0], &go, 1) == 1) {
                appendAll(writer, "process");
                status = 0;
            }
        } catch (...) {
        }
        ::_exit(status);
    }
    ::close(gate[0]);
#endif
    {
        CReportWriter shared(path);
        // shared is used by two threads at once and own by a third, covering both one writer
        // shared by threads and separate writers on one file.
        CReportWriter own(path);
#ifndef _WIN32
        // Written only after this process's writers exist, so all four writers append at the same
        // time.
        EXPECT_EQ(::write(gate[1], "g", 1), 1);
        ::close(gate[1]);
#endif
        std::thread a([&] { appendAll(shared, "thread-a"); });
        std::thread b([&] { appendAll(shared, "thread-b"); });
        std::thread c([&] { appendAll(own, "thread-c"); });
        a.join();
        b.join();
        c.join();
    }
#ifndef _WIN32
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif

    const CReportContents contents = ReadReport(path);
    EXPECT_FALSE(contents.UnterminatedTail);
    ASSERT_EQ(contents.Lines.size(), tills.size() * PerWriter);
    // Each writer's lines whole, all there, and in the order it wrote them.
    std::map<std::string, int> last;
    for (const CReportLine& line : contents.Lines) {
        ASSERT_EQ(line.Message, filler);
        // ++last starts each till at 1, so its attempts must read back as 1, 2, 3 and so on, with
        // no gap and no reordering.
        EXPECT_EQ(line.Attempt, ++last[line.Till]) << line.Till;
    }
    for (const std::string& till : tills) {
        EXPECT_EQ(last[till], PerWriter) << till;
    }
}

} // namespace
} // namespace quorral

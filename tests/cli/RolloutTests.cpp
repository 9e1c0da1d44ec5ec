// Fleet rollouts: retries, stages that stop the line, and a report that a later run resumes from.

#include "CliTestSupport.h"

#include "FleetRunner.h"
#include "Report.h"
#include "files/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace quorral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CCliResult;
using test::CScratchFolder;
using test::CTillUnderTest;
using test::RandomBytes;
using test::ReadFile;
using test::WriteFile;

// Returns the SHA-256 of the bytes as hex text, which is the form the report's Sha256 field is
// compared against.
std::string Sha256Of(const std::string& bytes)
{
    CSha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return HexText(sha.Finish());
}

// Tills on loopback, each serving a folder of its own; a push goes to their "Prices" folder, which
// the tills named broken do not have, so the till refuses it.
class RolloutTest : public ::testing::Test
{
protected:
    // Each till n gets a root folder of its own. Only tills not listed in `broken` get a "Prices"
    // folder. FLabels[n] and the n-th line of the hosts file name the same till, so later code can
    // turn a report line's Till back into n. For example, StartTills(6, {1, 4}) leaves tills 1 and
    // 4 without "Prices".
    void StartTills(std::size_t count, const std::vector<std::size_t>& broken)
    {
        std::string list;
        for (std::size_t n = 0; n < count; ++n) {
            fs::create_directories(Root(n));
            if (std::find(broken.begin(), broken.end(), n) == broken.end()) {
                fs::create_directories(Root(n) / "Prices");
            }
            FTills.push_back(std::make_unique<CTillUnderTest>(Root(n)));
            FLabels.push_back("127.0.0.1:" + std::to_string(FTills.back()->Port()));
            list += FLabels.back() + "\n";
        }
        WriteFile(Hosts(), list);
    }

    // The options from `more` go after the fixed ones and before the "put" command, so a test can
    // add --report, --resume, --cd or stage options without repeating the hosts file and the
    // source file.
    CCliResult Push(std::vector<std::string> more)
    {
        std::vector<std::string> arguments = {"--hosts", Hosts().string(), "--cd", "Prices", "--no-progress"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.insert(arguments.end(), {"put", Source().string()});
        return test::RunCommandLine(arguments);
    }

    // Reads the whole report back, lines in file order, so a resumed run's lines follow those of
    // the run before it.
    std::vector<CReportLine> Lines() const { return ReadReport(Report()).Lines; }

    fs::path Root(std::size_t n) const { return FScratch.Path() / ("till-" + std::to_string(n)); }
    fs::path Pushed(std::size_t n) const { return Root(n) / "Prices" / "prices.csv"; }
    fs::path Hosts() const { return FScratch.Path() / "tills.txt"; }
    fs::path Source() const { return FScratch.Path() / "prices.csv"; }
    fs::path Report() const { return FScratch.Path() / "rollout.jsonl"; }

    // Declared before FTills, so the tills are destroyed before the scratch folder that holds
    // their roots.
    CScratchFolder FScratch{"rollout"};
    std::vector<std::unique_ptr<CTillUnderTest>> FTills;
    std::vector<std::string> FLabels;
};

TEST_F(RolloutTest, AResumeServesOnlyTheTillsThatFailedAndTheReportTellsTheWholeRollout)
{
    // Six tills, of which tills 1 and 4 refuse the push.
    StartTills(6, {1, 4});
    const std::string data = RandomBytes(300 * 1000, 5);
    WriteFile(Source(), data);

    // Exit 5 is what this command line returns when some tills failed. The report has one line per
    // till whatever its outcome.
    const CCliResult first = Push({"--report", Report().string(), "--run-id", "spring"});
    EXPECT_EQ(first.Exit, 5) << first;
    std::vector<CReportLine> lines = Lines();
    ASSERT_EQ(lines.size(), 6u);
    std::map<std::string, COutcome> outcome;
    for (const CReportLine& line : lines) {
        outcome[line.Till] = line.Outcome;
        EXPECT_EQ(line.RunId, "spring");
        EXPECT_EQ(line.Command, "put");
        EXPECT_EQ(line.Arguments, std::vector<std::string>{Source().string()});
        EXPECT_EQ(line.ChangeFolder, "Prices");
        EXPECT_EQ(line.Size, data.size());
        EXPECT_EQ(line.Sha256, Sha256Of(data));
        EXPECT_EQ(line.Attempt, 1);
        // A message is written exactly when the till did not succeed.
        EXPECT_EQ(line.Message.empty(), line.Outcome == COutcome::Ok) << line.Message;
    }
    for (std::size_t n = 0; n < 6; ++n) {
        EXPECT_EQ(outcome[FLabels[n]], n == 1 || n == 4 ? COutcome::Refused : COutcome::Ok) << n;
    }

    // The faults mended; the tills that have the file are marked, so a second push would show.
    fs::create_directories(Root(1) / "Prices");
    fs::create_directories(Root(4) / "Prices");
    // These tills already succeeded. If the resume pushed to them again, their "already there"
    // would be replaced by the data and the check below would fail.
    for (const std::size_t n : {0, 2, 3, 5}) {
        WriteFile(Pushed(n), "already there");
    }
    // The resume appends to the same report: 6 + 2 = 8 lines. The two new lines, at indexes 6 and
    // 7, are tills 1 and 4 on their second attempt.
    const CCliResult resumed = Push({"--resume", Report().string()});
    EXPECT_EQ(resumed.Exit, 0) << resumed;
    lines = Lines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[6].Attempt, 2);
    EXPECT_EQ(lines[7].Attempt, 2);
    EXPECT_NE(lines[6].RunId, "spring") << "a new invocation has an id of its own";
    for (std::size_t n = 0; n < 6; ++n) {
        EXPECT_EQ(ReadFile(Pushed(n)), n == 1 || n == 4 ? data : "already there") << n;
    }
    // Till 0 succeeded the first time, so its label must not appear in the resumed run's output.
    EXPECT_EQ(resumed.Out.find(FLabels[0]), std::string::npos) << "only the resumed tills are in the table";

    // Every till is now Ok in the report, so a further resume has nothing to push, exits 0 and
    // appends no line.
    const CCliResult again = Push({"--resume", Report().string()});
    EXPECT_EQ(again.Exit, 0) << again;
    EXPECT_EQ(Lines().size(), 8u);
}

TEST_F(RolloutTest, AResumeOfAnotherRolloutIsRefusedWithTheLineAndTheDifference)
{
    // Two tills with till 1 broken, so the report holds one Ok line and one Refused line, the
    // second of which a resume would retry.
    StartTills(2, {1});
    WriteFile(Source(), "v1");
    ASSERT_EQ(Push({"--report", Report().string()}).Exit, 5);
    const std::string report = ReadFile(Report());

    struct CCase
    {
        const char* Name;
        std::string Report;
        std::vector<std::string> Arguments;
        std::string Source; // the local file's bytes for this attempt
        std::string Error;  // what stderr must hold
    };
    // The first line again, its till under another port.
    const std::string moved =
        std::regex_replace(report.substr(0, report.find('\n') + 1),
                           std::regex("\"till\":\"127\\.0\\.0\\.1:[0-9]+\""), "\"till\":\"127.0.0.1:1\"");
    const CCase cases[] = {
        {"a changed file", report, {}, "v2", "line 1: the file sent had SHA-256 "},
        {"another name", report, {"--cd", "Other"}, "v1", "line 1: --cd was \"Prices\", now \"Other\""},
        {"another code page", report, {"--codepage", "1251"}, "v1", "line 1: --codepage was 1252, now 1251"},
        {"a line that is no report line", report + "{\"run\":1}\n" + report, {}, "v1", "line 3: "},
        {"another port", report + moved, {}, "v1", "line 3: the till 127.0.0.1 had port 1, now "},
    };
    for (const CCase& row : cases) {
        SCOPED_TRACE(row.Name);
        WriteFile(Report(), row.Report);
        WriteFile(Source(), row.Source);
        // The case's own options come first, and --resume with the report path is added at the
        // end.
        const CCliResult refused = Push([&] {
            std::vector<std::string> arguments = row.Arguments;
            arguments.insert(arguments.end(), {"--resume", Report().string()});
            return arguments;
        }());
        // Exit 2 is a refused resume. The error names the report path and the line at fault, and
        // the report and till 1 stay untouched.
        EXPECT_EQ(refused.Exit, 2) << refused;
        EXPECT_NE(refused.Err.find(Report().string() + ": " + row.Error), std::string::npos) << refused;
        EXPECT_EQ(ReadFile(Report()), row.Report) << "a refused resume writes nothing";
        EXPECT_FALSE(fs::exists(Root(1) / "Prices" / "prices.csv"));
    }

    // A run killed while writing its last line: the line is ignored, said so, and the rest resumes.
    WriteFile(Source(), "v1");
    // The first 40 bytes of the report, added after its two whole lines, stand for a third line
    // cut short by a killed run.
    WriteFile(Report(), report + report.substr(0, 40));
    // Till 1 is mended, so the resumed push to it can succeed.
    fs::create_directories(Root(1) / "Prices");
    const CCliResult resumed = Push({"--resume", Report().string()});
    EXPECT_EQ(resumed.Exit, 0) << resumed;
    EXPECT_NE(resumed.Err.find("its last line is incomplete"), std::string::npos) << resumed;
    EXPECT_EQ(ReadFile(Pushed(1)), "v1");
    const std::vector<CReportLine> lines = Lines();
    // Two earlier lines plus the resumed till's new line. The cut-short line is not kept beside
    // it.
    ASSERT_EQ(lines.size(), 3u) << "the incomplete line gave way to the new one";
    EXPECT_EQ(lines.back().Outcome, COutcome::Ok);
}

TEST_F(RolloutTest, StagesStopTheLineAndLeaveTheRestUntouched)
{
    StartTills(8, {1, 2});
    WriteFile(Source(), "prices");
    struct CCase
    {
        const char* Name;
        std::vector<std::string> Options;
        std::size_t Served; // the first tills that were begun
    };
    const CCase cases[] = {
        // The second canary fails: no till after the canaries starts.
        {"canary", {"--canary", "2"}, 2},
        // One at a time: after tills 1 and 2 failed (25 %), none starts.
        {"max-fail", {"--max-fail", "20%", "--jobs", "1"}, 3},
    };
    // Each case runs the same eight tills with different stage options. Served is how many tills,
    // counted from till 0, were started.
    for (const CCase& row : cases) {
        SCOPED_TRACE(row.Name);
        // Removed so that the report read back holds only this case's lines.
        fs::remove(Report());
        std::vector<std::string> options = row.Options;
        options.insert(options.end(), {"--report", Report().string(), "--json"});
        const CCliResult run = Push(options);
        EXPECT_EQ(run.Exit, 5) << run;
        const std::vector<CReportLine> lines = Lines();
        ASSERT_EQ(lines.size(), 8u);
        for (const CReportLine& line : lines) {
            // The till's position in FLabels, which is also its index in Root and Pushed.
            const std::size_t n = static_cast<std::size_t>(
                std::find(FLabels.begin(), FLabels.end(), line.Till) - FLabels.begin());
            if (n < row.Served) {
                EXPECT_NE(line.Outcome, COutcome::NotStarted) << n;
            } else {
                EXPECT_EQ(line.Outcome, COutcome::NotStarted) << n;
                // A till that was never started has an Attempt of 0.
                EXPECT_EQ(line.Attempt, 0) << "a till never begun had no attempt";
                EXPECT_FALSE(fs::exists(Pushed(n))) << n;
            }
        }
        // With --json the outcomes also go to stdout, where a not-started till must show.
        EXPECT_NE(run.Out.find("\"outcome\":\"not-started\""), std::string::npos) << run;
        // The pushed files are cleared so the next case's check that unstarted tills have no file
        // sees only its own run.
        for (std::size_t n = 0; n < 8; ++n) {
            fs::remove(Pushed(n));
        }
    }

    // Batches of three: each ends before the next begins.
    fs::remove(Report());
    // Tills 1 and 2 are mended, so the batched run succeeds and exits 0.
    fs::create_directories(Root(1) / "Prices");
    fs::create_directories(Root(2) / "Prices");
    const CCliResult batched = Push({"--batch", "3", "--report", Report().string()});
    EXPECT_EQ(batched.Exit, 0) << batched;
    std::vector<CReportLine> lines = Lines();
    ASSERT_EQ(lines.size(), 8u);
    std::map<std::string, std::size_t> index;
    for (std::size_t n = 0; n < 8; ++n) {
        index[FLabels[n]] = n;
    }
    for (const CReportLine& later : lines) {
        for (const CReportLine& earlier : lines) {
            // The batch is the index divided by 3: tills 0–2, 3–5 and 6–7. For example, till 4
            // (batch 1) must start no earlier than till 2's Start + Elapsed.
            if (index[earlier.Till] / 3 < index[later.Till] / 3) {
                EXPECT_GE(later.Start, earlier.Start + earlier.Elapsed)
                    << later.Till << " began before " << earlier.Till << " ended";
            }
        }
    }
}

// The system's words keep to one line in the report, as in the table.
TEST(RolloutReport, AnUnreachableTillIsReportedWithTheReasonOnOneLine)
{
    CScratchFolder scratch("unreachable");
    WriteFile(scratch.Path() / "a.txt", "a");
    const fs::path report = scratch.Path() / "report.jsonl";
    const CCliResult run =
        test::RunCommandLine({"--host", "127.0.0.1:" + std::to_string(test::RefusingPort()), "--report",
                              report.string(), "put", (scratch.Path() / "a.txt").string()});
    // An unreachable till gives exit 3, unlike the 5 of the refused pushes above.
    EXPECT_EQ(run.Exit, 3) << run;
    const std::vector<CReportLine> lines = ReadReport(report).Lines;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Outcome, COutcome::Unreachable);
    // rfind with position 0 returning 0 means the message begins with this prefix.
    EXPECT_EQ(lines[0].Message.rfind("Failed to connect to till: Socket Error # ", 0), 0u)
        << lines[0].Message;
    // Neither a carriage return nor a line feed may remain, so the message fits on its one report
    // line.
    EXPECT_EQ(lines[0].Message.find_first_of("\r\n"), std::string::npos) << lines[0].Message;
}

// Runners that each take one shard of the same list serve every till once between them.
TEST(Shards, TheListedShardsCoverTheFleetOnce)
{
    CScratchFolder scratch("shards");
    std::string list;
    // 200 distinct addresses. The third octet is n / 100 (0 or 1) and the fourth is n % 100 + 1
    // (1–100). For example, n = 150 gives 10.1.1.51.
    for (int n = 0; n < 200; ++n) {
        list += "10.1." + std::to_string(n / 100) + "." + std::to_string(n % 100 + 1) + "\n";
    }
    WriteFile(scratch.Path() / "tills.txt", list);
    std::multiset<std::string> listed;
    // Each run lists only its own shard's tills with --list-hosts, one per line. The lines are
    // gathered in a multiset so that a till listed twice is counted twice.
    for (int shard = 1; shard <= 4; ++shard) {
        const CCliResult run =
            test::RunCommandLine({"--hosts", (scratch.Path() / "tills.txt").string(), "--shard",
                                  std::to_string(shard) + "/4", "--list-hosts", "pwd"});
        ASSERT_EQ(run.Exit, 0) << run;
        std::istringstream lines(run.Out);
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            listed.insert(line);
        }
        // Shards must be near even: 200 tills over 4 shards is 50 each, and any shard must exceed
        // 25.
        EXPECT_GT(count, 25u) << "shard " << shard << " of a fair split holds about 50";
    }
    std::istringstream all(list);
    std::size_t total = 0;
    for (std::string host; std::getline(all, host); ++total) {
        // A host listed without a port comes back as host:5559. Each host must appear in exactly
        // one shard.
        EXPECT_EQ(listed.count(host + ":5559"), 1u) << host;
    }
    // No extra lines beyond the 200 listed hosts.
    EXPECT_EQ(listed.size(), total);

    // One till, two shards: one runner has it, the other nothing to do, which is no failure.
    WriteFile(scratch.Path() / "one.txt", "10.9.9.9\n");
    std::string served;
    // With one till and two shards, one shard is empty. It prints its message to stderr and still
    // exits 0, and the outputs together hold the till once.
    for (const char* shard : {"1/2", "2/2"}) {
        const CCliResult run = test::RunCommandLine(
            {"--hosts", (scratch.Path() / "one.txt").string(), "--shard", shard, "--list-hosts", "pwd"});
        EXPECT_EQ(run.Exit, 0) << run;
        served += run.Out;
        if (run.Out.empty()) {
            EXPECT_EQ(run.Err, std::string("No till is in shard ") + shard + ": nothing to do.\n");
        }
    }
    EXPECT_EQ(served, "10.9.9.9:5559\n");
}

// Retries: what may be tried again is, with its attempts counted; what may have happened is not.
TEST(FleetRetries, OnlyWhatCannotHaveHappenedTwiceIsTriedAgain)
{
    CScratchFolder scratch("retries");
    CTillUnderTest till(scratch.Path());
    const std::vector<CTillAddress> tills = {{"127.0.0.1", till.Port()}};
    struct CCase
    {
        const char* Name;
        COutcome Failure; // of every attempt but the one that succeeds
        bool ChangesTill;
        bool LineSent;
        // The job fails on its first two calls and succeeds on the third, so three attempts mean
        // every failure was retried, and one means none was.
        int Attempts; // that the runner makes, with two retries and success on the third
    };
    const CCase cases[] = {
        {"a lost reply to a read", COutcome::Dropped, false, true, 3},
        {"no answer to a change never sent", COutcome::Timeout, true, false, 3},
        {"a lost reply to a change", COutcome::Dropped, true, true, 1},
        {"a refusal", COutcome::Refused, false, false, 1},
        {"a local failure", COutcome::LocalError, false, false, 1},
    };
    for (const CCase& row : cases) {
        SCOPED_TRACE(row.Name);
        int calls = 0;
        // A default-built CTillOutcome is the success on the third call. LineSent tells the runner
        // whether the command left the client before the failure.
        const CTillJob job = [&](CCommandChannel&, const CTillAddress&, const CProgress&) {
            if (++calls == 3) {
                return CTillOutcome();
            }
            CTillOutcome failed = CTillOutcome::Failure(row.Failure, CExitCode::Connection, "lost");
            failed.LineSent = row.LineSent;
            return failed;
        };
        CFleetOptions options;
        options.Retries = 2;
        options.ChangesTill = row.ChangesTill;
        // The pause between attempts is kept short so the five cases run fast.
        options.RetryPause = 1ms;
        std::vector<int> attempts;
        CFleetEvents events;
        // Records each attempt's number, so the last recorded number equals the number of calls
        // the job received.
        events.Attempted = [&](std::size_t, const CTillRun& run) { attempts.push_back(run.Attempt); };
        const std::vector<CTillRun> runs = RunFleet(tills, options, job, events);
        EXPECT_EQ(calls, row.Attempts);
        ASSERT_EQ(attempts.size(), static_cast<std::size_t>(row.Attempts));
        EXPECT_EQ(attempts.back(), row.Attempts);
        // The run succeeds only in the rows that reached the third call.
        EXPECT_EQ(runs.front().Outcome.Succeeded(), row.Attempts == 3);
    }
}

} // namespace
} // namespace quorral

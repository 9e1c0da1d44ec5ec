// Fleet mode: the same command on many tills at once through a bounded pool, with a time limit per
// till that reaches into blocked exchanges, and one till's failure kept to its own row.

#include "CliTestSupport.h"

#include "FleetRunner.h"
#include "link/SocketError.h"
#include "link/TillCommands.h"

#include "Latch.h"
#include "LineWatcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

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

// Twenty tills on loopback: eighteen simulators, the sixth refusing connections and the
// thirteenth accepting them and then saying nothing.
class TwentyTills : public ::testing::Test
{
protected:
    // Zero-based indices into FLabels and into the rows the CLI prints. Each must stay below Count
    // and differ from the other, because IsServed and every per-row assertion key off them.
    static constexpr std::size_t Count = 20;
    static constexpr std::size_t Refusing = 5;
    static constexpr std::size_t Stalling = 12;

    // Builds the host list in index order, so line n of the file, FLabels[n], Root(n) and output
    // row n all name the same till. Only served tills get a CTillUnderTest, so FTills holds
    // eighteen entries and is never indexed by n.
    TwentyTills()
    {
        // The list opens with a comment line and a blank line, and every third entry (n = 0, 3, 6,
        // ...) carries a trailing comment. Every run below therefore also depends on the host-list
        // reader skipping these.
        std::string list = "# the shop's tills\n\n";
        for (std::size_t n = 0; n < Count; ++n) {
            int port = 0;
            if (n == Refusing) {
                port = RefusingPort();
            } else if (n == Stalling) {
                port = FStalling.Port();
            } else {
                fs::create_directories(Root(n));
                FTills.push_back(std::make_unique<CTillUnderTest>(Root(n)));
                port = FTills.back()->Port();
            }
            // The label is the exact text the CLI prints in the till column, which is why rows are
            // matched by prefix on it.
            FLabels.push_back("127.0.0.1:" + std::to_string(port));
            list += FLabels.back() + (n % 3 == 0 ? "   # till " + std::to_string(n) : "") + "\n";
        }
        WriteFile(HostList(), list);
    }

    fs::path Root(std::size_t n) const { return FScratch.Path() / ("till-" + std::to_string(n)); }
    fs::path HostList() const { return FScratch.Path() / "tills.txt"; }
    fs::path Local() const { return FScratch.Path() / "local"; }
    // True for the eighteen simulator-backed tills. The tests use it to decide which rows must
    // succeed and which folders must hold the file.
    bool IsServed(std::size_t n) const { return n != Refusing && n != Stalling; }

    // Members are destroyed in reverse order, so the tills and the stalling till go away before
    // the scratch folder object does.
    CScratchFolder FScratch{"fleet"};
    CStallingTill FStalling;
    std::vector<std::unique_ptr<CTillUnderTest>> FTills;
    std::vector<std::string> FLabels;
};

// Pushes 200000 random bytes with 16 jobs and a one-second limit, then fetches them back. Overall
// exit 5 is expected because two of the twenty tills fail.
TEST_F(TwentyTills, TheOthersSucceedAndTheSummarySaysWhichFailed)
{
    const std::string data = RandomBytes(200 * 1000, 11);
    WriteFile(Local() / "prices.csv", data);

    const CCliResult pushed =
        test::RunCommandLine({"--hosts", HostList().string(), "--jobs", "16", "--time-limit", "1", "--json",
                              "put", (Local() / "prices.csv").string()});
    EXPECT_EQ(pushed.Exit, 5) << pushed;
    std::vector<std::string> lines;
    std::istringstream out(pushed.Out);
    for (std::string line; std::getline(out, line);) {
        lines.push_back(line);
    }
    // ASSERT rather than EXPECT, because the loop below indexes lines[n] for every till.
    ASSERT_EQ(lines.size(), Count) << pushed;
    for (std::size_t n = 0; n < Count; ++n) {
        const std::string& line = lines[n];
        // rfind(prefix, 0) == 0 is a starts-with test. Each row opening with its own label also
        // proves that rows come out in host-list order, not in completion order.
        EXPECT_EQ(line.rfind("{\"till\":\"" + FLabels[n] + "\",\"command\":\"put\",", 0), 0u) << line;
        if (IsServed(n)) {
            // Only the leading digit of the byte count is pinned.
            EXPECT_NE(line.find("\"result\":\"ok\",\"outcome\":\"ok\",\"exit\":0,\"bytes\":2"),
                      std::string::npos)
                << line;
            EXPECT_EQ(ReadFile(Root(n) / "prices.csv"), data) << "till " << n;
        }
    }
    // A refused connection is reported as unreachable with per-till exit 3 and zero bytes. Only
    // the socket error text up to '#' is checked, so the error number is left free.
    EXPECT_NE(lines[Refusing].find("\"outcome\":\"unreachable\",\"exit\":3,\"bytes\":0,"), std::string::npos)
        << lines[Refusing];
    EXPECT_NE(lines[Refusing].find("\"error\":\"Failed to connect to till: Socket Error # "),
              std::string::npos)
        << lines[Refusing];
    // The stalling till accepts the connection but never answers, so only the one-second limit can
    // end it. Its row still carries the same per-till exit 3 as the refused one.
    EXPECT_NE(lines[Stalling].find("\"outcome\":\"timeout\",\"exit\":3,"), std::string::npos)
        << lines[Stalling];
    EXPECT_NE(lines[Stalling].find("\"error\":\"Time limit of 1 s reached\""), std::string::npos)
        << lines[Stalling];

    // The same fleet fetches the file back, each till's copy into a folder of its own.
    fs::create_directories(Local() / "back");
    // Without --json the same results come out as a text table. No --jobs is given here, so the
    // run uses the CLI's default.
    const CCliResult fetched = test::RunCommandLine({"--hosts", HostList().string(), "--time-limit", "1",
                                                     "get", "prices.csv", (Local() / "back").string()});
    EXPECT_EQ(fetched.Exit, 5) << fetched;
    std::istringstream table(fetched.Out);
    std::string line;
    std::getline(table, line);
    // Column padding varies with label width, so runs of spaces are collapsed to one before
    // comparing.
    EXPECT_EQ(std::regex_replace(line, std::regex(" +"), " "), "TILL RESULT BYTES TIME");
    for (std::size_t n = 0; n < Count; ++n) {
        ASSERT_TRUE(std::getline(table, line)) << fetched;
        EXPECT_EQ(line.rfind(FLabels[n] + " ", 0), 0u) << line;
        std::string expected = " ok ";
        if (n == Refusing) {
            expected = " Failed to connect to till: Socket Error # ";
        } else if (n == Stalling) {
            expected = " Time limit of 1 s reached ";
        }
        EXPECT_NE(std::regex_replace(line, std::regex(" +"), " ").find(expected), std::string::npos) << line;
        const fs::path copy = Local() / "back" / ("127.0.0.1_" + FLabels[n].substr(10)) / "prices.csv";
        // The two failing tills must leave no prices.csv behind.
        EXPECT_EQ(fs::exists(copy), IsServed(n)) << copy;
        if (IsServed(n)) {
            EXPECT_EQ(ReadFile(copy), data) << copy;
        }
    }
    ASSERT_TRUE(std::getline(table, line));
    // The summary follows the twenty rows: 20 minus the refusing and stalling tills gives 18.
    EXPECT_EQ(line, "18 of 20 tills succeeded");
    EXPECT_EQ(fetched.Err, "") << "the failures are in the table, not on stderr";
}

// ls with 4 jobs must still print each served till's listing under its own "== label ==" header in
// host-list order. Only the prefix of Out is compared, because the table follows the listings.
TEST_F(TwentyTills, ListingsComeBeforeTheTableInTheOrderGiven)
{
    for (std::size_t n = 0; n < Count; ++n) {
        // Indices 0, 4, 8 and 16 get a distinct folder so that a swapped order would show. Index
        // 12 is the stalling till, and IsServed skips it.
        if (IsServed(n) && n % 4 == 0) {
            fs::create_directories(Root(n) / ("Only" + std::to_string(n)));
        }
    }
    const CCliResult listed =
        test::RunCommandLine({"--hosts", HostList().string(), "--time-limit", "0.5", "--jobs", "4", "ls"});
    EXPECT_EQ(listed.Exit, 5);
    std::string expected;
    for (std::size_t n = 0; n < Count; ++n) {
        if (IsServed(n)) {
            // Failing tills get no header block. A folder is listed with a trailing slash.
            expected += "== " + FLabels[n] + " ==\n" + (n % 4 == 0 ? "Only" + std::to_string(n) + "/\n" : "");
        }
    }
    EXPECT_EQ(listed.Out.substr(0, expected.size()), expected) << listed;
}

TEST(FleetPush, TheFileIsCompressedOnceBeforeTheFirstTillAndTheSameBytesGoEverywhere)
{
    CScratchFolder scratch("fleet-once");
    const fs::path source = scratch.Path() / "local" / "prices.csv";
    const std::string original = RandomBytes(300 * 1000, 21);
    WriteFile(source, original);
    // As soon as the first till has stored the file, the source changes: a till served after
    // that gets the new bytes only if the file was compressed again for it.
    bool changed = false;
    // The watcher sees till 0's log lines. The flag limits the rewrite to the first upload line
    // and is checked afterwards to prove the trigger fired.
    test::CLineWatcher watcher([&](const std::string& line) {
        if (!changed && line.find(" SENDFILE ") != std::string::npos) {
            // Same size with a different seed, so the new content cannot be told from the old by
            // length.
            WriteFile(source, RandomBytes(300 * 1000, 22));
            changed = true;
        }
    });
    std::ostream log(&watcher);
    std::vector<std::unique_ptr<CTillUnderTest>> tills;
    std::string list;
    for (std::size_t n = 0; n < 4; ++n) {
        const fs::path root = scratch.Path() / ("till-" + std::to_string(n));
        fs::create_directories(root);
        // Only till 0 logs to the watcher; the other three get nullptr.
        tills.push_back(std::make_unique<CTillUnderTest>(root, "127.0.0.1", NoDiscovery, CTillIdentity{},
                                                         false, n == 0 ? &log : nullptr));
        list += "127.0.0.1:" + std::to_string(tills.back()->Port()) + "\n";
    }
    WriteFile(scratch.Path() / "tills.txt", list);

    const CCliResult pushed = test::RunCommandLine(
        {"--hosts", (scratch.Path() / "tills.txt").string(), "--jobs", "1", "put", source.string()});
    EXPECT_EQ(pushed.Exit, 0) << pushed;
    EXPECT_TRUE(changed) << "the first till logged no upload";
    for (std::size_t n = 0; n < tills.size(); ++n) {
        // All four tills, including the three served after the rewrite, must hold the original
        // bytes.
        EXPECT_EQ(ReadFile(scratch.Path() / ("till-" + std::to_string(n)) / "prices.csv"), original)
            << "till " << n;
    }
}

// A till that takes an upload and never confirms it costs the confirm wait, not the time limit, and
// its failure is its own.
TEST(FleetPush, ATillThatNeverConfirmsFailsAloneWithinTheConfirmWait)
{
    CScratchFolder scratch("fleet-silent");
    const fs::path source = scratch.Path() / "abc.txt";
    WriteFile(source, "abc");
    // Index of the stalling till in the list. It gets no CTillUnderTest, so tills ends up with
    // three entries.
    constexpr std::size_t Silent = 1;
    CStallingTill silent;
    std::vector<std::unique_ptr<CTillUnderTest>> tills;
    std::string list;
    for (std::size_t n = 0; n < 4; ++n) {
        // Starts as the stalling till's port; only the non-silent indices overwrite it.
        int port = silent.Port();
        if (n != Silent) {
            fs::create_directories(scratch.Path() / ("till-" + std::to_string(n)));
            tills.push_back(std::make_unique<CTillUnderTest>(scratch.Path() / ("till-" + std::to_string(n))));
            port = tills.back()->Port();
        }
        list += "127.0.0.1:" + std::to_string(port) + "\n";
    }
    WriteFile(scratch.Path() / "tills.txt", list);

    // The 1 s confirm wait is far below the 20 s time limit. The silent till's row must therefore
    // come from the confirm wait, with its own error text, rather than from the time limit.
    const CCliResult pushed =
        test::RunCommandLine({"--hosts", (scratch.Path() / "tills.txt").string(), "--confirm-wait", "1",
                              "--time-limit", "20", "--json", "put", source.string()});
    EXPECT_EQ(pushed.Exit, 5) << pushed;
    std::istringstream out(pushed.Out);
    std::size_t n = 0;
    // n counts rows as they are read, so row n is till n. The check after the loop requires
    // exactly four rows.
    for (std::string line; std::getline(out, line); ++n) {
        if (n == Silent) {
            EXPECT_NE(line.find("\"result\":\"failed\",\"outcome\":\"timeout\",\"exit\":3,"),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find("\"error\":\"The till did not answer.\""), std::string::npos) << line;
        } else {
            EXPECT_NE(line.find("\"result\":\"ok\",\"outcome\":\"ok\",\"exit\":0,"), std::string::npos)
                << line;
            EXPECT_EQ(ReadFile(scratch.Path() / ("till-" + std::to_string(n)) / "abc.txt"), "abc") << n;
        }
    }
    EXPECT_EQ(n, 4u) << pushed;
}

TEST(FleetRunner, NeverServesMoreTillsAtOnceThanItsJobs)
{
    CScratchFolder scratch("pool");
    CTillUnderTest till(scratch.Path());
    // Ten addresses for one simulator, so every difference between jobs comes from the pool.
    const std::vector<CTillAddress> tills(10, CTillAddress{"127.0.0.1", till.Port()});
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> ran{0};
    // The first job holds on until a second one runs beside it, however slowly the pool starts its
    // workers; tills served one after another never get there.
    test::CLatch twoAtOnce;
    const CTillJob job = [&](CCommandChannel& channel, const CTillAddress&, const CProgress&) {
        // The compare_exchange loop raises most to now unless a larger value is already stored. On
        // failure it reloads seen and retries while now is still larger.
        const int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // The second job to run at the same time frees the first one from its wait.
        if (now >= 2) {
            twoAtOnce.Release();
        }
        // If Wait returns false, no second job ran alongside. Releasing the latch lets the
        // remaining jobs pass without waiting, and the EXPECT_GE on most reports the failure.
        if (!twoAtOnce.Wait()) {
            twoAtOnce.Release(); // once is failure enough: the other jobs go on at once
        }
        // A real exchange per job; its reply is parsed into the folder checked below.
        channel.SendCommand(GetCurDirCommand());
        CTillOutcome outcome;
        outcome.Folder = ReadCurrentFolder(channel.ReadReply());
        std::this_thread::sleep_for(30ms); // time for a pool that is too large to show it
        ++ran;
        --running;
        return outcome;
    };
    CFleetOptions options;
    options.Jobs = 3;
    const std::vector<CTillRun> runs = RunFleet(tills, options, job);
    EXPECT_EQ(ran, 10);
    // The peak must be at most Jobs (3), and at least 2 to show the jobs really ran side by side.
    EXPECT_LE(most, 3);
    EXPECT_GE(most, 2) << "the tills were served one after another";
    ASSERT_EQ(runs.size(), 10u);
    for (const CTillRun& run : runs) {
        EXPECT_TRUE(run.Outcome.Succeeded()) << run.Outcome.Error;
        EXPECT_EQ(run.Outcome.Folder, "C:\\TILL");
    }
}

// Listings that do not fit the reply memory together: the tills take turns for room, every one of
// them succeeds as it does alone, and the budget is never exceeded, whatever the jobs.
TEST(FleetRunner, ListingsShareTheReplyMemoryAndEachSucceedsAsAlone)
{
    CScratchFolder scratch("memory");
    // 3000 long names make one listing reply large enough to draw on the shared budget.
    constexpr int Files = 3000;
    for (int n = 0; n < Files; ++n) {
        WriteFile(scratch.Path() /
                      ("a rather long file name to make the listing large " + std::to_string(n) + ".csv"),
                  "");
    }
    CTillUnderTest till(scratch.Path());
    const CTillJob job = [](CCommandChannel& channel, const CTillAddress&, const CProgress&) {
        CTillOutcome outcome;
        CTillResult listed = CTillOperations(channel, CCodePage()).List();
        if (!listed.Succeeded()) {
            return CTillOutcome::Failure(COutcome::Dropped, CExitCode::Connection, listed.Message);
        }
        outcome.Entries = std::move(listed.Entries);
        return outcome;
    };
    // First a single listing with a 1 GiB budget (1 << 30 bytes), only to measure its peak reply
    // memory.
    CReplyBudget alone(std::uint64_t{1} << 30);
    CFleetOptions options;
    options.ReplyBudget = &alone;
    const std::vector<CTillRun> single = RunFleet({CTillAddress{"127.0.0.1", till.Port()}}, options, job);
    ASSERT_TRUE(single.front().Outcome.Succeeded()) << single.front().Outcome.Error;
    // A peak of zero would mean the listing never drew on the budget, and the shared run below
    // would prove nothing.
    ASSERT_GT(alone.Peak(), 0u) << "the listing is larger than a connection's free part";

    // One and a half peaks: a peak of 900000 gives 1350000, room for one listing but not two, so
    // six jobs must take turns.
    CReplyBudget shared(alone.Peak() + alone.Peak() / 2);
    options.ReplyBudget = &shared;
    options.Jobs = 6;
    // Generous, because jobs may queue one behind another for budget room.
    options.TimeLimit = 60s;
    const std::vector<CTillRun> runs =
        RunFleet(std::vector<CTillAddress>(6, CTillAddress{"127.0.0.1", till.Port()}), options, job);
    for (const CTillRun& run : runs) {
        EXPECT_TRUE(run.Outcome.Succeeded()) << run.Outcome.Error;
        EXPECT_EQ(run.Outcome.Entries.size(), static_cast<std::size_t>(Files));
    }
    // Limit is never exceeded, and once all runs finish every reserved byte has been returned.
    EXPECT_LE(shared.Peak(), shared.Limit());
    EXPECT_EQ(shared.InUse(), 0u) << "every connection let go of its replies";
}

TEST(FleetRunner, TheTimeLimitWakesABlockedReadAndABlockedWrite)
{
    CStallingTill stalling;
    const std::vector<CTillAddress> tills(2, CTillAddress{"127.0.0.1", stalling.Port()});
    std::atomic<int> next{0};
    std::mutex textsLock;
    std::vector<std::string> texts;
    const CTillJob job = [&](CCommandChannel& channel, const CTillAddress&, const CProgress&) {
        // The first job to start reads and the second writes; both addresses are the same stalling
        // till.
        const bool writer = next++ == 1;
        try {
            if (writer) {
                // More than any socket buffer holds: the write blocks once the till stops reading.
                const std::string piece(1 << 20, 'x');
                // 256 pieces of 1 MiB (1 << 20) each, 256 MiB in all.
                for (int n = 0; n < 256; ++n) {
                    channel.Client().Write(piece);
                }
            } else {
                channel.SendCommand(GetCurDirCommand());
                channel.ReadReply();
            }
        } catch (const CSocketError& error) {
            const std::lock_guard<std::mutex> lock(textsLock);
            texts.emplace_back(error.what());
            throw;
        }
        return CTillOutcome();
    };
    CFleetOptions options;
    options.TimeLimit = 300ms;
    options.ReplyWait = 60s; // far beyond the limit: only the limit can end the read
    const std::vector<CTillRun> runs = RunFleet(tills, options, job);
    // Left to themselves, the read would come back empty after a minute and the write would give
    // up with a time-out of its own: the closed connection is the limit's doing.
    EXPECT_EQ(texts, (std::vector<std::string>{ConnectionClosedText, ConnectionClosedText}));
    for (const CTillRun& run : runs) {
        // A 300 ms limit is shown in the error as "0.3 s".
        EXPECT_EQ(run.Outcome.Exit, CExitCode::Connection);
        EXPECT_EQ(run.Outcome.Error, "Time limit of 0.3 s reached");
    }
}

TEST(FleetRunner, EachFailureStaysWithItsTill)
{
    CScratchFolder scratch("failures");
    CTillUnderTest till(scratch.Path());
    const std::vector<CTillAddress> tills = {
        {"127.0.0.1", till.Port()}, {"127.0.0.1", till.Port()}, {"127.0.0.1", till.Port()}};
    std::atomic<int> call{0};
    const CTillJob job = [&](CCommandChannel&, const CTillAddress&,
                             const CProgress& progress) -> CTillOutcome {
        const int n = call++;
        // Progress reported before a throw is what the 40 in runs[0].Outcome.Bytes checks.
        progress(0, 100);
        progress(40, 100);
        if (n == 0) {
            throw CCliError(CExitCode::LocalFile, "Disk full");
        }
        if (n == 1) {
            throw std::runtime_error("odd");
        }
        return {};
    };
    CFleetOptions options;
    options.Jobs = 1; // in order, so that call n is till n
    const std::vector<CTillRun> runs = RunFleet(tills, options, job);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].Outcome.Exit, CExitCode::LocalFile);
    EXPECT_EQ(runs[0].Outcome.Error, "Disk full");
    EXPECT_EQ(runs[0].Outcome.Bytes, 40) << "what moved before the failure still counts";
    // An exception that is not a CCliError is also reported with exit LocalFile, using its what()
    // text as the error.
    EXPECT_EQ(runs[1].Outcome.Exit, CExitCode::LocalFile);
    EXPECT_EQ(runs[1].Outcome.Error, "odd");
    EXPECT_TRUE(runs[2].Outcome.Succeeded());
}

// After Abort, a read that could wait 10 s throws at once, a new Connect throws, and IsOpen is
// false.
TEST(TcpClientAbort, AnAbortedClientNeverConnectsAgain)
{
    CStallingTill till;
    CTcpClient client;
    client.Connect("127.0.0.1", till.Port(), 2s);
    client.Abort();
    EXPECT_THROW(client.ReadLn(10s), CSocketError) << "the connection is over at once";
    EXPECT_THROW(client.Connect("127.0.0.1", till.Port(), 2s), CSocketError);
    EXPECT_FALSE(client.IsOpen());
}

} // namespace
} // namespace quorral

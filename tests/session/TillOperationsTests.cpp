// The operator's operations against the scripted fake till: the status and message each outcome
// gives, names refused before anything is sent, progress while a wait lasts, cancelling, a till that
// trickles or never confirms, and the check of the connection between exchanges.
#include "FakeTill.h"
#include "Latch.h"
#include "ScratchFiles.h"
#include "gzip/GzipFile.h"
#include "link/SocketError.h"
#include "link/TillCommands.h"
#include "session/TillOperations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quorral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CFakeTill;
using test::CFakeTillSession;
using test::CLatch;
using Clock = std::chrono::steady_clock;

// Long enough that a test that passes never meets it: the fake till's steps are ordered by latches.
constexpr auto PatientWait = 20s;

class TillOperationsTest : public ::testing::Test
{
protected:
    TillOperationsTest() : FChannel(PatientWait), FTill(FChannel, CCodePage(1252)) {}

    void Connect() { ASSERT_TRUE(FTill.Connect("127.0.0.1", FFake.Port()).Succeeded()); }

    // Files of the scratch folder, hidden temporary ones included.
    std::vector<std::string> ScratchEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FScratch.Path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::CScratchFolder FScratch{"operations"};
    CFakeTill FFake;
    CCommandChannel FChannel;
    CTillOperations FTill;
};

struct CReplyCase
{
    const char* Name;
    std::function<void(CFakeTillSession&)> Answer;
    CTillStatus Status;
    std::string Message;
};

// One command's reply, whatever the operation: each outcome has its own status, and a failure's
// text arrives in UTF-8 from the till's code page.
TEST_F(TillOperationsTest, EveryReplyHasItsOwnStatus)
{
    const std::vector<CReplyCase> cases = {
        {"ok", [](CFakeTillSession& s) { s.SendReply("<RESPONSE>OK</RESPONSE>"); }, CTillStatus::Ok, ""},
        {"refused", [](CFakeTillSession& s) { s.SendReply("<FAILEDERROR>Caf\xE9 is locked</FAILEDERROR>"); },
         CTillStatus::Refused, "Caf\xC3\xA9 is locked"},
        {"closed", [](CFakeTillSession& s) { s.Close(); }, CTillStatus::ConnectionLost,
         "Connection Closed Gracefully."},
    };
    for (const CReplyCase& item : cases) {
        SCOPED_TRACE(item.Name);
        CFakeTill fake;
        fake.Play([&](CFakeTillSession& session) {
            session.ExpectCommand(DeleteFileCommand("old.csv"));
            item.Answer(session);
            session.WaitForClientClose();
        });
        CCommandChannel channel(PatientWait);
        CTillOperations till(channel, CCodePage(1252));
        ASSERT_TRUE(till.Connect("127.0.0.1", fake.Port()).Succeeded());
        const CTillResult result = till.DeleteFile("old.csv");
        EXPECT_EQ(result.Status, item.Status);
        EXPECT_EQ(result.Message, item.Message);
        channel.Disconnect();
        fake.Join();
    }
}

TEST_F(TillOperationsTest, AMissingReplyIsNoAnswerAndTheNextCommandStaysInStep)
{
    std::promise<void> gaveUp;
    FFake.Play([&](CFakeTillSession& session) {
        session.ExpectCommand(NewFolderCommand("New Folder"));
        gaveUp.get_future().wait();
        session.SendReply("<RESPONSE>OK</RESPONSE>"); // late: it answers the command before
        session.ExpectCommand(GetCurDirCommand());
        session.SendReply("<CURDIR>C:\\TILL</CURDIR>");
        session.WaitForClientClose();
    });
    CCommandChannel quick(200ms);
    CTillOperations till(quick, CCodePage(1252));
    ASSERT_TRUE(till.Connect("127.0.0.1", FFake.Port()).Succeeded());
    const CTillResult made = till.NewFolder("New Folder");
    gaveUp.set_value();
    EXPECT_EQ(made.Status, CTillStatus::NoAnswer);
    EXPECT_EQ(made.Message, "The till did not answer.");
    const CTillResult folder = till.CurrentFolder();
    EXPECT_TRUE(folder.Succeeded()) << folder.Message;
    EXPECT_EQ(folder.Folder, "C:\\TILL");
    quick.Disconnect();
    FFake.Join();
}

// Names a command line cannot carry, or that would reach outside a local folder, are refused with
// nothing sent: the fake till sees no command at all.
TEST_F(TillOperationsTest, NamesThatCannotBeSentAreRefusedBeforeAnythingGoesOut)
{
    FFake.Play([](CFakeTillSession& session) { EXPECT_TRUE(session.WaitForClientClose()); });
    Connect();
    const std::string quoted = "a\"b.csv";
    const struct
    {
        const char* Name;
        CTillResult Result;
        std::string Message;
    } cases[] = {
        {"delete", FTill.DeleteFile(quoted), "This name cannot be sent to the till:\n\na\"b.csv"},
        {"rename to", FTill.Rename("a.csv", "b\r\n.csv"),
         "This name cannot be sent to the till:\n\nb\r\n.csv"},
        {"change folder", FTill.ChangeFolder(quoted), "This name cannot be sent to the till:\n\na\"b.csv"},
        {"download outside", FTill.Download("..\\..\\boot.ini", FScratch.Path() / "x"),
         "This name cannot be used for a local file:\n\n..\\..\\boot.ini"},
        {"download dots", FTill.Download("..", FScratch.Path() / "x"),
         "This name cannot be used for a local file:\n\n.."},
        {"upload a folder", FTill.Upload(PrepareUploadSource(FScratch.Path()), std::string(300, 'n')),
         "This is not a regular file:\n\n" + FScratch.Path().filename().string()},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Name);
        EXPECT_NE(item.Result.Status, CTillStatus::Ok);
        EXPECT_EQ(item.Result.Message, item.Message);
    }
    test::WriteFile(FScratch.Path() / "a.csv", "1;2\n");
    const CTillResult tooLong =
        FTill.Upload(PrepareUploadSource(FScratch.Path() / "a.csv"), std::string(300, 'n'));
    EXPECT_EQ(tooLong.Status, CTillStatus::Unsendable);
    EXPECT_EQ(tooLong.Message, "The file name is too long to send to the till.");
    FChannel.Disconnect();
    FFake.Join();
}

// What the till is asked to create follows its own naming rule (a till is a Windows machine), on
// every PC: refused with the name and the reason before anything is sent. The names of entries the
// till listed are sent as they are, so an existing CON can still be renamed and deleted.
TEST_F(TillOperationsTest, NamesTheTillCannotCreateAreRefusedButItsOwnEntriesAreNot)
{
    FFake.Play([](CFakeTillSession& session) {
        // The first commands the till sees are those about entries it has.
        session.ExpectCommand(MoveFileCommand("CON", "console.txt"));
        session.SendReply("<RESPONSE>OK</RESPONSE>");
        session.ExpectCommand(DeleteFileCommand("nul.txt"));
        session.SendReply("<RESPONSE>OK</RESPONSE>");
        session.ExpectCommand(DeleteFolderCommand("AUX."));
        session.SendReply("<RESPONSE>OK</RESPONSE>");
        EXPECT_TRUE(session.WaitForClientClose());
    });
    Connect();
    test::WriteFile(FScratch.Path() / "a.csv", "1;2\n");
    const CUploadSource source = PrepareUploadSource(FScratch.Path() / "a.csv");
    const std::string dropped =
        "The till cannot use this name, as a till drops a dot or space at the end of a name:\n\n";
    const std::string device =
        "The till cannot use this name, as a till keeps it for a device (CON, PRN, AUX, NUL, "
        "COM1, LPT1 and the like, with any extension):\n\n";
    const struct
    {
        const char* Name;
        CTillResult Result;
        std::string Message;
    } cases[] = {
        {"upload, trailing dot", FTill.Upload(source, "report.txt."), dropped + "report.txt."},
        {"upload, trailing space", FTill.Upload(source, "report.txt "), dropped + "report.txt "},
        {"upload, device", FTill.Upload(source, "CON"), device + "CON"},
        {"upload, device with an extension", FTill.Upload(source, "nul.txt"), device + "nul.txt"},
        {"upload, superscript port", FTill.Upload(source, "COM\xB9.txt"), device + "COM\xC2\xB9.txt"},
        {"rename to a stream", FTill.Rename("a.csv", "a:b"),
         "The till cannot use this name, as a till takes none of : * ? \" < > | in a name:\n\na:b"},
        {"rename to a device", FTill.Rename("CON", "LPT3.log"), device + "LPT3.log"},
        {"new folder, control character", FTill.NewFolder("a\tb"),
         "The till cannot use this name, as a till takes no control character in a name:\n\na\tb"},
        {"new folder, a path", FTill.NewFolder("x\\y"),
         "The till cannot use this name, as / and \\ separate folders on a till:\n\nx\\y"},
        {"new folder, spaces", FTill.NewFolder("  "),
         "The till cannot use this name, as it names no file or folder:\n\n  "},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Name);
        EXPECT_EQ(item.Result.Status, CTillStatus::Unsendable);
        EXPECT_EQ(item.Result.Message, item.Message);
    }
    EXPECT_TRUE(FTill.Rename("CON", "console.txt").Succeeded());
    EXPECT_TRUE(FTill.DeleteFile("nul.txt").Succeeded());
    EXPECT_TRUE(FTill.DeleteFolder("AUX.").Succeeded());
    FChannel.Disconnect();
    FFake.Join();
}

// A front end keeps itself alive on the ticks of a wait: the fake till answers only once the
// operation has ticked three times, so a wait that did not tick would run into its limit.
TEST_F(TillOperationsTest, AWaitTicksUntilTheReplyComes)
{
    std::promise<void> ticked;
    FFake.Play([&](CFakeTillSession& session) {
        session.ExpectCommand(GetDirListCommand());
        ticked.get_future().wait();
        session.SendReply("<DIR><FILE><NAME>a.csv</NAME></FILE></DIR>");
        session.WaitForClientClose();
    });
    Connect();
    int ticks = 0;
    std::vector<CTillPhase> phases;
    CTillControl control;
    control.Progress = [&](CTillPhase phase, std::int64_t, std::int64_t) {
        phases.push_back(phase);
        if (++ticks == 3) {
            ticked.set_value();
        }
    };
    const CTillResult listed = FTill.List(control);
    EXPECT_TRUE(listed.Succeeded()) << listed.Message;
    ASSERT_EQ(listed.Entries.size(), 1u);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), CTillPhase::Waiting),
              static_cast<long>(phases.size()));
    FChannel.Disconnect();
    FFake.Join();
}

// A cancel from another thread ends a wait with its own status and closes the connection, whose
// stream could no longer be kept in step.
TEST_F(TillOperationsTest, ACancelFromAnotherThreadEndsTheWait)
{
    std::promise<void> cancelled;
    FFake.Play([&](CFakeTillSession& session) {
        session.ExpectCommand(GetCurDirCommand());
        EXPECT_TRUE(session.WaitForClientClose());
        cancelled.get_future().wait();
    });
    Connect();
    CCancelToken token;
    std::atomic<bool> waiting{false};
    CTillControl control;
    control.Cancel = &token;
    control.Progress = [&](CTillPhase, std::int64_t, std::int64_t) { waiting = true; };
    std::thread operatorThread([&] {
        while (!waiting) {
            std::this_thread::sleep_for(1ms);
        }
        token.Cancel();
    });
    const CTillResult result = FTill.CurrentFolder(control);
    operatorThread.join();
    cancelled.set_value();
    EXPECT_EQ(result.Status, CTillStatus::Cancelled);
    EXPECT_TRUE(IsConnectionGone(result.Status));
    EXPECT_FALSE(FChannel.IsOpen());
    FFake.Join();
}

// Cancelled part way through a download, the destination keeps what it held and nothing of the
// part that arrived stays beside it.
TEST_F(TillOperationsTest, ACancelledDownloadLeavesTheDestinationAsItWas)
{
    const std::string plain = test::RandomBytes(400000, 7);
    test::WriteFile(FScratch.Path() / "src", plain);
    ASSERT_TRUE(GzipFile(FScratch.Path() / "src", FScratch.Path() / "src.gz"));
    const std::string packed = test::ReadFile(FScratch.Path() / "src.gz");
    fs::remove(FScratch.Path() / "src");
    fs::remove(FScratch.Path() / "src.gz");
    test::WriteFile(FScratch.Path() / "Items.csv", "the old list");

    FFake.Play([&](CFakeTillSession& session) {
        session.ExpectCommand(GetFileCommand("Items.csv"));
        session.SendReply("<FILE size=\"" + std::to_string(packed.size()) + "\"/>");
        session.SendUntilClosed(packed.substr(0, packed.size() / 2));
        EXPECT_TRUE(session.WaitForClientClose());
    });
    Connect();
    CCancelToken token;
    CTillControl control;
    control.Cancel = &token;
    control.Progress = [&](CTillPhase phase, std::int64_t done, std::int64_t) {
        if (phase == CTillPhase::Receiving && done >= 20000) {
            token.Cancel();
        }
    };
    const CTillResult result = FTill.Download("Items.csv", FScratch.Path() / "Items.csv", control);
    EXPECT_EQ(result.Status, CTillStatus::Cancelled);
    EXPECT_EQ(test::ReadFile(FScratch.Path() / "Items.csv"), "the old list");
    EXPECT_EQ(ScratchEntries(), std::vector<std::string>{"Items.csv"});
    FFake.Join();
}

// A compression that is cancelled ends there: there is nothing to send.
TEST_F(TillOperationsTest, ACancelledCompressionSendsNothing)
{
    test::WriteFile(FScratch.Path() / "big.bin", test::RandomBytes(3 << 20, 11));
    CCancelToken token;
    CTillControl control;
    control.Cancel = &token;
    int asked = 0;
    control.Progress = [&](CTillPhase phase, std::int64_t done, std::int64_t total) {
        EXPECT_EQ(phase, CTillPhase::Compressing);
        EXPECT_EQ(total, 3 << 20);
        EXPECT_LT(done, total);
        if (++asked == 2) {
            EXPECT_GT(done, 0);
            token.Cancel();
        }
    };
    const CUploadSource source = PrepareUploadSource(FScratch.Path() / "big.bin", control);
    EXPECT_EQ(source.Result.Status, CTillStatus::Cancelled);
    EXPECT_EQ(source.Prepared, nullptr);
    EXPECT_EQ(FTill.Upload(source, "big.bin").Status, CTillStatus::Cancelled);
}

// A reply that trickles in a byte every 5 ms never lets the reply wait run out; a stall limit that
// brings fewer than the minimum bytes gives it up, and the connection with it. The till stops on its
// own after 2000 bytes, ten seconds and many stall limits.
TEST_F(TillOperationsTest, TrickledReplyIsDroppedAfterAboutAStallLimit)
{
    constexpr std::size_t MostBytes = 2000;
    std::size_t trickled = 0;
    FFake.Play([&trickled](CFakeTillSession& session) {
        session.ExpectCommand(GetCurDirCommand());
        session.Send("<CURDIR>");
        while (trickled < MostBytes && session.SendUntilClosed("x") == 1) {
            ++trickled;
            session.Pause(5ms);
        }
        session.WaitForClientClose();
    });
    CTillTimings timings;
    timings.StallLimit = 300ms;
    timings.MinimumBytes = 1000;
    CTillOperations till(FChannel, CCodePage(1252), timings);
    ASSERT_TRUE(till.Connect("127.0.0.1", FFake.Port()).Succeeded());
    const Clock::time_point start = Clock::now();
    const CTillResult result = till.CurrentFolder();
    EXPECT_LT(Clock::now() - start, 10 * timings.StallLimit);
    EXPECT_EQ(result.Status, CTillStatus::Stalled);
    EXPECT_EQ(result.Message, "The till stopped sending data.");
    EXPECT_FALSE(till.IsOpen());
    FFake.Join();
    EXPECT_LT(trickled, MostBytes) << "the operation waited for the whole trickle";
}

// A till that takes a whole upload and never confirms it costs the confirmation wait for the file's
// size, not the work limit nor the reply wait: 5 MiB of zeros pack into a few KB, and the wait is
// 300 ms plus 100 ms for every MiB of the file as it was, 800 ms where the packed size would give 400.
TEST_F(TillOperationsTest, UnconfirmedUploadIsNoAnswerAfterTheConfirmWaitForItsSize)
{
    test::WriteFile(FScratch.Path() / "zeros.bin", std::string(5 << 20, '\0'));
    const CUploadSource source = PrepareUploadSource(FScratch.Path() / "zeros.bin");
    ASSERT_NE(source.Prepared, nullptr) << source.Result.Message;
    const std::int32_t packed = source.Prepared->Size;
    FFake.Play([packed](CFakeTillSession& session) {
        session.ExpectCommand(SendFileCommand("zeros.bin", packed));
        session.ReadRaw(static_cast<std::size_t>(packed));
        EXPECT_TRUE(session.WaitForClientClose());
    });
    CTillTimings timings;
    timings.WorkLimit = 60s;
    timings.ConfirmWait = 300ms;
    CTillOperations till(FChannel, CCodePage(1252), timings);
    ASSERT_TRUE(till.Connect("127.0.0.1", FFake.Port()).Succeeded());
    const Clock::time_point start = Clock::now();
    const CTillResult result = till.Upload(source, "zeros.bin");
    const auto took = Clock::now() - start;
    EXPECT_EQ(result.Status, CTillStatus::NoAnswer);
    EXPECT_EQ(result.Message, "The till did not answer.");
    EXPECT_GT(took, 600ms) << "the allowance counts the file as it was, not as it went";
    EXPECT_LT(took, PatientWait / 2) << "far below the work limit and the reply wait";
    EXPECT_TRUE(till.IsOpen());
    FChannel.Disconnect();
    FFake.Join();
}

// Between exchanges the connection is checked without waiting: what the till did meanwhile decides.
// A line longer than the longest one taken closes the connection; a close or a reset by the till is
// a lost connection with the system's words.
TEST(TillOperationsCheck, CheckingTellsWhatTheTillDidMeanwhile)
{
    constexpr std::size_t LongestLine = 4096;
    const struct
    {
        const char* Name;
        std::function<void(CFakeTillSession&)> Meanwhile;
        CTillStatus Status;
        std::string MessageStart; // the last row's limit is this test's own, too small to name in MB
    } cases[] = {
        {"idle", [](CFakeTillSession&) {}, CTillStatus::Ok, ""},
        {"closed", [](CFakeTillSession& s) { s.CloseWhenReceived(); }, CTillStatus::ConnectionLost,
         "Connection Closed Gracefully."},
        {"reset", [](CFakeTillSession& s) { s.Reset(); }, CTillStatus::ConnectionLost,
         SocketErrorText(ECONNRESET)},
        {"a line without an end",
         [](CFakeTillSession& s) {
             s.Send(std::string(2 * LongestLine, 'x'));
             s.WaitUntilReceived();
         },
         CTillStatus::Dropped, "The till sent a reply line longer than "},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        CLatch connected; // a reset before the connect is judged would fail the connect instead
        CLatch done;
        CFakeTill fake;
        fake.Play([&](CFakeTillSession& session) {
            connected.Wait();
            row.Meanwhile(session);
            done.Release();
            session.WaitForClientClose();
        });
        CCommandChannel channel(PatientWait, LongestLine);
        CTillOperations till(channel, CCodePage(1252));
        const bool opened = till.Connect("127.0.0.1", fake.Port()).Succeeded();
        connected.Release();
        ASSERT_TRUE(opened);
        done.Wait();
        if (row.Status != CTillStatus::Ok) {
            // A reset leaves the till before it reaches this side; what the check tells is what
            // has arrived.
            ASSERT_EQ(WaitForSocket(channel.Client().Handle(), false, 10000), CWaitResult::Ready);
        }
        const Clock::time_point start = Clock::now();
        const CTillResult result = till.CheckConnection();
        EXPECT_LT(Clock::now() - start, PatientWait / 4) << "the check waited";
        EXPECT_EQ(result.Status, row.Status);
        EXPECT_THAT(result.Message, ::testing::StartsWith(row.MessageStart));
        if (row.Status == CTillStatus::Dropped) {
            EXPECT_FALSE(till.IsOpen());
        }
        channel.Disconnect();
        fake.Join();
    }
}

// What the till sent unasked is taken in by the check and counts for nothing, while a late reply
// still counts for its command: the next command reads its own reply.
TEST(TillOperationsCheck, CheckingTakesInWhatTheTillSentUnasked)
{
    const struct
    {
        const char* Name;
        bool ReplyLate; // a command's reply came only after its wait ran out
    } cases[] = {
        {"a line nobody asked for", false},
        {"a late reply and a line nobody asked for", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        CLatch gaveUp;
        CLatch arrived;
        CFakeTill fake;
        fake.Play([&](CFakeTillSession& session) {
            if (row.ReplyLate) {
                session.ExpectCommand(NewFolderCommand("New Folder"));
                gaveUp.Wait();
                session.SendReply("<RESPONSE>OK</RESPONSE>");
            }
            session.SendReply("<HELLO/>");
            session.WaitUntilReceived();
            arrived.Release();
            session.ExpectCommand(GetCurDirCommand());
            session.SendReply("<CURDIR>C:\\TILL</CURDIR>");
            session.WaitForClientClose();
        });
        CCommandChannel channel(200ms);
        CTillOperations till(channel, CCodePage(1252));
        ASSERT_TRUE(till.Connect("127.0.0.1", fake.Port()).Succeeded());
        if (row.ReplyLate) {
            EXPECT_EQ(till.NewFolder("New Folder").Status, CTillStatus::NoAnswer);
            gaveUp.Release();
        }
        arrived.Wait();
        const CTillResult checked = till.CheckConnection();
        EXPECT_TRUE(checked.Succeeded()) << checked.Message;
        EXPECT_TRUE(till.IsOpen());
        const CTillResult folder = till.CurrentFolder();
        EXPECT_TRUE(folder.Succeeded()) << folder.Message;
        EXPECT_EQ(folder.Folder, "C:\\TILL");
        channel.Disconnect();
        fake.Join();
    }
}

} // namespace
} // namespace quorral

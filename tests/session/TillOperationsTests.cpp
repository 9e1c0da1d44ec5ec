// The operator's operations against the scripted fake till: the status and message each outcome
// gives, names refused before anything is sent, progress while a wait lasts, and cancelling.
#include "FakeTill.h"
#include "ScratchFiles.h"
#include "gzip/GzipFile.h"
#include "link/TillCommands.h"
#include "session/TillOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

} // namespace
} // namespace quorral

// The transfer engine against a hostile till: decompression bombs, sizes larger than the disk, and
// a till that trickles. Free space is a figure the tests give, so no disk has to be filled. And the
// size and digest an upload is prepared with.
#include "FakeTill.h"
#include "ScratchFiles.h"
#include "files/NativeFile.h"
#include "files/Sha256.h"
#include "gzip/GzipFile.h"
#include "link/CommandChannel.h"
#include "link/SocketError.h"
#include "link/TillCommands.h"
#include "link/Transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CFakeTill;
using test::CFakeTillSession;

class CCollected final : public CMessageSink
{
public:
    void ShowMessage(const std::string& text) override { Texts.push_back(text); }
    std::vector<std::string> Texts;
};

class TransferTest : public ::testing::Test
{
protected:
    // The gzip bytes of `plain`, made by the codec itself.
    std::string GzipOf(const std::string& plain)
    {
        test::WriteFile(FScratch.Path() / "plain", plain);
        EXPECT_TRUE(GzipFile(FScratch.Path() / "plain", FScratch.Path() / "packed"));
        const std::string packed = test::ReadFile(FScratch.Path() / "packed");
        fs::remove(FScratch.Path() / "plain");
        fs::remove(FScratch.Path() / "packed");
        return packed;
    }

    // Plays a FILE reply with `data` after it, then answers one GETCURDIR, so a test can see that
    // the stream stayed in step.
    void PlayDownload(std::string data)
    {
        FTill.Play([data = std::move(data)](CFakeTillSession& session) {
            session.ExpectCommand(GetFileCommand("bomb.bin"));
            session.SendReply("<FILE size=\"" + std::to_string(data.size()) + "\"/>");
            session.Send(data);
            session.ExpectCommand(GetCurDirCommand());
            session.SendReply("<CURDIR>C:\\TILL</CURDIR>");
        });
        FChannel.Connect("127.0.0.1", FTill.Port());
    }

    // Asks for `name` as the window does and returns the size its FILE reply announces.
    std::optional<std::int32_t> AskFor(const std::string& name)
    {
        return ReadFileReplySize(RequestFile(FChannel, name, 1000ms));
    }

    CDownloadStatus Download(const std::string& data)
    {
        PlayDownload(data);
        const std::optional<std::int32_t> size = AskFor("bomb.bin");
        EXPECT_TRUE(size.has_value());
        return DownloadFile(FChannel, size.value_or(0), Local() / "bomb.bin", &FMessages,
                            [](std::int64_t, std::int64_t) {});
    }

    void ExpectStillInStep()
    {
        FChannel.SendCommand(GetCurDirCommand());
        EXPECT_EQ(ReadCurrentFolder(FChannel.ReadReply()), "C:\\TILL");
    }

    fs::path Local() const { return FScratch.Path() / "local"; }
    std::vector<std::string> LocalEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Local())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    void SetUp() override
    {
        fs::create_directories(Local());
        test::WriteFile(Local() / "keep.txt", "keep");
    }

    test::CScratchFolder FScratch{"transfer"};
    CFakeTill FTill;
    CCommandChannel FChannel{1000ms};
    CCollected FMessages;
};

TEST_F(TransferTest, BombStopsWhereTheDestinationDiskWouldKeepLessThanTheMargin)
{
    // 8 MiB of zeros are a few KB of gzip; the destination's disk has room for 1 MiB past the margin.
    const std::string bomb = GzipOf(std::string(8 << 20, '\0'));
    const fs::path local = Local();
    const CFreeSpaceOverride space([local](const fs::path& path) -> std::optional<std::uint64_t> {
        return path == local ? FreeSpaceMargin + (1 << 20) : std::uint64_t{1} << 40;
    });
    EXPECT_EQ(Download(bomb), CDownloadStatus::NotDecoded);
    ASSERT_EQ(FMessages.Texts.size(), 1u);
    EXPECT_EQ(FMessages.Texts[0], "There is not enough room for the file:\n\nbomb.bin");
    EXPECT_EQ(LocalEntries(), std::vector<std::string>{"keep.txt"});
    ExpectStillInStep();
}

TEST_F(TransferTest, BombThatFitsIsWrittenWhole)
{
    const std::string bomb = GzipOf(std::string(8 << 20, '\0'));
    const CFreeSpaceOverride space(
        [](const fs::path&) -> std::optional<std::uint64_t> { return FreeSpaceMargin + (9 << 20); });
    EXPECT_EQ(Download(bomb), CDownloadStatus::Written);
    EXPECT_TRUE(FMessages.Texts.empty());
    EXPECT_EQ(fs::file_size(Local() / "bomb.bin"), std::uintmax_t{8} << 20);
    ExpectStillInStep();
}

TEST_F(TransferTest, SizeLargerThanTheDestinationDiskIsRefusedBeforeTheFirstByteAndReadOff)
{
    const std::string data = GzipOf(std::string(100000, 'a')) + std::string(50000, 'x');
    const fs::path local = Local();
    const CFreeSpaceOverride space([local](const fs::path& path) -> std::optional<std::uint64_t> {
        return path == local ? FreeSpaceMargin + 1000 : std::uint64_t{1} << 40;
    });
    std::vector<std::int64_t> seen;
    PlayDownload(data);
    const std::optional<std::int32_t> size = AskFor("bomb.bin");
    ASSERT_TRUE(size);
    EXPECT_EQ(DownloadFile(FChannel, *size, Local() / "bomb.bin", &FMessages,
                           [&](std::int64_t done, std::int64_t) { seen.push_back(done); }),
              CDownloadStatus::NoRoom);
    ASSERT_EQ(FMessages.Texts.size(), 1u);
    EXPECT_EQ(FMessages.Texts[0], "There is not enough room for the file:\n\nbomb.bin");
    EXPECT_EQ(seen.back(), static_cast<std::int64_t>(data.size())) << "every announced byte is read off";
    EXPECT_EQ(LocalEntries(), std::vector<std::string>{"keep.txt"});
    ExpectStillInStep();
}

#ifdef __linux__
// The bytes of the files this process holds open inside `folder`, anonymous ones included.
std::uintmax_t BytesHeldIn(const fs::path& folder)
{
    std::uintmax_t bytes = 0;
    for (const auto& held : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(held.path(), error);
        if (!error && target.parent_path() == folder) {
            bytes += fs::file_size(held.path(), error);
        }
    }
    return bytes;
}

TEST_F(TransferTest, DownloadIsDecodedIntoTheDestinationsFolderWhileItArrives)
{
    const std::string plain = test::RandomBytes(1 << 20, 5);
    const std::string data = GzipOf(plain);
    PlayDownload(data);
    const std::optional<std::int32_t> size = AskFor("bomb.bin");
    ASSERT_TRUE(size);
    const fs::path local = fs::canonical(Local());
    std::uintmax_t decodedBeforeTheEnd = 0;
    EXPECT_EQ(DownloadFile(FChannel, *size, Local() / "bomb.bin", &FMessages,
                           [&](std::int64_t done, std::int64_t total) {
                               if (done < total) {
                                   decodedBeforeTheEnd = BytesHeldIn(local);
                               }
                           }),
              CDownloadStatus::Written);
    // Decoded output goes out in blocks of 128 KiB; all but the last few must be written by now.
    EXPECT_GT(decodedBeforeTheEnd, plain.size() / 2);
    EXPECT_EQ(test::ReadFile(Local() / "bomb.bin"), plain);
    ExpectStillInStep();
}
#endif

// A till that sends one byte at a time, never pausing as long as the stall limit, until the PC
// hangs up (or 2000 bytes, far more time than any test here should take).
TEST_F(TransferTest, TricklingTillIsGivenUpLikeAStall)
{
    std::size_t trickled = 0;
    constexpr std::size_t MostBytes = 2000;
    FTill.Play([&trickled](CFakeTillSession& session) {
        session.ReadCommand();
        session.SendReply("<FILE size=\"100000\"/>");
        while (trickled < MostBytes && session.SendUntilClosed("x") == 1) {
            ++trickled;
            session.Pause(5ms);
        }
    });
    FChannel.Connect("127.0.0.1", FTill.Port());
    const std::optional<std::int32_t> size = AskFor("slow.bin");
    ASSERT_TRUE(size);
    // Fewer than 4000 bytes in a window of 200 ms, while no gap comes near the 200 ms itself.
    EXPECT_THROW(DownloadFile(
                     FChannel, *size, Local() / "slow.bin", &FMessages, [](std::int64_t, std::int64_t) {},
                     200ms, 4000),
                 CSocketStalled);
    FChannel.Disconnect();
    FTill.Join();
    EXPECT_LT(trickled, MostBytes) << "the download waited for the whole trickle";
    EXPECT_EQ(LocalEntries(), std::vector<std::string>{"keep.txt"});
}

// Pauses of a fifth of a window: every window brings a few pieces, each half the minimum, and the
// whole download lasts a few windows.
TEST_F(TransferTest, SlowButSteadyTillKeepsThePace)
{
    const std::string data = GzipOf(test::RandomBytes(6000, 3));
    FTill.Play([&data](CFakeTillSession& session) {
        session.ReadCommand();
        session.SendReply("<FILE size=\"" + std::to_string(data.size()) + "\"/>");
        for (std::size_t at = 0; at < data.size(); at += 500) {
            session.Send(std::string_view(data).substr(at, 500));
            session.Pause(50ms);
        }
    });
    FChannel.Connect("127.0.0.1", FTill.Port());
    const std::optional<std::int32_t> size = AskFor("steady.bin");
    ASSERT_TRUE(size);
    EXPECT_EQ(DownloadFile(
                  FChannel, *size, Local() / "steady.bin", &FMessages, [](std::int64_t, std::int64_t) {},
                  250ms, 1000),
              CDownloadStatus::Written);
    // The script reads this frame's data until its last pause is over.
    FChannel.Disconnect();
    FTill.Join();
    EXPECT_EQ(test::ReadFile(Local() / "steady.bin"), test::RandomBytes(6000, 3));
}

// The size and digest of an upload are those of the bytes the compression read: every one, in
// order, whether it read them on one core or in blocks, and for an empty file too.
// A till that refuses an upload as soon as it reads the SENDFILE line and hangs up, with the file's
// bytes unread, resets the connection under the sender: its refusal is still the answer, whether
// it hung up plainly or with a reset.
TEST_F(TransferTest, ARefusalBeforeTheBytesAreAllThereIsTheAnswer)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows discards what arrived before a reset";
#endif
    // Incompressible and far larger than the socket buffers hold, so the sender is still writing.
    test::WriteFile(Local() / "big.bin", test::RandomBytes(16 << 20, 3));
    const CPreparedUpload prepared = PrepareUpload(Local() / "big.bin");
    ASSERT_FALSE(prepared.Problem);
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        FTill.Play([reset](CFakeTillSession& session) {
            session.ReadCommand();
            session.SendReply("<FAILEDERROR>Upload too large</FAILEDERROR>");
            reset ? session.Reset() : session.Close();
        });
        FChannel.Connect("127.0.0.1", FTill.Port());
        const CUploadResult result =
            SendUpload(FChannel, prepared, "big.bin", [](std::int64_t, std::int64_t) {});
        EXPECT_EQ(result.Status, CUploadStatus::Sent);
        EXPECT_EQ(FailedReplyText(result.Reply), "Upload too large");
        FTill.Join();
        FChannel.Disconnect();
    }
}

TEST(PrepareUpload, SizeAndDigestAreOfTheBytesCompressed)
{
    test::CScratchFolder scratch("prepare");
    for (const std::size_t size : {std::size_t{0}, 3 * GzipBlockSize / 2 + 17, 5 * GzipBlockSize + 12345}) {
        SCOPED_TRACE(size);
        const std::string bytes = test::RandomBytes(size, 5);
        test::WriteFile(scratch.Path() / "source.bin", bytes);
        const CPreparedUpload prepared = PrepareUpload(scratch.Path() / "source.bin");
        ASSERT_FALSE(prepared.Problem);
        EXPECT_EQ(prepared.SourceSize, size);
        CSha256 whole;
        whole.Update(bytes.data(), bytes.size());
        EXPECT_EQ(prepared.Sha256, HexText(whole.Finish()));
    }
}

// A preparation that fails has no digest, even when it had read part of the file.
TEST(PrepareUpload, NoDigestWithoutAGzipFile)
{
    test::CScratchFolder scratch("prepare");
    test::WriteFile(scratch.Path() / "big.bin", test::RandomBytes(3 * GzipParallelThreshold, 6));
    const struct
    {
        const char* Name;
        fs::path Source;
        CStopRequested Stop;
        CUploadStatus Problem;
    } cases[] = {
        {"a folder", scratch.Path(), {}, CUploadStatus::NotRegularFile},
        {"stopped part way", scratch.Path() / "big.bin", [](std::uint64_t read) { return read > 0; },
         CUploadStatus::TemporaryUnwritable},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        const CPreparedUpload prepared = PrepareUpload(row.Source, row.Stop);
        EXPECT_EQ(prepared.Problem, row.Problem);
        EXPECT_EQ(prepared.Gzip, nullptr);
        EXPECT_EQ(prepared.Sha256, "");
    }
}

// The wait for an upload's confirmation grows by 100 ms for every MiB of the file, a part of one
// counting whole.
TEST(UploadConfirmWait, BasePlusAnAllowanceForEveryMebibyteBegun)
{
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    const struct
    {
        std::uint64_t Bytes;
        std::chrono::milliseconds Wait;
    } cases[] = {
        {0, 30000ms}, {1, 30100ms}, {MiB, 30100ms}, {MiB + 1, 30200ms}, {1024 * MiB, 132400ms},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(UploadConfirmWait(30000ms, row.Bytes).count(), row.Wait.count()) << row.Bytes << " bytes";
    }
}

} // namespace
} // namespace quorral

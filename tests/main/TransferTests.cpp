/*
 * Tests downloads, started with Transfer2 on a selected remote row, and uploads, started with
 * Transfer1 on a selected local row, through a window connected to a scripted fake till. They
 * cover gzip framing, progress gauge steps, the overwrite question, refusal of unsafe names and
 * non-regular files, room checks, and giving up on a till that closes, stalls, trickles, stops
 * reading or answers late. Each script runs in the fake till's thread and shares locals with the
 * test by reference; the test reads them only after the transfer call returns, after FTill.Join or
 * after a latch or future has passed between the two. Many tests finish by checking that
 * FTemporary is empty, so no temporary file is left behind.
 */
#include "ConnectedWindow.h"
#include "Latch.h"
#include "files/NativeFile.h"
#include "gzip/GzipFile.h"
#include "link/Transfer.h"

#include <QLineEdit>
#include <QProgressBar>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace quorral {
namespace {

using test::CFakeTillSession;
using test::CScriptedDialogs;
using TransferTest = test::CConnectedWindowTest;
using test::Gzipped;
using test::Listing;
using test::ReadFile;
using test::WriteFile;

// Seeded, so the same seed always yields the same bytes; every byte is one of 'a' to 'z', which
// keeps the data compressible.
std::string RandomBytes(std::size_t size, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>('a' + random() % 26); // never the gzip magic
    }
    return bytes;
}

// Covers the whole byte range from a fixed seed, so the data barely compresses and the gzip output
// stays about as large as the input.
std::string RandomBinary(std::size_t size)
{
    std::mt19937 random(5);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// Ends the test program when a step hangs, so that a hang is this test's failure, named, rather
// than the whole suite's time-out.
class CTimeLimit
{
public:
    // The watcher thread sleeps until the destructor sets FOver or the limit runs out; wait_for
    // with a predicate returns false only when time ran out while FOver was still false.
    CTimeLimit(std::chrono::seconds limit, const char* what)
        : FThread([this, limit, what] {
              std::unique_lock<std::mutex> lock(FLock);
              if (!FWake.wait_for(lock, limit, [this] { return FOver; })) {
                  std::fprintf(stderr, "%s: still running after %lld s\n", what,
                               static_cast<long long>(limit.count()));
                  // _Exit ends the process at once, without destructors or atexit handlers, so a
                  // hung step cannot block the exit itself.
                  std::_Exit(1);
              }
          })
    {}
    // FOver is set under the lock so the watcher cannot check the flag and then miss the wake-up;
    // join waits until the watcher has returned.
    ~CTimeLimit()
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FOver = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    // Not copyable: the thread captures this, so a copy would leave a watcher pointing at the
    // wrong object.
    CTimeLimit(const CTimeLimit&) = delete;
    CTimeLimit& operator=(const CTimeLimit&) = delete;

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FOver = false;
    std::thread FThread; // last: it starts once everything it uses exists
};

// Unpacks through files in the given folder and removes both again, because later checks expect
// that folder to be empty.
std::string Gunzipped(const fs::path& folder, const std::string& packed)
{
    WriteFile(folder / "packed.gz", packed);
    EXPECT_TRUE(GunzipFile(folder / "packed.gz", folder / "plain.out", false, nullptr));
    std::string plain = ReadFile(folder / "plain.out");
    fs::remove(folder / "packed.gz");
    fs::remove(folder / "plain.out");
    return plain;
}

// After a command was answered, the next thing the till hears is this refresh.
void ExpectRemoteRefresh(CFakeTillSession& till, const std::string& listing)
{
    till.ExpectCommand("<GETCURDIR/>\r\n");
    till.SendReply(test::CurDirReply);
    till.ExpectCommand("<GETDIRLIST/>\r\n");
    till.SendReply(listing);
}

TEST_F(TransferTest, DownloadStepsTheGaugePerChunkAndRevealsTheRow)
{
    // 2500 bytes go through as 1000, 2000 and then 2500, so each step of the gauge is one chunk
    // received.
    const std::string bytes = RandomBytes(2500);
    Connect(
        [&](CFakeTillSession& till) {
            till.ExpectCommand("<GETFILE FILENAME=\"report.bin\" compression=\"gz\"/>\r\n");
            till.SendReply("<FILE size=\"2500\" compression=\"gz\"/>");
            till.Send(bytes); // not gzip data: it passes through unchanged
        },
        Listing({"report.bin"}));
    std::vector<int> gauge;
    // valueChanged fires only when the value changes, so the recorded list holds one entry per
    // distinct step.
    QObject::connect(Get<QProgressBar>("Progress"), &QProgressBar::valueChanged,
                     [&](int value) { gauge.push_back(value); });
    Select("RemoteDirList", "report.bin");
    FWindow.Transfer2->trigger();
    EXPECT_EQ(ReadFile(FWork / "report.bin"), bytes);
    // The final 0 is the gauge being reset after the transfer; the maximum stays at the size from
    // the reply.
    EXPECT_EQ(gauge, (std::vector<int>{1000, 2000, 2500, 0}));
    EXPECT_EQ(Get<QProgressBar>("Progress")->maximum(), 2500);
    EXPECT_TRUE(FDialogs.Texts().isEmpty()) << FDialogs.Texts().join('|').toStdString();
    // The new local row is selected and the remote one no longer is.
    const auto* local = Get<QTreeView>("LocalDirList");
    ASSERT_EQ(local->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(local->selectionModel()->selectedRows().first().data().toString(), "report.bin");
    EXPECT_TRUE(Get<QTreeView>("RemoteDirList")->selectionModel()->selectedRows().isEmpty());
    // The downloaded row is selected in the local list and no remote row is selected any more.
    EXPECT_TRUE(fs::is_empty(FTemporary)) << "temporary files left behind";
}

TEST_F(TransferTest, DownloadOfRealGzipDataIsByteExactAndLeavesAFileNamedLikeItsTemporaryAlone)
{
    // 3 MiB of letters plus 500000 'z' bytes gives real gzip data spread across many chunks.
    const std::string content = RandomBytes(3 * 1024 * 1024, 11) + std::string(500000, 'z');
    const std::string packed = Gzipped(FTemporary, content);
    WriteFile(FWork / "big.dat.tmp", "precious"); // the name a naive transfer would use
    Connect(
        [&](CFakeTillSession& till) {
            till.ExpectCommand("<GETFILE FILENAME=\"big.dat\" compression=\"gz\"/>\r\n");
            // The reply uses a lowercase tag and no compression attribute, yet the gzip bytes are
            // still unpacked exactly.
            till.SendReply("<file size=\"" + std::to_string(packed.size()) + "\"/>");
            till.Send(packed);
        },
        Listing({"big.dat"}));
    Select("RemoteDirList", "big.dat");
    FWindow.Transfer2->trigger();
    EXPECT_EQ(ReadFile(FWork / "big.dat"), content);
    // A file already named like the obvious temporary file comes through untouched.
    EXPECT_EQ(ReadFile(FWork / "big.dat.tmp"), "precious");
    EXPECT_TRUE(fs::is_empty(FTemporary));
}

TEST_F(TransferTest, OverwriteQuestionMatchesWholeNamesInAnyCaseAndNoSendsNothing)
{
    // REPORT.BIN matches report.bin when case is ignored, which triggers the question;
    // report.bin.txt only starts with the name and so does not.
    WriteFile(FWork / "REPORT.BIN", "old");
    WriteFile(FWork / "report.bin.txt", "not a match");
    Connect([](CFakeTillSession& till) { ExpectRemoteRefresh(till, Listing({"report.bin"})); },
            Listing({"report.bin"}));
    // Answering No must send nothing, which is proven by the refresh being the next command the
    // script expects.
    FDialogs.Answer(QMessageBox::No);
    Select("RemoteDirList", "report.bin");
    FWindow.Transfer2->trigger();
    ASSERT_EQ(FDialogs.Shown().size(), 1u);
    EXPECT_EQ(FDialogs.Shown()[0].Kind, CScriptedDialogs::CKind::Question);
    EXPECT_EQ(FDialogs.Shown()[0].Title, "Overwrite file");
    EXPECT_EQ(FDialogs.Shown()[0].Text, "Overwrite\n\nreport.bin\n\nAre you sure?");
    FWindow.Refresh1->trigger(); // the till hears this refresh next, and no GETFILE before it
    EXPECT_EQ(ReadFile(FWork / "REPORT.BIN"), "old");
}

TEST_F(TransferTest, FileRepliesWithoutAPositiveSizeDoNothing)
{
    // Size 0, a missing size, a negative size and a reply that is not a FILE reply at all are each
    // ignored without a dialog.
    const std::vector<std::string> replies = {"<FILE size=\"0\"/>", "<FILE/>", "<FILE size=\"-5\"/>",
                                              "<RESPONSE>OK</RESPONSE>"};
    Connect(
        [&](CFakeTillSession& till) {
            for (const std::string& reply : replies) {
                till.ExpectCommand("<GETFILE FILENAME=\"x.txt\" compression=\"gz\"/>\r\n");
                if (!reply.empty()) {
                    till.SendReply(reply);
                }
            }
            till.ExpectCommand("<GETFILE FILENAME=\"x.txt\" compression=\"gz\"/>\r\n");
            till.SendReply("<FAILEDERROR>x.txt is locked</FAILEDERROR>");
        },
        Listing({"x.txt"}));
    // Runs one more time than there are replies, for the FAILEDERROR at the end, which is the only
    // one that raises a message.
    for (std::size_t i = 0; i <= replies.size(); ++i) {
        Select("RemoteDirList", "x.txt");
        FWindow.Transfer2->trigger();
    }
    EXPECT_FALSE(fs::exists(FWork / "x.txt"));
    EXPECT_EQ(FDialogs.Texts(), QStringList({"x.txt is locked"}));
    EXPECT_EQ(Captions("LocalDirList"), QStringList({"Sub+", "note.txt"}));
}

TEST_F(TransferTest, UploadSendsTheLineThenExactlyTheGzipBytesAndRevealsTheRow)
{
    const std::string content = RandomBytes(12000, 3);
    WriteFile(FWork / "data.csv", content);
    std::string line;
    std::string raw;
    Connect([&](CFakeTillSession& till) {
        line = till.ReadCommand();
        // For size="123", find lands on the s, adding 6 skips the 6 characters size=" and points
        // at the 1, and stoul then reads 123 and stops at the closing quote.
        const std::size_t sizeAt = line.find("size=\"") + 6;
        // The script reads exactly the announced number of bytes; any extra bytes would be taken
        // as the next command and break the refresh.
        raw = till.ReadRaw(std::stoul(line.substr(sizeAt)));
        till.SendReply("<RESPONSE>OK</RESPONSE>");
        ExpectRemoteRefresh(till, Listing({"a.txt", "data.csv"}));
    });
    FWindow.MenuItem1->trigger(); // list data.csv
    Select("LocalDirList", "data.csv");
    FWindow.Transfer1->trigger();
    EXPECT_TRUE(FDialogs.Texts().isEmpty());
    EXPECT_EQ(Get<QProgressBar>("Progress")->value(), 0);
    const auto* remote = Get<QTreeView>("RemoteDirList");
    ASSERT_EQ(remote->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(remote->selectionModel()->selectedRows().first().data().toString(), "data.csv");
    EXPECT_TRUE(Get<QTreeView>("LocalDirList")->selectionModel()->selectedRows().isEmpty());
    // The connection is closed and the script joined before line and raw are read, since the
    // script writes both.
    FWindow.DisconnectFromTill();
    FTill.Join();
    // The size in the line is the size of the gzip bytes sent, not the size of the file.
    EXPECT_EQ(line, "<SENDFILE filename=\"data.csv\" size=\"" + std::to_string(raw.size()) +
                        "\" compression=\"gz\"/>\r\n");
    EXPECT_EQ(Gunzipped(FTemporary, raw), content);
    EXPECT_TRUE(fs::is_empty(FTemporary));
}

TEST_F(TransferTest, UploadRepliesOtherThanOkShowOnlyFailures)
{
    WriteFile(FWork / "up.txt", "abc");
    Connect([&](CFakeTillSession& till) {
        // Of these three replies only FAILEDERROR raises a dialog; an unknown response and a
        // lowercase ok raise none, and each is followed by a refresh.
        for (const char* reply : {"<FAILEDERROR>Disk full</FAILEDERROR>", "<RESPONSE>MAYBE</RESPONSE>",
                                  "<response>ok</response>"}) {
            const std::string line = till.ReadCommand();
            till.ReadRaw(std::stoul(line.substr(line.find("size=\"") + 6)));
            till.SendReply(reply);
            ExpectRemoteRefresh(till, Listing({}));
        }
    });
    FWindow.MenuItem1->trigger();
    for (int i = 0; i < 3; ++i) {
        Select("LocalDirList", "up.txt");
        FWindow.Transfer1->trigger();
    }
    ASSERT_EQ(FDialogs.Shown().size(), 1u);
    EXPECT_EQ(FDialogs.Shown()[0].Kind, CScriptedDialogs::CKind::Failure);
    EXPECT_EQ(FDialogs.Shown()[0].Text, "Disk full");
}

TEST_F(TransferTest, TillClosingMidDownloadLeavesTheDestinationAndNoTemporaryFile)
{
    WriteFile(FWork / "x.txt", "keep me");
    Connect(
        [](CFakeTillSession& till) {
            till.ExpectCommand("<GETFILE FILENAME=\"x.txt\" compression=\"gz\"/>\r\n");
            till.SendReply("<FILE size=\"5000\"/>");
            // 1500 of the announced 5000 bytes arrive before the till closes.
            till.Send(std::string(1500, 'q'));
            till.Close();
        },
        Listing({"x.txt"}));
    Select("RemoteDirList", "x.txt");
    FWindow.Transfer2->trigger();
    ASSERT_EQ(FDialogs.Shown().size(), 2u);
    // The first dialog is the overwrite question about the existing x.txt; the second is the
    // message about the closed connection.
    EXPECT_EQ(FDialogs.Shown()[0].Kind, CScriptedDialogs::CKind::Question);
    EXPECT_EQ(FDialogs.Shown()[1].Kind, CScriptedDialogs::CKind::Message);
    EXPECT_EQ(FDialogs.Shown()[1].Text, "The till closed the connection.");
    EXPECT_FALSE(FWindow.IsConnected());
    // The existing file keeps its old content and no temporary file is left.
    EXPECT_EQ(ReadFile(FWork / "x.txt"), "keep me");
    EXPECT_TRUE(fs::is_empty(FTemporary));
}

TEST_F(TransferTest, StalledTillIsGivenUpAndTheConnectionClosed)
{
    Connect(
        [](CFakeTillSession& till) {
            till.ExpectCommand("<GETFILE FILENAME=\"slow.txt\" compression=\"gz\"/>\r\n");
            till.SendReply("<FILE size=\"5000\"/>");
            // 100 of 5000 bytes arrive and then nothing more, while the till still holds the
            // connection open.
            till.Send(std::string(100, 'q'));
            till.WaitForClientClose();
        },
        Listing({"slow.txt"}));
    Select("RemoteDirList", "slow.txt");
    FWindow.Transfer2->trigger();
    EXPECT_EQ(FDialogs.Texts(), QStringList({"The till stopped sending data."}));
    EXPECT_FALSE(FWindow.IsConnected());
    // Giving up resets the gauge, closes the connection and leaves no file behind.
    EXPECT_EQ(Get<QProgressBar>("Progress")->value(), 0);
    EXPECT_FALSE(fs::exists(FWork / "slow.txt"));
    EXPECT_TRUE(fs::is_empty(FTemporary));
}

TEST_F(TransferTest, TricklingTillIsGivenUpLikeAStall)
{
    std::size_t trickled = 0;
    constexpr std::size_t MostBytes = 3000;
    Connect(
        [&trickled](CFakeTillSession& till) {
            till.ExpectCommand("<GETFILE FILENAME=\"slow.txt\" compression=\"gz\"/>\r\n");
            till.SendReply("<FILE size=\"100000\"/>");
            // Never a gap near the stall limit, and far too few bytes in every window of it.
            while (trickled < MostBytes && till.SendUntilClosed("q") == 1) {
                ++trickled;
                till.Pause(std::chrono::milliseconds(5));
            }
        },
        Listing({"slow.txt"}));
    Select("RemoteDirList", "slow.txt");
    FWindow.Transfer2->trigger();
    // The window has hung up, so the trickle ends; the script counts on this frame's counter.
    FTill.Join();
    EXPECT_EQ(FDialogs.Texts(), QStringList({"The till stopped sending data."}));
    EXPECT_FALSE(FWindow.IsConnected());
    // Fewer than 3000 bytes were sent, so the window gave up on the low rate before the script ran
    // out of bytes.
    EXPECT_LT(trickled, MostBytes);
    EXPECT_FALSE(fs::exists(FWork / "slow.txt"));
    EXPECT_TRUE(fs::is_empty(FTemporary));
}

TEST_F(TransferTest, DecompressionBombStopsWithAClearMessageAndLeavesNothing)
{
    // 8 << 20 is 8 MiB of zero bytes, which gzip packs into a small payload.
    const std::string bomb = Gzipped(FTemporary, std::string(8 << 20, '\0'));
    WriteFile(FWork / "bomb.bin", "old");
    const auto entries = [this] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(FWork)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    };
    const std::set<std::string> before = entries();
    const fs::path work = FWork;
    const CFreeSpaceOverride space([work](const fs::path& path) -> std::optional<std::uint64_t> {
        std::error_code error;
        // The work folder reports FreeSpaceMargin plus 1 MiB of room, too little for 8 MiB, while
        // any other folder reports 1 << 40 bytes, 1 TiB.
        return fs::equivalent(path, work, error) ? FreeSpaceMargin + (1 << 20) : std::uint64_t{1} << 40;
    });
    Connect(
        [&](CFakeTillSession& till) {
            till.ExpectCommand("<GETFILE FILENAME=\"bomb.bin\" compression=\"gz\"/>\r\n");
            till.SendReply("<FILE size=\"" + std::to_string(bomb.size()) + "\"/>");
            till.Send(bomb);
        },
        Listing({"bomb.bin"}));
    // Yes answers the question about overwriting the existing bomb.bin, so the room check is what
    // ends the download.
    FDialogs.Answer(QMessageBox::Yes);
    Select("RemoteDirList", "bomb.bin");
    FWindow.Transfer2->trigger();
    EXPECT_EQ(FDialogs.Texts().last(), "There is not enough room for the file:\n\nbomb.bin");
    EXPECT_EQ(ReadFile(FWork / "bomb.bin"), "old");
    // The work folder holds the same names as before, so no partial file survived.
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(fs::is_empty(FTemporary));
}

TEST_F(TransferTest, TillThatStopsReadingMidUploadIsGivenUpAndTheNextConnectWorks)
{
    // Far more than the socket buffers on both sides hold.
    WriteFile(FWork / "big.bin", RandomBinary(8 * 1024 * 1024));
    std::promise<void> gaveUp;
    std::shared_future<void> windowGaveUp = gaveUp.get_future().share();
    std::string line;
    Connect([&line, windowGaveUp](CFakeTillSession& till) {
        line = till.ReadCommand();
        // Reads only the command line and then nothing more for up to 30 s, so the window's write
        // stalls once the socket buffers are full.
        windowGaveUp.wait_for(std::chrono::seconds(30)); // reads nothing more meanwhile
    });
    FWindow.MenuItem1->trigger();
    Select("LocalDirList", "big.bin");
    FWindow.Transfer1->trigger();
    // Set only after Transfer1 has returned, so the script is released once the window has given
    // up, and the join that follows cannot hang.
    gaveUp.set_value();
    FTill.Join();
    // rfind with position 0 only matches at the start, so this checks that the line begins with
    // the SENDFILE prefix.
    EXPECT_EQ(line.rfind("<SENDFILE filename=\"big.bin\" size=\"", 0), 0u) << line;
    EXPECT_EQ(FDialogs.Texts(), QStringList({"The till stopped reading the file."}));
    EXPECT_FALSE(FWindow.IsConnected());
    EXPECT_EQ(Get<QProgressBar>("Progress")->value(), 0);
    EXPECT_TRUE(Captions("RemoteDirList").isEmpty());
    EXPECT_TRUE(fs::is_empty(FTemporary));

    FDialogs.Clear();
    // A fresh Connect after the failure still completes the default exchange without a message.
    Connect();
    EXPECT_TRUE(FWindow.IsConnected());
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "C:\\TILL");
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"Data+", "b.txt", "a.txt"}));
    EXPECT_TRUE(FDialogs.Texts().isEmpty()) << FDialogs.Texts().join('|').toStdString();
}

// The GETFILE reply comes after even the long wait ran out, with its bytes: the window has said
// so, and the next exchange still reads its own reply.
TEST_F(TransferTest, LateFileReplyAndItsBytesDoNotReachTheNextExchange)
{
    // The bytes start with what looks like a CURDIR reply; if they reached the next exchange, the
    // remote path would read wrong.
    const std::string bytes = "<CURDIR>wrong</CURDIR>\r\n" + RandomBytes(5000);
    test::CLatch windowGaveUp;
    test::CLatch lineArrived;
    Connect(
        [&](CFakeTillSession& till) {
            till.ExpectCommand("<GETFILE FILENAME=\"late.txt\" compression=\"gz\"/>\r\n");
            // Waits until the test has seen the window give up, so the reply arrives after even
            // the long wait has run out.
            windowGaveUp.Wait();
            till.SendReply("<FILE size=\"" + std::to_string(bytes.size()) + "\"/>");
            till.Send(std::string_view(bytes).substr(0, 100));
            // The script waits until what it sent has been received before letting the test
            // refresh.
            till.WaitUntilReceived();
            lineArrived.Release();
            till.ExpectCommand("<GETCURDIR/>\r\n");
            // The rest of the stray bytes is sent just before the real reply, which the window
            // must still pick out.
            till.Send(std::string_view(bytes).substr(100));
            till.SendReply(test::CurDirReply);
            till.ExpectCommand("<GETDIRLIST/>\r\n");
            till.SendReply(Listing({"late.txt", "b.txt"}));
        },
        Listing({"late.txt"}));
    Select("RemoteDirList", "late.txt");
    FWindow.Transfer2->trigger();
    EXPECT_EQ(FDialogs.Texts(), QStringList({"The till did not answer."}));
    // A reply that never came raises a message but keeps the connection open.
    EXPECT_TRUE(FWindow.IsConnected());
    windowGaveUp.Release();
    // Longer than any wait of the script's, so that the script is done with the step before it goes.
    ASSERT_TRUE(lineArrived.Wait(std::chrono::seconds(30)));
    FWindow.Refresh1->trigger();
    EXPECT_EQ(Get<QLineEdit>("RemotePath")->text(), "C:\\TILL");
    EXPECT_EQ(Captions("RemoteDirList"), QStringList({"late.txt", "b.txt"}));
    EXPECT_FALSE(fs::exists(FWork / "late.txt"));
    // Still one message: the late bytes raised nothing further.
    EXPECT_EQ(FDialogs.Texts().size(), 1);
}

#ifndef _WIN32
TEST_F(TransferTest, PipesAndDevicesAreRefusedBeforeAnythingIsOpened)
{
    // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends, so
    // either file would hang a transfer that opened it; the time limit turns such a hang into a
    // named failure.
    ASSERT_EQ(::mkfifo((FWork / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", FWork / "zero");
    const CTimeLimit limit(std::chrono::seconds(30), "refusing a pipe and a device");
    Connect([](CFakeTillSession& till) {
        // No SENDFILE: all the till hears is the refresh after each refused upload.
        ExpectRemoteRefresh(till, Listing({}));
        ExpectRemoteRefresh(till, Listing({}));
    });
    FWindow.MenuItem1->trigger();
    for (const char* name : {"pipe", "zero"}) {
        Select("LocalDirList", name);
        FWindow.Transfer1->trigger();
    }
    EXPECT_EQ(FDialogs.Texts(),
              QStringList({"This is not a regular file:\n\npipe", "This is not a regular file:\n\nzero"}));
    // Both refusals keep the connection open.
    EXPECT_TRUE(FWindow.IsConnected());
    EXPECT_TRUE(fs::is_empty(FTemporary));
}
#endif

TEST_F(TransferTest, RemoteNamesThatAreNoPlainFileNameAreRefused)
{
    // Each name is a path instead of a plain file name, whether through a separator, "..", or a
    // leading slash.
    const std::vector<std::string> names = {"../x", "a/b", "..", "/etc/passwd", "sub\\evil"};
    std::string listing = "<DIR>";
    for (const std::string& name : names) {
        listing += "<FILE><NAME>" + name + "</NAME></FILE>";
    }
    listing += "</DIR>";
    Connect([](CFakeTillSession& till) { ExpectRemoteRefresh(till, Listing({})); }, listing);
    QStringList expected;
    for (const std::string& name : names) {
        Select("RemoteDirList", QString::fromStdString(name));
        FWindow.Transfer2->trigger();
        // Each name is refused with its own message, and nothing reaches the till until the
        // refresh at the end.
        expected << "This name cannot be used for a local file:\n\n" + QString::fromStdString(name);
    }
    FWindow.Refresh1->trigger(); // nothing else reached the till before this
    EXPECT_EQ(FDialogs.Texts(), expected);
    // No file named x was written into FRoot.
    EXPECT_FALSE(fs::exists(FRoot / "x"));
}

TEST_F(TransferTest, NameTooLongForTheSendFileLineIsRefused)
{
    // A 164-character name is refused before any SENDFILE line is built.
    const std::string name = std::string(160, 'n') + ".txt";
    WriteFile(FWork / name, "abc");
    Connect([](CFakeTillSession& till) { ExpectRemoteRefresh(till, Listing({})); });
    FWindow.MenuItem1->trigger();
    Select("LocalDirList", QString::fromStdString(name));
    FWindow.Transfer1->trigger(); // the remote refresh after the refused upload is all the till hears
    EXPECT_EQ(FDialogs.Texts(), QStringList({"The file name is too long to send to the till."}));
}

} // namespace
} // namespace quorral

#include "FakeTill.h"
#include "Latch.h"
#include "link/CommandChannel.h"
#include "link/SocketError.h"
#include "link/TillCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorral {
namespace {

using namespace std::chrono_literals;
using test::CFakeTill;
using test::CFakeTillSession;
using test::CLatch;

// The system's own numbers for the failures these tests provoke: the operator sees them.
#ifdef _WIN32
constexpr int ConnectionResetCode = WSAECONNRESET;
constexpr int ConnectionRefusedCode = WSAECONNREFUSED;

// Wine hands a reset connection to recv as an orderly close, where Windows fails it with
// WSAECONNRESET.
bool ResetLooksLikeAClose()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
constexpr int ConnectionResetCode = ECONNRESET;
constexpr int ConnectionRefusedCode = ECONNREFUSED;
#endif

// A short reply wait keeps the suite quick; what matters is the rule, not the 2000 ms figure.
constexpr auto ShortWait = 300ms;

class ChannelTest : public ::testing::Test
{
protected:
    void Connect(CFakeTill::Script script)
    {
        FTill.Play(std::move(script));
        FChannel.Connect("127.0.0.1", FTill.Port());
    }

    // Steps that order the test against the till's script: released by the test (the client's wait
    // ran out) and by the script (what it sent has arrived). They outlive the script.
    CLatch FWaitRanOut;
    CLatch FArrived;
    CFakeTill FTill;
    CCommandChannel FChannel{ShortWait};
};

TEST_F(ChannelTest, CommandGoesOutAsMarkerAndScrambledText)
{
    std::string raw;
    Connect([&](CFakeTillSession& till) { raw = till.ReadRaw(18); });
    FChannel.SendCommand("<GETDIRLIST/>\r\n");
    FTill.Join();
    EXPECT_EQ(raw, std::string("\x01"
                               "ECFTUgZbnkkrpHT\r\n"));
}

TEST_F(ChannelTest, RepliesPlainAndScrambled)
{
    Connect([](CFakeTillSession& till) {
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply("<DIR>C:\\TILL</DIR>", false);
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply("abc", true);
    });
    FChannel.SendCommand("<GETCURDIR/>\r\n");
    EXPECT_EQ(FChannel.ReadReply(), "<DIR>C:\\TILL</DIR>");
    FChannel.SendCommand("<GETCURDIR/>\r\n");
    EXPECT_EQ(FChannel.ReadReply(), "\x01"
                                    "ECabc");
}

// Every gap is a fifth of the wait; the whole reply takes two.
TEST_F(ChannelTest, TrickledReplyIsReadToItsEndAcrossManyWaits)
{
    Connect([](CFakeTillSession& till) {
        for (const char* piece : {"<RES", "PON", "SE>", "O", "K</", "RES", "PON", "SE>", "\r", "\n"}) {
            till.Pause(ShortWait / 5);
            till.Send(piece);
        }
    });
    EXPECT_EQ(FChannel.ReadReply(), "<RESPONSE>OK</RESPONSE>");
}

TEST_F(ChannelTest, OnlyCrLfEndsALineAndANulCutsIt)
{
    Connect([](CFakeTillSession& till) {
        till.Send("a\rb\nc\r\n");
        till.Send(std::string("left\0right\r\n", 12));
    });
    EXPECT_EQ(FChannel.ReadReply(), "a\rb\nc");
    EXPECT_EQ(FChannel.ReadReply(), "left");
}

TEST_F(ChannelTest, PartialLineWaitsForTheNextRead)
{
    Connect([this](CFakeTillSession& till) {
        till.Send("<A>first");
        till.WaitUntilReceived();
        FArrived.Release();
        FWaitRanOut.Wait();
        till.Send(" half</A>\r\n");
    });
    FArrived.Wait(); // the first read takes the start of the line before its wait runs out
    EXPECT_EQ(FChannel.ReadReply(), "") << "the wait ran out";
    FWaitRanOut.Release();
    EXPECT_EQ(FChannel.ReadReply(), "<A>first half</A>");
}

TEST_F(ChannelTest, BareCrLfLooksLikeATimeOut)
{
    Connect([](CFakeTillSession& till) {
        till.Send("\r\n");
        till.WaitForClientClose();
    });
    EXPECT_EQ(FChannel.ReadReply(), "") << "bare CR LF";
    EXPECT_EQ(FChannel.ReadReply(), "") << "time-out";
    FChannel.Disconnect();
}

TEST_F(ChannelTest, LateReplyIsReadByTheNextReadButDroppedByTheNextCommand)
{
    std::string secondCommand;
    Connect([&](CFakeTillSession& till) {
        till.ReadCommand();
        FWaitRanOut.Wait();
        // Two late lines in one segment: the first is read with no command between, the second is
        // still waiting when the next command goes out.
        till.Send("<LATE>1</LATE>\r\n<LATE>2</LATE>\r\n");
        secondCommand = till.ReadCommand();
        till.SendReply("<ONTIME/>");
    });
    FChannel.SendCommand("<GETCURDIR/>\r\n");
    EXPECT_EQ(FChannel.ReadReply(), "");
    FWaitRanOut.Release();
    EXPECT_EQ(FChannel.ReadReply(), "<LATE>1</LATE>") << "no command came between";
    FChannel.SendCommand("<GETDIRLIST/>\r\n");
    EXPECT_EQ(FChannel.ReadReply(), "\x01"
                                    "EC<ONTIME/>");
    FTill.Join();
    EXPECT_EQ(secondCommand, "<GETDIRLIST/>\r\n");
}

// A FILE reply that comes after its wait ran out, and its bytes after that: whether the line has
// arrived when the next command goes out (that command drops it) or comes only after it (the next
// read drops it), the line and every announced byte are dropped and each later exchange reads its
// own reply. The bytes look like reply lines on purpose.
TEST(ChannelLateReplies, LateFileReplyTakesItsBytesWithIt)
{
    const std::string bytes = "<CURDIR>wrong</CURDIR>\r\n<DIR>wrong</DIR>\r\n" + std::string(3000, 'g');
    const std::string fileReply = "<FILE size=\"" + std::to_string(bytes.size()) + "\"/>";
    struct CCase
    {
        const char* Name;
        bool LineBeforeNextCommand;
    };
    for (const CCase& row :
         {CCase{"line before the next command", true}, CCase{"line after the next command", false}}) {
        CLatch waitRanOut;
        CLatch lineArrived;
        CFakeTill till;
        std::vector<std::string> heard;
        till.Play([&](CFakeTillSession& session) {
            heard.push_back(session.ReadCommand());
            if (row.LineBeforeNextCommand) {
                waitRanOut.Wait();
                session.SendReply(fileReply);
                session.Send(std::string_view(bytes).substr(0, 30));
                session.WaitUntilReceived();
                lineArrived.Release();
                heard.push_back(session.ReadCommand());
            } else {
                heard.push_back(session.ReadCommand()); // the next command is out before the line
                session.SendReply(fileReply);
                session.Send(std::string_view(bytes).substr(0, 30));
            }
            // In the first row the rest comes after the command that dropped the line.
            session.Send(std::string_view(bytes).substr(30));
            session.SendReply("<CURDIR>C:\\TILL</CURDIR>", false);
            heard.push_back(session.ReadCommand());
            session.SendReply("<DIR/>", false);
            session.WaitForClientClose();
        });
        CCommandChannel channel{ShortWait};
        channel.Connect("127.0.0.1", till.Port());
        channel.SendCommand("<GETFILE FILENAME=\"big.txt\" compression=\"gz\"/>\r\n");
        EXPECT_EQ(channel.ReadReply(), "") << row.Name;
        waitRanOut.Release();
        if (row.LineBeforeNextCommand) {
            lineArrived.Wait();
        }
        channel.SendCommand("<GETCURDIR/>\r\n");
        EXPECT_EQ(channel.ReadReply(), "<CURDIR>C:\\TILL</CURDIR>") << row.Name;
        channel.SendCommand("<GETDIRLIST/>\r\n");
        EXPECT_EQ(channel.ReadReply(), "<DIR/>") << row.Name;
        channel.Disconnect();
        till.Join();
        EXPECT_EQ(heard.size(), 3u) << row.Name;
    }
}

// A reply that was only late, not lost, is dropped by the next exchange however much later it comes.
TEST(ChannelLateReplies, EveryOwedReplyIsDroppedInOrder)
{
    CFakeTill till;
    till.Play([](CFakeTillSession& session) {
        session.ReadCommand();
        session.ReadCommand();
        session.ReadCommand();
        session.SendReply("<FIRST/>", false);
        session.SendReply("<SECOND/>", false);
        session.SendReply("<THIRD/>", false);
        session.WaitForClientClose();
    });
    CCommandChannel channel{ShortWait};
    channel.Connect("127.0.0.1", till.Port());
    channel.SendCommand("<GETCURDIR/>\r\n");
    EXPECT_EQ(channel.ReadReply(), "");
    channel.SendCommand("<GETCURDIR/>\r\n");
    EXPECT_EQ(channel.ReadReply(), "");
    channel.SendCommand("<GETDIRLIST/>\r\n");
    EXPECT_EQ(channel.ReadReply(), "<THIRD/>");
    channel.Disconnect();
}

TEST_F(ChannelTest, ClosedPeerRaisesAtTheNextReadAndWrite)
{
    Connect([](CFakeTillSession& till) {
        till.SendReply("<LAST/>");
        till.CloseWhenReceived();
    });
    FTill.Join();
    EXPECT_EQ(FChannel.ReadReply(), "\x01"
                                    "EC<LAST/>")
        << "what arrived before the close is still read";
    try {
        FChannel.ReadReply();
        FAIL() << "no error";
    } catch (const CSocketError& error) {
        EXPECT_STREQ(error.what(), "Connection Closed Gracefully.");
    }
    try {
        FChannel.SendCommand("<GETCURDIR/>\r\n");
        FAIL() << "no error";
    } catch (const CSocketError& error) {
        EXPECT_STREQ(error.what(), "Connection Closed Gracefully.");
    }
}

TEST_F(ChannelTest, UnnoticedCloseIsReportedByTheNextCommand)
{
    Connect([](CFakeTillSession& till) { till.CloseWhenReceived(); });
    FTill.Join();
    EXPECT_THROW(
        {
            try {
                FChannel.SendCommand("<GETCURDIR/>\r\n");
            } catch (const CSocketError& error) {
                EXPECT_STREQ(error.what(), "Connection Closed Gracefully.");
                throw;
            }
        },
        CSocketError);
}

TEST_F(ChannelTest, PartialLineBeforeACloseGivesAnEmptyReplyThenTheError)
{
    Connect([](CFakeTillSession& till) {
        till.Send("<HALF");
        till.CloseWhenReceived();
    });
    FTill.Join();
    EXPECT_EQ(FChannel.ReadReply(), "");
    EXPECT_THROW(FChannel.ReadReply(), CSocketError);
}

TEST_F(ChannelTest, ResetGivesTheSocketErrorText)
{
#ifdef _WIN32
    if (ResetLooksLikeAClose()) {
        GTEST_SKIP() << "Wine reports a reset connection to recv as an orderly close";
    }
#endif
    Connect([](CFakeTillSession& till) {
        till.ReadCommand();
        till.Reset();
    });
    FChannel.SendCommand("<GETCURDIR/>\r\n");
    FTill.Join();
    // The system reports a reset once; every exchange after it must still say what happened.
    const std::vector<std::pair<const char*, std::function<void()>>> exchanges = {
        {"read", [&] { FChannel.ReadReply(); }},
        {"read again", [&] { FChannel.ReadReply(); }},
        {"command", [&] { FChannel.SendCommand("<GETCURDIR/>\r\n"); }},
        {"command again", [&] { FChannel.SendCommand("<GETDIRLIST/>\r\n"); }},
    };
    for (const auto& [what, exchange] : exchanges) {
        try {
            exchange();
            ADD_FAILURE() << what << ": no error";
        } catch (const CSocketError& error) {
            EXPECT_EQ(std::string(error.what()), SocketErrorText(ConnectionResetCode)) << what;
        }
    }
    FChannel.Disconnect();
    EXPECT_THROW(
        {
            try {
                FChannel.SendCommand("<GETCURDIR/>\r\n");
            } catch (const CSocketError& error) {
                EXPECT_STREQ(error.what(), "Connection Closed Gracefully.") << "closed by us";
                throw;
            }
        },
        CSocketError);
}

TEST_F(ChannelTest, NewConnectionStartsWithAnEmptyBuffer)
{
    Connect([this](CFakeTillSession& till) {
        till.Send("<OLD>stale</OLD>\r\n<OLD>partial");
        till.WaitUntilReceived();
        FArrived.Release();
        till.WaitForClientClose();
    });
    FArrived.Wait(); // the read takes the partial line with the whole one
    EXPECT_EQ(FChannel.ReadReply(), "<OLD>stale</OLD>");

    CFakeTill second;
    second.Play([](CFakeTillSession& till) { till.SendReply("<NEW/>", false); });
    FChannel.Connect("127.0.0.1", second.Port());
    EXPECT_EQ(FChannel.ReadReply(), "<NEW/>");
}

TEST(Channel, NothingOpenRaisesClosed)
{
    CCommandChannel channel{ShortWait};
    EXPECT_THROW(channel.SendCommand("<GETCURDIR/>\r\n"), CSocketError);
    EXPECT_THROW(channel.ReadReply(), CSocketError);
    channel.Disconnect(); // harmless without a connection
}

TEST(Channel, RefusedConnectionRaises)
{
    int port = 0;
    {
        const CFakeTill gone; // takes a free port and lets it go again, so nothing listens there
        port = gone.Port();
    }
    CCommandChannel channel;
    try {
        channel.Connect("127.0.0.1", port);
        FAIL() << "connected";
    } catch (const CSocketError& error) {
        EXPECT_EQ(std::string(error.what()), SocketErrorText(ConnectionRefusedCode));
    }
    EXPECT_FALSE(channel.IsOpen());
}

#ifdef _WIN32
TEST(SocketErrorText, WinsockNumberThenTheSystemsWordsWithoutTheirLineEnd)
{
    const auto wordsOf = [](int code) {
        const std::string text = SocketErrorText(code);
        const std::string head = "Socket Error # " + std::to_string(code) + "\r\n";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        return text.substr(std::min(head.size(), text.size()));
    };
    // Two that every Windows (and Wine) has words for.
    const std::string reset = wordsOf(WSAECONNRESET);
    const std::string refused = wordsOf(WSAECONNREFUSED);
    for (const std::string& words : {reset, refused}) {
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << words;
        EXPECT_NE(words.back(), ' ');
    }
    EXPECT_NE(reset, refused);
}
#endif

TEST(PortFromText, DecimalOrTheDefault)
{
    const std::pair<std::string, int> cases[] = {
        {"5559", 5559},       {"30102", 30102}, {"+7", 7},       {"", 5559},
        {"abc", 5559},        {"12ab", 5559},   {" 5560", 5560}, {"5560 ", 5560},
        {"\t5560\r\n", 5560}, {"   ", 5559},    {"55 60", 5559}, {" + 7", 5559},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(PortFromText(text), port) << '"' << text << '"';
    }
}

} // namespace
} // namespace quorral

namespace quorral {
namespace {

TEST(Channel, ReplyLineThatNeverEndsIsCutOffAndTheConnectionClosed)
{
    test::CFakeTill till;
    till.Play([](test::CFakeTillSession& session) {
        session.Send(std::string(3 * 1024 * 1024, 'x')); // three times the bound, no CR LF
        session.WaitForClientClose();
    });
    CCommandChannel channel(ShortWait, 1024 * 1024);
    channel.Connect("127.0.0.1", till.Port());
    try {
        channel.ReadReply();
        FAIL() << "no error";
    } catch (const CSocketError& error) {
        EXPECT_STREQ(error.what(), "The till sent a reply line longer than 1 MB; the connection was closed.");
    }
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_THROW(channel.SendCommand("<GETCURDIR/>\r\n"), CSocketError);
}

} // namespace
} // namespace quorral

namespace quorral {
namespace {

// A FILE line with a size above 0 must answer a GETFILE: otherwise its bytes would be read as the
// replies to come. Whether it follows another command's reply unasked or stands in for it, the
// connection is closed, at the first step that meets the line. A FILE line of size 0 is an ordinary
// reply.
TEST(ChannelFileReplies, FileThatAnswersNoGetFileClosesTheConnection)
{
    const std::string file = "<FILE size=\"5\"/>";
    struct CCase
    {
        const char* Name;
        std::vector<std::string> Replies; // to the first command, in one segment
        std::string FirstReply;           // what reading the first reply gives, when it is read
    };
    const CCase cases[] = {
        {"after an OK, asked by nothing", {"<RESPONSE>OK</RESPONSE>", file}, "<RESPONSE>OK</RESPONSE>"},
        {"answering another command", {file}, ""},
        {"lower-case, answering another command", {"<file SIZE=\"5\"/>"}, ""},
    };
    for (const CCase& row : cases) {
        CLatch arrived;
        test::CFakeTill till;
        till.Play([&](CFakeTillSession& session) {
            session.ReadCommand();
            for (const std::string& reply : row.Replies) {
                session.SendReply(reply);
            }
            session.Send("HELLO");
            session.WaitUntilReceived();
            arrived.Release();
            session.WaitForClientClose();
        });
        CCommandChannel channel(ShortWait);
        channel.Connect("127.0.0.1", till.Port());
        channel.SendCommand("<CHANGEDIR PATH=\"X\"/>\r\n");
        arrived.Wait();
        try {
            if (!row.FirstReply.empty()) {
                EXPECT_EQ(channel.ReadReply(), "\x01"
                                               "EC" +
                                                   row.FirstReply)
                    << row.Name;
                channel.SendCommand("<GETDIRLIST/>\r\n");
            } else {
                channel.ReadReply();
            }
            ADD_FAILURE() << row.Name << ": no error";
        } catch (const CConnectionDropped& error) {
            EXPECT_STREQ(error.what(), "The till sent a file that was not asked for.") << row.Name;
        }
        EXPECT_FALSE(channel.IsOpen()) << row.Name;
        till.Join();
    }
}

TEST(ChannelFileReplies, FileOfSizeZeroAndGetFileRepliesKeepTheirReading)
{
    test::CFakeTill till;
    till.Play([](CFakeTillSession& session) {
        session.ReadCommand();
        session.SendReply("<FILE size=\"0\"/>", false);
        session.ReadCommand();
        session.SendReply("<FILE size=\"3\"/>", false);
        session.Send("abc");
        session.ReadCommand();
        session.SendReply("<CURDIR>C:\\TILL</CURDIR>", false);
        session.WaitForClientClose();
    });
    CCommandChannel channel(ShortWait);
    channel.Connect("127.0.0.1", till.Port());
    channel.SendCommand("<GETCURDIR/>\r\n");
    EXPECT_EQ(channel.ReadReply(), "<FILE size=\"0\"/>");
    channel.SendCommand("<GETFILE FILENAME=\"a.txt\" compression=\"gz\"/>\r\n");
    EXPECT_EQ(channel.ReadReply(), "<FILE size=\"3\"/>");
    char bytes[3];
    channel.Client().ReadBuffer(bytes, sizeof bytes, 2s);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    channel.SendCommand("<GETCURDIR/>\r\n");
    EXPECT_EQ(channel.ReadReply(), "<CURDIR>C:\\TILL</CURDIR>");
    channel.Disconnect();
    till.Join();
}

// One reply line past the whole budget fails on its own, and closes the connection.
TEST(ChannelReplyMemory, ReplyPastTheBudgetFailsAlone)
{
    test::CFakeTill till;
    till.Play([](CFakeTillSession& session) {
        session.ReadCommand();
        session.SendUntilClosed("<DIRLIST>" + std::string(3 << 20, 'x') + "</DIRLIST>\r\n");
        session.WaitForClientClose();
    });
    CReplyBudget budget(std::uint64_t{2} << 20);
    CCommandChannel channel(ShortWait);
    channel.Client().SetReplyBudget(budget);
    channel.Connect("127.0.0.1", till.Port());
    channel.SendCommand("<GETDIRLIST/>\r\n");
    try {
        channel.ReadReply();
        FAIL() << "no error";
    } catch (const CConnectionDropped& error) {
        EXPECT_STREQ(error.what(),
                     "The till sent a reply too large for the 2 MB of memory allowed for replies; "
                     "the connection was closed.");
    }
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(budget.InUse(), 0u);
    till.Join();
}

// Two connections whose replies do not fit the budget together: the second waits for the first to
// let go of its reply, far longer than its reply wait and its pace window, and is not judged for it.
TEST(ChannelReplyMemory, WaitForRoomIsNotTheTills)
{
    const std::string line = "<DIRLIST>" + std::string(2 << 20, 'x') + "</DIRLIST>";
    const std::uint64_t oneReply = ReplyReadingCost(line) + 2 * line.size() + (64 << 10);
    CReplyBudget budget(oneReply + (std::uint64_t{1} << 20));
    test::CFakeTill firstTill;
    test::CFakeTill secondTill;
    for (test::CFakeTill* till : {&firstTill, &secondTill}) {
        till->Play([&line](CFakeTillSession& session) {
            session.ReadCommand();
            session.SendUntilClosed(line + "\r\n");
            session.WaitForClientClose();
        });
    }
    CCommandChannel first(ShortWait);
    CCommandChannel second(ShortWait);
    first.Client().SetReplyBudget(budget);
    second.Client().SetReplyBudget(budget);
    second.Client().SetLinePace(200ms, 32 * 1024);
    first.Connect("127.0.0.1", firstTill.Port());
    second.Connect("127.0.0.1", secondTill.Port());
    first.SendCommand("<GETDIRLIST/>\r\n");
    EXPECT_EQ(first.ReadReply(), line); // held until first sends, reads or closes
    second.SendCommand("<GETDIRLIST/>\r\n");
    std::string secondReply;
    std::thread reader([&] { secondReply = second.ReadReply(); });
    // A wait for an atomic figure, bounded: no sleep stands in for an order of steps.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (second.Client().RoomWaited() < 3 * ShortWait && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(second.Client().RoomWaited(), 3 * ShortWait);
    first.Disconnect();
    reader.join();
    EXPECT_EQ(secondReply, line);
    EXPECT_LE(budget.Peak(), budget.Limit());
    second.Disconnect();
    firstTill.Join();
    secondTill.Join();
}

} // namespace
} // namespace quorral

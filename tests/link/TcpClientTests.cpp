// The client beneath the channel: a reply line that has begun must keep a pace, the line reading
// rule still holds under it, and connecting by name or to a till that never answers.
#include "FakeTill.h"
#include "Latch.h"
#include "link/CommandChannel.h"
#include "link/SocketError.h"
#include "link/TcpClient.h"
#include "link/TillCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace quorral {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::CFakeTill;
using test::CFakeTillSession;
using test::CLatch;

constexpr auto PaceWindow = 200ms;
constexpr std::uint64_t PaceBytes = 1000;
// Long enough that a test that passes never meets it.
constexpr auto PatientWait = 10s;

// A byte every 5 ms never lets a wait of a second run out, which is all the line reading rule looks
// at; the pace gives the line up once a window brought fewer bytes than it asks. The till stops on
// its own after 2000 bytes, ten seconds and many windows.
TEST(LinePace, LineTrickledAByteAtATimeIsGivenUpAfterAboutAWindow)
{
    constexpr std::size_t MostBytes = 2000;
    std::size_t trickled = 0;
    CFakeTill till;
    till.Play([&trickled](CFakeTillSession& session) {
        session.Send("<CURDIR>");
        while (trickled < MostBytes && session.SendUntilClosed("x") == 1) {
            ++trickled;
            session.Pause(5ms);
        }
        session.WaitForClientClose();
    });
    CTcpClient client;
    client.SetLinePace(PaceWindow, PaceBytes);
    client.Connect("127.0.0.1", till.Port(), PatientWait);
    const Clock::time_point start = Clock::now();
    try {
        client.ReadLine(1s);
        ADD_FAILURE() << "the line was read";
    } catch (const CSocketStalled& stalled) {
        EXPECT_STREQ(stalled.what(), "The till stopped sending data.");
    }
    EXPECT_LT(Clock::now() - start, 10 * PaceWindow);
    EXPECT_FALSE(client.IsOpen());
    till.Join();
    EXPECT_LT(trickled, MostBytes) << "the read waited for the whole trickle";
}

// Pieces of 50 bytes every 40 ms: a window brings about five of them where it needs one, and the
// line lasts three windows.
TEST(LinePace, SlowLineThatKeepsThePaceIsReadWhole)
{
    constexpr std::size_t Piece = 50;
    std::string line;
    for (char letter = 'a'; letter < 'p'; ++letter) {
        line.append(Piece, letter);
    }
    CFakeTill till;
    till.Play([&line](CFakeTillSession& session) {
        for (std::size_t at = 0; at < line.size(); at += Piece) {
            session.Send(std::string_view(line).substr(at, Piece));
            session.Pause(40ms);
        }
        session.Send("\r\n");
        session.WaitForClientClose();
    });
    CTcpClient client;
    client.SetLinePace(PaceWindow, Piece);
    client.Connect("127.0.0.1", till.Port(), PatientWait);
    EXPECT_EQ(client.ReadLine(1s).value_or("(nothing)"), line);
    client.Disconnect();
}

// A reply line sent in two parts: the start, then the rest once the reader's wait ran out.
struct CSplitLine
{
    CLatch StartArrived;
    CLatch WaitRanOut;
    CLatch RestArrived;

    void Send(CFakeTillSession& session)
    {
        session.Send("<CURDIR>C:\\TI");
        session.WaitUntilReceived();
        StartArrived.Release();
        WaitRanOut.Wait();
        session.Send("LL</CURDIR>\r\n");
        session.WaitUntilReceived();
        RestArrived.Release();
    }
};

// The line reading rule under the pace: a read whose wait ran out with no byte returns nothing and
// keeps the start of the line, and the next read finishes it. The wait is a fifth of the window.
// However late that next read comes, a line whose end has arrived is whole: the pace judges a till
// that stops sending, not a reader that did not read.
TEST(LinePace, ReadWhoseWaitRanOutKeepsThePartialLineForTheNextRead)
{
    constexpr auto Window = 300ms;
    const struct
    {
        const char* Name;
        std::chrono::milliseconds BeforeNextRead;
    } cases[] = {
        {"next read at once", 0ms},
        {"next read three windows later", 3 * Window},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        CSplitLine line;
        CFakeTill till;
        till.Play([&](CFakeTillSession& session) {
            line.Send(session);
            session.WaitForClientClose();
        });
        CTcpClient client;
        client.SetLinePace(Window, PaceBytes);
        client.Connect("127.0.0.1", till.Port(), PatientWait);
        line.StartArrived.Wait();
        EXPECT_FALSE(client.ReadLine(Window / 5).has_value());
        line.WaitRanOut.Release();
        line.RestArrived.Wait();
        std::this_thread::sleep_for(row.BeforeNextRead);
        try {
            EXPECT_EQ(client.ReadLine(PatientWait).value_or("(nothing)"), "<CURDIR>C:\\TILL</CURDIR>");
        } catch (const CSocketError& error) {
            ADD_FAILURE() << error.what();
        }
        client.Disconnect();
        till.Join();
    }
}

// Two replies owed, the first of them begun when its wait ran out; its end arrives, and the next
// command takes it in whole before it goes out. The pace judged that line and ends with it: the
// replies that follow come at once and are read, however long after the begun line the command goes.
TEST(LinePace, PaceEndsWithTheLineItJudged)
{
    CSplitLine line;
    CFakeTill till;
    till.Play([&](CFakeTillSession& session) {
        session.ExpectCommand(GetCurDirCommand());
        session.ExpectCommand(GetDirListCommand());
        line.Send(session);
        session.ExpectCommand(GetCurDirCommand());
        session.SendReply("<DIR/>", false);
        session.SendReply("<CURDIR>C:\\NEW</CURDIR>", false);
        session.WaitForClientClose();
    });
    constexpr auto Window = 300ms;
    CCommandChannel channel(Window / 5);
    channel.Client().SetLinePace(Window, PaceBytes);
    channel.Connect("127.0.0.1", till.Port());
    channel.SendCommand(GetCurDirCommand());
    channel.SendCommand(GetDirListCommand());
    line.StartArrived.Wait();
    EXPECT_EQ(channel.ReadReply(), "") << "the wait ran out part way through the line";
    line.WaitRanOut.Release();
    line.RestArrived.Wait();
    std::this_thread::sleep_for(3 * Window);
    channel.SendCommand(GetCurDirCommand());
    try {
        EXPECT_EQ(channel.ReadReply(PatientWait), "<CURDIR>C:\\NEW</CURDIR>");
    } catch (const CSocketError& error) {
        ADD_FAILURE() << error.what();
    }
    channel.Disconnect();
    till.Join();
}

// A name is looked up (here in the system's hosts file) before the connection opens.
TEST(Connect, HostNameIsLookedUp)
{
    CFakeTill till;
    till.Play([](CFakeTillSession& session) {
        session.SendReply("<NAMED/>", false);
        session.WaitForClientClose();
    });
    CCommandChannel channel;
    channel.Connect("localhost", till.Port());
    EXPECT_EQ(channel.ReadReply(PatientWait), "<NAMED/>");
    channel.Disconnect();
}

#ifdef __linux__
// A listener that never accepts and has a backlog of none: Linux queues one connection to it and
// drops every later handshake, so the next attempt gets no answer at all. The attempt's wait ticks,
// and a tick that says stop ends it long before its time-out.
TEST(Connect, TickThatSaysStopEndsAnAttemptThatGetsNoAnswer)
{
    CSocketHandle listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.Get(), 0), 0);
    ASSERT_EQ(getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    CTcpClient queued;
    queued.Connect("127.0.0.1", port, PatientWait);

    CTcpClient client;
    int ticks = 0;
    client.SetWaitTick([&ticks] {
        ++ticks;
        return false;
    });
    try {
        client.Connect("127.0.0.1", port, 3 * PatientWait);
        ADD_FAILURE() << "connected";
    } catch (const CCancelled& cancelled) {
        EXPECT_STREQ(cancelled.what(), "Cancelled.");
    }
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(client.IsOpen());
}
#endif

} // namespace
} // namespace quorral

/*
 * A loopback TCP server that plays test scripts as a till. CFakeTill binds a listener, on a free
 * port when given 0, and PlayEach starts one thread that takes the scripts in order: for each it
 * waits up to ten seconds for a client, accepts it and hands the script a CFakeTillSession. The
 * session reads CR LF command lines, strips the marker and unscrambles them, reads raw bytes in
 * blocks, and sends plain or scrambled replies. Problems become gtest failures rather than
 * exceptions, so a script runs on after one. The destructor joins the thread, so every script has
 * ended before the till is gone.
 */
#include "FakeTill.h"

#include "link/CommandChannel.h"
#include "link/Scrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace quorral::test {
namespace {
constexpr int AcceptLimitMs = 10000;
constexpr int ReadLimitMs = 10000;
} // namespace

CFakeTillSession::CFakeTillSession(CSocketHandle socket) : FSocket(std::move(socket))
{
    SetNoDelay(FSocket.Get());
}

bool CFakeTillSession::ReadByte(char& byte)
{
    // Returns false on timeout, on error, or when the peer has closed and recv returns 0; any of
    // these ends ReadCommand's loop.
    if (WaitForSocket(FSocket.Get(), false, ReadLimitMs) != CWaitResult::Ready) {
        return false;
    }
    return ::recv(FSocket.Get(), &byte, 1, 0) == 1;
}

std::string CFakeTillSession::ReadCommand()
{
    std::string line;
    char byte = 0;
    // A byte at a time, so the read stops right after CR LF and never takes the start of a
    // following command or raw data.
    while (ReadByte(byte)) {
        line.push_back(byte);
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            break;
        }
    }
    // An unmarked line is returned as read, so the test's comparison shows it in full after the
    // failure.
    if (line.compare(0, ScrambleMarkerLength, ScrambleMarker) != 0) {
        ADD_FAILURE() << "command line without the marker: " << line;
        return line;
    }
    std::string text = line.substr(ScrambleMarkerLength);
    UnscrambleLine(text.data(), 0);
    return text;
}

void CFakeTillSession::ExpectCommand(const std::string& expected)
{
    EXPECT_EQ(ReadCommand(), expected);
}

std::string CFakeTillSession::ReadRaw(std::size_t size)
{
    // In blocks: a large file read a byte at a time would take the fake till minutes.
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size && WaitForSocket(FSocket.Get(), false, ReadLimitMs) == CWaitResult::Ready) {
        // At most 65536 bytes per call: for a size of 100000, the first recv asks for 65536 and
        // the next for 34464.
        const std::size_t block = std::min<std::size_t>(size - done, 1 << 16);
        const auto received = ::recv(FSocket.Get(), bytes.data() + done, static_cast<int>(block), 0);
        if (received <= 0) {
            break;
        }
        done += static_cast<std::size_t>(received);
    }
    // On a timeout or a close the shorter string is returned after the failure is recorded.
    EXPECT_EQ(done, size) << "raw bytes missing";
    bytes.resize(done);
    return bytes;
}

void CFakeTillSession::Send(std::string_view bytes)
{
    // send may take only part of the bytes, so the sent prefix is dropped and the rest is sent
    // again until nothing is left.
    while (!bytes.empty()) {
        const auto sent = ::send(FSocket.Get(), bytes.data(), static_cast<int>(bytes.size()), SendFlags());
        if (sent <= 0) {
            ADD_FAILURE() << "fake till could not send";
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::size_t CFakeTillSession::SendUntilClosed(std::string_view bytes)
{
    std::size_t total = 0;
    // Unlike Send, a refused send is not a failure: if the client hangs up after taking 1000 of
    // 5000 bytes, this returns 1000.
    while (total < bytes.size()) {
        const auto sent =
            ::send(FSocket.Get(), bytes.data() + total, static_cast<int>(bytes.size() - total), SendFlags());
        if (sent <= 0) {
            break;
        }
        total += static_cast<std::size_t>(sent);
    }
    return total;
}

void CFakeTillSession::SendReply(const std::string& text, bool scrambled)
{
    std::string line = text;
    if (scrambled) {
        // The text is scrambled before the marker goes in front, so the marker stays plain; CR LF
        // is added afterwards and is never scrambled.
        ScrambleLine(line.data(), 0);
        line.insert(0, ScrambleMarker, ScrambleMarkerLength);
    }
    Send(line + "\r\n");
}

void CFakeTillSession::Pause(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

bool CFakeTillSession::WaitUntilReceived(std::chrono::milliseconds limit)
{
#ifdef __linux__
    // The bytes are the peer's once it has acknowledged them: nothing is left in the send queue.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int unacknowledged = 0;
        // SIOCOUTQ gives the bytes still in the send queue, those the peer has not yet
        // acknowledged.
        if (::ioctl(FSocket.Get(), SIOCOUTQ, &unacknowledged) != 0) {
            ADD_FAILURE() << "the fake till cannot see its send queue";
            return false;
        }
        if (unacknowledged == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the client did not take " << unacknowledged << " bytes";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    // No portable way to ask. Wine's sockets are Linux's, whose loopback hands the bytes over within
    // the send itself.
    (void)limit;
    return true;
#endif
}

void CFakeTillSession::Close()
{
    FSocket.Reset();
}

void CFakeTillSession::CloseWhenReceived()
{
#ifdef _WIN32
    ::shutdown(FSocket.Get(), SD_SEND);
#else
    ::shutdown(FSocket.Get(), SHUT_WR);
#endif
    WaitUntilReceived(); // the close takes a place in the send queue like a byte
    FSocket.Reset();
}

void CFakeTillSession::Reset()
{
    // Linger on with a zero timeout makes the close drop any unsent data and send RST instead of
    // FIN.
    linger option{};
    option.l_onoff = 1;
    option.l_linger = 0;
    setsockopt(FSocket.Get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    FSocket.Reset();
}

bool CFakeTillSession::WaitForClientClose(std::chrono::milliseconds limit)
{
    if (!FSocket.Valid()) {
        return true; // closed from this side already
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        // Short 50 ms waits keep the deadline checked; anything the client sends meanwhile is read
        // and dropped, and a recv of 0 or an error counts as the close.
        if (WaitForSocket(FSocket.Get(), false, 50) != CWaitResult::Ready) {
            continue;
        }
        if (::recv(FSocket.Get(), chunk, sizeof chunk, 0) <= 0) {
            return true;
        }
    }
    return false;
}

CFakeTill::CFakeTill(int port)
{
    EnsureSocketsStarted();
    FListener.Reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    int on = 1;
    // Lets a fixed port be bound again while connections from an earlier test still hold it.
    setsockopt(FListener.Get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(FListener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListener.Get(), 4) != 0) {
        // FPort stays 0, and PlayEach reports the failure when a script is played.
        FListener.Reset();
        return;
    }
    socklen_t length = sizeof address;
    // Reads back the port the system chose when 0 was asked for.
    getsockname(FListener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
}

CFakeTill::~CFakeTill()
{
    Join();
}

void CFakeTill::Play(Script script)
{
    PlayEach({std::move(script)});
}

void CFakeTill::PlayEach(std::vector<Script> scripts)
{
    if (!FListener.Valid()) {
        ADD_FAILURE() << "the fake till is not listening";
        return;
    }
    FThread = std::thread([this, scripts = std::move(scripts)] {
        for (const Script& script : scripts) {
            if (WaitForSocket(FListener.Get(), false, AcceptLimitMs) != CWaitResult::Ready) {
                ADD_FAILURE() << "no client connected to the fake till";
                return;
            }
            CFakeTillSession session(CSocketHandle(::accept(FListener.Get(), nullptr, nullptr)));
            script(session);
        }
    });
}

void CFakeTill::Join()
{
    if (FThread.joinable()) {
        FThread.join();
    }
}

} // namespace quorral::test

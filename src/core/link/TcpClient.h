#pragma once

#include "link/LineBuffer.h"
#include "link/Pace.h"
#include "link/ReplyBudget.h"
#include "link/SocketApi.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorral {

// The longest reply line taken; a till that sends more without ending it is given up on.
inline constexpr std::size_t DefaultMaxLineLength = 32 * 1024 * 1024;
// How long raw bytes may stop moving, in either direction, before the till is given up.
inline constexpr std::chrono::milliseconds DefaultStallLimit{30000};

// How often a wait of the client looks up from the socket while a wait tick is set.
inline constexpr std::chrono::milliseconds WaitTickInterval{50};

// Called at least every WaitTickInterval while the client waits (to connect, for bytes to arrive,
// for room to send), and between arrivals that come slower than that; false stops the wait.
using CWaitTick = std::function<bool()>;

// A small blocking TCP client: the connection to one till. Every failure is a CSocketError whose
// text is what the operator sees.
class CTcpClient
{
public:
    // Reply lines are charged to the process's reply budget unless SetReplyBudget names another.
    explicit CTcpClient(std::size_t maxLineLength = DefaultMaxLineLength);
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;
    ~CTcpClient() = default;

    // Opens a connection; any earlier one is closed first and the receive buffer starts empty.
    // Gives up after `timeout` (the system's own limit can be minutes). A host name is looked up on
    // a thread of its own, so that the wait for it ticks and keeps to the timeout too.
    void Connect(const std::string& host, int port, std::chrono::milliseconds timeout);
    // Closes the connection; harmless when none is open.
    void Disconnect() noexcept;
    bool IsOpen() const { return FSocket.Valid(); }
    // The connection's socket, for a caller that watches it for arrivals between exchanges.
    socket_t Handle() const { return FSocket.Get(); }
    // Raises the closed-connection error when the connection is closed or has ended.
    void CheckOpen();

    // Sends every byte at once, unbuffered. Raises when the connection is closed or breaks. A till
    // that takes no byte for `stallLimit` has the connection closed (part of a line went out, the
    // rest never will) and CSocketStalled raised. Write is for command lines, WriteBuffer for the
    // raw bytes of a file; they differ in what a stall says, and a file's bytes may be joined: with
    // `more` (more of the file follows at once) the system may hold them for a full segment, where
    // each command line goes out the moment it is written.
    // A pace guard gives up a till that takes the bytes too slowly the same way.
    void Write(std::string_view bytes, std::chrono::milliseconds stallLimit = DefaultStallLimit);
    void WriteBuffer(std::string_view bytes, std::chrono::milliseconds stallLimit = DefaultStallLimit,
                     CPaceGuard* pace = nullptr, bool more = false);

    // One line ended by CR LF, without the terminator. Waits at most `wait` for each arrival of
    // data; nothing when a wait runs out, with a partial line kept for the next read. Raises when
    // the connection is closed and no complete line is buffered. A line that grows past the longest
    // one taken closes the connection (what follows cannot be told apart any more) and raises
    // CConnectionDropped. A line that is still incomplete at the end of a pace window in which
    // fewer than the pace's bytes came closes the connection and raises CSocketStalled: a till that
    // trickles a byte now and then never lets a wait run out, and would hold the reader for ever.
    std::optional<std::string> ReadLine(std::chrono::milliseconds wait);
    // ReadLine with an empty line for a wait that ran out.
    std::string ReadLn(std::chrono::milliseconds wait) { return ReadLine(wait).value_or(std::string()); }

    // Exactly `size` raw bytes, buffered ones first. Raises when the connection ends first. When no
    // byte arrives for `idleLimit`, or a pace guard finds them too slow, the connection is closed and
    // CSocketStalled raised.
    void ReadBuffer(char* destination, std::size_t size, std::chrono::milliseconds idleLimit,
                    CPaceGuard* pace = nullptr);

    // The next `size` raw bytes, those already here and those still on their way, are thrown away
    // before anything else is read.
    void Skip(std::uint64_t size);
    // A complete line among the bytes that have already arrived, without waiting for more. Raises
    // like ReadLine for a line past the longest one taken.
    std::optional<std::string> TakeArrivedLine();
    // After a write failed because the till closed or reset the connection: a complete line it
    // sent before that and that is still to be read (a refusal sent before it stopped reading),
    // without waiting. Nothing once the system has no more.
    std::optional<std::string> TakeLineLeftBehind();
    // Forgets the start of a line that has arrived without its end.
    void DropPartialLine();

    // Reply memory. The receive buffer's storage is charged to the budget before it grows; a line
    // taken out in that storage stays charged, with what reading it costs (ChargeReply), until
    // ReleaseReplies or the connection closes. A wait for room is ours, not the till's: it never
    // counts against a wait for the till, its stall limit or its pace, and it ticks like they do.
    // A line that alone would exceed the budget closes the connection and raises
    // CConnectionDropped.
    // Only while no connection is open.
    void SetReplyBudget(CReplyBudget& budget);
    void ChargeReply(std::uint64_t bytes);
    // The reply being read is whole and charged: other connections' lines may grow.
    void ReplyTaken() { FCharge.FinishGrowing(); }
    void ReleaseReplies();
    // How long this client has waited for room in all, readable from another thread.
    std::chrono::milliseconds RoomWaited() const { return std::chrono::milliseconds(FRoomWaitedMs.load()); }

    // The pace a partial line must keep across reads (see ReadLine).
    void SetLinePace(std::chrono::milliseconds window, std::uint64_t minimumBytes);

    // Sets what every wait calls while it lasts (empty: waits are not interrupted). A tick that
    // returns false closes the connection, since the exchange under way can no longer be finished,
    // and raises CCancelled.
    void SetWaitTick(CWaitTick tick);

    // The one call that may come from another thread, so that a deadline can be enforced on a
    // blocked exchange: ends the connection without closing the handle, which wakes whatever wait
    // is under way; it and every later read or write see a closed connection. Lasts for the life
    // of the client: a later Connect fails too.
    void Abort() noexcept;

private:
    enum class CReceive { Data, Nothing, Closed };
    CReceive ReceiveSome();
    // Charges what the buffer's storage grows by to take `more` bytes, waiting for room.
    void MakeRoom(std::size_t more);
    // Charges `bytes` more, waiting for room; a wait sets FWaitedForRoom.
    void Charge(std::uint64_t bytes);
    // Takes a whole line out of the buffer, its storage's charge moving to the reply charges.
    std::optional<std::string> TakeLineFromBuffer();
    CWaitResult Wait(bool forWrite, int timeoutMs);
    // Waits on `socket` (the connection, or one being opened) in slices, ticking between them.
    CWaitResult WaitOn(socket_t socket, bool forWrite, int timeoutMs);
    // Looks `host` up within the deadline, the waits ticking; the system's code on failure.
    int Resolve(const std::string& host, int port, std::chrono::steady_clock::time_point deadline,
                addrinfo*& found);
    // Calls the wait tick when it is due; raises CCancelled when it says stop.
    void Tick();
    // Opens a connection to one resolved address; returns the error code on failure.
    int ConnectOne(const addrinfo& address, std::chrono::steady_clock::time_point deadline,
                   CSocketHandle& result);
    void Send(std::string_view bytes, std::chrono::milliseconds stallLimit, const char* stalledText,
              CPaceGuard* pace, bool more);
    void DropSkipped();
    // Closes the connection and raises CConnectionDropped once the buffer holds more than a line.
    void CheckLineLength();
    // The next whole line already received, once the bytes to skip are gone.
    std::optional<std::string> TakeBufferedLine();
    // The connection broke with this socket error: it and every later read or write report it.
    [[noreturn]] void ThrowEnded(int code);
    [[noreturn]] void ThrowClosed();
    [[noreturn]] void ThrowStalled(const char* text);

    CSocketHandle FSocket;
    CLineBuffer FBuffer;
    std::size_t FMaxLineLength;
    bool FPeerClosed = false;
    // What a connection that broke with a socket error keeps saying; empty for one closed in order.
    std::string FEndedText;
    std::uint64_t FSkip = 0;
    std::chrono::milliseconds FLinePaceWindow = DefaultStallLimit;
    std::uint64_t FLinePaceBytes = DefaultMinimumBytesPerWindow;
    // Judges the line under way from its first byte until it ends.
    std::optional<CPaceGuard> FLinePace;
    CReplyCharge FCharge{ProcessReplyBudget()};
    std::uint64_t FBufferCharged = 0; // of FCharge: the buffer's storage
    std::uint64_t FReplyCharged = 0;  // of FCharge: lines taken out and their reading
    // Set by a wait for room, for the wait under way to start its clocks again.
    bool FWaitedForRoom = false;
    std::atomic<std::int64_t> FRoomWaitedMs{0};
    CWaitTick FWaitTick;
    std::chrono::steady_clock::time_point FLastTick{};
    // Guards FSocket against Abort: the handle must not be closed (and its number reused by another
    // connection) while Abort shuts it down.
    std::mutex FAbortLock;
    std::atomic<bool> FAborted{false};
};

} // namespace quorral

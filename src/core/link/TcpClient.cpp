/*
 * Connects to the till under one deadline, writes commands and file bytes, and reads CR LF lines
 * or raw blocks from a non-blocking socket. Received bytes collect in a CLineBuffer whose storage
 * is charged to a CReplyBudget before it grows; a line that takes that storage carries its charge
 * into the reply count, which ReleaseReplies lets go. Every wait runs through WaitOn, which slices
 * it so the wait tick can cancel. Stalls, slow pace, oversize lines and cancels disconnect and
 * throw a CConnectionDropped kind; a reset is remembered and reported again by later calls.
 */
#include "link/TcpClient.h"

#include "link/SocketError.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

namespace quorral {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Frees the getaddrinfo list on every way out of Connect, including the throw after the last
// failed address.
struct CAddressListDeleter
{
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

addrinfo StreamHints(int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    return hints;
}

// A name lookup under way on a thread of its own: the system's lookup cannot be interrupted, so a
// caller that stops waiting leaves it to finish and free its result alone.
struct CLookup
{
    std::mutex Lock;
    std::condition_variable Finished;
    // All four fields are guarded by Lock; a waiter that sees Done may take Code and Found.
    bool Done = false;
    int Code = 0;
    addrinfo* Found = nullptr;

    // Runs when the last of the caller and the lookup thread lets go. It frees a result no caller
    // took, as after a time-out or an abort.
    ~CLookup()
    {
        if (Found != nullptr) {
            freeaddrinfo(Found);
        }
    }
};

} // namespace

CTcpClient::CTcpClient(std::size_t maxLineLength) : FMaxLineLength(maxLineLength)
{
    EnsureSocketsStarted();
}

void CTcpClient::Connect(const std::string& host, int port, std::chrono::milliseconds timeout)
{
    // Drops any earlier socket with its buffered bytes and charges, so a reconnect starts clean.
    Disconnect();
    if (FAborted) {
        ThrowClosed();
    }
    if (port < 0 || port > 65535) {
        throw CSocketError("Invalid port: " + std::to_string(port));
    }
    const Clock::time_point deadline = Clock::now() + timeout;
    addrinfo* found = nullptr;
    const int resolved = Resolve(host, port, deadline, found);
    if (resolved != 0) {
#ifdef _WIN32
        ThrowSocketError(resolved);
#else
        throw CSocketError(SocketErrorText(resolved, gai_strerror(resolved)));
#endif
    }
    const std::unique_ptr<addrinfo, CAddressListDeleter> list(found);
    int lastError = TimedOutCode();
    for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
        CSocketHandle connected;
        lastError = ConnectOne(*address, deadline, connected);
        if (lastError == 0) {
            // Stored under FAbortLock to pair with Abort: either Abort sees this socket and shuts
            // it down, or this code sees FAborted and closes it.
            const std::lock_guard<std::mutex> lock(FAbortLock);
            FSocket = std::move(connected);
            if (FAborted) {
                FSocket.Reset();
                ThrowClosed();
            }
            return;
        }
        // With no time left, the remaining addresses would get none; the last error is reported.
        if (RemainingMs(deadline) == 0) {
            break;
        }
    }
    ThrowSocketError(lastError);
}

int CTcpClient::Resolve(const std::string& host, int port, Clock::time_point deadline, addrinfo*& found)
{
    const std::string service = std::to_string(port);
    // An address written out needs no lookup and never blocks.
    const addrinfo numeric = StreamHints(AI_NUMERICHOST);
    if (getaddrinfo(host.c_str(), service.c_str(), &numeric, &found) == 0) {
        return 0;
    }
    // The thread shares the lookup state, so it lives until whichever side finishes last. The
    // thread gets copies of host and service, since this call may throw before the thread ends.
    auto lookup = std::make_shared<CLookup>();
    std::thread([lookup, host, service] {
        const addrinfo hints = StreamHints(0);
        addrinfo* result = nullptr;
        const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
        const std::lock_guard<std::mutex> lock(lookup->Lock);
        lookup->Code = code;
        lookup->Found = result;
        lookup->Done = true;
        lookup->Finished.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->Lock);
    // Wakes at least every WaitTickInterval to check the abort, the deadline and the tick. The
    // lock is dropped around Tick so the thread can store its result meanwhile.
    while (!lookup->Done) {
        if (FAborted) {
            ThrowClosed();
        }
        const int left = RemainingMs(deadline);
        if (left == 0) {
            ThrowSocketError(TimedOutCode());
        }
        const int sliceMs = static_cast<int>(WaitTickInterval.count());
        lookup->Finished.wait_for(lock, std::chrono::milliseconds(std::min(left, sliceMs)));
        lock.unlock();
        Tick();
        lock.lock();
    }
    // Taking the list out of CLookup keeps its destructor from freeing what the caller now owns.
    found = std::exchange(lookup->Found, nullptr);
    return lookup->Code;
}

int CTcpClient::ConnectOne(const addrinfo& address, Clock::time_point deadline, CSocketHandle& result)
{
    CSocketHandle socket(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
    if (!socket.Valid()) {
        return LastSocketErrorCode();
    }
    // The socket stays non-blocking after the connect too: Send and ReceiveSome rely on
    // would-block results.
    SetNonBlocking(socket.Get(), true);
    if (::connect(socket.Get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        const int code = LastSocketErrorCode();
        // A non-blocking connect reports the attempt under way as would-block; any other code
        // fails this address at once.
        if (!IsWouldBlock(code)) {
            return code;
        }
        const CWaitResult wait = WaitOn(socket.Get(), true, RemainingMs(deadline));
        if (wait == CWaitResult::TimedOut) {
            return TimedOutCode();
        }
        if (wait == CWaitResult::Failed) {
            return LastSocketErrorCode();
        }
        // Writable only says the attempt ended; SO_ERROR tells whether it failed.
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        if (error != 0) {
            return error;
        }
    }
    SetNoDelay(socket.Get());
    result = std::move(socket);
    return 0;
}

void CTcpClient::Disconnect() noexcept
{
    {
        // The socket is closed under FAbortLock, so Abort never shuts down a handle while it is
        // being closed.
        const std::lock_guard<std::mutex> lock(FAbortLock);
        FSocket.Reset();
    }
    FBuffer.Clear();
    // Returns everything charged, buffer storage and replies alike, to the budget. Clearing
    // FEndedText makes later calls report a plain close.
    FCharge.Release();
    FBufferCharged = 0;
    FReplyCharged = 0;
    FPeerClosed = false;
    FEndedText.clear();
    FSkip = 0;
    FLinePace.reset();
}

// Throws away the partial line and its storage charge, but leaves lines already charged as replies
// in place.
void CTcpClient::DropPartialLine()
{
    FBuffer.Clear();
    FCharge.Shrink(FBufferCharged);
    FBufferCharged = 0;
    FLinePace.reset();
}

void CTcpClient::SetReplyBudget(CReplyBudget& budget)
{
    // SetBudget releases all this connection held, so both counters start from zero under the new
    // budget.
    FCharge.SetBudget(budget);
    FBufferCharged = 0;
    FReplyCharged = 0;
}

void CTcpClient::Charge(std::uint64_t bytes)
{
    // Counted as it goes, so that a deadline kept from another thread sees a long wait too.
    Clock::time_point counted = Clock::now();
    const auto count = [this, &counted] {
        const Clock::time_point now = Clock::now();
        FRoomWaitedMs += std::chrono::duration_cast<std::chrono::milliseconds>(now - counted).count();
        counted = now;
    };
    std::chrono::milliseconds waited{0};
    try {
        // While waiting for room, the callback counts the wait, honours Abort and runs the tick;
        // any of these may end the wait by throwing.
        waited = FCharge.Grow(bytes, [this, &count] {
            count();
            if (FAborted) {
                ThrowClosed();
            }
            Tick();
        });
    } catch (const CConnectionDropped&) {
        // Too large, or cancelled: the line under way can no longer be read to its end.
        Disconnect();
        throw;
    }
    // FWaitedForRoom tells the read loops that the delay was ours, not the till's.
    if (waited.count() > 0) {
        count();
        FWaitedForRoom = true;
    }
}

void CTcpClient::ChargeReply(std::uint64_t bytes)
{
    Charge(bytes);
    FReplyCharged += bytes;
}

void CTcpClient::ReleaseReplies()
{
    FCharge.Shrink(FReplyCharged);
    FReplyCharged = 0;
}

void CTcpClient::MakeRoom(std::size_t more)
{
    // Charged before Append can grow the storage. Example: capacity 65536, all charged, 10000
    // bytes held, more 65536: 75536 does not fit, so the capacity becomes 131072 and 65536 more is
    // charged.
    const std::size_t capacity = FBuffer.CapacityFor(more);
    if (capacity > FBufferCharged) {
        Charge(capacity - FBufferCharged);
        FBufferCharged = capacity;
    }
}

std::optional<std::string> CTcpClient::TakeLineFromBuffer()
{
    // A changed capacity is the only sign that the line took the storage instead of a copy.
    const std::size_t storage = FBuffer.Capacity();
    std::optional<std::string> line = FBuffer.TakeLine();
    if (line && FBuffer.Capacity() != storage) {
        // The line left in the buffer's storage; the buffer started anew, with room for what was
        // behind the line only.
        FReplyCharged += FBufferCharged;
        FBufferCharged = 0;
    }
    return line;
}

void CTcpClient::CheckOpen()
{
    if (!FSocket.Valid() || FPeerClosed || FAborted) {
        ThrowClosed();
    }
}

void CTcpClient::ThrowClosed()
{
    // FEndedText keeps the wording of the first reset, so later calls repeat it instead of the
    // generic close text.
    throw CSocketError(FEndedText.empty() ? std::string(ConnectionClosedText) : FEndedText);
}

void CTcpClient::ThrowEnded(int code)
{
    // A reset is seen once by the system; what follows it would only say the connection is closed.
    FPeerClosed = true;
    FEndedText = SocketErrorText(code);
    ThrowClosed();
}

void CTcpClient::ThrowStalled(const char* text)
{
    // Disconnects first: bytes still in flight could no longer be told apart from the next reply.
    Disconnect();
    throw CSocketStalled(text);
}

void CTcpClient::Write(std::string_view bytes, std::chrono::milliseconds stallLimit)
{
    Send(bytes, stallLimit, TillStoppedReadingText, nullptr, false);
}

void CTcpClient::WriteBuffer(std::string_view bytes, std::chrono::milliseconds stallLimit, CPaceGuard* pace,
                             bool more)
{
    Send(bytes, stallLimit, TillStoppedReadingFileText, pace, more);
}

void CTcpClient::Send(std::string_view bytes, std::chrono::milliseconds stallLimit, const char* stalledText,
                      CPaceGuard* pace, bool more)
{
    CheckOpen();
    while (!bytes.empty()) {
        // send takes an int length on Windows; chunks of at most 1 GiB keep every call in range,
        // and the loop sends the rest.
        const int chunk = bytes.size() > (1 << 30) ? (1 << 30) : static_cast<int>(bytes.size());
        const auto sent = ::send(FSocket.Get(), bytes.data(), chunk, SendFlags(more));
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            if (pace != nullptr && !pace->Keep(static_cast<std::uint64_t>(sent))) {
                ThrowStalled(stalledText);
            }
            continue;
        }
        const int code = LastSocketErrorCode();
        if (IsInterrupted(code)) {
            continue;
        }
        if (!IsWouldBlock(code)) {
#ifdef _WIN32
            const bool broken = false;
#else
            // EPIPE means the till closed its end: reported as a plain close, not with the socket
            // error wording.
            const bool broken = code == EPIPE;
#endif
            // A connection shut down by Abort fails its writes like one the till closed.
            if (broken || FAborted) {
                FPeerClosed = true;
                ThrowClosed();
            }
            ThrowEnded(code);
        }
        // Waits no longer than until the pace must be judged. Example: with a 30000 ms stall limit
        // and the window judged in 2000 ms, a 2000 ms time-out judges the window with no bytes;
        // only a failed window throws.
        const auto wait = pace == nullptr ? stallLimit : std::min(stallLimit, pace->UntilJudged());
        if (Wait(true, static_cast<int>(wait.count())) == CWaitResult::TimedOut &&
            (wait == stallLimit || !pace->Keep(0))) {
            ThrowStalled(stalledText);
        }
    }
}

CWaitResult CTcpClient::Wait(bool forWrite, int timeoutMs)
{
    return WaitOn(FSocket.Get(), forWrite, timeoutMs);
}

CWaitResult CTcpClient::WaitOn(socket_t socket, bool forWrite, int timeoutMs)
{
#ifdef _WIN32
    // WSAPoll does not wake up for a socket that another thread shut down: wait in slices and look
    // at the abort between them.
    constexpr int AbortSliceMs = 100;
#else
    constexpr int AbortSliceMs = -1;
#endif
    // With a tick set, waits are sliced by the tick interval on every platform. On POSIX without a
    // tick a single poll serves, since shutdown wakes it.
    const int sliceMs = FWaitTick ? static_cast<int>(WaitTickInterval.count()) : AbortSliceMs;
    if (sliceMs < 0) {
        return WaitForSocket(socket, forWrite, timeoutMs);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (FAborted) {
            return CWaitResult::Ready; // the read or write that follows reports the closed connection
        }
        const int left = timeoutMs < 0 ? sliceMs : RemainingMs(deadline);
        const CWaitResult result = WaitForSocket(socket, forWrite, left < sliceMs ? left : sliceMs);
        // Bytes that trickle in keep a wait short but must not keep the ticks away.
        Tick();
        // Returns on ready or failure, or once a limited wait has used up its time.
        if (result != CWaitResult::TimedOut || (timeoutMs >= 0 && RemainingMs(deadline) == 0)) {
            return result;
        }
    }
}

void CTcpClient::Tick()
{
    // Runs at most once per WaitTickInterval however often the loops call it; a false from the
    // tick disconnects and cancels.
    if (FWaitTick && Clock::now() - FLastTick >= WaitTickInterval) {
        FLastTick = Clock::now();
        if (!FWaitTick()) {
            Disconnect();
            throw CCancelled(CancelledText);
        }
    }
}

void CTcpClient::SetLinePace(std::chrono::milliseconds window, std::uint64_t minimumBytes)
{
    FLinePaceWindow = window;
    FLinePaceBytes = minimumBytes;
}

void CTcpClient::SetWaitTick(CWaitTick tick)
{
    FWaitTick = std::move(tick);
    FLastTick = Clock::now();
}

CTcpClient::CReceive CTcpClient::ReceiveSome()
{
    if (FAborted) {
        FPeerClosed = true;
        return CReceive::Closed;
    }
    std::array<char, 64 * 1024> chunk;
    // Room for a full chunk is charged before recv, so any wait for room comes before bytes are
    // taken from the system; each call reads at most 64 KB.
    MakeRoom(chunk.size());
    for (;;) {
        const auto received = ::recv(FSocket.Get(), chunk.data(), static_cast<int>(chunk.size()), 0);
        if (received > 0) {
            FBuffer.Append(chunk.data(), static_cast<std::size_t>(received));
            if (FBuffer.Capacity() > FBufferCharged) {
                // The library's storage can round up what it was asked for.
                Charge(FBuffer.Capacity() - FBufferCharged);
                FBufferCharged = FBuffer.Capacity();
            }
            return CReceive::Data;
        }
        if (received == 0) {
            FPeerClosed = true;
            return CReceive::Closed;
        }
        const int code = LastSocketErrorCode();
        if (IsInterrupted(code)) {
            continue;
        }
        if (IsWouldBlock(code)) {
            return CReceive::Nothing;
        }
        ThrowEnded(code);
    }
}

void CTcpClient::DropSkipped()
{
    // Drops no more than is buffered; the rest of the skip waits for later bytes. Example: FSkip
    // 100 with 40 buffered drops 40 and leaves 60.
    FSkip -= FBuffer.Drop(FSkip > FBuffer.Size() ? FBuffer.Size() : static_cast<std::size_t>(FSkip));
}

std::optional<std::string> CTcpClient::TakeBufferedLine()
{
    DropSkipped();
    std::optional<std::string> line = FSkip == 0 ? TakeLineFromBuffer() : std::nullopt;
    if (line) {
        // The pace judges one line, from its first byte to its end.
        FLinePace.reset();
    }
    return line;
}

std::optional<std::string> CTcpClient::ReadLine(std::chrono::milliseconds wait)
{
    // The wait runs from the last arrival, not from the call, so a till that is still sending is
    // not cut off.
    Clock::time_point lastArrival = Clock::now();
    for (;;) {
        if (auto line = TakeBufferedLine()) {
            return line;
        }
        CheckLineLength();
        if (!FSocket.Valid() || FPeerClosed) {
            ThrowClosed();
        }
        if (!FLinePace && FSkip == 0 && !FBuffer.Empty()) {
            // Started once part of a line is buffered. The unbounded total makes FMinimum always
            // the bar, since min(FMinimum, max) is FMinimum.
            FLinePace.emplace(FLinePaceWindow, FLinePaceBytes, std::numeric_limits<std::uint64_t>::max());
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastArrival);
        const auto left = std::max(wait - elapsed, std::chrono::milliseconds(0));
        // The wait also ends when the pace window does, so a trickling till is judged on time.
        const auto slice = FLinePace ? std::min(left, FLinePace->UntilJudged()) : left;
        const CWaitResult ready = Wait(false, static_cast<int>(slice.count()));
        if (ready == CWaitResult::Failed) {
            ThrowSocketError(LastSocketErrorCode());
        }
        std::size_t arrived = 0;
        if (ready == CWaitResult::Ready) {
            const std::size_t before = FBuffer.Size();
            FWaitedForRoom = false;
            const CReceive received = ReceiveSome();
            arrived = FBuffer.Size() - before;
            if (FWaitedForRoom) {
                // The wait for room was ours: the till is judged from here on.
                lastArrival = Clock::now();
                // A new window, so the time spent waiting for room is not counted against the
                // till's pace.
                if (FLinePace) {
                    FLinePace.emplace(FLinePaceWindow, FLinePaceBytes,
                                      std::numeric_limits<std::uint64_t>::max());
                }
            }
            if (received == CReceive::Data) {
                lastArrival = Clock::now();
            } else if (received == CReceive::Closed && !FBuffer.Empty()) {
                // The partial line is given up on now; the next read or write reports the close.
                return TakeBufferedLine();
            }
            // A line whose end has come is whole, however late it is read.
            if (auto line = TakeBufferedLine()) {
                return line;
            }
        }
        // Judged on every pass, with 0 when nothing arrived, so a silent till fails the window
        // too.
        if (FLinePace && !FLinePace->Keep(arrived)) {
            ThrowStalled(TillStoppedSendingText);
        }
        if (ready == CWaitResult::TimedOut && Clock::now() - lastArrival >= wait) {
            return std::nullopt;
        }
    }
}

void CTcpClient::ReadBuffer(char* destination, std::size_t size, std::chrono::milliseconds idleLimit,
                            CPaceGuard* pace)
{
    // Bytes already buffered are served first; after that, the idle limit runs from the last
    // arrival.
    std::size_t done = FBuffer.Take(destination, size);
    Clock::time_point lastArrival = Clock::now();
    const auto keepPace = [&](std::size_t moved) {
        if (pace != nullptr && !pace->Keep(moved)) {
            ThrowStalled(TillStoppedSendingText);
        }
    };
    keepPace(done);
    while (done < size) {
        if (!FSocket.Valid() || FPeerClosed) {
            ThrowClosed();
        }
        auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - (Clock::now() - lastArrival));
        if (pace != nullptr) {
            wait = std::min(wait, pace->UntilJudged());
        }
        const CWaitResult ready =
            Wait(false, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
        if (ready == CWaitResult::TimedOut) {
            if (Clock::now() - lastArrival >= idleLimit) {
                ThrowStalled(TillStoppedSendingText);
            }
            // Timed out before the idle limit: the pace window ended, and it is judged with no
            // bytes.
            keepPace(0);
            continue;
        }
        if (ready == CWaitResult::Failed) {
            ThrowSocketError(LastSocketErrorCode());
        }
        FWaitedForRoom = false;
        ReceiveSome();
        const std::size_t taken = FBuffer.Take(destination + done, size - done);
        done += taken;
        // A wait for room resets the idle clock, since that delay was not the till's.
        if (taken > 0 || FWaitedForRoom) {
            lastArrival = Clock::now();
        }
        keepPace(taken);
    }
}

void CTcpClient::Skip(std::uint64_t size)
{
    // Adds to what is owed: bytes to be thrown away as they arrive, ahead of any line.
    FSkip += size;
    DropSkipped();
}

void CTcpClient::CheckLineLength()
{
    // Only unconsumed bytes count; the message rounds the limit down to whole MB.
    if (FBuffer.Size() > FMaxLineLength) {
        Disconnect();
        throw CConnectionDropped("The till sent a reply line longer than " +
                                 std::to_string(FMaxLineLength >> 20) + " MB; the connection was closed.");
    }
}

std::optional<std::string> CTcpClient::TakeArrivedLine()
{
    for (;;) {
        if (auto line = TakeBufferedLine()) {
            return line;
        }
        CheckLineLength();
        // Takes only what is ready now: a zero-time poll and one read per pass. A closed
        // connection or no data yields nothing.
        if (!FSocket.Valid() || FPeerClosed || WaitForSocket(FSocket.Get(), false, 0) != CWaitResult::Ready ||
            ReceiveSome() != CReceive::Data) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> CTcpClient::TakeLineLeftBehind()
{
    try {
        for (;;) {
            if (auto line = TakeBufferedLine()) {
                return line;
            }
            // What arrived before a reset is still the system's to hand out; the close itself was
            // reported to the write already.
            if (!FSocket.Valid() || FBuffer.Size() > FMaxLineLength || ReceiveSome() != CReceive::Data) {
                return std::nullopt;
            }
        }
    } catch (const CSocketError&) {
        return std::nullopt;
    }
}

void CTcpClient::Abort() noexcept
{
    const std::lock_guard<std::mutex> lock(FAbortLock);
    // The flag is set before the shutdown, so a woken wait, or a Connect about to store its
    // socket, sees it.
    FAborted = true;
    if (FSocket.Valid()) {
        // Unlike closing, shutting down leaves the handle to its owner and wakes its waits at once:
        // reads see the end of the stream and writes fail.
#ifdef _WIN32
        ::shutdown(FSocket.Get(), SD_BOTH);
#else
        ::shutdown(FSocket.Get(), SHUT_RDWR);
#endif
    }
}

} // namespace quorral

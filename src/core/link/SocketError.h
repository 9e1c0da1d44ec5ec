#pragma once

#include <stdexcept>
#include <string>

namespace quorral {

// The one error type of the till link. Its text is exactly what the operator sees in the error box.
class CSocketError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The link closed the connection itself: something gave up part way through the bytes of a command
// or a file, and what is still on its way could no longer be told apart from the next reply. The
// text says what happened; whoever keeps state about the connection drops it.
class CConnectionDropped : public CSocketError
{
public:
    using CSocketError::CSocketError;
};

// Raw bytes that stopped moving in either direction for the whole stall limit.
class CSocketStalled : public CConnectionDropped
{
public:
    using CConnectionDropped::CConnectionDropped;
};

// The operator, or a limit of the caller's, stopped the work while it waited for the till: the
// connection was closed, since what was under way can no longer be told apart from what follows.
class CCancelled : public CConnectionDropped
{
public:
    using CConnectionDropped::CConnectionDropped;
};

inline constexpr const char* CancelledText = "Cancelled.";
inline constexpr const char* TillStoppedSendingText = "The till stopped sending data.";
inline constexpr const char* TillStoppedReadingFileText = "The till stopped reading the file.";
inline constexpr const char* TillStoppedReadingText = "The till stopped reading.";

// A connection closed by the till, closed by us, or never opened.
inline constexpr const char* ConnectionClosedText = "Connection Closed Gracefully.";

// "Socket Error # %d\r\n%s" with the platform's number and wording for the error.
std::string SocketErrorText(int code);
// The same with the wording of another source of errors, such as the name resolver.
std::string SocketErrorText(int code, const std::string& wording);

// The last socket error of the calling thread (errno, or WSAGetLastError on Windows).
int LastSocketErrorCode();

[[noreturn]] void ThrowSocketError(int code);

} // namespace quorral

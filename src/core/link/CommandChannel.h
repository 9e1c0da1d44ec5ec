#pragma once

#include "link/TcpClient.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace quorral {

// The three bytes that head every command line and mark a scrambled reply line.
inline constexpr char ScrambleMarker[] = "\x01"
                                         "EC";
inline constexpr std::size_t ScrambleMarkerLength = 3;

inline constexpr int DefaultTillPort = 5559;
inline constexpr std::chrono::milliseconds DefaultReplyWait{2000};
inline constexpr std::chrono::milliseconds DefaultConnectTimeout{15000};

inline constexpr const char* FileNotAskedForText = "The till sent a file that was not asked for.";

// The port field's text as a port number: a decimal integer, white space around it allowed, or the
// default port for anything else.
int PortFromText(const std::string& text);

// The reply a framed line (without its CR LF) stands for: cut at the first NUL, then unscrambled
// behind the marker, which stays at its head.
std::string ReplyFromLine(std::string line);

// One command line out, one reply line in, over one TCP connection to a till.
//
// A till answers every command with exactly one line, in order (SENDFILE after its raw bytes), and
// a FILE reply is followed by as many raw bytes as it announces. A reply whose wait ran out is
// therefore still owed, and the channel keeps count, so that a late reply never passes for the
// answer to a later command:
// - Before a command goes out, every line that has already arrived is dropped: none of them can
//   answer a command not yet sent. A partial line is kept only while a reply is owed (it is the
//   start of that reply).
// - While reading the reply to a command, lines that answer earlier commands are dropped.
// - A FILE reply dropped either way has its announced bytes dropped with it, those already here
//   and those still to come.
// A line nobody asked for is dropped at the next command and counts for nothing. But a FILE line
// with a size above 0 must answer a GETFILE: one that answers another command, or nothing, would
// leave its bytes to be read as replies, so it closes the connection (CConnectionDropped with
// FileNotAskedForText).
//
// Each reply line is charged to the client's reply budget with what reading it costs, from when it
// is whole until the channel next sends, reads or closes.
class CCommandChannel
{
public:
    explicit CCommandChannel(std::chrono::milliseconds replyWait = DefaultReplyWait,
                             std::size_t maxLineLength = DefaultMaxLineLength);

    void Connect(const std::string& host, int port,
                 std::chrono::milliseconds timeout = DefaultConnectTimeout);
    void Disconnect() noexcept;
    bool IsOpen() const { return FClient.IsOpen(); }

    // Sends the marker and the scrambled command (a complete line ending in CR LF), after dropping
    // whatever arrived and was not read.
    void SendCommand(const std::string& command);

    // Takes in, without waiting, every line that has arrived and drops it: none of them can answer
    // a command not yet sent (a late reply is counted). A partial line stays while a reply is owed.
    void TakeUnasked();

    // The reply to the last command, unscrambled when it carries the marker (which stays at its
    // head); cut at the first NUL; empty when a wait for the next byte ran out. The ordinary wait,
    // or a longer one for a reply that comes only after the till worked through a whole file.
    std::string ReadReply();
    std::string ReadReply(std::chrono::milliseconds wait);

    // After the till closed the connection under a command's bytes: its reply to that command, if
    // the whole line came before the close (a till refuses an upload before its bytes are all
    // there); empty otherwise.
    std::string ReplyLeftBehind();

    // The connection itself, for the raw bytes of file transfers.
    CTcpClient& Client() { return FClient; }

private:
    // What a line from the till answers.
    struct CAnswer
    {
        bool Late = false; // a command before the last one
        bool File = false; // a GETFILE
    };
    // A line as a reply: unscrambled, charged with its reading, counted against what is owed.
    std::string TakeReply(std::string line, CAnswer& answer);
    // A FILE reply answers a GETFILE, or the connection is closed; its size, if it is one.
    std::optional<std::int32_t> CheckFile(const std::string& reply, const CAnswer& answer);
    // A reply nobody will read: a FILE reply takes its raw bytes with it.
    void DropReply(const std::string& reply, const CAnswer& answer);
    // The reply the caller gets: whole and charged, so other connections may go on.
    std::string Answer(std::string reply, const CAnswer& answer);

    CTcpClient FClient;
    std::chrono::milliseconds FReplyWait;
    // For each command whose reply has not come yet, oldest first: whether it was a GETFILE.
    std::deque<bool> FOwed;
};

} // namespace quorral

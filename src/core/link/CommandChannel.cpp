/*
 * Sends scrambled command lines to a till and matches each reply line to the command it answers.
 * Each SendCommand appends to FOwed whether it was a GETFILE, and each reply line taken pops the
 * oldest entry. A popped line that leaves entries behind answers an older command and is dropped,
 * together with any FILE bytes it announces. Replies are charged to the client's budget when
 * taken, and released at the next send, read or close.
 */
#include "link/CommandChannel.h"

#include "link/Scrambler.h"
#include "link/SocketError.h"
#include "link/TillCommands.h"

#include <charconv>

namespace quorral {

// Surrounding white space is trimmed and one leading '+' is skipped, because from_chars does not
// accept it. For example, " +8080 " gives 8080, while "80x", "+" and numbers too large for an int
// give DefaultTillPort.
int PortFromText(const std::string& text)
{
    constexpr char Space[] = " \t\r\n\v\f";
    const std::size_t begin = text.find_first_not_of(Space);
    if (begin == std::string::npos) {
        return DefaultTillPort;
    }
    const char* first = text.data() + begin;
    const char* last = text.data() + text.find_last_not_of(Space) + 1;
    if (first != last && *first == '+') {
        ++first;
    }
    int port = 0;
    const auto [end, error] = std::from_chars(first, last, port);
    if (error != std::errc() || end != last || first == last) {
        return DefaultTillPort;
    }
    return port;
}

CCommandChannel::CCommandChannel(std::chrono::milliseconds replyWait, std::size_t maxLineLength)
    : FClient(maxLineLength), FReplyWait(replyWait)
{}

void CCommandChannel::Connect(const std::string& host, int port, std::chrono::milliseconds timeout)
{
    // Disconnecting first empties FOwed, so replies owed on the old connection are not expected on
    // the new one.
    Disconnect();
    FClient.Connect(host, port, timeout);
}

void CCommandChannel::Disconnect() noexcept
{
    FClient.Disconnect();
    FOwed.clear();
}

std::string CCommandChannel::TakeReply(std::string line, CAnswer& answer)
{
    // Suppose two commands were sent and the first timed out, so FOwed holds {false, true}. The
    // first line pops false and leaves one entry, so it is Late. The next line pops true and is
    // the GETFILE's answer. A line arriving while nothing is owed keeps both flags false.
    std::string reply = ReplyFromLine(std::move(line));
    FClient.ChargeReply(ReplyReadingCost(reply));
    if (!FOwed.empty()) {
        answer.File = FOwed.front();
        FOwed.pop_front();
        answer.Late = !FOwed.empty();
    }
    return reply;
}

std::optional<std::int32_t> CCommandChannel::CheckFile(const std::string& reply, const CAnswer& answer)
{
    const std::optional<std::int32_t> size = ReadFileReplySize(reply);
    if (size && !answer.File) {
        Disconnect();
        throw CConnectionDropped(FileNotAskedForText);
    }
    return size;
}

void CCommandChannel::DropReply(const std::string& reply, const CAnswer& answer)
{
    if (const std::optional<std::int32_t> size = CheckFile(reply, answer)) {
        // The announced raw bytes are skipped so that they are never parsed as reply lines.
        FClient.Skip(static_cast<std::uint64_t>(*size));
    }
    FClient.ReleaseReplies();
}

std::string CCommandChannel::Answer(std::string reply, const CAnswer& answer)
{
    // A GETFILE's own FILE reply is its caller's to read, bytes and all.
    CheckFile(reply, answer);
    FClient.ReplyTaken();
    return reply;
}

void CCommandChannel::TakeUnasked()
{
    FClient.ReleaseReplies();
    while (std::optional<std::string> line = FClient.TakeArrivedLine()) {
        CAnswer answer;
        const std::string reply = TakeReply(std::move(*line), answer);
        DropReply(reply, answer);
    }
    // With nothing owed, a partial line cannot be the start of an awaited reply.
    if (FOwed.empty()) {
        FClient.DropPartialLine();
    }
}

void CCommandChannel::SendCommand(const std::string& command)
{
    TakeUnasked();
    // The line is a C string on the wire: it ends at its first NUL, if any.
    std::string line(ScrambleMarker, ScrambleMarkerLength);
    // Appending c_str() cuts the command at its first NUL.
    line.append(command.c_str());
    ScrambleLine(line.data() + ScrambleMarkerLength, 0);
    // Marker and text in one send: the bytes are the same, and no small second segment waits on
    // the peer's delayed acknowledgement.
    FClient.Write(line);
    // An rfind at position 0 is a prefix test for a GETFILE command.
    FOwed.push_back(command.rfind("<GETFILE ", 0) == 0);
}

std::string ReplyFromLine(std::string line)
{
    // Cuts at the first NUL, since the resize uses the C-string length.
    line.resize(std::char_traits<char>::length(line.c_str()));
    if (line.compare(0, ScrambleMarkerLength, ScrambleMarker, ScrambleMarkerLength) == 0) {
        UnscrambleLine(line.data() + ScrambleMarkerLength, 0);
    }
    return line;
}

std::string CCommandChannel::ReadReply()
{
    return ReadReply(FReplyWait);
}

std::string CCommandChannel::ReadReply(std::chrono::milliseconds wait)
{
    FClient.ReleaseReplies();
    for (;;) {
        std::optional<std::string> line = FClient.ReadLine(wait);
        // A timeout leaves FOwed untouched, so this reply stays owed and is dropped as Late once a
        // later command's reply is read.
        if (!line) {
            return {};
        }
        CAnswer answer;
        std::string reply = TakeReply(std::move(*line), answer);
        if (!answer.Late) {
            return Answer(std::move(reply), answer);
        }
        DropReply(reply, answer);
    }
}

std::string CCommandChannel::ReplyLeftBehind()
{
    FClient.ReleaseReplies();
    while (std::optional<std::string> line = FClient.TakeLineLeftBehind()) {
        CAnswer answer;
        std::string reply = TakeReply(std::move(*line), answer);
        if (!answer.Late) {
            return Answer(std::move(reply), answer);
        }
        DropReply(reply, answer);
    }
    return {};
}

} // namespace quorral

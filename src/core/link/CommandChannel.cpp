#include "link/CommandChannel.h"

#include "link/Scrambler.h"
#include "link/TillCommands.h"

#include <charconv>

namespace quorral {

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
    Disconnect();
    FClient.Connect(host, port, timeout);
}

void CCommandChannel::Disconnect() noexcept
{
    FClient.Disconnect();
    FCommandsSent = 0;
    FLinesReceived = 0;
}

bool CCommandChannel::CountLine()
{
    const bool late = FLinesReceived + 1 < FCommandsSent;
    if (FLinesReceived < FCommandsSent) {
        ++FLinesReceived;
    }
    return late;
}

void CCommandChannel::DropReply(const std::string& reply)
{
    if (const std::optional<std::int32_t> size = ReadFileReplySize(reply)) {
        FClient.Skip(static_cast<std::uint64_t>(*size));
    }
}

void CCommandChannel::TakeUnasked()
{
    while (const std::optional<std::string> line = FClient.TakeArrivedLine()) {
        const std::string reply = ReplyFromLine(*line);
        CountLine();
        DropReply(reply);
    }
    if (FLinesReceived == FCommandsSent) {
        FClient.DropPartialLine();
    }
}

void CCommandChannel::SendCommand(const std::string& command)
{
    TakeUnasked();
    // The line is a C string on the wire: it ends at its first NUL, if any.
    std::string line(ScrambleMarker, ScrambleMarkerLength);
    line.append(command.c_str());
    ScrambleLine(line.data() + ScrambleMarkerLength, 0);
    // Marker and text in one send: the bytes are the same, and no small second segment waits on
    // the peer's delayed acknowledgement.
    FClient.Write(line);
    ++FCommandsSent;
}

std::string ReplyFromLine(std::string line)
{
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
    for (;;) {
        const std::optional<std::string> line = FClient.ReadLine(wait);
        if (!line) {
            return {};
        }
        std::string reply = ReplyFromLine(*line);
        if (!CountLine()) {
            return reply;
        }
        DropReply(reply);
    }
}

std::string CCommandChannel::ReplyLeftBehind()
{
    while (const std::optional<std::string> line = FClient.TakeLineLeftBehind()) {
        std::string reply = ReplyFromLine(*line);
        if (!CountLine()) {
            return reply;
        }
        DropReply(reply);
    }
    return {};
}

} // namespace quorral

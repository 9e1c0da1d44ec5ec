#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The till's answer to one command line, how such answers are made, and how one goes out on the
// wire: framed as one line, scrambled or plain, made and sent piece by piece.

namespace quorral {

class CTempFile;

inline constexpr std::string_view OkReplyText = "<RESPONSE>OK</RESPONSE>";

// The part of a reply line that is made while the line goes out, so that a long listing is never
// held whole.
class CReplyRest
{
public:
    virtual ~CReplyRest() = default;
    // Appends the next part of the text to `piece` until it holds at least `size` bytes or the text
    // has ended; true while more follows.
    virtual bool AppendTo(std::string& piece, std::size_t size) = 0;
};

// The answer to one command line.
struct CTillReply
{
    CTillReply();
    CTillReply(CTillReply&&) noexcept;
    CTillReply& operator=(CTillReply&&) noexcept;
    ~CTillReply();

    std::string Text;                 // the reply line without marker and CR LF; empty: no line at all
    std::unique_ptr<CReplyRest> Rest; // when set, the rest of the line after Text
    bool Refused = false;
    // The stream can no longer be trusted (a stalled or oversized upload, a runaway line): the
    // client is dropped once Text has gone out.
    bool Close = false;
    // The gzip bytes that follow the line (GETFILE); removed when the reply goes.
    std::unique_ptr<CTempFile> Attachment;
    std::uint64_t AttachmentSize = 0;
    // What the log shows: the command, its arguments and the outcome, on one line of plain text.
    std::string Summary;
};

// A reply line of `text`, logged as `summary`.
CTillReply DoneReply(const std::string& summary, std::string text);
// The plain "done" answer.
CTillReply OkReply(const std::string& summary);
// A refusal the PC shows to its operator as `message`.
CTillReply RefusedReply(const std::string& summary, const std::string& message);
// The answer to a line that grew past MaxCommandLineLength without ending.
CTillReply LineTooLongReply();

// The log is read on a terminal: a client's bytes must not drive it. Control bytes become "?", and
// a long text is cut short.
std::string PrintableSummary(std::string_view text);

// The element `name` holding `text` as its character data.
std::string ReplyElement(std::string_view name, std::string_view text);

// Character data for a reply: markup characters and control bytes become references, so that any
// file name survives the trip through the PC's XML reader and the line framing.
std::string EscapeXml(std::string_view text);
void AppendEscapedXml(std::string& out, std::string_view text);

// Pieces of about this many bytes carry a long reply line.
inline constexpr std::size_t ReplyPieceSize = 64 * 1024;

// Sends the reply's line as it goes on the wire: the marker and the scrambled text, or the plain
// text; then CR LF. Made and handed to `send` piece by piece, each of about `pieceSize` bytes, so
// that a client holds one piece of its reply at a time; a short line goes in one piece, so that a
// round trip costs one segment each way. False as soon as `send` fails; the rest is not made.
bool SendReplyLine(CTillReply& reply, bool scrambled, const std::function<bool(std::string_view)>& send,
                   std::size_t pieceSize = ReplyPieceSize);

// The whole text of the reply line (Text and all of Rest), without marker and CR LF.
std::string WholeText(CTillReply& reply);

} // namespace quorral

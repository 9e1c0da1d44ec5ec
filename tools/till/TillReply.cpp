/*
 * Builds the till's reply values and puts them on the wire. DoneReply, OkReply, RefusedReply and
 * LineTooLongReply each build on the one before, adding a summary suffix, a refusal element or the
 * Close flag. EscapeXml and PrintableSummary keep client bytes out of the XML and the log.
 * SendReplyLine starts from Text and pulls the rest from Rest piece by piece, scrambling each
 * piece at its offset in the whole line. WholeText drains Rest into one string instead.
 */
#include "TillReply.h"

#include "TillCommandLine.h"

#include "files/NativeFile.h"
#include "link/CommandChannel.h"
#include "link/Scrambler.h"

#include <cstring>

namespace quorral {
namespace {

// Summaries are cut here: a 400-byte command line logs its first 300 bytes followed by "...".
constexpr std::size_t SummaryLimit = 300;

} // namespace

CTillReply::CTillReply() = default;
CTillReply::CTillReply(CTillReply&&) noexcept = default;
CTillReply& CTillReply::operator=(CTillReply&&) noexcept = default;
CTillReply::~CTillReply() = default;

CTillReply DoneReply(const std::string& summary, std::string text)
{
    CTillReply reply;
    reply.Text = std::move(text);
    reply.Summary = PrintableSummary(summary);
    return reply;
}

CTillReply OkReply(const std::string& summary)
{
    return DoneReply(summary + ": ok", std::string(OkReplyText));
}

CTillReply RefusedReply(const std::string& summary, const std::string& message)
{
    // The message is escaped inside a FAILEDERROR element, while the summary keeps it as plain
    // text.
    CTillReply reply = DoneReply(summary + ": refused: " + message, ReplyElement("FAILEDERROR", message));
    reply.Refused = true;
    return reply;
}

CTillReply LineTooLongReply()
{
    CTillReply reply = RefusedReply("(line longer than " + std::to_string(MaxCommandLineLength) + " bytes)",
                                    "Command line too long");
    // The refusal still goes out; the client is dropped after it.
    reply.Close = true;
    return reply;
}

std::string PrintableSummary(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, SummaryLimit)) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of 128 and above pass unchanged, so UTF-8 names stay readable.
        out.push_back(byte < 32 || byte == 127 ? '?' : c);
    }
    if (text.size() > SummaryLimit) {
        out += "...";
    }
    return out;
}

std::string ReplyElement(std::string_view name, std::string_view text)
{
    std::string element;
    element.append("<").append(name).append(">");
    element += EscapeXml(text);
    element.append("</").append(name).append(">");
    return element;
}

std::string EscapeXml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendEscapedXml(out, text);
    return out;
}

void AppendEscapedXml(std::string& out, std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // A tab becomes "&#9;"; the byte is unsigned, so values of 128 and above fall to the
            // plain branch.
            if (byte < 32 || byte == 127) {
                out += "&#" + std::to_string(byte) + ";";
            } else {
                out.push_back(c);
            }
        }
    }
}

bool SendReplyLine(CTillReply& reply, bool scrambled, const std::function<bool(std::string_view)>& send,
                   std::size_t pieceSize)
{
    std::string piece;
    if (scrambled) {
        piece.assign(ScrambleMarker, ScrambleMarkerLength);
    }
    piece += reply.Text;
    // The marker is part of the first piece only, so the text starts after it there and at 0 in
    // later pieces.
    std::size_t textAt = piece.size() - reply.Text.size();
    // Where the piece's text stands in the whole line: the scramble of a byte depends on it.
    std::size_t position = 0;
    for (;;) {
        // With no Rest, this is false and the first piece is also the last.
        const bool more = reply.Rest && reply.Rest->AppendTo(piece, pieceSize);
        if (scrambled) {
            char* text = piece.data() + textAt;
            const std::size_t length = piece.size() - textAt;
            // The phase continues where the previous piece ended: after 70000 bytes the next piece
            // starts at 70000 % ScrambleWaveLength.
            ScrambleLine(text, static_cast<int>(position % ScrambleWaveLength));
            // As for a whole line, nothing after a NUL is scrambled.
            scrambled = std::memchr(text, '\0', length) == nullptr;
            position += length;
        }
        if (!more) {
            // CR LF is added after scrambling, so it always goes out plain.
            piece += "\r\n";
            return send(piece);
        }
        if (!send(piece)) {
            return false;
        }
        piece.clear();
        textAt = 0;
    }
}

std::string WholeText(CTillReply& reply)
{
    std::string text = reply.Text;
    if (reply.Rest) {
        // Each round asks for ReplyPieceSize bytes more than the text already holds, until Rest
        // reports its end.
        while (reply.Rest->AppendTo(text, text.size() + ReplyPieceSize)) {
        }
        reply.Rest.reset();
    }
    return text;
}

} // namespace quorral

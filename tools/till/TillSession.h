#pragma once

#include "TillPath.h"
#include "text/CodePage.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorral {

class CTempFile;
struct CCommandTag;

// A command line longer than this is no command a PC sends: the client is refused and dropped.
inline constexpr std::size_t MaxCommandLineLength = 64 * 1024;
inline constexpr std::uint64_t DefaultMaxUpload = std::uint64_t{4} << 30;
// Decoded bytes of one upload: gzip turns a megabyte into a gigabyte, so the gzip bytes alone bound
// nothing.
inline constexpr std::uint64_t DefaultMaxFileSize = std::uint64_t{16} << 30;
// How long an upload may stop sending before the client is dropped.
inline constexpr std::chrono::milliseconds DefaultUploadStallLimit{30000};

inline constexpr std::string_view OkReplyText = "<RESPONSE>OK</RESPONSE>";

// Where the raw bytes after a SENDFILE line come from: the client's socket, or a test's buffer.
class CRawSource
{
public:
    virtual ~CRawSource() = default;
    // Fills destination with exactly size bytes; false when the client stalled or went away first.
    virtual bool ReadExactly(char* destination, std::size_t size) = 0;
    // True once the client is known to have gone: long work for it is dropped at once.
    virtual bool ClientGone() { return false; }
};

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

struct CTillLimits
{
    std::uint64_t MaxUpload = DefaultMaxUpload;
    // Where downloads are prepared; empty: the system's temporary folder. (An upload is decoded as
    // it arrives, beside its destination.)
    std::filesystem::path TemporaryFolder;
    std::uint64_t MaxFileSize = DefaultMaxFileSize;
};

// One client's conversation with the till: its current folder and the handling of every command.
// It never touches a socket, so it can be driven by any bytes at all. Names travel in the till's
// code page and lie on the disk in the disk's own encoding (UTF-8 names in std::filesystem paths).
class CTillSession
{
public:
    CTillSession(std::shared_ptr<const CTillJail> jail, CTillLimits limits, CCodePage codePage = CCodePage());

    // One command line as framed, without its CR LF: the marker and scrambled text, or plain
    // text. SENDFILE takes its raw bytes from `raw`. Never throws.
    CTillReply HandleCommandLine(std::string_view line, CRawSource& raw);

    const CTillLocation& CurrentFolder() const { return FCurrent; }

private:
    CTillReply Dispatch(std::string_view text, CRawSource& raw);
    std::filesystem::path Here() const;
    // Empty when `value` can name an entry of the current folder, which `entry` then holds as the
    // disk spells it; the reason otherwise.
    std::string NameProblem(const std::optional<std::string>& value, std::string_view attribute,
                            std::string& entry) const;
    // The current folder in the till's spelling and code page.
    std::optional<std::string> CurrentFolderOnWire() const;

    CTillReply RunGetCurDir() const;
    CTillReply RunGetDirList(CRawSource& raw) const;
    CTillReply RunChangeDir(const CCommandTag& command);
    CTillReply RunGetFile(const CCommandTag& command, CRawSource& raw) const;
    CTillReply RunSendFile(const CCommandTag& command, CRawSource& raw) const;
    CTillReply RunDeleteFile(const CCommandTag& command) const;
    CTillReply RunDeleteFolder(const CCommandTag& command) const;
    CTillReply RunMoveFile(const CCommandTag& command) const;
    CTillReply RunNewFolder(const CCommandTag& command) const;

    std::shared_ptr<const CTillJail> FJail;
    CTillLimits FLimits;
    CCodePage FCodePage;
    CTillLocation FCurrent;
};

// The answer to a line that grew past MaxCommandLineLength without ending.
CTillReply LineTooLongReply();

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

// Character data for a reply: markup characters and control bytes become references, so that any
// file name survives the trip through the PC's XML reader and the line framing.
std::string EscapeXml(std::string_view text);
void AppendEscapedXml(std::string& out, std::string_view text);

} // namespace quorral

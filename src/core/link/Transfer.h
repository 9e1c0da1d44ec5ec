#pragma once

#include "gzip/GzipBlocks.h"
#include "link/CommandChannel.h"
#include "link/Pace.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorral {

class CMessageSink;
class CTempFile;

// File bytes move in pieces of this size in both directions; they pace the progress display only.
inline constexpr std::size_t TransferChunkSize = 1000;
// What a download leaves free on the disks it writes to, at the least: a till cannot fill a disk.
inline constexpr std::uint64_t FreeSpaceMargin = 16 * 1024 * 1024;

// What a reply that never came within its wait is reported with.
inline constexpr const char* NoAnswerText = "The till did not answer.";

// How long a till may work on a whole file before it answers GETFILE: it packs the whole file first
// and sends nothing meanwhile. A gigabyte takes minutes on a loaded till; the ordinary reply wait
// would give up on it at once.
inline constexpr std::chrono::milliseconds DefaultWorkLimit{600000};

// How long a till may take to confirm an upload after its last byte: it unpacks the whole file
// first, so the wait is a base plus an allowance for every MiB of the file as it was before it was
// packed (a slow till unpacks 10 MiB a second). A till that never answers costs one such wait.
inline constexpr std::chrono::milliseconds DefaultConfirmWait{30000};
inline constexpr std::chrono::milliseconds ConfirmWaitPerMebibyte{100};
std::chrono::milliseconds UploadConfirmWait(std::chrono::milliseconds base, std::uint64_t sourceBytes);

// A transfer that breaks off part way closes the connection (CConnectionDropped, or CSocketStalled
// when no byte moved for the stall limit): the till would take the rest of a file for commands, or
// send the rest of one as replies. A reply that comes after even the work limit is dropped by the
// channel when it comes (see CCommandChannel), its file bytes with it.

// Sends GETFILE for the entry `name` of the till's current folder and returns the reply; empty when
// no byte of it came within the work limit.
std::string RequestFile(CCommandChannel& channel, const std::string& name,
                        std::chrono::milliseconds workLimit = DefaultWorkLimit);

// Called with the bytes moved so far and the byte count of the whole transfer: once with 0 before
// the first piece, then after every piece.
using CProgress = std::function<void(std::int64_t done, std::int64_t total)>;

enum class CDownloadStatus {
    NoRoom,     // the bytes were read and thrown away; "There is not enough room" was reported
    NotDecoded, // the codec reported why (a decoded file too large for the disk among them)
    Written,
};

// Reads the `size` raw gzip bytes that follow a FILE reply and decodes them as they arrive into a
// temporary file beside `destination`, which is replaced only when all went well; a message about
// data that cannot be decoded names `destination`. Before the first byte, a size that would leave
// the destination's disk with less than the margin is refused (the bytes are still read off the
// stream, which stays in step); the decoding stops where the disk would be left with less. Socket
// errors pass out (CSocketStalled also when the bytes come slower than `minimumBytes` a stall
// limit); the temporary file never outlives the call.
CDownloadStatus DownloadFile(CCommandChannel& channel, std::int32_t size,
                             const std::filesystem::path& destination, CMessageSink* messages,
                             const CProgress& progress,
                             std::chrono::milliseconds stallLimit = DefaultStallLimit,
                             std::uint64_t minimumBytes = DefaultMinimumBytesPerWindow);

// How many bytes may still be written to the disk that holds `folder` with the margin left free; no
// limit when the free space cannot be learnt.
std::uint64_t RoomAt(const std::filesystem::path& folder);

// Where transfers keep their temporary gzip files: the system's temporary folder.
std::filesystem::path TransferTemporaryFolder();

enum class CUploadStatus {
    NotRegularFile,      // a FIFO, socket or device: refused before it was opened
    NotCompressed,       // the source could not be read, at its opening or part way
    TemporaryUnwritable, // the temporary file could not be written (a full disk)
    TemporaryUnreadable, // compressed, but the temporary file cannot be read back
    TooLarge,            // more gzip bytes than a till can be told about
    NameTooLong,         // the SENDFILE line would exceed what a till takes
    Sent,
};

struct CUploadResult
{
    CUploadStatus Status;
    std::string Reply; // the till's reply line when Sent
};

// A source compressed into a temporary file of its own, once, ready to be sent to one till or many.
// The compression is local work: it happens before any connection waits on it.
struct CPreparedUpload
{
    std::optional<CUploadStatus> Problem; // why nothing can be sent; empty once the gzip file is ready
    std::shared_ptr<CTempFile> Gzip;
    std::int32_t Size = 0;        // of the gzip file, as the SENDFILE line announces it
    std::uint64_t SourceSize = 0; // the bytes of the file as they were read and compressed
    std::string Sha256;           // lower-case hex SHA-256 of those same bytes; empty without a gzip file
};

// Refuses anything but a regular file before opening it, then compresses it and measures the
// result once for every till it goes to; the size and digest come from the compression's own reads,
// so they describe exactly the bytes sent even when the file changes meanwhile. `stop` is asked as
// the compression goes whether it is still wanted: stopped, it fails like an unwritable temporary
// file, which is gone again.
CPreparedUpload PrepareUpload(const std::filesystem::path& source, const CStopRequested& stop = {});

// Announces a prepared upload with the SENDFILE line for `name`, writes the gzip bytes after it and
// reads the till's reply (empty when no byte of it came within the confirm wait for its size). Nothing is
// sent unless the preparation succeeded and the line fits. A till that takes fewer than `minimumBytes` a
// stall limit is given up like one that takes none.
CUploadResult SendUpload(CCommandChannel& channel, const CPreparedUpload& prepared, const std::string& name,
                         const CProgress& progress, std::chrono::milliseconds stallLimit = DefaultStallLimit,
                         std::chrono::milliseconds confirmWait = DefaultConfirmWait,
                         std::uint64_t minimumBytes = DefaultMinimumBytesPerWindow);

// PrepareUpload, then SendUpload: what the window does with one file for one till.
CUploadResult UploadFile(CCommandChannel& channel, const std::filesystem::path& source,
                         const std::string& name, const CProgress& progress,
                         std::chrono::milliseconds stallLimit = DefaultStallLimit,
                         std::chrono::milliseconds confirmWait = DefaultConfirmWait,
                         std::uint64_t minimumBytes = DefaultMinimumBytesPerWindow);

} // namespace quorral

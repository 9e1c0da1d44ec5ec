#include "link/Transfer.h"

#include "files/LocalFolder.h"
#include "files/NativeFile.h"
#include "files/Sha256.h"
#include "gzip/GunzipStream.h"
#include "gzip/GzipFile.h"
#include "link/SocketError.h"
#include "link/TillCommands.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace quorral {
std::filesystem::path TransferTemporaryFolder()
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path() : folder;
}

namespace {

// The reply after the till's work on a whole file. One that a hang-up cut short is reported as the
// closed connection at once: saying the till did not answer would only be the first of two messages.
std::string ReadWorkReply(CCommandChannel& channel, std::chrono::milliseconds workLimit)
{
    std::string reply = channel.ReadReply(workLimit);
    if (reply.empty()) {
        channel.Client().CheckOpen();
    }
    return reply;
}

} // namespace

std::chrono::milliseconds UploadConfirmWait(std::chrono::milliseconds base, std::uint64_t sourceBytes)
{
    const std::uint64_t mebibytes = (sourceBytes + (1u << 20) - 1) >> 20;
    return base + ConfirmWaitPerMebibyte * static_cast<std::int64_t>(mebibytes);
}

std::string RequestFile(CCommandChannel& channel, const std::string& name,
                        std::chrono::milliseconds workLimit)
{
    channel.SendCommand(GetFileCommand(name));
    return ReadWorkReply(channel, workLimit);
}

std::uint64_t RoomAt(const std::filesystem::path& folder)
{
    const std::optional<std::uint64_t> free = FreeSpaceAt(folder);
    if (!free) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return *free > FreeSpaceMargin ? *free - FreeSpaceMargin : 0;
}

CDownloadStatus DownloadFile(CCommandChannel& channel, std::int32_t size,
                             const std::filesystem::path& destination, CMessageSink* messages,
                             const CProgress& progress, std::chrono::milliseconds stallLimit,
                             std::uint64_t minimumBytes)
{
    const auto total = static_cast<std::int64_t>(size);
    const std::uint64_t room = RoomAt(destination.parent_path());
    // Gzip data decodes to about as many bytes as it holds, at the least: a size past the room is
    // known before the first byte, so the operator hears at once and nothing is written at all.
    std::optional<CGunzipStream> decoder;
    if (static_cast<std::uint64_t>(total) <= room) {
        decoder.emplace(destination, room);
    }
    // The pieces are decoded a block at a time, while the next ones arrive: the file is done about
    // when its last byte is. The stream must be read to its end even when the bytes cannot be kept,
    // or it goes out of step; the decoder only counts what it can no longer use.
    std::vector<char> block(64 * TransferChunkSize);
    std::size_t held = 0;
    const auto decodeHeld = [&] {
        if (decoder) {
            decoder->Feed(block.data(), held);
        }
        held = 0;
    };
    CPaceGuard pace(stallLimit, minimumBytes, static_cast<std::uint64_t>(total));
    progress(0, total);
    for (std::int64_t done = 0; done < total;) {
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(TransferChunkSize, total - done));
        channel.Client().ReadBuffer(block.data() + held, piece, stallLimit, &pace);
        held += piece;
        if (block.size() - held < TransferChunkSize) {
            decodeHeld();
        }
        done += static_cast<std::int64_t>(piece);
        progress(done, total);
    }
    decodeHeld();
    if (!decoder) {
        // Told as a decoding that outgrew the room would be.
        ReportGunzipResult(CGunzipStream::CResult::TooLarge, messages, destination, destination);
        return CDownloadStatus::NoRoom;
    }
    return ReportGunzipResult(decoder->Finish(), messages, destination, destination)
               ? CDownloadStatus::Written
               : CDownloadStatus::NotDecoded;
}

CPreparedUpload PrepareUpload(const std::filesystem::path& source, const CStopRequested& stop)
{
    CPreparedUpload prepared;
    if (!IsRegularFile(source)) {
        prepared.Problem = CUploadStatus::NotRegularFile;
        return prepared;
    }
    auto temporary = std::make_shared<CTempFile>(TransferTemporaryFolder());
    if (!temporary->IsOpen()) {
        prepared.Problem = CUploadStatus::TemporaryUnwritable;
        return prepared;
    }
    CSha256 digest;
    std::uint64_t read = 0;
    const auto onRead = [&digest, &read](const void* data, std::size_t size) {
        digest.Update(data, size);
        read += size;
    };
    CGzipFailure failure = CGzipFailure::None;
    if (!GzipFile(source, temporary->GetPath(), &failure, stop, onRead)) {
        prepared.Problem = failure == CGzipFailure::SourceUnreadable ? CUploadStatus::NotCompressed
                                                                     : CUploadStatus::TemporaryUnwritable;
        return prepared;
    }
    const CFilePtr gzip = OpenCFile(temporary->GetPath(), "rb");
    const std::int64_t size = gzip ? MeasureBySeek(gzip.get()) : -1;
    if (size < 0) {
        prepared.Problem = CUploadStatus::TemporaryUnreadable;
    } else if (size > std::numeric_limits<std::int32_t>::max()) {
        // A till reads the byte count as a 32-bit number.
        prepared.Problem = CUploadStatus::TooLarge;
    } else {
        prepared.Gzip = std::move(temporary);
        prepared.Size = static_cast<std::int32_t>(size);
        prepared.SourceSize = read;
        prepared.Sha256 = HexText(digest.Finish());
    }
    return prepared;
}

CUploadResult UploadFile(CCommandChannel& channel, const std::filesystem::path& source,
                         const std::string& name, const CProgress& progress,
                         std::chrono::milliseconds stallLimit, std::chrono::milliseconds confirmWait,
                         std::uint64_t minimumBytes)
{
    return SendUpload(channel, PrepareUpload(source), name, progress, stallLimit, confirmWait, minimumBytes);
}

CUploadResult SendUpload(CCommandChannel& channel, const CPreparedUpload& prepared, const std::string& name,
                         const CProgress& progress, std::chrono::milliseconds stallLimit,
                         std::chrono::milliseconds confirmWait, std::uint64_t minimumBytes)
{
    if (prepared.Problem) {
        return {*prepared.Problem, {}};
    }
    // Every sender reads through a handle of its own, so that many tills can be served at once.
    const CFilePtr gzip = OpenCFile(prepared.Gzip->GetPath(), "rb");
    if (!gzip) {
        return {CUploadStatus::TemporaryUnreadable, {}};
    }
    const std::int64_t size = prepared.Size;
    const std::string line = SendFileCommand(name, size);
    if (line.size() > MaxSendFileLineLength) {
        return {CUploadStatus::NameTooLong, {}};
    }
    channel.SendCommand(line);
    CPaceGuard pace(stallLimit, minimumBytes, static_cast<std::uint64_t>(size));
    progress(0, size);
    // Read in large blocks, but hand the socket one piece at a time, as the till expects to be paced.
    std::vector<char> block(64 * TransferChunkSize);
    std::int64_t done = 0;
    while (done < size) {
        const std::size_t read = std::fread(block.data(), 1, block.size(), gzip.get());
        if (read == 0) {
            // The file shrank under us: the till still expects every announced byte, so the
            // connection cannot stay in step.
            channel.Disconnect();
            throw CConnectionDropped("The file changed while it was being sent.");
        }
        for (std::size_t at = 0; at < read && done < size; at += TransferChunkSize) {
            const std::size_t piece = std::min(TransferChunkSize, read - at);
            done += static_cast<std::int64_t>(piece);
            // One segment per piece would cost both ends a system call and a wake-up per 1000 bytes.
            try {
                channel.Client().WriteBuffer(std::string_view(block.data() + at, piece), stallLimit, &pace,
                                             done < size);
            } catch (const CSocketStalled&) {
                throw;
            } catch (const CSocketError&) {
                // A till that refuses an upload may say so and hang up before the bytes are all
                // there: its word is the outcome, not the broken connection.
                if (std::string reply = channel.ReplyLeftBehind(); IsFailedReply(reply)) {
                    return {CUploadStatus::Sent, std::move(reply)};
                }
                throw;
            }
            progress(done, size);
        }
    }
    return {CUploadStatus::Sent, ReadWorkReply(channel, UploadConfirmWait(confirmWait, prepared.SourceSize))};
}

} // namespace quorral

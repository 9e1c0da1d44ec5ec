#include "gzip/GzipFile.h"

#include "files/NativeFile.h"
#include "gzip/GZip.h"
#include "gzip/GunzipStream.h"
#include "text/Utf8Path.h"

#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

namespace quorral {
namespace {

// Both directions stream through one buffer of this size, so memory stays flat for any file.
constexpr std::size_t BufferSize = 128 * 1024;

constexpr char DecompressFailed[] = "Failed to decompress file:\n\n";
constexpr char WriteFailed[] = "Failed to write file:\n\n";

void Report(CMessageSink* messages, const char* prefix, const std::filesystem::path& path)
{
    if (messages != nullptr) {
        messages->ShowMessage(prefix + Utf8FromPath(path));
    }
}

// Which side failed, once the gzip file has been made: a read error of the source says itself,
// anything else is the gzip side's (a full disk, or a stop request).
CGzipFailure FailureOf(bool complete, std::FILE* source)
{
    if (complete) {
        return CGzipFailure::None;
    }
    return std::ferror(source) != 0 ? CGzipFailure::SourceUnreadable : CGzipFailure::GzipUnwritable;
}

// Small files go through zlib's own gzip writer, byte for byte what it has always made. `made` says
// whether the gzip file was created.
CGzipFailure GzipOnOneCore(std::FILE* source, const std::filesystem::path& gzipPath,
                           const CStopRequested& stop, const CSourceRead& onRead, bool& made)
{
    std::vector<char> buffer(BufferSize);
    CGZip zip;
    made = zip.Open(gzipPath, CZipper::ModeWrite);
    if (!made) {
        return CGzipFailure::GzipUnwritable;
    }
    bool complete = true;
    std::uint64_t consumed = 0;
    for (;;) {
        if (stop && stop(consumed)) {
            complete = false;
            break;
        }
        const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), source);
        consumed += read;
        if (read > 0 && onRead) {
            onRead(buffer.data(), read);
        }
        if (read > 0 && !zip.Write(buffer.data(), read)) {
            complete = false;
            break;
        }
        if (read < buffer.size()) {
            complete = std::ferror(source) == 0;
            break;
        }
    }
    // Closing writes the last block and the trailer, so a full disk may show only here.
    const bool closed = zip.Close();
    return FailureOf(closed && complete, source);
}

CGzipFailure GzipInBlocks(std::FILE* source, const std::filesystem::path& gzipPath,
                          const CStopRequested& stop, const CSourceRead& onRead, bool& made)
{
    CFilePtr gzip = OpenCFileToWrite(gzipPath);
    made = gzip != nullptr;
    if (!made) {
        return CGzipFailure::GzipUnwritable;
    }
    const bool written = WriteGzipMemberInBlocks(source, gzip.get(), GzipThreads(), stop, onRead);
    // Closing flushes what stdio still holds, so a full disk may show only here.
    const bool closed = std::fclose(gzip.release()) == 0;
    return FailureOf(closed && written, source);
}

} // namespace

bool GzipFile(const std::filesystem::path& sourcePath, const std::filesystem::path& gzipPath,
              CGzipFailure* failure, const CStopRequested& stop, const CSourceRead& onRead)
{
    CGzipFailure ignored = CGzipFailure::None;
    CGzipFailure& result = failure != nullptr ? *failure : ignored;
    result = CGzipFailure::None;
    // Streaming into the file being read would destroy it before it was read.
    std::error_code error;
    if (std::filesystem::equivalent(sourcePath, gzipPath, error)) {
        result = CGzipFailure::GzipUnwritable;
        return false;
    }
    const CFilePtr source = OpenCFile(sourcePath, "rb");
    if (!source) {
        result = CGzipFailure::SourceUnreadable;
        return false;
    }
    const std::int64_t size = MeasureBySeek(source.get());
    if (size < 0 || std::fseek(source.get(), 0, SEEK_SET) != 0) {
        result = CGzipFailure::SourceUnreadable;
        return false;
    }
    bool fileMade = false;
    // Only a file this call made is removed: what stood at the path before is not its to delete.
    const auto removeMade = [&] {
        if (fileMade) {
            std::filesystem::remove(gzipPath, error);
        }
    };
    try {
        result = static_cast<std::uint64_t>(size) >= GzipParallelThreshold && GzipThreads() > 1
                     ? GzipInBlocks(source.get(), gzipPath, stop, onRead, fileMade)
                     : GzipOnOneCore(source.get(), gzipPath, stop, onRead, fileMade);
    } catch (...) {
        removeMade();
        throw;
    }
    if (result != CGzipFailure::None) {
        removeMade();
    }
    return result == CGzipFailure::None;
}

bool ReportGunzipResult(CGunzipStream::CResult result, CMessageSink* messages,
                        const std::filesystem::path& gzipName, const std::filesystem::path& destinationPath)
{
    switch (result) {
    case CGunzipStream::CResult::Written:
        return true;
    case CGunzipStream::CResult::NotDecoded:
        Report(messages, DecompressFailed, gzipName);
        return false;
    case CGunzipStream::CResult::TooLarge:
        Report(messages, NoRoomText, destinationPath.filename());
        return false;
    case CGunzipStream::CResult::NotWritten:
        break;
    }
    Report(messages, WriteFailed, destinationPath);
    return false;
}

bool GunzipFile(const std::filesystem::path& gzipPath, const std::filesystem::path& destinationPath,
                bool showMessages, CMessageSink* messages)
{
    CMessageSink* const shown = showMessages ? messages : nullptr;
    const CFilePtr gzip = OpenCFile(gzipPath, "rb");
    // An empty file holds no gzip data at all: not even an empty member.
    if (!gzip || MeasureBySeek(gzip.get()) <= 0 || std::fseek(gzip.get(), 0, SEEK_SET) != 0) {
        Report(shown, DecompressFailed, gzipPath);
        return false;
    }
    std::vector<char> buffer(BufferSize);
    CGunzipStream stream(destinationPath);
    for (;;) {
        const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), gzip.get());
        stream.Feed(buffer.data(), read);
        if (read < buffer.size()) {
            if (std::ferror(gzip.get()) != 0) {
                Report(shown, DecompressFailed, gzipPath);
                return false;
            }
            break;
        }
    }
    return ReportGunzipResult(stream.Finish(), shown, gzipPath, destinationPath);
}

} // namespace quorral

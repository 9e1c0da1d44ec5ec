#include "gzip/GzipFile.h"

#include "gzip/GZip.h"
#include "gzip/GunzipStream.h"
#include "gzip/NativeFile.h"

#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

namespace quorral {
namespace {

// Both directions stream through one buffer of this size, so memory stays flat for any file.
constexpr std::size_t BufferSize = 128 * 1024;

void Report(bool showMessages, CMessageSink* messages, const char* prefix, const std::filesystem::path& path)
{
    if (showMessages && messages != nullptr) {
        messages->ShowMessage(prefix + path.string());
    }
}

// Small files go through zlib's own gzip writer, byte for byte what it has always made.
enum class CGzipOutcome { NotCreated, Incomplete, Complete };

CGzipOutcome Outcome(bool complete)
{
    return complete ? CGzipOutcome::Complete : CGzipOutcome::Incomplete;
}

CGzipOutcome GzipOnOneCore(std::FILE* source, const std::filesystem::path& gzipPath,
                           const CStopRequested& stop)
{
    std::vector<char> buffer(BufferSize);
    CGZip zip;
    if (!zip.Open(gzipPath, CZipper::ModeWrite)) {
        return CGzipOutcome::NotCreated;
    }
    bool complete = true;
    for (;;) {
        if (stop && stop()) {
            complete = false;
            break;
        }
        const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), source);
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
    return Outcome(zip.Close() && complete);
}

CGzipOutcome GzipInBlocks(std::FILE* source, const std::filesystem::path& gzipPath,
                          const CStopRequested& stop)
{
    std::FILE* gzip = OpenCFile(gzipPath, "wb").release();
    if (gzip == nullptr) {
        return CGzipOutcome::NotCreated;
    }
    const bool written = WriteGzipMemberInBlocks(source, gzip, GzipThreads(), stop);
    // Closing flushes what stdio still holds, so a full disk may show only here.
    return Outcome(std::fclose(gzip) == 0 && written);
}

} // namespace

bool GzipFile(const std::filesystem::path& sourcePath, const std::filesystem::path& gzipPath,
              const CStopRequested& stop)
{
    // Streaming into the file being read would destroy it before it was read.
    std::error_code error;
    if (std::filesystem::equivalent(sourcePath, gzipPath, error)) {
        return false;
    }
    const CFilePtr source = OpenCFile(sourcePath, "rb");
    if (!source) {
        return false;
    }
    const std::int64_t size = MeasureBySeek(source.get());
    if (size < 0 || std::fseek(source.get(), 0, SEEK_SET) != 0) {
        return false;
    }
    const CGzipOutcome outcome =
        static_cast<std::uint64_t>(size) >= GzipParallelThreshold && GzipThreads() > 1
            ? GzipInBlocks(source.get(), gzipPath, stop)
            : GzipOnOneCore(source.get(), gzipPath, stop);
    // Only a file this call made is removed: what stood at the path before is not its to delete.
    if (outcome == CGzipOutcome::Incomplete) {
        std::filesystem::remove(gzipPath, error);
    }
    return outcome == CGzipOutcome::Complete;
}

bool GunzipFile(const std::filesystem::path& gzipPath, const std::filesystem::path& destinationPath,
                bool showMessages, CMessageSink* messages)
{
    static constexpr char DecompressFailed[] = "Failed to decompress file:\n\n";
    static constexpr char WriteFailed[] = "Failed to write file:\n\n";

    const CFilePtr gzip = OpenCFile(gzipPath, "rb");
    // An empty file holds no gzip data at all: not even an empty member.
    if (!gzip || MeasureBySeek(gzip.get()) <= 0 || std::fseek(gzip.get(), 0, SEEK_SET) != 0) {
        Report(showMessages, messages, DecompressFailed, gzipPath);
        return false;
    }
    std::vector<char> buffer(BufferSize);
    CGunzipStream stream(destinationPath);
    for (;;) {
        const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), gzip.get());
        stream.Feed(buffer.data(), read);
        if (read < buffer.size()) {
            if (std::ferror(gzip.get()) != 0) {
                Report(showMessages, messages, DecompressFailed, gzipPath);
                return false;
            }
            break;
        }
    }
    switch (stream.Finish()) {
    case CGunzipStream::CResult::Written:
        return true;
    case CGunzipStream::CResult::NotDecoded:
        Report(showMessages, messages, DecompressFailed, gzipPath);
        return false;
    case CGunzipStream::CResult::NotWritten:
        break;
    }
    Report(showMessages, messages, WriteFailed, destinationPath);
    return false;
}

} // namespace quorral

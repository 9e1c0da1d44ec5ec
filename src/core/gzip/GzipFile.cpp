#include "gzip/GzipFile.h"

#include "gzip/GZip.h"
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

// Replacing by rename would ignore a read-only destination that truncating in place refuses; keep
// refusing it. Only a plain file is probed: opening a FIFO would block, a link is replaced anyway.
bool ExistingDestinationWritable(const std::filesystem::path& destination)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(destination, error))) {
        return true;
    }
    return OpenCFile(destination, "ab") != nullptr;
}

// A replaced file keeps the access rights it had, as it would when truncated and rewritten.
void KeepPermissions(const std::filesystem::path& destination, const std::filesystem::path& replacement)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(destination, error);
    if (!error && std::filesystem::is_regular_file(status)) {
        std::filesystem::permissions(replacement, status.permissions(), error);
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

    CGZip zip;
    // An empty file holds no gzip data at all: not even an empty member.
    if (!zip.Open(gzipPath, CZipper::ModeRead) || zip.GetSourceSize() == 0) {
        Report(showMessages, messages, DecompressFailed, gzipPath);
        return false;
    }
    std::vector<char> buffer(BufferSize);
    CTempFile temp(destinationPath.parent_path());
    // Once the destination side has failed, the rest of the stream is still decoded (and thrown
    // away), so that a corrupt download is reported as such rather than as a write failure.
    bool writing = temp.IsOpen();
    for (;;) {
        const int read = zip.Read(buffer.data(), buffer.size());
        if (read < 0) {
            temp.Discard();
            Report(showMessages, messages, DecompressFailed, gzipPath);
            return false;
        }
        if (read == 0) {
            break;
        }
        if (writing && !temp.Write(buffer.data(), static_cast<std::size_t>(read))) {
            writing = false;
            temp.Discard();
        }
    }
    if (writing && ExistingDestinationWritable(destinationPath)) {
        KeepPermissions(destinationPath, temp.GetPath());
        if (temp.CommitTo(destinationPath)) {
            return true;
        }
    }
    temp.Discard();
    Report(showMessages, messages, WriteFailed, destinationPath);
    return false;
}

} // namespace quorral

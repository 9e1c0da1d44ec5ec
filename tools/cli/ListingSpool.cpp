/*
 * Keeps each till's listing in one anonymous temporary file and hands back its offset and size, so
 * that it can be copied out later. Keep appends at the recorded end, and CopyTo seeks back to a
 * piece and streams it out in 64 KiB chunks. Both run under the same mutex, so neither moves the
 * shared file position while the other is using it.
 */
#include "ListingSpool.h"

#include "CliOptions.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace quorral {
namespace {

[[noreturn]] void ThrowSpoolError(int code)
{
    throw CCliError(CExitCode::LocalFile,
                    std::string("Cannot keep the listings in a temporary file: ") + std::strerror(code));
}

} // namespace

CListingSpool::CListingSpool() : FFile(std::tmpfile())
{
    if (FFile == nullptr) {
        ThrowSpoolError(errno);
    }
}

CListingSpool::~CListingSpool()
{
    std::fclose(FFile);
}

void CListingSpool::Seek(std::uint64_t offset)
{
#ifdef _WIN32
    const int failed = _fseeki64(FFile, static_cast<__int64>(offset), SEEK_SET);
#else
    const int failed = fseeko(FFile, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (failed != 0) {
        ThrowSpoolError(errno);
    }
}

CSpooledText CListingSpool::Keep(const std::function<void(const CTextSink& sink)>& write)
{
    const std::lock_guard<std::mutex> lock(FLock);
    // Seeks to the recorded end on every call, because a CopyTo in between leaves the position
    // inside an earlier piece.
    Seek(FEnd);
    CSpooledText kept{FEnd, 0};
    write([this, &kept](std::string_view text) {
        if (std::fwrite(text.data(), 1, text.size(), FFile) != text.size()) {
            ThrowSpoolError(errno);
        }
        kept.Size += text.size();
    });
    if (std::fflush(FFile) != 0) {
        ThrowSpoolError(errno);
    }
    // FEnd moves only after the whole piece is written and flushed, so the next Keep writes over a
    // piece whose writing threw.
    FEnd += kept.Size;
    return kept;
}

void CListingSpool::CopyTo(std::ostream& out, const CSpooledText& text)
{
    const std::lock_guard<std::mutex> lock(FLock);
    Seek(text.Offset);
    std::array<char, 64 * 1024> piece;
    for (std::uint64_t left = text.Size; left > 0;) {
        const std::size_t wanted = left < piece.size() ? static_cast<std::size_t>(left) : piece.size();
        const std::size_t read = std::fread(piece.data(), 1, wanted, FFile);
        // A zero read before the piece is done means an error or a file shorter than recorded.
        // With no error flag set, EIO is reported.
        if (read == 0) {
            ThrowSpoolError(std::ferror(FFile) != 0 ? errno : EIO);
        }
        out.write(piece.data(), static_cast<std::streamsize>(read));
        left -= read;
    }
}

} // namespace quorral

#pragma once

#include "files/NativeFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

struct z_stream_s;

namespace quorral {

// Decodes gzip data handed over in pieces of any size, as they arrive, into a temporary file beside
// the destination, which Finish puts in the destination's place only when the whole stream was good.
// The destination's folder is held from construction on, so the file lands in the folder that was
// there at the start, even when the path leads elsewhere by the end.
// It reads as zlib's gzip reader does: data that does not start with the gzip magic is copied
// unchanged, members that follow one another are joined, and whatever follows the last member
// without another magic is ignored. Memory stays flat however large the data.
class CGunzipStream
{
public:
    enum class CResult {
        NotDecoded, // not gzip data that zlib would read: corrupt, cut short, or no bytes at all
        NotWritten, // the destination or its temporary file could not be written
        TooLarge,   // it decoded to more bytes than allowed; nothing was kept
        Written,
    };

    // Decoded bytes past `maxBytes` are not kept: a small gzip stream can stand for more bytes than
    // any disk holds.
    explicit CGunzipStream(const std::filesystem::path& destination,
                           std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max());
    ~CGunzipStream();
    CGunzipStream(const CGunzipStream&) = delete;
    CGunzipStream& operator=(const CGunzipStream&) = delete;

    // Once the data has shown itself corrupt, or the output failed, the rest is only counted: the
    // caller still reads its stream to the end.
    void Feed(const char* data, std::size_t size);
    // The outcome; Written means the destination now holds the decoded data. A corrupt stream is
    // reported as such even when the destination could not have been written either.
    CResult Finish();

private:
    enum class CMode { Start, Copy, Member, BetweenMembers, Ignoring, Corrupt };

    void Decode(const unsigned char* data, std::size_t size);
    void Output(const unsigned char* data, std::size_t size);
    void FlushOutput();
    bool StartMember();

    std::filesystem::path FDestination;
    CTempFile FTemporary;
    bool FWriting;
    CMode FMode = CMode::Start;
    std::size_t FFed = 0;
    unsigned char FMagic[2] = {};
    std::size_t FMagicHeld = 0;
    std::unique_ptr<z_stream_s> FStream;
    bool FStreamReady = false;
    std::vector<unsigned char> FOut;
    std::size_t FOutHeld = 0;
    std::uint64_t FMaxBytes;
    std::uint64_t FDecoded = 0;
};

} // namespace quorral

/*
 * Decodes gzip pieces as they arrive with zlib's inflate, steered by FMode. Start and
 * BetweenMembers gather two bytes to decide whether a member begins, Copy passes plain data
 * through, Member inflates, and Ignoring and Corrupt drop input. All output gathers in FOut and
 * reaches the temporary file through FlushOutput, which counts FDecoded against FMaxBytes. Finish
 * flushes the rest, chooses the result, and only then commits the file.
 */
#include "gzip/GunzipStream.h"

#include <algorithm>
#include <system_error>

#include <zlib.h>

namespace quorral {
namespace {

// Output is gathered into writes of this size.
constexpr std::size_t OutputSize = 128 * 1024;
constexpr unsigned char Magic0 = 0x1f;
constexpr unsigned char Magic1 = 0x8b;

} // namespace

// FTemporary is declared before FWriting, so it is already built when FWriting reads IsOpen. When
// it failed to open, decoding still runs, so that Finish can tell a corrupt stream from an
// unwritable one.
CGunzipStream::CGunzipStream(const std::filesystem::path& destination, std::uint64_t maxBytes)
    : FDestination(destination), FTemporary(destination.parent_path()), FWriting(FTemporary.IsOpen()),
      FStream(std::make_unique<z_stream_s>()), FOut(OutputSize), FMaxBytes(maxBytes)
{}

CGunzipStream::~CGunzipStream()
{
    if (FStreamReady) {
        inflateEnd(FStream.get());
    }
}

void CGunzipStream::Feed(const char* data, std::size_t size)
{
    // Counted before decoding, so bytes dropped while Ignoring or Corrupt still count, and Finish
    // can tell no input from bad input.
    FFed += size;
    Decode(reinterpret_cast<const unsigned char*>(data), size);
}

bool CGunzipStream::StartMember()
{
    if (!FStreamReady) {
        *FStream = z_stream_s{};
        // Window bits 15 + 16 make inflate expect a gzip header and trailer. Later members reuse
        // the stream through inflateReset.
        FStreamReady = inflateInit2(FStream.get(), 15 + 16) == Z_OK;
        return FStreamReady;
    }
    return inflateReset(FStream.get()) == Z_OK;
}

void CGunzipStream::Decode(const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        switch (FMode) {
        case CMode::Start:
        case CMode::BetweenMembers: {
            // Two bytes decide: the gzip magic starts a member, anything else is plain data at the
            // start and ignored after a member.
            if (FMagicHeld == 0 && size >= 2) {
                FMagic[0] = data[0];
                FMagic[1] = data[1];
                FMagicHeld = 2;
                data += 2;
                size -= 2;
            } else {
                // Magic bytes split across Feed calls, such as 0x1f ending one piece and 0x8b
                // starting the next, are joined here.
                FMagic[FMagicHeld++] = *data++;
                --size;
                if (FMagicHeld < 2) {
                    break;
                }
            }
            const bool magic = FMagic[0] == Magic0 && FMagic[1] == Magic1;
            const bool atStart = FMode == CMode::Start;
            FMagicHeld = 0;
            if (magic) {
                FMode = StartMember() ? CMode::Member : CMode::Corrupt;
                if (FMode == CMode::Member) {
                    // The two magic bytes were taken off the input, so inflate is handed them
                    // first to read the whole header.
                    Decode(FMagic, 2);
                }
            } else if (atStart) {
                FMode = CMode::Copy;
                Output(FMagic, 2);
            } else {
                FMode = CMode::Ignoring;
            }
            break;
        }
        case CMode::Copy:
            Output(data, size);
            return;
        case CMode::Member: {
            z_stream_s& stream = *FStream;
            stream.next_in = const_cast<unsigned char*>(data);
            stream.avail_in = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
            const std::size_t offered = stream.avail_in;
            int result = Z_OK;
            do {
                stream.next_out = FOut.data() + FOutHeld;
                stream.avail_out = static_cast<uInt>(FOut.size() - FOutHeld);
                result = inflate(&stream, Z_NO_FLUSH);
                FOutHeld = FOut.size() - stream.avail_out;
                // FOut is flushed when full, so the next inflate call always has room while input
                // remains.
                if (FOutHeld == FOut.size()) {
                    FlushOutput();
                }
            } while (result == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
            const std::size_t used = offered - stream.avail_in;
            data += used;
            size -= used;
            if (result == Z_STREAM_END) {
                FMode = CMode::BetweenMembers;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                FMode = CMode::Corrupt;
            }
            break;
        }
        case CMode::Ignoring:
        case CMode::Corrupt:
            return;
        }
    }
}

void CGunzipStream::Output(const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t step = std::min(size, FOut.size() - FOutHeld);
        std::copy(data, data + step, FOut.data() + FOutHeld);
        FOutHeld += step;
        data += step;
        size -= step;
        if (FOutHeld == FOut.size()) {
            FlushOutput();
        }
    }
}

void CGunzipStream::FlushOutput()
{
    FDecoded += FOutHeld;
    // Counted before writing, so the buffer that crosses the limit is never stored. With a limit
    // of 100 KiB, the first full 128 KiB buffer already discards the file.
    if (FDecoded > FMaxBytes) {
        // Too large: what was written goes now, and the rest is not even decoded.
        FWriting = false;
        FTemporary.Discard();
        FMode = CMode::Ignoring;
    }
    if (FWriting && FOutHeld > 0 && !FTemporary.Write(FOut.data(), FOutHeld)) {
        FWriting = false;
        FTemporary.Discard();
    }
    FOutHeld = 0;
}

CGunzipStream::CResult CGunzipStream::Finish()
{
    // A lone first byte is plain data, as the gzip reader takes it.
    if (FMode == CMode::Start && FMagicHeld == 1) {
        FMode = CMode::Copy;
        Output(FMagic, 1);
    }
    // Member and Corrupt both give NotDecoded, because input that ends inside a member was cut
    // short.
    const bool decoded =
        FFed > 0 && (FMode == CMode::Copy || FMode == CMode::BetweenMembers || FMode == CMode::Ignoring);
    FlushOutput();
    if (FDecoded > FMaxBytes) {
        FTemporary.Discard();
        return CResult::TooLarge;
    }
    if (!decoded) {
        FTemporary.Discard();
        return CResult::NotDecoded;
    }
    // The folder was held from the start: its path may lead elsewhere by now, the file goes into it.
    const std::filesystem::path name = FDestination.filename();
    // The old file's permissions are copied before the rename replaces it.
    if (FWriting && FTemporary.MayReplace(name)) {
        FTemporary.TakePermissionsOf(name);
        if (FTemporary.CommitTo(name)) {
            return CResult::Written;
        }
    }
    FTemporary.Discard();
    return CResult::NotWritten;
}

} // namespace quorral

#include "session/ReadBack.h"

#include <zlib.h>

#include <array>

namespace quorral {
namespace {

// gzip framing only, as a till sends it.
constexpr int GzipWindowBits = 16 + MAX_WBITS;

} // namespace

CReadBackDecoder::CReadBackDecoder(CReadBackSink sink) : FSink(std::move(sink)), FStream(new z_stream_s{})
{
    if (inflateInit2(FStream.get(), GzipWindowBits) != Z_OK) {
        FState = CState::Corrupt;
    }
}

CReadBackDecoder::~CReadBackDecoder()
{
    inflateEnd(FStream.get());
}

void CReadBackDecoder::Feed(const char* data, std::size_t size)
{
    if (!Wanted() || size == 0) {
        return;
    }
    z_stream_s& stream = *FStream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(size);
    std::array<char, 64 * 1024> out{};
    // A full output buffer may leave more to come out of the same input.
    bool full = false;
    while ((stream.avail_in > 0 || full) && Wanted()) {
        if (FState == CState::BetweenMembers) {
            inflateReset(&stream);
            FState = CState::Decoding;
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = out.size() - stream.avail_out;
        full = stream.avail_out == 0;
        if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && full)) {
            FState = CState::Corrupt;
            return;
        }
        if (produced > 0 && !FSink(out.data(), produced)) {
            FState = CState::Enough;
            return;
        }
        if (status == Z_STREAM_END) {
            FState = CState::BetweenMembers;
            full = false;
        }
    }
}

bool CReadBackDecoder::Finish()
{
    // A member cut short, corrupt data or no data at all is no file.
    return FState == CState::Enough || FState == CState::BetweenMembers;
}

} // namespace quorral

#pragma once

#include <cstddef>
#include <functional>
#include <memory>

struct z_stream_s;

namespace quorral {

// What a read-back is shown: a till's file, decoded, piece by piece, never written anywhere. It
// returns false once it has seen enough; the rest of the file is then only read off the stream.
using CReadBackSink = std::function<bool(const char* data, std::size_t size)>;

// Decodes the gzip bytes of a FILE reply as they arrive and hands the result to a sink. Members
// that follow one another are joined, as a till's file may be several.
class CReadBackDecoder
{
public:
    explicit CReadBackDecoder(CReadBackSink sink);
    ~CReadBackDecoder();
    CReadBackDecoder(const CReadBackDecoder&) = delete;
    CReadBackDecoder& operator=(const CReadBackDecoder&) = delete;

    // Takes the next raw bytes; once the sink has had enough, or the data showed itself corrupt,
    // they are only dropped.
    void Feed(const char* data, std::size_t size);
    // Whether the sink still wants bytes: it has not said it has seen enough.
    bool Wanted() const { return FState == CState::Decoding || FState == CState::BetweenMembers; }
    // After the last byte: true when the data was whole gzip (or the sink stopped it first).
    bool Finish();

private:
    enum class CState { Decoding, BetweenMembers, Enough, Corrupt };

    CReadBackSink FSink;
    std::unique_ptr<z_stream_s> FStream;
    CState FState = CState::Decoding;
};

} // namespace quorral

#include "link/LineBuffer.h"

#include <algorithm>
#include <cstring>

namespace quorral {

namespace {

// A line at least this long is handed over in the buffer's own storage.
constexpr std::size_t HandOverLength = 64 * 1024;

} // namespace

std::size_t CLineBuffer::CapacityFor(std::size_t more) const
{
    if (FData.size() + more <= FData.capacity() || Size() + more <= FData.capacity()) {
        return FData.capacity();
    }
    return std::max(Size() + more, 2 * FData.capacity());
}

void CLineBuffer::Append(const char* data, std::size_t size)
{
    if (FData.size() + size > FData.capacity()) {
        // Growing or not, the consumed bytes go first.
        FData.erase(0, FStart);
        FScanFrom = FScanFrom > FStart ? FScanFrom - FStart : 0;
        FStart = 0;
        if (FData.size() + size > FData.capacity()) {
            FData.reserve(CapacityFor(size));
        }
    } else {
        Compact();
    }
    FData.append(data, size);
}

std::optional<std::string> CLineBuffer::TakeLine()
{
    const std::size_t from = FScanFrom > FStart ? FScanFrom : FStart;
    const std::size_t end = FData.find("\r\n", from);
    if (end == std::string::npos) {
        // A CR at the very end may still be followed by its LF.
        FScanFrom = FData.empty() ? 0 : FData.size() - 1;
        return std::nullopt;
    }
    if (end - FStart >= HandOverLength) {
        std::string line = std::move(FData);
        FData.assign(line, end + 2);
        line.resize(end);
        line.erase(0, FStart);
        FStart = 0;
        FScanFrom = 0;
        return line;
    }
    std::string line = FData.substr(FStart, end - FStart);
    FStart = end + 2;
    FScanFrom = FStart;
    return line;
}

std::size_t CLineBuffer::Take(char* destination, std::size_t size)
{
    const std::size_t count = size < Size() ? size : Size();
    std::memcpy(destination, FData.data() + FStart, count);
    FStart += count;
    return count;
}

std::size_t CLineBuffer::Drop(std::size_t size)
{
    const std::size_t count = size < Size() ? size : Size();
    FStart += count;
    return count;
}

void CLineBuffer::Clear()
{
    std::string().swap(FData);
    FStart = 0;
    FScanFrom = 0;
}

// Drops consumed bytes once they make up the larger part, so appending stays amortised linear.
void CLineBuffer::Compact()
{
    if (FStart == 0 || FStart < FData.size() / 2) {
        return;
    }
    FData.erase(0, FStart);
    FScanFrom = FScanFrom > FStart ? FScanFrom - FStart : 0;
    FStart = 0;
}

} // namespace quorral

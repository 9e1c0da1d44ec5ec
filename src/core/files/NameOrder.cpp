#include "files/NameOrder.h"

#include "text/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quorral {
namespace {

bool IsContinuation(std::string_view text, std::size_t at)
{
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The UTF-16 code units of UTF-8 text, one at a time.
class CUnits
{
public:
    CUnits(std::string_view text, std::size_t at) : FText(text), FAt(at) {}

    bool Done() const { return FAt == FText.size() && FTrail == 0; }

    char16_t Next()
    {
        if (FTrail != 0) {
            return std::exchange(FTrail, u'\0');
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(FText.substr(FAt), codePoint);
        if (length == 0) {
            // A byte that begins no character is one U+FFFD, and so is each byte after it that
            // could only have continued one.
            ++FAt;
            while (IsContinuation(FText, FAt)) {
                ++FAt;
            }
            return u'\xFFFD';
        }
        FAt += length;
        if (codePoint < 0x10000) {
            return static_cast<char16_t>(codePoint);
        }
        codePoint -= 0x10000;
        FTrail = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        return static_cast<char16_t>(0xD800 + (codePoint >> 10));
    }

private:
    std::string_view FText;
    std::size_t FAt;
    char16_t FTrail = 0; // the low surrogate still to come
};

} // namespace

int CompareLikeNtfs(std::string_view a, std::string_view b)
{
    // Names in one folder often share a long beginning, and equal bytes are equal units: the
    // comparison starts where the bytes differ, moved back to where a character begins in both.
    std::size_t same = static_cast<std::size_t>(
        std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                      b.begin())
            .first -
        a.begin());
    while (same > 0 && (IsContinuation(a, same) || IsContinuation(b, same))) {
        --same;
    }
    CUnits x(a, same);
    CUnits y(b, same);
    while (!x.Done() && !y.Done()) {
        const char16_t p = SimpleUpperCase(x.Next());
        const char16_t q = SimpleUpperCase(y.Next());
        if (p != q) {
            return p < q ? -1 : 1;
        }
    }
    if (!x.Done() || !y.Done()) {
        return x.Done() ? -1 : 1;
    }
    return a.compare(b);
}

} // namespace quorral

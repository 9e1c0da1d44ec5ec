/*
 * Builds case-folded UTF-16 keys for comparing names. NameKey decodes UTF-8 and folds each BMP
 * unit through SimpleUpperCase. TillNameKey first decodes a till's bytes through the code page and
 * keys them the same way, falling back to byte-by-byte keys when some byte is undefined. Both
 * share AppendKey, so a defined stretch of a till name keys exactly as the same text passed to
 * NameKey.
 */
#include "text/NameKey.h"

#include "text/Unicode.h"

#include <cstdint>

namespace quorral {
namespace {

// Where the keys of a code page's undefined bytes lie: the private-use area, which no till name
// spells.
constexpr char16_t UndefinedByteKeys = 0xF700;

void AppendKey(std::u16string& key, std::string_view utf8)
{
    for (std::size_t at = 0; at < utf8.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(utf8.substr(at), codePoint);
        // A malformed lead and the continuation bytes after it collapse to a single U+FFFD, so
        // "\xE0\x80\x80" keys as one unit, not three.
        if (length == 0) {
            key += u'\xFFFD';
            ++at;
            while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) {
                ++at;
            }
            continue;
        }
        at += length;
        if (codePoint < 0x10000) {
            key += SimpleUpperCase(static_cast<char16_t>(codePoint));
        } else {
            // Beyond the BMP nothing is folded: surrogates have no case.
            codePoint -= 0x10000;
            // U+1F600 leaves 0xF600 here, giving the high unit 0xD83D and the low unit 0xDE00.
            key += static_cast<char16_t>(0xD800 + (codePoint >> 10));
            key += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        }
    }
}

} // namespace

std::u16string NameKey(std::string_view utf8)
{
    std::u16string key;
    key.reserve(utf8.size());
    AppendKey(key, utf8);
    return key;
}

std::u16string TillNameKey(const CCodePage& codePage, std::string_view bytes)
{
    if (const std::optional<std::string> text = codePage.ToUtf8Exact(bytes)) {
        return NameKey(*text);
    }
    std::u16string key;
    key.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const std::optional<std::string> character = codePage.ToUtf8Exact(bytes.substr(at, 1));
        if (character) {
            AppendKey(key, *character);
        } else {
            // An undefined byte 0x81 keys as U+F781, apart from every decoded character.
            key += static_cast<char16_t>(UndefinedByteKeys + static_cast<unsigned char>(bytes[at]));
        }
    }
    return key;
}

} // namespace quorral

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorral {

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point; 0 when the
// first byte does not begin one (overlong forms, surrogates and cut-off sequences included).
std::size_t DecodeUtf8(std::string_view text, std::uint32_t& codePoint);

// The simple upper case of one UTF-16 code unit, one unit for one as NTFS folds names: a unit with no
// upper case, or whose upper case is more than one character (the sharp s), stays as it is. Unicode's
// mappings are covered for Basic Latin up to Armenian (U+0000-U+058F: Latin-1, Latin Extended-A and
// -B, IPA, Greek, Cyrillic and its supplement), Latin Extended Additional (U+1E00-U+1EFF) and the
// fullwidth forms (U+FF00-U+FFEF); every other unit stays as it is. No locale is involved.
char16_t SimpleUpperCase(char16_t unit);

} // namespace quorral

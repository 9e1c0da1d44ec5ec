#pragma once

#include <string_view>

namespace quorral {

// The order in which an NTFS folder enumerates its names, for lists that should look as they do on
// a Windows PC or till: the names' UTF-16 code units after SimpleUpperCase, compared by value one by
// one (a character beyond U+FFFF as its two surrogates), a name before any longer one it begins.
// So "b10" comes before "b2", "_" after the letters and "é" after "z"; no locale is involved. Names
// are UTF-8; each byte sequence that is not counts as U+FFFD. Names that are equal so (which one
// NTFS folder cannot hold) are ordered by their bytes, so that only equal names compare equal.
// Less than, equal to or greater than 0 as `a` comes before, with or after `b`.
int CompareLikeNtfs(std::string_view a, std::string_view b);

inline bool LessLikeNtfs(std::string_view a, std::string_view b)
{
    return CompareLikeNtfs(a, b) < 0;
}

} // namespace quorral

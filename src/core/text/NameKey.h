#pragma once

#include "text/CodePage.h"

#include <string>
#include <string_view>

namespace quorral {

// The key that tells whether two names are one entry of a folder on a till or a Windows PC: their
// UTF-16 code units, each mapped by SimpleUpperCase as NTFS maps them. Two names with equal keys are
// the same entry, whatever their case ("Café.csv" and "CAFÉ.CSV", "ёлка" and "ЁЛКА", "ς" and "Σ").
// A byte that begins no UTF-8 character is one U+FFFD, as everywhere else.
std::u16string NameKey(std::string_view utf8);

// The key of a name in a till's own bytes. A byte the code page leaves undefined keeps a key of its
// own (a private-use unit), so two names that differ there never meet.
std::u16string TillNameKey(const CCodePage& codePage, std::string_view bytes);

} // namespace quorral

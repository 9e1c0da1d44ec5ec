#include "files/FileNames.h"

#include <algorithm>
#include <string>

namespace quorral {
namespace {

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

// A port number as Windows reads it after COM and LPT: a decimal digit, or the superscript one, two
// or three, whether the name is in the ANSI code page (one byte) or in UTF-8 (two bytes).
bool IsPortDigit(std::string_view text)
{
    constexpr std::string_view Superscripts = "\xB9\xB2\xB3";
    if (text.size() == 1) {
        return (text[0] >= '0' && text[0] <= '9') || Superscripts.find(text[0]) != std::string_view::npos;
    }
    return text.size() == 2 && text[0] == '\xC2' && Superscripts.find(text[1]) != std::string_view::npos;
}

// Windows opens these devices whatever extension follows the name ("NUL.txt" is the null device),
// and spaces before the extension do not change that.
bool IsDeviceName(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (EqualNoCase(stem, device)) {
            return true;
        }
    }
    return stem.size() >= 4 &&
           (EqualNoCase(stem.substr(0, 3), "COM") || EqualNoCase(stem.substr(0, 3), "LPT")) &&
           IsPortDigit(stem.substr(3));
}

} // namespace

bool IsPlainFileName(std::string_view name, CNameRules rules)
{
    if (name.find_first_not_of(' ') == std::string_view::npos || name == "." || name == "..") {
        return false;
    }
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return false;
    }
    // A colon names a stream or a drive; a trailing dot or space is dropped, so the name would reach
    // another entry than the one it spells (and replace it without the overwrite question).
    if (rules == CNameRules::Windows && (name.find(':') != std::string_view::npos || name.back() == '.' ||
                                         name.back() == ' ' || IsDeviceName(name))) {
        return false;
    }
    return true;
}

bool IsReservedName(std::string_view name)
{
    constexpr std::string_view Prefix = ".quorral-";
    constexpr std::string_view Suffix = ".tmp";
    return name.size() >= Prefix.size() + Suffix.size() && name.substr(0, Prefix.size()) == Prefix &&
           name.substr(name.size() - Suffix.size()) == Suffix;
}

} // namespace quorral

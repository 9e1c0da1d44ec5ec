#include "files/FileNames.h"

#include "text/CodePage.h"

#include <algorithm>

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
// or three (U+00B9, U+00B2, U+00B3, two bytes each in UTF-8).
bool IsPortDigit(std::string_view text)
{
    constexpr std::string_view Superscripts = "\xB9\xB2\xB3";
    if (text.size() == 1) {
        return text[0] >= '0' && text[0] <= '9';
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

CNameFault NameFault(std::string_view name, CNameRules rules)
{
    if (name.find_first_not_of(' ') == std::string_view::npos || name == "." || name == "..") {
        return CNameFault::NoEntry;
    }
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return CNameFault::Separator;
    }
    if (rules == CNameRules::Posix) {
        return CNameFault::None;
    }
    if (name.find_first_of(":*?\"<>|") != std::string_view::npos) {
        return CNameFault::ReservedCharacter;
    }
    if (std::any_of(name.begin(), name.end(), [](char c) { return c > '\0' && c < ' '; })) {
        return CNameFault::ControlCharacter;
    }
    // Dropped, the dot or space would make the name reach another entry than the one it spells (and
    // replace it without the overwrite question).
    if (name.back() == '.' || name.back() == ' ') {
        return CNameFault::TrailingDotOrSpace;
    }
    return IsDeviceName(name) ? CNameFault::DeviceName : CNameFault::None;
}

bool IsPlainFileName(std::string_view name, CNameRules rules)
{
    return NameFault(name, rules) == CNameFault::None;
}

CNameFault TillNameFault(std::string_view bytes, const CCodePage& codePage)
{
    // A byte the code page leaves undefined shows as U+FFFD, which no part of the rule is about.
    return NameFault(codePage.ToUtf8(bytes), CNameRules::Windows);
}

std::string TillNameRefusal(CNameFault fault)
{
    std::string why;
    switch (fault) {
    case CNameFault::None:
        return {};
    case CNameFault::NoEntry:
        why = "it names no file or folder";
        break;
    case CNameFault::Separator:
        why = "/ and \\ separate folders on a till";
        break;
    case CNameFault::ReservedCharacter:
        why = "a till takes none of : * ? \" < > | in a name";
        break;
    case CNameFault::ControlCharacter:
        why = "a till takes no control character in a name";
        break;
    case CNameFault::TrailingDotOrSpace:
        why = "a till drops a dot or space at the end of a name";
        break;
    case CNameFault::DeviceName:
        why = "a till keeps it for a device (CON, PRN, AUX, NUL, COM1, LPT1 and the like, with any "
              "extension)";
        break;
    }
    return "The till cannot use this name, as " + why + ":";
}

bool IsReservedName(std::string_view name)
{
    constexpr std::string_view Prefix = ".quorral-";
    constexpr std::string_view Suffix = ".tmp";
    return name.size() >= Prefix.size() + Suffix.size() && name.substr(0, Prefix.size()) == Prefix &&
           name.substr(name.size() - Suffix.size()) == Suffix;
}

} // namespace quorral

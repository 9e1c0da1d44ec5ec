#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorral {

// The single-byte Windows code pages a till may speak. Each byte stands for one character, so a
// name keeps its length on the wire; the Hebrew and Vietnamese pages combine marks and are left out.
inline constexpr std::array<int, 7> SupportedCodePages = {1250, 1251, 1252, 1253, 1254, 1256, 1257};
inline constexpr int DefaultCodePage = 1252;

// What the operator is told about a name that the till's code page has no spelling for; the name
// follows it.
inline constexpr std::string_view NoSpellingText = "This name cannot be written in the till's code page:";

// The one place where till text (bytes of the till's code page) and the program's own text (UTF-8)
// meet. The conversions are the platform's: iconv, or the Win32 code page functions. Copies are
// cheap and may be used from any thread.
class CCodePage
{
public:
    // Windows-1252.
    CCodePage();
    // Throws std::invalid_argument for a number outside SupportedCodePages, std::runtime_error
    // when the platform cannot convert it.
    explicit CCodePage(int number);

    int Number() const { return FNumber; }

    // The till's bytes as UTF-8, for showing. A byte the code page leaves undefined shows as U+FFFD,
    // so this text cannot always be turned back: keep the bytes for anything sent to the till.
    std::string ToUtf8(std::string_view bytes) const;
    // The same, or nothing when some byte is undefined in the code page.
    std::optional<std::string> ToUtf8Exact(std::string_view bytes) const;
    // UTF-8 text in the till's bytes; nothing when some character has no spelling in the code page
    // (or the text is not UTF-8). Never a substitute such as "?".
    std::optional<std::string> FromUtf8(std::string_view text) const;

    // What goes back to the till for a text the operator may have edited: the original bytes when the
    // text is still what they show, otherwise the text in the code page.
    std::optional<std::string> FromEditedUtf8(std::string_view text, std::string_view original) const;

    bool operator==(const CCodePage& other) const { return FNumber == other.FNumber; }

private:
    using CDecodeTable = std::array<std::string, 256>; // empty: the byte is undefined

    int FNumber;
    std::shared_ptr<const CDecodeTable> FDecoded;
};

// A code page as the operator names it on a command line ("1250"); nothing for any other text.
std::optional<CCodePage> ParseCodePage(std::string_view text);
// "1250, 1251, ... or 1257".
std::string CodePageChoices();
// Why a command line's code page text names none of them, for every program's usage message.
std::string CodePageProblem(std::string_view text);

} // namespace quorral

#include "text/CodePage.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <map>
#include <mutex>
#include <stdexcept>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace quorral {
namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

#ifdef _WIN32

std::optional<std::wstring> WideFromUtf8(std::string_view text)
{
    if (text.empty()) {
        return std::wstring();
    }
    if (text.size() > INT_MAX) {
        return std::nullopt;
    }
    const int inLength = static_cast<int>(text.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), inLength, nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), inLength, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(const wchar_t* wide, int length)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
    return text;
}

std::optional<std::string> DecodeByte(int codePage, char byte)
{
    wchar_t wide[4];
    const int length =
        ::MultiByteToWideChar(static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS, &byte, 1, wide, 4);
    // Windows gives a byte its code page leaves undefined (0x81 in 1252) the C1 control of the same
    // number; no defined byte of these code pages stands for one, and iconv calls it undefined.
    if (length <= 0 ||
        (static_cast<unsigned char>(byte) >= 0x80 && length == 1 && wide[0] >= 0x80 && wide[0] <= 0x9F)) {
        return std::nullopt;
    }
    return Utf8FromWide(wide, length);
}

std::optional<std::string> Encode(int codePage, std::string_view text)
{
    const std::optional<std::wstring> wide = WideFromUtf8(text);
    if (!wide) {
        return std::nullopt;
    }
    if (wide->empty()) {
        return std::string();
    }
    const auto page = static_cast<UINT>(codePage);
    const int inLength = static_cast<int>(wide->size());
    // Without this flag Windows writes a look-alike ("e" for "ė") and does not say so.
    BOOL substituted = FALSE;
    const int length = ::WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide->data(), inLength, nullptr, 0,
                                             nullptr, &substituted);
    if (length <= 0 || substituted) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide->data(), inLength, bytes.data(), length, nullptr,
                          &substituted);
    if (substituted) {
        return std::nullopt;
    }
    return bytes;
}

void RequireConverter(int codePage)
{
    if (!::IsValidCodePage(static_cast<UINT>(codePage))) {
        throw std::runtime_error("This system cannot convert code page " + std::to_string(codePage));
    }
}

#else

std::string IconvName(int codePage)
{
    return "CP" + std::to_string(codePage);
}

// One whole conversion; nothing when any character cannot be converted exactly.
std::optional<std::string> Convert(const std::string& to, const std::string& from, std::string_view input)
{
    const iconv_t handle = ::iconv_open(to.c_str(), from.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("This system cannot convert between " + from + " and " + to);
    }
    // A single byte becomes at most a three-byte character of UTF-8, and never grows the other way.
    std::string output(input.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    // Anything but 0 means a character was refused or replaced by an approximation.
    bool exact = ::iconv(handle, &in, &inLeft, &out, &outLeft) == 0 && inLeft == 0;
    exact = exact && ::iconv(handle, nullptr, nullptr, &out, &outLeft) == 0;
    ::iconv_close(handle);
    if (!exact) {
        return std::nullopt;
    }
    output.resize(output.size() - outLeft);
    return output;
}

std::optional<std::string> DecodeByte(int codePage, char byte)
{
    return Convert("UTF-8", IconvName(codePage), std::string_view(&byte, 1));
}

std::optional<std::string> Encode(int codePage, std::string_view text)
{
    return Convert(IconvName(codePage), "UTF-8", text);
}

void RequireConverter(int codePage)
{
    Convert("UTF-8", IconvName(codePage), {});
}

#endif

} // namespace

CCodePage::CCodePage() : CCodePage(DefaultCodePage)
{}

CCodePage::CCodePage(int number) : FNumber(number)
{
    if (std::find(SupportedCodePages.begin(), SupportedCodePages.end(), number) == SupportedCodePages.end()) {
        throw std::invalid_argument("not a supported code page: " + std::to_string(number));
    }
    // Every byte's character is asked of the platform once per code page and process.
    static std::mutex lock;
    static std::map<int, std::shared_ptr<const CDecodeTable>> tables;
    const std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<const CDecodeTable>& table = tables[number];
    if (!table) {
        RequireConverter(number);
        auto decoded = std::make_shared<CDecodeTable>();
        for (int byte = 0; byte < 256; ++byte) {
            (*decoded)[static_cast<std::size_t>(byte)] =
                DecodeByte(number, static_cast<char>(byte)).value_or(std::string());
        }
        table = std::move(decoded);
    }
    FDecoded = table;
}

std::string CCodePage::ToUtf8(std::string_view bytes) const
{
    std::string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const std::string& character = (*FDecoded)[static_cast<unsigned char>(byte)];
        text += character.empty() ? ReplacementCharacter : std::string_view(character);
    }
    return text;
}

std::optional<std::string> CCodePage::ToUtf8Exact(std::string_view bytes) const
{
    const bool defined = std::all_of(bytes.begin(), bytes.end(), [this](char byte) {
        return !(*FDecoded)[static_cast<unsigned char>(byte)].empty();
    });
    return defined ? std::optional<std::string>(ToUtf8(bytes)) : std::nullopt;
}

std::optional<std::string> CCodePage::FromUtf8(std::string_view text) const
{
    // Every supported page spells ASCII as ASCII, and most names are plain: they need no converter,
    // which a till listing ten thousand names would otherwise open ten thousand times.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text);
    }
    std::optional<std::string> bytes = Encode(FNumber, text);
    // Whatever the platform did, only bytes that read back as the very same text may reach a till.
    if (!bytes || ToUtf8Exact(*bytes) != text) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> CCodePage::FromEditedUtf8(std::string_view text, std::string_view original) const
{
    if (ToUtf8(original) == text) {
        return std::string(original);
    }
    return FromUtf8(text);
}

std::optional<CCodePage> ParseCodePage(std::string_view text)
{
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        std::find(SupportedCodePages.begin(), SupportedCodePages.end(), number) == SupportedCodePages.end()) {
        return std::nullopt;
    }
    return CCodePage(number);
}

std::string CodePageChoices()
{
    std::string choices;
    for (std::size_t i = 0; i < SupportedCodePages.size(); ++i) {
        if (i > 0) {
            choices += i + 1 == SupportedCodePages.size() ? " or " : ", ";
        }
        choices += std::to_string(SupportedCodePages[i]);
    }
    return choices;
}

std::string CodePageProblem(std::string_view text)
{
    return "not a code page for tills: " + std::string(text) + " (choose " + CodePageChoices() + ")";
}

} // namespace quorral

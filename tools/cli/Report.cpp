/*
 * Writes and reads the run report, a file holding one JSON object per line. ReportLineJson turns a
 * CReportLine into a line. CReportWriter first cuts off any unterminated tail a killed run left,
 * then appends lines under an in-process mutex and a cross-process file lock. ReadReport loads the
 * whole file and passes each terminated line to ParseReportLine, which drives a small JSON reader
 * through a table of known keys. Unknown keys are skipped, so lines with added keys still parse,
 * while a repeated known key, a missing required key or a size without its sha256 is refused.
 */
#include "Report.h"

#include "CliOptions.h"
#include "CliOutput.h"
#include "files/NativeFile.h"
#include "text/Unicode.h"
#include "text/Utf8Path.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorral {
namespace {

using namespace std::chrono;

// Unknown keys may hold any JSON; a bound on their nesting keeps a hostile line off the stack.
constexpr int MaxDepth = 64;

// The invalid_argument is caught by ReadReport, which adds the report's name and line number and
// throws it on as a CUsageError.
[[noreturn]] void Refuse(const std::string& why)
{
    throw std::invalid_argument(why);
}

std::string Quoted(std::string_view key)
{
    return "\"" + std::string(key) + "\"";
}

// Encodes in one to four bytes; for example U+00E9 gives 0xC3 0xA9, from 0xC0|3 and 0x80|0x29.
// ReadString passes values up to 0x10FFFF and never a surrogate.
void AppendUtf8(std::string& text, std::uint32_t codePoint)
{
    const auto add = [&](std::uint32_t byte) { text += static_cast<char>(byte); };
    if (codePoint < 0x80) {
        add(codePoint);
    } else if (codePoint < 0x800) {
        add(0xC0 | (codePoint >> 6));
        add(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        add(0xE0 | (codePoint >> 12));
        add(0x80 | ((codePoint >> 6) & 0x3F));
        add(0x80 | (codePoint & 0x3F));
    } else {
        add(0xF0 | (codePoint >> 18));
        add(0x80 | ((codePoint >> 12) & 0x3F));
        add(0x80 | ((codePoint >> 6) & 0x3F));
        add(0x80 | (codePoint & 0x3F));
    }
}

// Just enough JSON for a report line: the typed values its known keys hold, and any value at all
// under a key it does not know.
class CJsonReader
{
public:
    explicit CJsonReader(std::string_view text) : FText(text) {}

    [[noreturn]] void Fail(const std::string& what) const
    {
        // FAt counts bytes from zero, so the column is one-based and counts bytes rather than
        // characters.
        Refuse(what + " at column " + std::to_string(FAt + 1));
    }

    char Peek()
    {
        // Skips JSON whitespace and leaves FAt on the next character. It returns '\0' at the end,
        // and AtEnd tells that apart from a NUL byte in the text by the position.
        FAt = std::min(FText.find_first_not_of(" \t\r\n", FAt), FText.size());
        return FAt < FText.size() ? FText[FAt] : '\0';
    }
    bool AtEnd() { return Peek() == '\0' && FAt == FText.size(); }
    bool Take(char wanted)
    {
        if (Peek() != wanted) {
            return false;
        }
        ++FAt;
        return true;
    }
    void Expect(char wanted)
    {
        if (!Take(wanted)) {
            Fail(std::string("expected '") + wanted + "'");
        }
    }
    bool TakeWord(std::string_view word)
    {
        Peek();
        // Matches the bare letters only: "nullx" takes "null", and the following Take or Expect
        // then fails on the "x".
        if (FText.substr(FAt, word.size()) != word) {
            return false;
        }
        FAt += word.size();
        return true;
    }

    std::string String(std::string_view key)
    {
        if (Peek() != '"') {
            Refuse(Quoted(key) + " must be a string");
        }
        return ReadString();
    }
    std::optional<std::string> StringOrNull(std::string_view key)
    {
        if (TakeWord("null")) {
            return std::nullopt;
        }
        if (Peek() != '"') {
            Refuse(Quoted(key) + " must be a string or null");
        }
        return ReadString();
    }
    std::vector<std::string> Strings(std::string_view key)
    {
        std::vector<std::string> values;
        if (!Take('[')) {
            Refuse(Quoted(key) + " must be an array of strings");
        }
        if (Take(']')) {
            return values;
        }
        do {
            if (Peek() != '"') {
                Refuse(Quoted(key) + " must be an array of strings");
            }
            values.push_back(ReadString());
        } while (Take(','));
        Expect(']');
        return values;
    }
    std::int64_t Integer(std::string_view key, std::int64_t low, std::int64_t high)
    {
        // Number also accepts fractions and exponents, so "1.5" or "1e3" stops from_chars early
        // and is refused as not whole. A digit string too long for int64 gives
        // result_out_of_range.
        const std::string_view number = Number();
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (number.empty() || end != number.data() + number.size()) {
            Refuse(Quoted(key) + " must be a whole number");
        }
        if (error != std::errc() || value < low || value > high) {
            Refuse(Quoted(key) + " is out of range");
        }
        return value;
    }
    double Real(std::string_view key)
    {
        const std::string_view number = Number();
        if (number.empty()) {
            Refuse(Quoted(key) + " must be a number");
        }
        double value = 0;
        // A spelling such as 1e999 makes from_chars report result_out_of_range, refused here.
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || end != number.data() + number.size()) {
            Refuse(Quoted(key) + " is out of range");
        }
        return value;
    }

    // Walks over one value of any kind without keeping it. The depth rises by one for each
    // enclosing array or object, and a value more than MaxDepth levels in fails instead of
    // recursing further.
    void SkipValue(int depth = 0)
    {
        if (depth > MaxDepth) {
            Fail("values nested too deeply");
        }
        switch (Peek()) {
        case '"':
            ReadString();
            return;
        case '{':
            ++FAt;
            if (!Take('}')) {
                do {
                    ReadKey();
                    SkipValue(depth + 1);
                } while (Take(','));
                Expect('}');
            }
            return;
        case '[':
            ++FAt;
            if (!Take(']')) {
                do {
                    SkipValue(depth + 1);
                } while (Take(','));
                Expect(']');
            }
            return;
        default:
            // Number moves nothing when it finds no number, so this fails on a byte that starts no
            // JSON value.
            if (!TakeWord("true") && !TakeWord("false") && !TakeWord("null") && Number().empty()) {
                Fail("expected a value");
            }
        }
    }

    // The key and its colon.
    std::string ReadKey()
    {
        if (Peek() != '"') {
            Fail("expected a key");
        }
        std::string key = ReadString();
        Expect(':');
        return key;
    }

private:
    // A number as JSON spells it; nothing when there is none.
    std::string_view Number()
    {
        Peek();
        const std::size_t start = FAt;
        if (FAt < FText.size() && FText[FAt] == '-') {
            ++FAt;
        }
        const auto digits = [&] {
            const std::size_t first = FAt;
            while (FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9') {
                ++FAt;
            }
            return FAt - first;
        };
        const std::size_t whole = digits();
        // One digit, or several not starting with 0: "0" and "10" pass, while "01" and a lone "-"
        // fail.
        bool valid = whole == 1 || (whole > 1 && FText[FAt - whole] != '0');
        if (valid && FAt < FText.size() && FText[FAt] == '.') {
            ++FAt;
            valid = digits() > 0;
        }
        if (valid && FAt < FText.size() && (FText[FAt] == 'e' || FText[FAt] == 'E')) {
            ++FAt;
            if (FAt < FText.size() && (FText[FAt] == '+' || FText[FAt] == '-')) {
                ++FAt;
            }
            valid = digits() > 0;
        }
        if (!valid) {
            // A bad spelling puts FAt back where it started, so the caller sees no number and
            // nothing consumed.
            FAt = start;
            return {};
        }
        return FText.substr(start, FAt - start);
    }

    std::uint32_t HexUnit()
    {
        std::uint32_t unit = 0;
        const std::string_view hex = FText.substr(FAt, 4);
        const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), unit, 16);
        if (hex.size() != 4 || error != std::errc() || end != hex.data() + hex.size()) {
            Fail("bad \\u escape");
        }
        FAt += 4;
        return unit;
    }

    // From the opening quote; the string's text in UTF-8.
    std::string ReadString()
    {
        std::string text;
        ++FAt;
        for (;;) {
            if (FAt >= FText.size()) {
                Fail("unterminated string");
            }
            const unsigned char byte = static_cast<unsigned char>(FText[FAt]);
            if (byte == '"') {
                ++FAt;
                return text;
            }
            // JSON forbids raw bytes below 0x20 inside a string; they must be escaped.
            if (byte < 0x20) {
                Fail("control character in a string");
            }
            if (byte != '\\') {
                std::uint32_t codePoint = 0;
                // Raw bytes are checked as UTF-8 one character at a time and then copied
                // unchanged.
                const std::size_t length = DecodeUtf8(FText.substr(FAt), codePoint);
                if (length == 0) {
                    Fail("text that is not UTF-8");
                }
                text.append(FText.substr(FAt, length));
                FAt += length;
                continue;
            }
            const char escape = FAt + 1 < FText.size() ? FText[FAt + 1] : '\0';
            constexpr std::string_view Escapes = "\"\\/bfnrt";
            constexpr std::string_view Meanings = "\"\\/\b\f\n\r\t";
            // The escape letter's place in Escapes picks its byte in Meanings; for example 'n' at
            // index 5 gives '\n'.
            if (const std::size_t at = Escapes.find(escape); escape != '\0' && at != std::string_view::npos) {
                text += Meanings[at];
                FAt += 2;
                continue;
            }
            if (escape != 'u') {
                Fail("bad escape");
            }
            FAt += 2;
            std::uint32_t codePoint = HexUnit();
            if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
                Fail("lone surrogate");
            }
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                if (FText.substr(FAt, 2) != "\\u") {
                    Fail("lone surrogate");
                }
                FAt += 2;
                const std::uint32_t low = HexUnit();
                if (low < 0xDC00 || low > 0xDFFF) {
                    Fail("lone surrogate");
                }
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(text, codePoint);
        }
    }

    std::string_view FText;
    std::size_t FAt = 0;
};

constexpr std::string_view TimestampExample = "2026-12-13T05:27:04.123Z";

// Accepts only the exact shape of the example, in UTC with milliseconds. The shape check leaves
// every field all digits, so field's from_chars cannot fail.
system_clock::time_point ParseTimestamp(std::string_view text)
{
    const auto refuse = [] {
        Refuse("\"start\" must be a UTC time such as " + std::string(TimestampExample));
    };
    if (text.size() != TimestampExample.size()) {
        refuse();
    }
    // Every character is a digit where the example has one, and the same separator elsewhere.
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool digit = text[at] >= '0' && text[at] <= '9';
        const bool wanted = TimestampExample[at] >= '0' && TimestampExample[at] <= '9';
        if (wanted ? !digit : text[at] != TimestampExample[at]) {
            refuse();
        }
    }
    const auto field = [&](std::size_t at, std::size_t length) {
        int value = 0;
        std::from_chars(text.data() + at, text.data() + at + length, value);
        return value;
    };
    const year_month_day date{year(field(0, 4)), month(static_cast<unsigned>(field(5, 2))),
                              day(static_cast<unsigned>(field(8, 2)))};
    const int hour = field(11, 2);
    const int minute = field(14, 2);
    const int second = field(17, 2);
    // year_month_day::ok refuses a day the month lacks, such as February 30. Two digits could
    // spell up to 99, so the time fields are bounded here, and second 60 is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        refuse();
    }
    return sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(field(20, 3));
}

using CFieldReader = void (*)(CJsonReader& reader, std::string_view key, CReportLine& line);

// One known key: whether a line must hold it, and the reader that checks its value and stores it
// in the line.
struct CField
{
    std::string_view Key;
    bool Required;
    CFieldReader Read;
};

constexpr int IntMin = std::numeric_limits<int>::min();
constexpr int IntMax = std::numeric_limits<int>::max();

// The order of this table gives each key its slot in ParseReportLine's seen flags.
constexpr CField Fields[] = {
    {"run", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) { line.RunId = reader.String(key); }},
    {"till", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) { line.Till = reader.String(key); }},
    {"command", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) { line.Command = reader.String(key); }},
    {"arguments", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) {
         line.Arguments = reader.Strings(key);
     }},
    {"cd", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) {
         line.ChangeFolder = reader.StringOrNull(key);
     }},
    {"codepage", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) {
         line.CodePage = static_cast<int>(reader.Integer(key, IntMin, IntMax));
     }},
    {"size", false,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) {
         line.Size =
             static_cast<std::uint64_t>(reader.Integer(key, 0, std::numeric_limits<std::int64_t>::max()));
     }},
    {"sha256", false,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) { line.Sha256 = reader.String(key); }},
    {"outcome", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) {
         const std::string word = reader.String(key);
         const std::optional<COutcome> outcome = OutcomeFromWord(word);
         if (!outcome) {
             Refuse("unknown outcome \"" + Printable(CutToWidth(word, 24)) + "\"");
         }
         line.Outcome = *outcome;
     }},
    {"message", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) { line.Message = reader.String(key); }},
    {"attempt", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) {
         line.Attempt = static_cast<int>(reader.Integer(key, 0, IntMax));
     }},
    {"start", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) {
         line.Start = ParseTimestamp(reader.String(key));
     }},
    {"seconds", true,
     [](CJsonReader& reader, std::string_view key, CReportLine& line) {
         const double value = reader.Real(key);
         // Far beyond any run, and well inside what milliseconds count exactly.
         if (!(value >= 0 && value < 1e12)) {
             Refuse("\"seconds\" is out of range");
         }
         line.Elapsed = milliseconds(std::llround(value * 1000));
     }},
};

// The field's place in Fields; Fields' size for a key it does not have.
std::size_t FieldIndex(std::string_view key)
{
    return static_cast<std::size_t>(std::find_if(std::begin(Fields), std::end(Fields),
                                                 [&](const CField& field) { return field.Key == key; }) -
                                    std::begin(Fields));
}

std::string ErrnoText(int code)
{
    // The text for a POSIX errno value, through the generic category.
    return std::generic_category().message(code);
}

[[noreturn]] void CannotWrite(const std::filesystem::path& path, const std::string& why)
{
    throw CCliError(CExitCode::LocalFile, "Cannot write the report " + Utf8FromPath(path) + ": " + why);
}

std::string ShortWriteText(std::size_t written, std::size_t wanted)
{
    return "only " + std::to_string(written) + " of " + std::to_string(wanted) + " bytes were written";
}

// The report's lock across processes, held while the object lives.
class CReportLock
{
public:
    // Takes the lock in the constructor, blocking until it is granted, and releases it in the
    // destructor. Any failure to take it ends with CannotWrite.
    CReportLock(std::intptr_t handle, const std::filesystem::path& path) : FHandle(handle)
    {
#ifdef _WIN32
        // Windows locks are mandatory: a byte far beyond any report's end, so that a reader is
        // never refused while a line goes out.
        FRegion.Offset = 0xFFFFFFFF;
        FRegion.OffsetHigh = 0x7FFFFFFF;
        if (!::LockFileEx(reinterpret_cast<HANDLE>(FHandle), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &FRegion)) {
            CannotWrite(path, std::system_category().message(static_cast<int>(::GetLastError())));
        }
#else
        // The wait is started again when a signal interrupts it.
        while (::flock(static_cast<int>(FHandle), LOCK_EX) != 0) {
            if (errno != EINTR) {
                CannotWrite(path, ErrnoText(errno));
            }
        }
#endif
    }
    // Releases the same region or flock the constructor took; a failure here is not reported.
    ~CReportLock()
    {
#ifdef _WIN32
        ::UnlockFileEx(reinterpret_cast<HANDLE>(FHandle), 0, 1, 0, &FRegion);
#else
        ::flock(static_cast<int>(FHandle), LOCK_UN);
#endif
    }
    CReportLock(const CReportLock&) = delete;
    CReportLock& operator=(const CReportLock&) = delete;

private:
    std::intptr_t FHandle;
#ifdef _WIN32
    OVERLAPPED FRegion{};
#endif
};

// The size of the report without the unterminated line a killed run may have left at its end.
std::uintmax_t WholeLinesSize(const std::filesystem::path& path)
{
    // Scans backwards in 4096-byte pieces for the last '\n' and returns the size up to and
    // including it. For example, "a\nbc" gives 2. A file that cannot be opened or read, or has no
    // newline, gives 0.
    const CFilePtr file = OpenCFile(path, "rb");
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
        return 0;
    }
    long end = std::ftell(file.get());
    char piece[4096];
    while (end > 0) {
        const long start = std::max(0L, end - static_cast<long>(sizeof piece));
        const auto length = static_cast<std::size_t>(end - start);
        if (std::fseek(file.get(), start, SEEK_SET) != 0 ||
            std::fread(piece, 1, length, file.get()) != length) {
            return 0;
        }
        for (std::size_t at = length; at > 0; --at) {
            if (piece[at - 1] == '\n') {
                return static_cast<std::uintmax_t>(start) + at;
            }
        }
        end = start;
    }
    return 0;
}

} // namespace

std::string UtcTimestamp(system_clock::time_point when)
{
    // Truncates to milliseconds rather than rounding, matching the three digits ParseTimestamp
    // reads back; 04.1239 prints as 04.123.
    const auto instant = floor<milliseconds>(when);
    const auto date = floor<days>(instant);
    const year_month_day calendar{date};
    const hh_mm_ss time{instant - date};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(calendar.year()),
                  static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string ReportLineJson(const CReportLine& line)
{
    // The keys go out in this order, though ParseReportLine accepts any order.
    CJsonObject json;
    json.Add("run", line.RunId)
        .Add("till", line.Till)
        .Add("command", line.Command)
        .Add("arguments", line.Arguments);
    if (line.ChangeFolder) {
        json.Add("cd", *line.ChangeFolder);
    } else {
        json.AddNull("cd");
    }
    json.Add("codepage", line.CodePage);
    // size and sha256 are written together or not at all, the pairing ParseReportLine demands.
    if (line.Size) {
        // A file's size is an off_t, so it always fits.
        json.Add("size", static_cast<std::int64_t>(*line.Size)).Add("sha256", line.Sha256);
    }
    return json.Add("outcome", OutcomeWord(line.Outcome))
        .Add("message", line.Message)
        .Add("attempt", line.Attempt)
        .Add("start", UtcTimestamp(line.Start))
        .AddSeconds("seconds", line.Elapsed)
        .Text();
}

// For example, {"run":"r","x":[1]} skips "x" and then fails with missing "till", the first absent
// required key in Fields' order.
CReportLine ParseReportLine(std::string_view text)
{
    CJsonReader reader(text);
    if (reader.AtEnd()) {
        Refuse("an empty line");
    }
    if (!reader.Take('{')) {
        Refuse("not a JSON object");
    }
    CReportLine line;
    // One flag per entry of Fields. A repeated known key is caught, while a repeated unknown key
    // is not.
    bool seen[std::size(Fields)] = {};
    if (!reader.Take('}')) {
        do {
            const std::string key = reader.ReadKey();
            const std::size_t field = FieldIndex(key);
            if (field == std::size(Fields)) {
                reader.SkipValue(); // a later version's addition
                continue;
            }
            if (seen[field]) {
                Refuse(Quoted(key) + " is given twice");
            }
            seen[field] = true;
            Fields[field].Read(reader, Fields[field].Key, line);
        } while (reader.Take(','));
        reader.Expect('}');
    }
    // Only whitespace may follow the closing brace.
    if (!reader.AtEnd()) {
        reader.Fail("text after the object");
    }
    for (std::size_t at = 0; at < std::size(Fields); ++at) {
        if (Fields[at].Required && !seen[at]) {
            Refuse("missing " + Quoted(Fields[at].Key));
        }
    }
    if (seen[FieldIndex("size")] != seen[FieldIndex("sha256")]) {
        Refuse("\"size\" and \"sha256\" go together");
    }
    return line;
}

CReportWriter::CReportWriter(const std::filesystem::path& path) : FPath(path)
{
#ifdef _WIN32
    // Append access alone: every write lands at the end, whoever else writes.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw CCliError(CExitCode::LocalFile,
                        "Cannot open the report " + Utf8FromPath(path) + ": " +
                            std::system_category().message(static_cast<int>(::GetLastError())));
    }
    FHandle = reinterpret_cast<std::intptr_t>(handle);
#else
    // O_APPEND makes each write land at the current end of the file, even while other processes
    // append to it.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        throw CCliError(CExitCode::LocalFile,
                        "Cannot open the report " + Utf8FromPath(path) + ": " + ErrnoText(errno));
    }
    FHandle = descriptor;
#endif
    // A run killed while writing its last line left part of it. Readers ignore it, but a line
    // appended after it would run on from it: it goes, under the lock, before anything is added.
    std::error_code error;
    try {
        // The lock is held across measuring and cutting, so no other writer appends between the
        // two steps.
        const CReportLock lock(FHandle, FPath);
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (!error && size > 0) {
            if (const std::uintmax_t whole = WholeLinesSize(path); whole < size) {
                std::filesystem::resize_file(path, whole, error);
            }
        }
    } catch (...) {
        // Close runs before rethrowing because the destructor does not run for a constructor that
        // throws.
        Close();
        throw;
    }
    // file_size and resize_file report into error instead of throwing. The failure is raised here,
    // after the lock is released.
    if (error) {
        Close();
        CannotWrite(path, error.message());
    }
}

CReportWriter::~CReportWriter()
{
    Close();
}

void CReportWriter::Close()
{
#ifdef _WIN32
    ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
#else
    ::close(static_cast<int>(FHandle));
#endif
}

void CReportWriter::Append(const CReportLine& line)
{
    // The line is built before the mutex and the file lock are taken, so they are held only for
    // the write. The mutex orders this process's threads, and the file lock orders processes.
    const std::string text = ReportLineJson(line) + "\n";
    const std::lock_guard guard(FLock);
    const CReportLock lock(FHandle, FPath);
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(FHandle);
    DWORD written = 0;
    const bool wrote =
        text.size() <= MAXDWORD &&
        ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE;
    // GetLastError is read right after WriteFile, before another call can change it.
    const DWORD error = ::GetLastError();
    if (!wrote) {
        CannotWrite(FPath, std::system_category().message(static_cast<int>(error)));
    }
    if (written != text.size()) {
        CannotWrite(FPath, ShortWriteText(written, text.size()));
    }
#else
    const int descriptor = static_cast<int>(FHandle);
    struct stat before
    {};
    // The size before the write is what ftruncate cuts back to when only part of the line goes
    // out.
    const bool measured = ::fstat(descriptor, &before) == 0;
    ssize_t written = 0;
    do {
        written = ::write(descriptor, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    // errno is saved here because ftruncate may overwrite it.
    const int error = errno;
    // A full disk takes part of a line. Still under the lock, only our own bytes come off again, so
    // that the next line does not run on from a fragment.
    const bool partial = written > 0 && static_cast<std::size_t>(written) < text.size();
    // For example, with a 1000-byte file and a 200-byte line of which 50 bytes go out, the file is
    // cut back to 1000 and the message says 50 of 200.
    const bool takenBack = partial && measured && ::ftruncate(descriptor, before.st_size) == 0;
    if (written < 0) {
        CannotWrite(FPath, ErrnoText(error));
    }
    if (static_cast<std::size_t>(written) != text.size()) {
        CannotWrite(FPath, ShortWriteText(static_cast<std::size_t>(written), text.size()) +
                               (partial && !takenBack ? ", and they stay at the end of the file" : ""));
    }
#endif
}

// Reads the whole file into memory, then splits it on '\n'. A last piece with no newline is not
// parsed; it only sets UnterminatedTail.
CReportContents ReadReport(const std::filesystem::path& path)
{
    const std::string name = Utf8FromPath(path);
    std::string text;
    {
        errno = 0;
        const CFilePtr file = OpenCFile(path, "rb");
        if (!file) {
            throw CCliError(CExitCode::LocalFile, "Cannot read the report " + name + ": " + ErrnoText(errno));
        }
        char buffer[64 * 1024];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
            text.append(buffer, got);
        }
        if (std::ferror(file.get())) {
            throw CCliError(CExitCode::LocalFile, "Cannot read the report " + name + ": " + ErrnoText(errno));
        }
    }
    CReportContents contents;
    std::string_view rest = text;
    // Lines are numbered from 1. An empty line is not skipped: ParseReportLine refuses it, so the
    // whole read fails.
    for (std::size_t number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            contents.UnterminatedTail = true;
            break;
        }
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        // A '\r' before the newline is dropped, so a file with CRLF endings still parses.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        try {
            contents.Lines.push_back(ParseReportLine(line));
        } catch (const std::invalid_argument& error) {
            throw CUsageError(name + ": line " + std::to_string(number) + ": " + error.what());
        }
        // Numbers runs parallel to Lines, giving each parsed line's place in the file.
        contents.Numbers.push_back(number);
    }
    return contents;
}

} // namespace quorral

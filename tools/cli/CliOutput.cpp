/*
 * Formats what quorral-cli prints: JSON strings and objects, text safe for a terminal or cut to a
 * column width, seconds and byte sizes, aligned tables, and two one-line live displays. JsonString
 * builds every key and string value of CJsonObject, which appends to an open "{" that only Text()
 * closes. Printable, JsonString and CutToWidth all walk text with DecodeUtf8, taking a byte that
 * starts no valid UTF-8 sequence as one character. CProgressBar and CFleetStatus redraw their line
 * in place after a carriage return, pad over longer earlier text, and blank the line on Finish or
 * destruction.
 */
#include "CliOutput.h"

#include "text/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace quorral {
namespace {

std::string HexEscape(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04X", value);
    return text;
}

// C0 controls, DEL and the C1 range 0x80 to 0x9F.
bool IsControl(std::uint32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

std::string Padded(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

} // namespace

std::string JsonString(std::string_view text)
{
    std::string json = "\"";
    json.reserve(text.size() + 2);
    while (!text.empty()) {
        std::uint32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, codePoint);
        if (length == 0) {
            json += HexEscape(static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        switch (codePoint) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            // Only C0 controls must be escaped in JSON; DEL and the C1 range pass through as
            // UTF-8.
            if (codePoint < 0x20) {
                json += HexEscape(codePoint);
            } else {
                json.append(text.substr(0, length));
            }
        }
        text.remove_prefix(length);
    }
    return json + "\"";
}

void CJsonObject::Key(std::string_view key)
{
    // More than the opening "{" means a member was already added, so this one needs a separating
    // comma.
    if (FText.size() > 1) {
        FText += ",";
    }
    FText += JsonString(key) + ":";
}

CJsonObject& CJsonObject::Add(std::string_view key, std::string_view value)
{
    Key(key);
    FText += JsonString(value);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, std::int64_t value)
{
    Key(key);
    FText += std::to_string(value);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, bool value)
{
    Key(key);
    FText += value ? "true" : "false";
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, const std::vector<std::string>& values)
{
    Key(key);
    FText += "[";
    for (std::size_t at = 0; at < values.size(); ++at) {
        FText += (at == 0 ? "" : ",") + JsonString(values[at]);
    }
    FText += "]";
    return *this;
}

CJsonObject& CJsonObject::AddNull(std::string_view key)
{
    Key(key);
    FText += "null";
    return *this;
}

CJsonObject& CJsonObject::AddSeconds(std::string_view key, std::chrono::milliseconds value)
{
    Key(key);
    char text[32];
    // Three decimals, e.g. 1500 ms gives 1.500.
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value.count()) / 1000.0);
    FText += text;
    return *this;
}

CJsonObject& CJsonObject::AddRaw(std::string_view key, std::string_view json)
{
    Key(key);
    FText += json;
    return *this;
}

std::string CutToWidth(std::string_view text, std::size_t width)
{
    constexpr std::string_view Ellipsis = "...";
    std::vector<std::size_t> ends; // byte offset after each character
    // Stops after width + 1 characters: one more than fits is enough to know the text must be cut.
    for (std::size_t at = 0; at < text.size() && ends.size() <= width;) {
        std::uint32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text.substr(at), codePoint);
        at += length == 0 ? 1 : length;
        ends.push_back(at);
    }
    if (ends.size() <= width) {
        return std::string(text);
    }
    // With width 10 and a 12-character text, kept is 7: the first 7 characters plus "...". Below 4
    // the ellipsis itself is cut, e.g. width 2 gives "..", and width 0 gives an empty string.
    const std::size_t kept = width > Ellipsis.size() ? width - Ellipsis.size() : 0;
    return std::string(text.substr(0, kept == 0 ? 0 : ends[kept - 1])) +
           std::string(Ellipsis.substr(0, width - kept));
}

std::string Printable(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        if (text.substr(0, 2) == "\r\n") {
            shown += ": ";
            text.remove_prefix(2);
            continue;
        }
        std::uint32_t codePoint = 0;
        std::size_t length = DecodeUtf8(text, codePoint);
        if (length == 0) {
            // Not UTF-8: a single-byte character, which in the C1 range a terminal may obey.
            length = 1;
            codePoint = static_cast<unsigned char>(text.front());
        }
        // A lone byte from 0xA0 up passes unchanged; only control values become "?".
        if (IsControl(codePoint)) {
            shown += '?';
        } else {
            shown.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return shown;
}

std::string SecondsText(std::chrono::milliseconds elapsed)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(elapsed.count()) / 1000.0);
    return text;
}

namespace {

constexpr const char* Units[] = {"B", "KB", "MB", "GB", "TB"};

// The unit that shows `bytes` with at most four digits before the point.
std::size_t UnitFor(std::int64_t bytes)
{
    std::size_t unit = 0;
    // Stops at TB, so larger sizes show more than four digits; e.g. 1536 divides once to 1.5 and
    // gives KB.
    for (double value = static_cast<double>(bytes); value >= 1024.0 && unit + 1 < std::size(Units);
         value /= 1024.0) {
        ++unit;
    }
    return unit;
}

std::string InUnit(std::int64_t bytes, std::size_t unit)
{
    if (unit == 0) {
        return std::to_string(bytes);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  static_cast<double>(bytes) / static_cast<double>(std::int64_t{1} << (10 * unit)));
    return text;
}

} // namespace

std::string ByteSizeText(std::int64_t bytes)
{
    const std::size_t unit = UnitFor(bytes);
    return InUnit(bytes, unit) + " " + Units[unit];
}

std::string FormatTable(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    // Rows may have different lengths; widths grows to the longest row. Widths count bytes, not
    // characters.
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::string table;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += column + 1 < row.size() ? Padded(row[column], widths[column]) + "  " : row[column];
        }
        table += line + "\n";
    }
    return table;
}

CProgressBar::CProgressBar(std::ostream& out, bool enabled, std::string label)
    : FOut(out), FEnabled(enabled), FLabel(std::move(label))
{}

CProgressBar::~CProgressBar()
{
    // Runs on every way out of the scope, so no half line stays on the terminal.
    Finish();
}

void CProgressBar::Update(std::int64_t done, std::int64_t total)
{
    // A total of zero or less would divide by zero below, so nothing is drawn.
    if (!FEnabled || total <= 0) {
        return;
    }
    constexpr int Width = 30;
    // Both counts in the total's unit: the text then changes about as often as the bar, not with
    // every piece while the first megabyte is still counted in kilobytes.
    const std::size_t unit = UnitFor(total);
    // Clamping keeps the bar within its 30 places and the percent between 0 and 100 whatever done
    // says. E.g. 512 KiB of 2 MiB: unit MB, 7 marks, 25%, "0.5 / 2.0 MB".
    const std::int64_t clamped = std::clamp<std::int64_t>(done, 0, total);
    const int filled = static_cast<int>(clamped * Width / total);
    const int percent = static_cast<int>(clamped * 100 / total);
    std::string text = FLabel + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(Width - filled), '.') + "] " +
                       std::to_string(percent) + "%  " + InUnit(clamped, unit) + " / " + InUnit(total, unit) +
                       " " + Units[unit];
    // The text changes far less often than done does, so most calls write nothing.
    if (text == FShown) {
        return;
    }
    // Spaces wipe what a longer earlier text left behind.
    FOut << '\r' << Padded(text, FShown.size()) << std::flush;
    FShown = std::move(text);
}

void CProgressBar::Finish()
{
    if (!FShown.empty()) {
        // Blanks the whole line, then returns the cursor to its start for what follows.
        FOut << '\r' << std::string(FShown.size(), ' ') << '\r' << std::flush;
        FShown.clear();
    }
}

CFleetStatus::CFleetStatus(std::ostream& out, bool enabled, std::size_t tills)
    : FOut(out), FEnabled(enabled), FTills(tills)
{}

CFleetStatus::~CFleetStatus()
{
    Finish();
}

void CFleetStatus::Moved(std::int64_t bytes)
{
    FBytes += bytes;
    // Only throttled redraws here, since bytes may move many times a second.
    Draw(false);
}

void CFleetStatus::Finished(bool succeeded)
{
    ++FDone;
    FFailed += succeeded ? 0 : 1;
    // Always redraws, so the done and failed counts are never stale.
    Draw(true);
}

void CFleetStatus::Draw(bool now)
{
    if (!FEnabled) {
        return;
    }
    const auto clock = std::chrono::steady_clock::now();
    // The first draw always happens; later ones wait 100 ms unless now is set.
    if (!now && FDrawn && clock - FLastDraw < std::chrono::milliseconds(100)) {
        return;
    }
    FLastDraw = clock;
    const std::string text = "tills: " + std::to_string(FDone) + "/" + std::to_string(FTills) + " done, " +
                             std::to_string(FFailed) + " failed, " + ByteSizeText(FBytes) + " moved";
    FOut << '\r' << Padded(text, FShownLength) << std::flush;
    // The length only grows, so padding covers the longest text this line has shown.
    FShownLength = std::max(FShownLength, text.size());
    FDrawn = true;
}

void CFleetStatus::Finish()
{
    if (FDrawn) {
        FOut << '\r' << std::string(FShownLength, ' ') << '\r' << std::flush;
        FDrawn = false;
        // Reset so that a later Draw starts as on a fresh line.
        FShownLength = 0;
    }
}

} // namespace quorral

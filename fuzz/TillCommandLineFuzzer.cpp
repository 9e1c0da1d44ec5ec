// quorral-till's reading of a command line on any bytes, with no session and no files: the input is
// one line as framed; its text is read, then the start tag of that text and of the raw bytes alike.
// What must hold whatever the bytes:
// - the text holds no NUL; it is the line up to its first NUL, unscrambled behind the marker;
// - tag and attribute names are upper-cased and hold no white space, markup or quote byte;
// - every value stands in the input between two quotes of one kind, in order and none overlapping:
//   values are taken as written, never decoded or made up;
// - the same bytes with every ASCII letter's case flipped read as the same names, and as the same
//   values with their case flipped;
// - an attribute looked up by name is the last one of that name.
// The input is read where libFuzzer put it, so that AddressSanitizer sees any read past its end.
#include "TillCommandLine.h"

#include "link/CommandChannel.h"
#include "link/Scrambler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

char FlipCase(char c)
{
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

std::string FlippedCase(std::string_view text)
{
    std::string flipped(text);
    for (char& c : flipped) {
        c = FlipCase(c);
    }
    return flipped;
}

void CheckName(std::string_view name)
{
    for (const char c : name) {
        Check(!(c >= 'a' && c <= 'z'));
        Check(std::string_view(" \t\r\n/<>=\"'").find(c) == std::string_view::npos);
    }
}

void CheckText(std::string_view line)
{
    const std::string text = quorral::CommandText(line);
    Check(text.find('\0') == std::string::npos);
    const std::string_view marker(quorral::ScrambleMarker, quorral::ScrambleMarkerLength);
    std::string_view source = line;
    std::string written = text;
    if (line.substr(0, marker.size()) == marker) {
        source.remove_prefix(marker.size());
        // Scrambling is one to one, so the text scrambled again is what the line carried.
        quorral::ScrambleLine(written.data(), 0);
    }
    Check(written.size() <= source.size());
    Check(source.substr(0, written.size()) == written);
    Check(written.size() == source.size() || source[written.size()] == '\0');
}

void CheckTag(std::string_view input)
{
    const quorral::CCommandTag tag = quorral::ReadCommandTag(input);
    CheckName(tag.Name);
    std::size_t after = 0;
    for (const auto& [name, value] : tag.Attributes) {
        CheckName(name);
        // The earliest place each value can stand after the one before: if the reader took it
        // from the input, there is one.
        std::size_t found = std::string_view::npos;
        for (const char quote : {'"', '\''}) {
            const std::string quoted = quote + value + quote;
            found = std::min(found, input.find(quoted, after));
        }
        Check(found != std::string_view::npos);
        after = found + value.size() + 2;
    }
    // Names are upper-cased, so a lower-case one is never there.
    Check(!tag.Attribute("path"));
    for (std::size_t i = 0; i < tag.Attributes.size(); ++i) {
        bool replaced = false;
        for (std::size_t later = i + 1; later < tag.Attributes.size(); ++later) {
            replaced = replaced || tag.Attributes[later].first == tag.Attributes[i].first;
        }
        Check(replaced || tag.Attribute(tag.Attributes[i].first) == tag.Attributes[i].second);
    }

    const quorral::CCommandTag flipped = quorral::ReadCommandTag(FlippedCase(input));
    Check(flipped.Name == tag.Name);
    Check(flipped.Attributes.size() == tag.Attributes.size());
    for (std::size_t i = 0; i < tag.Attributes.size(); ++i) {
        Check(flipped.Attributes[i].first == tag.Attributes[i].first);
        Check(flipped.Attributes[i].second == FlippedCase(tag.Attributes[i].second));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    CheckText(line);
    CheckTag(line);
    CheckTag(quorral::CommandText(line));
    return 0;
}

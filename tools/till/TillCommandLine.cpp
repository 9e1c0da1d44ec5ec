/*
 * Recovers the text of one framed command line and reads its first start tag without any XML
 * decoding. CommandText cuts the line at its first NUL and unscrambles it when it begins with the
 * marker. ReadCommandTag then scans that text by hand, keeping every attribute value byte for
 * byte.
 */
#include "TillCommandLine.h"

#include "link/CommandChannel.h"
#include "link/Scrambler.h"
#include "xml/XMLText.h"

#include <algorithm>
#include <cstring>

namespace quorral {
namespace {

std::string UpperCased(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), xmltext::ToUpper);
    return upper;
}

} // namespace

std::string CommandText(std::string_view line)
{
    std::string text;
    if (line.substr(0, ScrambleMarkerLength) == std::string_view(ScrambleMarker, ScrambleMarkerLength)) {
        text.assign(line.substr(ScrambleMarkerLength));
        // The cut comes before unscrambling, so "AB\0CD" after the marker keeps only "AB".
        text.resize(std::strlen(text.c_str()));
        UnscrambleLine(text.data(), 0);
    } else {
        text.assign(line);
        text.resize(std::strlen(text.c_str()));
    }
    return text;
}

std::optional<std::string> CCommandTag::Attribute(std::string_view name) const
{
    // Searching from the back returns the later of duplicates: NAME="a" NAME="b" gives "b".
    for (auto at = Attributes.rbegin(); at != Attributes.rend(); ++at) {
        if (at->first == name) {
            return at->second;
        }
    }
    return std::nullopt;
}

CCommandTag ReadCommandTag(std::string_view text)
{
    CCommandTag tag;
    std::size_t at = 0;
    // Declarations ("<!DOCTYPE", comments) are no command.
    while (at < text.size() && !(text[at] == '<' && (at + 1 >= text.size() || text[at + 1] != '!'))) {
        ++at;
    }
    if (at >= text.size()) {
        return tag;
    }
    const auto endsName = [](char c) {
        return xmltext::IsWhite(c) || c == '/' || c == '>' || c == '<' || c == '=';
    };
    const auto readName = [&] {
        const std::size_t start = at;
        // Quotes end a name too, so NAME"x" still reads as NAME with the value x.
        while (at < text.size() && !endsName(text[at]) && text[at] != '"' && text[at] != '\'') {
            ++at;
        }
        return UpperCased(text.substr(start, at - start));
    };
    ++at;
    tag.Name = readName();
    for (;;) {
        while (at < text.size() && xmltext::IsWhite(text[at])) {
            ++at;
        }
        // A '<' here ends the tag, as the start of another.
        if (at >= text.size() || text[at] == '/' || text[at] == '>' || text[at] == '<') {
            return tag;
        }
        std::string name = readName();
        // Whatever stands before the opening quote is passed over, "=" and white space or not.
        while (at < text.size() && text[at] != '"' && text[at] != '\'') {
            ++at;
        }
        if (at >= text.size()) {
            return tag;
        }
        // Either quote opens a value, and only the same quote closes it, so '"' may stand inside
        // '...'.
        const char quote = text[at++];
        const std::size_t close = text.find(quote, at);
        // An unclosed quote drops this attribute but keeps the earlier ones.
        if (close == std::string_view::npos) {
            return tag;
        }
        tag.Attributes.emplace_back(std::move(name), std::string(text.substr(at, close - at)));
        at = close + 1;
    }
}

} // namespace quorral

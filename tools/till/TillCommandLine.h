#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A command line as the till reads it: the text it carries and the start tag that text begins with.
// Pure functions over bytes, with no files and no session, so that any bytes at all can be fed to
// them.

namespace quorral {

// A command line longer than this is no command a PC sends: the client is refused and dropped.
inline constexpr std::size_t MaxCommandLineLength = 64 * 1024;

// The text of a command line as framed, without its CR LF: unscrambled when it begins with the
// marker, taken as it stands otherwise. The text is a C string to the scrambler and the PC's writer
// alike, so it ends at the first NUL.
std::string CommandText(std::string_view line);

// The start tag of a command line, read the way the PC writes it: every value is taken exactly as
// it stands between its quotes. The PC never escapes anything, so "&", "<", ">" and "'" in a name
// are the name's own; an XML reader would take "& " for a broken reference and drop it.
struct CCommandTag
{
    std::string Name; // upper-cased; empty when the line holds no start tag
    std::vector<std::pair<std::string, std::string>> Attributes; // names upper-cased

    // The value of the last attribute of that name (upper case), as a later one replaces an earlier.
    std::optional<std::string> Attribute(std::string_view name) const;
};

// The first start tag of a command text; declarations ("<!DOCTYPE", comments) before it are passed
// over. Anything before an attribute's opening quote belongs to it, "=" or not; an attribute whose
// closing quote is missing ends the tag without it. Names are upper-cased in ASCII only; values are
// never decoded.
CCommandTag ReadCommandTag(std::string_view text);

} // namespace quorral

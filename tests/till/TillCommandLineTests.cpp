// The till's reading of a command line: the text it carries and the start tag that text begins with.

#include "TillCommandLine.h"

#include "link/CommandChannel.h"
#include "link/Scrambler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorral {
namespace {

using namespace std::string_literals;
using CAttributes = std::vector<std::pair<std::string, std::string>>;

TEST(CommandTagTest, ReadsTheFirstStartTagAsThePcWritesIt)
{
    const struct
    {
        std::string Line;
        std::string Name;
        CAttributes Attributes;
    } cases[] = {
        {"<GETCURDIR/>", "GETCURDIR", {}},
        {"<GETDIRLIST>", "GETDIRLIST", {}},
        {R"(<GETFILE filename="a.txt"/>)", "GETFILE", {{"FILENAME", "a.txt"}}},
        // Names are the command's in any case; values keep theirs.
        {R"(<GetFile FileName="MiXed.TXT"/>)", "GETFILE", {{"FILENAME", "MiXed.TXT"}}},
        // White space of XML anywhere between the parts, or none between attributes.
        {" \t<MOVEFILE\r\n from = \"a\"\tto=\n'b' />", "MOVEFILE", {{"FROM", "a"}, {"TO", "b"}}},
        {R"(<MOVEFILE from="a"to="b"/>)", "MOVEFILE", {{"FROM", "a"}, {"TO", "b"}}},
        {"<NEWFOLDER path=\"  a \t b  \"/>", "NEWFOLDER", {{"PATH", "  a \t b  "}}},
        {R"(<NEWFOLDER path=""/>)", "NEWFOLDER", {{"PATH", ""}}},
        {R"(<NEWFOLDER path='say "hi"'/>)", "NEWFOLDER", {{"PATH", R"(say "hi")"}}},
        {R"(<NEWFOLDER path="it's"/>)", "NEWFOLDER", {{"PATH", "it's"}}},
        // The PC escapes nothing: what looks like a reference or markup is the name's own.
        {R"(<DELETEFILE filename="R&amp;D &lt;x&gt; &#65; &quot;"/>)",
         "DELETEFILE",
         {{"FILENAME", "R&amp;D &lt;x&gt; &#65; &quot;"}}},
        {R"(<DELETEFILE filename="R& D"/>)", "DELETEFILE", {{"FILENAME", "R& D"}}},
        {R"(<DELETEFILE filename="a<b>c/d=e"/>)", "DELETEFILE", {{"FILENAME", "a<b>c/d=e"}}},
        // A repeated attribute is read each time.
        {R"(<CHANGEDIR path="a" PATH="b"/>)", "CHANGEDIR", {{"PATH", "a"}, {"PATH", "b"}}},
        // Whatever stands before an opening quote belongs to the attribute before it.
        {R"(<MOVEFILE from to="b"/>)", "MOVEFILE", {{"FROM", "b"}}},
        {R"(<MOVEFILE from=a to="b"/>)", "MOVEFILE", {{"FROM", "b"}}},
        {R"(<CHANGEDIR path=Data/>)", "CHANGEDIR", {}},
        {R"(<NEWFOLDER ="x" path="y"/>)", "NEWFOLDER", {{"", "x"}, {"PATH", "y"}}},
        {R"(<GETFILE"x" filename="a"/>)", "GETFILE", {{"", "x"}, {"FILENAME", "a"}}},
        // Only the first start tag counts, wherever it stands; declarations are passed over.
        {R"(junk GETCURDIR <GETFILE filename="a"/>)", "GETFILE", {{"FILENAME", "a"}}},
        {R"(<GETCURDIR/><DELETEFILE filename="a"/>)", "GETCURDIR", {}},
        {R"(<GETFILE> filename="a")", "GETFILE", {}},
        {R"(<GETFILE <x filename="a"/>)", "GETFILE", {}},
        {R"(<!DOCTYPE x [<!ENTITY a "&a;&a;">]><DELETEFILE filename="&a;"/>)",
         "DELETEFILE",
         {{"FILENAME", "&a;"}}},
        // No start tag at all.
        {"</GETDIRLIST>", "", {}},
        {"GETCURDIR", "", {}},
        {"", "", {}},
        {"<", "", {}},
        {"<!", "", {}},
        // A line cut short gives what was complete before the cut.
        {"<GETF", "GETF", {}},
        {"<GETFILE filename=", "GETFILE", {}},
        {R"(<GETFILE filename="a.txt)", "GETFILE", {}},
        {R"(<MOVEFILE from="a" to="b)", "MOVEFILE", {{"FROM", "a"}}},
        {R"(<GETFILE filename="a.txt'/>)", "GETFILE", {}},
        // Only ASCII letters change case; other bytes are part of names and values as they are.
        {"<caf\xE9 n\xE9=\"\xFF\x80 \xE9\"/>", "CAF\xE9", {{"N\xE9", "\xFF\x80 \xE9"}}},
        {"<GET\0FILE filename=\"a\0b\"/>"s, "GET\0FILE"s, {{"FILENAME", "a\0b"s}}},
        {"<GETCURDIR\v\f/>", "GETCURDIR\v\f", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Line);
        const CCommandTag tag = ReadCommandTag(test.Line);
        EXPECT_EQ(tag.Name, test.Name);
        EXPECT_EQ(tag.Attributes, test.Attributes);
    }
}

TEST(CommandTagTest, ALaterAttributeReplacesAnEarlierOne)
{
    const CCommandTag tag = ReadCommandTag("<MOVEFILE from=\"a\" TO=\"\" From=\"b\" from=\"c\"/>");
    EXPECT_EQ(tag.Attribute("FROM"), "c");
    // Present but empty is not missing.
    EXPECT_EQ(tag.Attribute("TO"), "");
    EXPECT_EQ(tag.Attribute("PATH"), std::nullopt);
}

TEST(CommandTextTest, UnscramblesMarkedLinesAndEndsAtTheFirstNul)
{
    const std::string marker(ScrambleMarker, ScrambleMarkerLength);
    const auto scrambled = [](std::string text) {
        ScrambleLine(text.data(), 0);
        return text;
    };
    const struct
    {
        const char* Label;
        std::string Line;
        std::string Text;
    } cases[] = {
        {"plain", "<GETCURDIR/>", "<GETCURDIR/>"},
        {"plain with a NUL", "<GETCURDIR/>\0<DELETEFILE/>"s, "<GETCURDIR/>"},
        {"plain beginning with a NUL", "\0<GETCURDIR/>"s, ""},
        {"marked", marker + scrambled("<GETFILE filename=\"a b.txt\"/>"), "<GETFILE filename=\"a b.txt\"/>"},
        // The text the scrambler saw ended at the NUL: nothing after it is unscrambled or read.
        {"marked with a NUL", marker + scrambled("<GETCURDIR/>") + "\0"s + scrambled("<DELETEFILE/>"),
         "<GETCURDIR/>"},
        {"control and high bytes are not scrambled", marker + scrambled("a\tb\xE9"), "a\tb\xE9"},
        {"marker alone", marker, ""},
        // Only the whole marker marks a line.
        {"part of the marker", marker.substr(0, 2) + "<GETCURDIR/>", marker.substr(0, 2) + "<GETCURDIR/>"},
        {"marker in the middle", "x" + marker + "y", "x" + marker + "y"},
        {"empty", "", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Label);
        EXPECT_EQ(CommandText(test.Line), test.Text);
    }
}

} // namespace
} // namespace quorral

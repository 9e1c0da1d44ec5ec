// The till's replies: how they are made, and the exact bytes a reply line goes out as.

#include "TillReply.h"
#include "TillReplyPieces.h"

#include "link/CommandChannel.h"
#include "link/Scrambler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorral {
namespace {

using namespace std::string_literals;
using test::PiecesOf;

// The rest of a reply line in the parts given, one per call whatever the size asked for.
class CFixedRest : public CReplyRest
{
public:
    explicit CFixedRest(std::vector<std::string> parts) : FParts(std::move(parts)) {}
    bool AppendTo(std::string& piece, std::size_t) override
    {
        piece += FParts.at(FMade++);
        return FMade < FParts.size();
    }
    std::size_t Made() const { return FMade; }

private:
    std::vector<std::string> FParts;
    std::size_t FMade = 0;
};

CTillReply ReplyOf(const std::string& text, const std::vector<std::string>& rest)
{
    CTillReply reply;
    reply.Text = text;
    if (!rest.empty()) {
        reply.Rest = std::make_unique<CFixedRest>(rest);
    }
    return reply;
}

TEST(ReplyLineTest, ExactBytesOnTheWire)
{
    const std::string marker(ScrambleMarker, ScrambleMarkerLength);
    const std::string ok(OkReplyText);
    const std::string okScrambled = marker + "F_Uffhjrg]kdRBbR]]_ai^Z\r\n";
    const std::string curDir = "<CURDIR>C:\\TILL\\Data</CURDIR>";
    const std::string curDirScrambled = marker + "FPeeZbn]eYxm__\\iNn%tRH_ttcekT\r\n";
    const std::vector<std::string> parts = {"b\tc", "\xE9z", "</A>"};
    const std::vector<std::string> nulParts = {"x", "y\0z"s, "w</A>"};
    const struct
    {
        const char* Label;
        std::string Text;
        std::vector<std::string> Rest; // the parts the rest of the line is made in; none: no rest
        bool Scrambled;
        std::size_t PieceSize;
        std::vector<std::string> Wire;
    } cases[] = {
        {"plain", ok, {}, false, ReplyPieceSize, {ok + "\r\n"}},
        {"scrambled", ok, {}, true, ReplyPieceSize, {okScrambled}},
        {"scrambled, wrapping past ~", curDir, {}, true, ReplyPieceSize, {curDirScrambled}},
        // The text without a rest is never cut, however small the pieces.
        {"short line in one piece", ok, {}, true, 1, {okScrambled}},
        // The first part of the rest goes with the text.
        {"plain in pieces", "<A>", parts, false, 1, {"<A>b\tc", "\xE9z", "</A>\r\n"}},
        // Each piece goes on where the one before left off in the scramble; control and high bytes
        // stay as they are.
        {"scrambled in pieces", "<A>", parts, true, 1, {marker + "FNNu\t|", "\xE9:", "^N]W\r\n"}},
        // The PC unscrambles up to a NUL only: so is the line scrambled, in this piece and the next.
        {"scrambled to a NUL", "<A>", nulParts, true, 1, {marker + "FNN,", "0\0z"s, "w</A>\r\n"}},
        {"plain with a NUL", "<A>", {"\0</A>"s}, false, 1, {"<A>\0</A>\r\n"s}},
        {"the end of the line alone", "<A>", {"x</A>", ""}, false, 1, {"<A>x</A>", "\r\n"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Label);
        CTillReply reply = ReplyOf(test.Text, test.Rest);
        EXPECT_EQ(PiecesOf(reply, test.Scrambled, test.PieceSize), test.Wire);
        // The whole text is the line before it is framed.
        CTillReply again = ReplyOf(test.Text, test.Rest);
        std::string whole = test.Text;
        for (const std::string& part : test.Rest) {
            whole += part;
        }
        EXPECT_EQ(WholeText(again), whole);
        EXPECT_FALSE(again.Rest);
    }
}

TEST(ReplyLineTest, PiecesOfAnyLengthScrambleAsTheWholeLine)
{
    const std::vector<std::vector<std::string>> cases = {
        {"<DIRLIST>", "<FILE><NAME>a b c</NAME></FILE>", "x", "", "<FILE><NAME>0123456789abcdefghij</NAME>",
         "</DIRLIST>"},
        // The whole line is scrambled only up to a NUL; the pieces must stop there too.
        {"<A>", "before", std::string("nul\0after", 9), "still after", "</A>"},
    };
    for (const std::vector<std::string>& parts : cases) {
        std::string whole;
        for (const std::string& part : parts) {
            whole += part;
        }
        std::string expected = whole;
        ScrambleLine(expected.data(), 0);
        expected = std::string(ScrambleMarker, ScrambleMarkerLength) + expected + "\r\n";
        CTillReply reply;
        reply.Text = parts.front();
        reply.Rest = std::make_unique<CFixedRest>(std::vector<std::string>(parts.begin() + 1, parts.end()));
        std::string joined;
        for (const std::string& piece : PiecesOf(reply, true, 1)) {
            joined += piece;
        }
        EXPECT_EQ(joined, expected);
    }
    // A client that has gone is sent nothing more, and nothing more is made for it.
    CTillReply reply;
    reply.Text = "<A>";
    auto rest = std::make_unique<CFixedRest>(std::vector<std::string>{"b", "c", "</A>"});
    const CFixedRest& parts = *rest;
    reply.Rest = std::move(rest);
    int sends = 0;
    EXPECT_FALSE(SendReplyLine(
        reply, false, [&](std::string_view) { return ++sends < 2; }, 1));
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(parts.Made(), 2u);
}

TEST(ReplyTextTest, MarkupAndControlBytesBecomeReferences)
{
    const struct
    {
        std::string Text;
        std::string Escaped;
    } cases[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
        // Already escaped text is escaped again: the PC decodes once.
        {"R&amp;D", "R&amp;amp;D"},
        {"\0\t\n\r\x1f\x7f"s, "&#0;&#9;&#10;&#13;&#31;&#127;"},
        // Code page bytes are the name's own.
        {"caf\xE9 \x80 \xFF", "caf\xE9 \x80 \xFF"},
        {" ~]]>", " ~]]&gt;"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Escaped);
        EXPECT_EQ(EscapeXml(test.Text), test.Escaped);
        std::string out = "<NAME>";
        AppendEscapedXml(out, test.Text);
        EXPECT_EQ(out, "<NAME>" + test.Escaped);
    }
    EXPECT_EQ(ReplyElement("CURDIR", "C:\\TILL\\R&D"), "<CURDIR>C:\\TILL\\R&amp;D</CURDIR>");
}

TEST(ReplyTextTest, RefusalsCarryTheirMessageAndTheLogAPrintableSummary)
{
    const CTillReply refused = RefusedReply("DELETEFILE a<b\t", "File not found: a<b\t");
    EXPECT_EQ(refused.Text, "<FAILEDERROR>File not found: a&lt;b&#9;</FAILEDERROR>");
    EXPECT_TRUE(refused.Refused);
    EXPECT_FALSE(refused.Close);
    EXPECT_EQ(refused.Summary, "DELETEFILE a<b?: refused: File not found: a<b?");

    const CTillReply ok = OkReply("NEWFOLDER x");
    EXPECT_EQ(ok.Text, OkReplyText);
    EXPECT_FALSE(ok.Refused);
    EXPECT_EQ(ok.Summary, "NEWFOLDER x: ok");

    // The stream is out of step after a runaway line: the client goes once the refusal is sent.
    const CTillReply tooLong = LineTooLongReply();
    EXPECT_EQ(tooLong.Text, "<FAILEDERROR>Command line too long</FAILEDERROR>");
    EXPECT_TRUE(tooLong.Refused);
    EXPECT_TRUE(tooLong.Close);
    EXPECT_EQ(tooLong.Summary, "(line longer than 65536 bytes): refused: Command line too long");

    const struct
    {
        std::string Text;
        std::string Printed;
    } summaries[] = {
        {"a\tb\x1b[2J\x7f\xE9\r\n\0z"s, "a?b?[2J?\xE9???z"},
        {std::string(300, 'x'), std::string(300, 'x')},
        {std::string(301, 'x'), std::string(300, 'x') + "..."},
    };
    for (const auto& test : summaries) {
        EXPECT_EQ(PrintableSummary(test.Text), test.Printed);
    }
}

} // namespace
} // namespace quorral

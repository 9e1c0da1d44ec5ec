/*
 * Checks the XML parser by parsing whole documents and comparing each resulting tree, flattened to
 * one line by Dump, with an expected string. A table of cases covers several areas: till replies,
 * what stands around the root, character data, start and end tags, text that ends early,
 * references and declared entities. Separate tests pin the cuts on names, values, text runs and
 * declarations. Others check that a NUL byte ends the document and that deep nesting, many
 * attributes and many entities still parse. The last group checks that a budget, which grows with
 * document length, stops entity expansion from turning a small document into a huge tree.
 */
#include "xml/XMLParser.h"

#include "TreeDump.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace quorral {
namespace {

using namespace std::string_view_literals;
using test::Dump;

// Returns the flattened root. A null root is recorded as a failed expectation and compared as "<no
// root>", so the table test reports a mismatch instead of dereferencing null.
std::string Parsed(std::string_view text)
{
    const CXMLParser parser(text);
    EXPECT_NE(parser.Root(), nullptr);
    return parser.Root() == nullptr ? "<no root>" : Dump(*parser.Root());
}

// One table row: what labels the case and becomes its test name, text is the document, and tree is
// the expected Dump output. An empty tree means the root has no name, attributes, text or
// children.
struct ParseCase
{
    const char* what;
    std::string_view text;
    std::string_view tree;
};

// Lets gtest print a failing case by its label instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ParseCase& c)
{
    return out << c.what;
}

class ParseTable : public ::testing::TestWithParam<ParseCase>
{};

TEST_P(ParseTable, GivesExactTree)
{
    // On failure the input is also printed with C escapes, so control bytes and quotes in the
    // document can be seen.
    EXPECT_EQ(Parsed(GetParam().text), GetParam().tree) << "text: " << test::Quoted(GetParam().text);
}

// clang-format off
const ParseCase Documents[] = {
    // Replies as the tills send them.
    {"ok reply", "<RESPONSE>OK</RESPONSE>", "RESPONSE\"OK\""},
    {"file reply", "<File size=\"120\" compression='gz'/>", "FILE[SIZE=\"120\",COMPRESSION=\"gz\"]"},
    {"folder listing", "<DIR><FOLDER><NAME>sub</NAME></FOLDER><FILE><NAME>a.txt</NAME></FILE></DIR>",
     "DIR(FOLDER(NAME\"sub\"),FILE(NAME\"a.txt\"))"},
    {"failure reply", "<FAILEDERROR>No such file</FAILEDERROR>", "FAILEDERROR\"No such file\""},

    // What stands around the root element.
    {"xml declaration", "<?xml version=\"1.0\"?><A>x</A>", "A\"x\""},
    {"text before root", "OK<A/>", "A"},
    {"empty text", "", ""},
    {"plain words", "just words", ""},
    {"only declarations", "<!DOCTYPE x><!-- c -->", ""},
    {"after root ignored", "<A/><B/>", "A"},
    {"lt inside declaration starts root", "<!DOCTYPE R [<!ENTITY e \"<b>\">]><R/>", "B\"\\\">]>\"(R)"},

    // Character data.
    {"white space in run", "<A>\r\n  one two\t\r\n</A>", "A\"one two   \""},
    {"last run wins", "<A>first<B/>second</A>", "A\"second\"(B)"},
    {"comment in run", "<A>1<!--c-->2</A>", "A\"1        2\""},
    {"comment between children", "<A><!-- note --><B/></A>", "A(B)"},
    {"pi inside comment pairs with next", "<A>1<!--<?-->2?>3-->4</A>", "A\"1                4\""},
    {"unclosed comment stays", "<A>1<!--2</A>", "A\"1\"()"},
    {"cdata starts a nameless child", "<A><![CDATA[x]]></A>", "A()"},

    // Start tags and attributes.
    {"names upper-cased, values not", "<a b='c'/>", "A[B=\"c\"]"},
    {"same attribute twice", "<A x=\"1\" X=\"2\"/>", "A[X=\"2\"]"},
    {"value kept as written", "<A b=\" x\r\n Y \"/>", "A[B=\" x\\r\\n Y \"]"},
    {"other quote inside value", "<A b=\"it's\" c='say \"hi\"'/>", "A[B=\"it's\",C=\"say \\\"hi\\\"\"]"},
    {"references in value", "<A v=\"&lt;&#x41;&quot;\"/>", "A[V=\"<A\\\"\"]"},
    {"no equals sign", "<A b \"1\"/>", "A[B=\"1\"]"},
    {"tab ends name", "<A\tb='1'>t</A>", "A[B=\"1\"]\"t\""},
    {"unclosed value dropped", "<A c=\"2\" b=\"1", "A[C=\"2\"]"},
    {"slash then junk up to gt", "<A b='1' / junk><C/></A>", "A[B=\"1\"]"},
    {"slash inside start tag", "<A/x>text</A>", "A"},
    {"reference swallows quote", "<A b=\"&x\" c=\"1\"/>", "A[B=\"c=\"]"},
    {"reference in name", "<a&amp;b/>", "A&B"},
    {"entity text in name kept as is", "<!ENTITY n \"xy\"><r&n;/>", "Rxy"},

    // End tags.
    {"end tag ends innermost", "<A><B></A>", "A(B)"},
    {"end tag name differs", "<A><B>x</C>y</A>", "A\"y\"(B\"x\")"},
    {"space after end tag name", "<R><A>x</A >y</R>", "R\">y\"(A\"x\")"},
    {"empty end tag", "<A>x</>", "A\"x\""},
    {"reference in end tag name read past", "<R><A>x</A&amp;B>y</R>", "R\"y\"(A\"x\")"},

    // Text that ends early.
    {"ends in content", "<A><B>text", "A(B\"text\")"},
    {"ends after child", "<A>x<B/>", "A\"x\"(B)"},
    {"white space after child at end", "<A>x<B/> ", "A(B)"},
    {"ends in start tag", "<A><B c", "A(B)"},

    // Predefined and character references.
    {"predefined and numeric", "<A>x &amp; y &lt;&#65;&#x42;&apos;</A>", "A\"x & y <AB'\""},
    {"predefined any case", "<A>&AMP;&Lt;&gT;&QuOt;</A>", "A\"&<>\\\"\""},
    {"bare ampersand", "<A>a & b</A>", "A\"a b\""},
    {"ampersand space semicolon", "<A>x& ;y</A>", "A\"xy\""},
    {"reference swallows end tag", "<A>T&c</A>", "A\"T/A>\""},
    {"undeclared dropped", "<A>a&nope;b</A>", "A\"ab\""},
    {"character numbers", "<A>&#0;&#256;&#321;&#-191;&#x141;&#xZZ;&#65abc;&#X61;&#x;&#;</A>", "A\"AAAAa\""},
    {"decimal past int32", "<A>&#99999999999;</A>", "A\"\\xFF\""},
    {"run of only unknown references", "<A>x<B/>&nope;</A>", "A(B)"},

    // Declared entities.
    {"internal entity", "<!DOCTYPE R [<!ENTITY who \"till\">]><R>&who;</R>", "R\"till\""},
    {"system entity", "<!DOCTYPE R [<!ENTITY ext SYSTEM \"x.xml\">]><R>a&ext;b</R>", "R\"ab\""},
    {"declared after use, not rescanned", "<R>&e;</R><!ENTITY e \"&amp;x\">", "R\"&amp;x\""},
    {"first of a name wins", "<!ENTITY e \"one\"><!ENTITY E \"two\"><R>&E;</R>", "R\"one\""},
    {"single quotes are no delimiters", "<R>&e;</R><!ENTITY e 'v'>", "R\"'v'>\""},
    {"public keyword joins value", "<R>&e;</R><!ENTITY e PUBLIC \"x\">", "R\"PUBLIC \""},
    {"gt in value ends declaration", "<R>&e;</R><!ENTITY e \"a>b\">", "R\"a>\""},
    {"predefined before declared", "<!ENTITY amp \"X\"><R>&amp;</R>", "R\"&\""},
    {"numeric name before declared", "<!ENTITY #0 \"zero\"><R>&#0;&#65;</R>", "R\"zeroA\""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Documents, ParseTable, ::testing::ValuesIn(Documents), [](const auto& info) {
    // Builds the gtest name from the label, with every byte that is not a letter or digit turned
    // into '_', so "ok reply" becomes "ok_reply".
    std::string name;
    for (const char c : std::string_view(info.param.what)) {
        // The cast to unsigned char keeps isalnum defined for bytes above 127.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

TEST(XMLParserLimits, ElementNameKeepsFortyBytesAndItsEndTagMatches)
{
    // A 41-byte name is kept as 40 upper-cased bytes, yet the full 41-byte end tag still closes
    // the element, so B stays its only child and "tail" falls after the root.
    const std::string name = "abcdefghijabcdefghijabcdefghijabcdefghijk"; // 41
    EXPECT_EQ(Parsed("<" + name + "><b/></" + name + ">tail"), "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ(B)");
}

TEST(XMLParserLimits, AttributeNameAndValueAreCut)
{
    const std::string name(31, 'n');
    const std::string value(101, 'v');
    // A 31-byte name keeps 30 bytes and a 101-byte value keeps 100, and the z attribute after them
    // is still read, so the cuts do not lose the parser's place.
    EXPECT_EQ(Parsed("<A " + name + "='" + value + "' z='1'/>"),
              "A[" + std::string(30, 'N') + "=\"" + std::string(100, 'v') + "\",Z=\"1\"]");
}

TEST(XMLParserLimits, TextRunKeepsOneHundredThousandBytes)
{
    // One byte past the cap: 100001 written, 100000 kept.
    const CXMLParser parser("<A>" + std::string(100001, 't') + "</A>");
    EXPECT_EQ(parser.Root()->Text, std::string(100000, 't'));
}

TEST(XMLParserLimits, ReplacementIsCutToTheRoomLeft)
{
    const std::string declaration = "<!ENTITY e \"abc\">";
    // The value already holds 99 bytes under a cap of 100, so only "a" of the replacement "abc"
    // fits.
    EXPECT_EQ(Parsed(declaration + "<A v='" + std::string(99, 'x') + "&e;'/>"),
              "A[V=\"" + std::string(99, 'x') + "a\"]");

    // 99999 bytes plus "a" fill the 100000-byte run, so the later &amp; has no room and adds
    // nothing.
    const CXMLParser parser(declaration + "<A>" + std::string(99999, 'x') + "&e;&amp;</A>");
    EXPECT_EQ(parser.Root()->Text, std::string(99999, 'x') + "a");
}

TEST(XMLParserLimits, ReferenceNameEndsAfterOneHundredBytes)
{
    // The name stops after 100 of the 101 'a's and that reference is dropped, so the 101st 'a' and
    // the ';' are read as plain text: "a;".
    EXPECT_EQ(Parsed("<A>&" + std::string(101, 'a') + ";</A>"), "A\"a;\"");
}

TEST(XMLParserLimits, EntityNameKeepsThirtyOneBytes)
{
    const std::string name(32, 'e');
    const std::string declaration = "<!ENTITY " + name + " \"v\">";
    // The declared 32-byte name is stored as its first 31 bytes, so a 31-byte reference matches
    // it. The full 32-byte reference matches nothing and is dropped, leaving R without text.
    EXPECT_EQ(Parsed(declaration + "<R>&" + name.substr(0, 31) + ";</R>"), "R\"v\"");
    EXPECT_EQ(Parsed(declaration + "<R>&" + name + ";</R>"), "R");
}

TEST(XMLParserLimits, EntityValueKeeps499Bytes)
{
    // A 500-byte value is stored as 499 bytes.
    const CXMLParser parser("<!ENTITY e \"" + std::string(500, 'v') + "\"><R>&e;</R>");
    EXPECT_EQ(parser.Root()->Text, std::string(499, 'v'));
}

TEST(XMLParserLimits, DeclarationIsReadUpTo999Bytes)
{
    // "<!ENTITY e" is 10 bytes: with 987 spaces, the 999th byte is the first of the value.
    EXPECT_EQ(Parsed("<!ENTITY e" + std::string(987, ' ') + "\"abc\"><R>&e;</R>"), "R\"a\"");
}

TEST(XMLParserRobustness, DocumentEndsAtNulByte)
{
    // The sv literal keeps the embedded NUL in the view; reading stops there, so A is left open
    // with text "x".
    EXPECT_EQ(Parsed("<A>x\0y</A>"sv), "A\"x\"");
}

TEST(XMLParserRobustness, DeepNestingNeitherOverflowsTheStackNorLosesElements)
{
    // 200000 nested start tags and no end tags, so every element is closed only by the end of the
    // text.
    constexpr int Depth = 200000;
    std::string text;
    for (int i = 0; i < Depth; ++i) {
        text += "<a>";
    }
    const CXMLParser parser(text + "x");
    int depth = 0;
    const CXMLNode* node = parser.Root();
    // Each level must have exactly one child whose Parent points back, so reaching the innermost
    // element takes Depth - 1 steps.
    for (; !node->Children.empty(); node = node->Children.front()) {
        ASSERT_EQ(node->Children.size(), 1u);
        ASSERT_EQ(node->Children.front()->Parent, node);
        ++depth;
    }
    EXPECT_EQ(depth, Depth - 1);
    EXPECT_EQ(node->Text, "x");
}

TEST(XMLParserRobustness, ManyAttributesKeepFirstOrderAndLastValue)
{
    constexpr int Count = 5000;
    std::string text = "<A";
    for (int i = 0; i < Count; ++i) {
        text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    }
    // Repeats of A0, a4999 and a20 under other cases. The checks expect no new attributes, names
    // kept in first-seen order, and each repeat's value replacing the earlier one in place.
    text += " A0='last' a4999='end' a20='twenty'/>";
    const CXMLParser parser(text);
    const auto& attributes = parser.Root()->Attributes;
    ASSERT_EQ(attributes.size(), static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        ASSERT_EQ(attributes[i].Name, "A" + std::to_string(i));
    }
    EXPECT_EQ(attributes[0].Value, "last");
    EXPECT_EQ(attributes[20].Value, "twenty");
    EXPECT_EQ(attributes[1].Value, "1");
    EXPECT_EQ(attributes[Count - 1].Value, "end");
}

TEST(XMLParserRobustness, ManyEntitiesResolveToTheirOwnValues)
{
    std::string text;
    // e0..e1999 with value i % 10. Then e7 gives "7", E1999 matches e1999 regardless of case and
    // gives "9", and e10 gives "0": "790".
    for (int i = 0; i < 2000; ++i) {
        text += "<!ENTITY e" + std::to_string(i) + " \"" + std::to_string(i % 10) + "\">";
    }
    text += "<R>&e7;&E1999;&e10;</R>";
    EXPECT_EQ(Parsed(text), "R\"790\"");
}

// A listing that names one 499-byte entity 201 times in every name: 603 bytes of reference that
// would expand to about 100 KB per row.
std::string AmplifyingListing(int rows)
{
    // 499 bytes is the most an entity value keeps, so each reference yields the largest
    // replacement.
    std::string text = "<!DOCTYPE D [<!ENTITY e \"" + std::string(499, 'x') + "\">]><DIRLIST>";
    std::string references;
    // 201 × 499 = 100299 bytes per NAME, which the text-run cap cuts to 100000.
    for (int i = 0; i < 201; ++i) {
        references += "&e;";
    }
    for (int i = 0; i < rows; ++i) {
        text += "<FILE><NAME>" + references + "</NAME></FILE>";
    }
    return text + "</DIRLIST>";
}

TEST(XMLParserAmplification, DocumentPastTheExpansionBudgetGivesNoElement)
{
    // 400 rows are about 250 KB of text and would be 40 MB of names.
    const std::string text = AmplifyingListing(400);
    // The root is still returned, but empty: no name, no attributes and no children.
    const CXMLParser parser(text);
    ASSERT_NE(parser.Root(), nullptr);
    EXPECT_EQ(Dump(*parser.Root()), "");
    EXPECT_TRUE(parser.Root()->Children.empty());
}

TEST(XMLParserAmplification, ExpansionWithinTheBudgetKeepsEveryRow)
{
    // A few rows expand to less than the allowance: the document parses as before.
    const CXMLParser parser(AmplifyingListing(5));
    ASSERT_EQ(parser.Root()->Children.size(), 5u);
    for (const CXMLNode* row : parser.Root()->Children) {
        ASSERT_EQ(row->Children.size(), 1u);
        // Each NAME holds the capped 100000 bytes, not the full 100299.
        EXPECT_EQ(row->Children.front()->Text, std::string(100000, 'x'));
    }
}

TEST(XMLParserAmplification, BudgetGrowsWithTheDocument)
{
    // The same amplifying rows pass once the document carries enough plain bytes of its own.
    const std::string rows = AmplifyingListing(20);
    // Twenty rows alone exceed the budget and give a nameless root. 1 MiB of spaces after the root
    // adds nothing to the tree, yet it raises the budget enough for all rows to parse.
    EXPECT_TRUE(CXMLParser(rows).Root()->Name.empty());
    const std::string padded = rows + std::string(1024 * 1024, ' ');
    const CXMLParser parser(padded);
    EXPECT_EQ(parser.Root()->Name, "DIRLIST");
    EXPECT_EQ(parser.Root()->Children.size(), 20u);
}

} // namespace
} // namespace quorral

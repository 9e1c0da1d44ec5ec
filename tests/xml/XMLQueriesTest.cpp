/*
 * Checks the helpers that read a parsed tree, along with the store the nodes live in. FindChild
 * and NextSibling walk children by whole name, regardless of case. CXMLNodeStore must hand out
 * nodes, strings and attribute arrays that never move as later blocks are added. GetAttribute and
 * GetAttributeInt read values, falling back to a default only when the node or attribute is
 * missing. CXMLEntity reads one entity declaration into a name, a kind and a value. Trees come
 * either from CXMLParser or from nodes linked by hand.
 */
#include "xml/XMLParser.h"

#include <gtest/gtest.h>

#include <climits>
#include <span>
#include <string>
#include <vector>

namespace quorral {
namespace {

TEST(FindChild, MatchesWholeNamesWithoutRegardToCase)
{
    const CXMLParser parser("<DIR><FILE/><FOLDER a='1'/><FOLDER a='2'/></DIR>");
    const CXMLNode* root = parser.Root();

    // A null parent gives null rather than failing.
    EXPECT_EQ(FindChild(nullptr, "FOLDER"), nullptr);
    const CXMLNode* folder = FindChild(root, "folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder, root->Children[1]) << "the first match in document order";
    // Names must match whole: a prefix or a longer name finds nothing.
    EXPECT_EQ(FindChild(root, "FOLD"), nullptr);
    EXPECT_EQ(FindChild(root, "FOLDERS"), nullptr);
    EXPECT_EQ(FindChild(root, "DIR"), nullptr) << "children only, not the node itself";
}

TEST(NextSibling, StepsToTheNextChildOrTheNextOfTheSameName)
{
    const CXMLParser parser("<R><FOLDER/><FILE/><folder/></R>");
    const CXMLNode* root = parser.Root();
    const CXMLNode& first = *root->Children[0];
    const CXMLNode& last = *root->Children[2];

    // With false, the result is the next child whatever its name. With true, it is the next child
    // of the same name regardless of case, so FILE is skipped and "folder" matches "FOLDER".
    EXPECT_EQ(NextSibling(first, false), root->Children[1]);
    EXPECT_EQ(NextSibling(first, true), &last);
    EXPECT_EQ(NextSibling(last, false), nullptr);
    EXPECT_EQ(NextSibling(last, true), nullptr);
    // The root has no parent, so it has no sibling either way.
    EXPECT_EQ(NextSibling(*root, false), nullptr);
    EXPECT_EQ(NextSibling(*root, true), nullptr);
}

// The walk the remote panel does over a folder listing: every FOLDER, then every FILE, each by its
// NAME child, in whatever order the till mixed them.
TEST(NextSibling, WalksAListingOfMixedEntries)
{
    const CXMLParser parser("<DIR><FILE><NAME>a.txt</NAME></FILE><FOLDER><NAME>..</NAME></FOLDER>"
                            "<OTHER/><FOLDER><NAME>sub</NAME></FOLDER><FILE><NAME>b.txt</NAME></FILE></DIR>");
    std::vector<std::string> names;
    // Two passes, one per kind, so the names come grouped as folders then files, each group in
    // document order. OTHER is never visited.
    for (const char* kind : {"FOLDER", "FILE"}) {
        for (const CXMLNode* entry = FindChild(parser.Root(), kind); entry != nullptr;
             entry = NextSibling(*entry, true)) {
            const CXMLNode* name = FindChild(entry, "NAME");
            // An entry without a NAME child contributes an empty string.
            names.push_back(name != nullptr ? name->Text : "");
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"..", "sub", "a.txt", "b.txt"}));
}

TEST(NextSibling, FindsNodesPlacedIntoChildrenByHand)
{
    CXMLNode root;
    CXMLNode a1(&root), b(&root), a2(&root);
    a1.Name = "A";
    a2.Name = "a"; // names made by hand need not be upper-cased
    b.Name = "B";
    CXMLNode* const children[] = {&a1, &b, &a2};
    // NextSibling finds siblings through the parent's Children list, so it works on nodes the
    // parser never made.
    root.Children = children;
    EXPECT_EQ(NextSibling(b, false), &a2);
    EXPECT_EQ(NextSibling(a2, false), nullptr);
    EXPECT_EQ(NextSibling(a1, true), &a2);

    CXMLNode stray(&root);
    // A Parent link alone is not enough: the node must also appear in that parent's Children.
    EXPECT_EQ(NextSibling(stray, false), nullptr) << "not among its parent's children";
}

TEST(CXMLNodeStore, LinksChildrenUnderTheirParentInOrder)
{
    CXMLNodeStore store;
    CXMLNode& root = store.NewNode(nullptr);
    std::vector<CXMLNode*> made;
    for (int i = 0; i < 100; ++i) { // past the first few blocks
        made.push_back(&store.NewNode(&root));
    }
    // SetChildren links the nodes in the order given, and the loop then checks each Parent and
    // sibling step.
    store.SetChildren(root, made);

    EXPECT_EQ(root.Parent, nullptr);
    ASSERT_EQ(root.Children.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(root.Children[i], made[i]);
        EXPECT_EQ(made[i]->Parent, &root);
        EXPECT_EQ(NextSibling(*made[i], false), i + 1 < made.size() ? made[i + 1] : nullptr);
    }
}

// Strings, lists and attributes share growing blocks: whatever was kept must stay where it is, NUL
// terminated, while later blocks are added.
TEST(CXMLNodeStore, KeepsEverythingInPlaceAcrossBlocks)
{
    CXMLNodeStore store(16);
    std::vector<std::pair<CXMLString, std::string>> kept;
    for (std::size_t i = 0; i < 3000; ++i) {
        // Lengths cycle through 0..299, including empty strings, and letters cycle a..z, so many
        // blocks are filled.
        const std::string text(i % 300, static_cast<char>('a' + i % 26));
        kept.emplace_back(store.Keep(text), text);
    }
    CXMLNode& node = store.NewNode(nullptr);
    const CXMLAttribute attributes[] = {{store.Keep("A"), store.Keep("1")}, {store.Keep("B"), ""}};
    // The store takes a copy of the array, so the local attributes need not outlive the node.
    store.SetAttributes(node, attributes);
    // A 1 MiB string, larger than any block so far, checks that adding it moves nothing kept
    // before.
    store.Keep(std::string(1 << 20, 'x')); // larger than any block so far

    for (const auto& [text, expected] : kept) {
        ASSERT_EQ(text, expected);
        // Each kept string is followed by a NUL, so its c_str() can go to C-style calls.
        ASSERT_EQ(text.c_str()[text.size()], '\0');
    }
    ASSERT_EQ(node.Attributes.size(), 2u);
    EXPECT_NE(node.Attributes.data(), attributes) << "a copy in the store";
    EXPECT_STREQ(CXMLParser::GetAttribute(&node, "a", nullptr), "1");
    // An empty value is returned as "" rather than as the default.
    EXPECT_STREQ(CXMLParser::GetAttribute(&node, "b", nullptr), "");
}

TEST(GetAttribute, FindsTheValueWithoutRegardToCaseOrGivesTheDefault)
{
    const CXMLParser parser("<FILE size=\"120\" Size='121' compression='gz'/>");
    const CXMLNode* root = parser.Root();

    // size and Size both become SIZE, and the later value "121" replaces the first.
    const char* size = CXMLParser::GetAttribute(root, "size", "none");
    EXPECT_STREQ(size, "121");
    // The result points into the node's stored value, not into a copy.
    EXPECT_EQ(size, root->Attributes[0].Value.c_str()) << "points into the tree";
    // Called through an instance, the static member works the same way.
    EXPECT_STREQ(parser.GetAttribute(root, "COMPRESSION", "none"), "gz");
    EXPECT_STREQ(CXMLParser::GetAttribute(root, "siz", "none"), "none");
    EXPECT_STREQ(CXMLParser::GetAttribute(nullptr, "size", "none"), "none");
    // A null default is handed back as it is.
    EXPECT_EQ(CXMLParser::GetAttribute(root, "missing", nullptr), nullptr);
}

struct IntCase
{
    const char* value;
    std::int32_t expected;
};

class GetAttributeIntTable : public ::testing::TestWithParam<IntCase>
{};

TEST_P(GetAttributeIntTable, ReadsTheValueLikeStrtol)
{
    const CXMLParser parser(std::string("<F size='") + GetParam().value + "'/>");
    EXPECT_EQ(CXMLParser::GetAttributeInt(parser.Root(), "size", -1), GetParam().expected)
        << "value: \"" << GetParam().value << "\"";
}

// These rows show leading white space and a sign being accepted and reading stopping at the first
// non-digit. They also show no hex prefix ("0x10" gives 0), leading zeros read as decimal ("007"
// gives 7), clamping at the int32 limits, and 0 when there are no digits, as in "- 4".
INSTANTIATE_TEST_SUITE_P(Values, GetAttributeIntTable,
                         ::testing::Values(IntCase{"120", 120}, IntCase{" -7", -7}, IntCase{"12ab", 12},
                                           IntCase{"", 0}, IntCase{"abc", 0}, IntCase{"+5", 5},
                                           IntCase{"\t\n 3", 3}, IntCase{"0x10", 0}, IntCase{"007", 7},
                                           IntCase{"- 4", 0}, IntCase{"2147483647", INT32_MAX},
                                           IntCase{"99999999999", INT32_MAX},
                                           IntCase{"-2147483648", INT32_MIN},
                                           IntCase{"-99999999999999999999", INT32_MIN}));

TEST(GetAttributeInt, GivesTheDefaultOnlyForAMissingAttributeOrNode)
{
    const CXMLParser parser("<F size='abc'/>");
    EXPECT_EQ(CXMLParser::GetAttributeInt(parser.Root(), "count", 42), 42);
    EXPECT_EQ(CXMLParser::GetAttributeInt(nullptr, "size", 42), 42);
    // A present attribute with no digits gives 0, not the default.
    EXPECT_EQ(CXMLParser::GetAttributeInt(parser.Root(), "size", 42), 0);
}

TEST(CXMLEntity, ReadsADeclaration)
{
    const CXMLEntity who("<!ENTITY who \"till\">");
    EXPECT_EQ(who.Name, "who");
    EXPECT_EQ(who.Kind, CXMLEntity::TextEntity);
    EXPECT_EQ(who.Value, "till");
    // Expand(n) gives at most n bytes of the value: "till" cut to 2 is "ti".
    EXPECT_EQ(who.Expand(100), "till");
    EXPECT_EQ(who.Expand(2), "ti");

    const CXMLEntity ext("<!ENTITY ext SYSTEM \"x.xml\">");
    EXPECT_EQ(ext.Kind, CXMLEntity::SystemEntity);
    EXPECT_EQ(ext.Value, "x.xml");
    // A SYSTEM entity keeps its path in Value but expands to nothing.
    EXPECT_EQ(ext.Expand(100), "");
}

struct DeclarationCase
{
    const char* declaration;
    const char* name;
    int kind;
    const char* value;
};

class DeclarationTable : public ::testing::TestWithParam<DeclarationCase>
{};

TEST_P(DeclarationTable, GivesNameKindAndValue)
{
    const CXMLEntity entity(GetParam().declaration);
    EXPECT_EQ(entity.Name, GetParam().name);
    EXPECT_EQ(entity.Kind, GetParam().kind);
    EXPECT_EQ(entity.Value, GetParam().value);
}

// Short names so the table rows stay on one line.
constexpr int Text = CXMLEntity::TextEntity;
constexpr int System = CXMLEntity::SystemEntity;

INSTANTIATE_TEST_SUITE_P(
    Declarations, DeclarationTable,
    ::testing::Values(DeclarationCase{"<!ENTITY \t\r\nname \r\n \"v\">", "name", Text, "v"},
                      DeclarationCase{"<!ENTITY a\tb \"v\">", "a\tb", Text, "v"},
                      DeclarationCase{"<!ENTITY e \"\"\"v\"\">", "e", Text, "v"},
                      DeclarationCase{"<!ENTITY e 'v'>", "e", Text, "'v'>"},
                      DeclarationCase{"<!ENTITY e PUBLIC \"p\" \"v\">", "e", Text, "PUBLIC "},
                      DeclarationCase{"<!ENTITY e SYSTEMATIC \"v\">", "e", System, "ATIC "},
                      DeclarationCase{"<!ENTITY e system \"v\">", "e", Text, "system "},
                      DeclarationCase{"<!ENTITY e SYS>", "e", Text, "SYS>"},
                      DeclarationCase{"<!ENTITY e>", "e>", Text, ""},
                      DeclarationCase{"<!ENTITY", "", Text, ""}));

} // namespace
} // namespace quorral

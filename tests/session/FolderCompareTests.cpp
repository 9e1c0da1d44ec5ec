// The local side of the folder compare, and the read-back decoder.

#include "session/FolderCompare.h"
#include "session/ReadBack.h"

#include "ScratchFiles.h"
#include "gzip/GzipFile.h"
#include "text/Utf8Path.h"

#include <gtest/gtest.h>

namespace quorral {
namespace {

namespace fs = std::filesystem;
using test::CScratchFolder;
using test::ReadFile;
using test::WriteFile;

// Folders get a trailing slash, so the expected lists can tell a folder from a file with the same
// name.
std::vector<std::string> NamesOf(const CLocalEntry& folder)
{
    std::vector<std::string> names;
    for (const CLocalEntry& entry : folder.Children) {
        names.push_back(entry.Name + (entry.Folder ? "/" : ""));
    }
    return names;
}

TEST(LocalTree, ReadsNamesInTillOrderAndSaysWhichCannotBeSent)
{
    CScratchFolder scratch("tree");
    const fs::path root = scratch.Path() / "root";
    WriteFile(root / "b.txt", "bb");
    WriteFile(root / "A.txt", "a");
    WriteFile(root / "Sub" / "x.csv", "x");
    WriteFile(root / PathFromUtf8("\xE6\x97\xA5.csv"), "no spelling in 1252");
    WriteFile(root / "NUL.txt", "a device name on Windows");
    WriteFile(root / "twin.txt", "1");
    WriteFile(root / "TWIN.TXT", "2");
    const CLocalEntry tree = ReadLocalTree(root, CCodePage(1252));
    // The expected order ignores case ("A.txt" before "b.txt", "NUL.txt" before "Sub/"), and the
    // two case twins, equal without case, both stay listed with the upper-case spelling first.
    EXPECT_EQ(NamesOf(tree), (std::vector<std::string>{"A.txt", "b.txt", "NUL.txt", "Sub/", "TWIN.TXT",
                                                       "twin.txt", "\xE6\x97\xA5.csv"}));
    // Keying the problems by name lets each one be checked without depending on where the entry
    // sits in the sorted order.
    std::map<std::string, std::optional<CDifferenceKind>> problems;
    for (const CLocalEntry& entry : tree.Children) {
        problems[entry.Name] = entry.Problem;
    }
    EXPECT_EQ(problems["A.txt"], std::nullopt);
    EXPECT_EQ(problems["NUL.txt"], CDifferenceKind::NameRefused);
    EXPECT_EQ(problems["twin.txt"], CDifferenceKind::CaseTwin);
    EXPECT_EQ(problems["TWIN.TXT"], CDifferenceKind::CaseTwin);
    EXPECT_EQ(problems["\xE6\x97\xA5.csv"], CDifferenceKind::NoSpelling);
    // Index 1 is "b.txt" in the order above, written with two bytes.
    EXPECT_EQ(tree.Children[1].Size, 2u);
    // Index 3 is "Sub/", so this checks that a subfolder's own children are read as well.
    EXPECT_EQ(NamesOf(tree.Children[3]), std::vector<std::string>{"x.csv"});

    // The fingerprint follows the tree.
    const std::string before = TreeFingerprint(tree);
    // An unchanged tree read twice gives the same fingerprint, while growing one nested file from
    // 1 to 2 bytes changes it, so nested entries count.
    EXPECT_EQ(TreeFingerprint(ReadLocalTree(root, CCodePage(1252))), before);
    WriteFile(root / "Sub" / "x.csv", "xx");
    EXPECT_NE(TreeFingerprint(ReadLocalTree(root, CCodePage(1252))), before);
}

#ifndef _WIN32
TEST(LocalTree, FollowsLinksButStopsAtACycleAndAtDepth)
{
    CScratchFolder scratch("links");
    const fs::path root = scratch.Path() / "root";
    WriteFile(scratch.Path() / "outside.txt", "linked");
    WriteFile(scratch.Path() / "elsewhere" / "e.txt", "e");
    fs::create_directories(root);
    fs::create_symlink(scratch.Path() / "outside.txt", root / "file-link.txt");
    fs::create_directory_symlink(scratch.Path() / "elsewhere", root / "folder-link");
    const CLocalEntry tree = ReadLocalTree(root, CCodePage());
    EXPECT_EQ(NamesOf(tree), (std::vector<std::string>{"file-link.txt", "folder-link/"}));
    // 6 is the length of "linked", so a file link reports the size of the file it points to.
    EXPECT_EQ(tree.Children[0].Size, 6u);
    EXPECT_EQ(NamesOf(tree.Children[1]), std::vector<std::string>{"e.txt"});

    // The same folder twice side by side is no cycle; a link back to a folder above is.
    fs::create_directory_symlink(scratch.Path() / "elsewhere", root / "again");
    // Two links to the same folder side by side must not be mistaken for a cycle.
    EXPECT_NO_THROW(ReadLocalTree(root, CCodePage()));
    // This link inside "elsewhere" points at root, which is reached again through folder-link, so
    // following it would never end.
    fs::create_directory_symlink(root, scratch.Path() / "elsewhere" / "back");
    try {
        ReadLocalTree(root, CCodePage());
        ADD_FAILURE() << "a cycle was followed";
    } catch (const CLocalTreeError& error) {
        EXPECT_NE(std::string(error.what()).find("leads back to a folder above it"), std::string::npos)
            << error.what();
    }
    // The cycle is removed so that the depth checks below meet only the depth limit.
    fs::remove(scratch.Path() / "elsewhere" / "back");

    fs::path deep = root / "deep";
    // "deep" is one level and the loop adds MaxTreeDepth - 1 more, so the last folder sits exactly
    // MaxTreeDepth levels below root; the message checked below expects that limit to read 64.
    for (int level = 1; level < MaxTreeDepth; ++level) {
        deep /= "d";
    }
    fs::create_directories(deep);
    EXPECT_NO_THROW(ReadLocalTree(root, CCodePage())) << "exactly the deepest tree allowed";
    fs::create_directories(deep / "d");
    try {
        ReadLocalTree(root, CCodePage());
        ADD_FAILURE() << "no limit on depth";
    } catch (const CLocalTreeError& error) {
        EXPECT_NE(std::string(error.what()).find("deeper than 64 levels"), std::string::npos) << error.what();
    }
}
#endif

TEST(ReadBackDecoder, JoinsMembersStopsWhenAskedAndKnowsCutData)
{
    CScratchFolder scratch("readback");
    WriteFile(scratch.Path() / "one", std::string(100000, 'a'));
    WriteFile(scratch.Path() / "two", "tail");
    ASSERT_TRUE(GzipFile(scratch.Path() / "one", scratch.Path() / "one.gz"));
    ASSERT_TRUE(GzipFile(scratch.Path() / "two", scratch.Path() / "two.gz"));
    // Concatenating the two gzip files gives one stream of two members, which must decode as one
    // run of bytes.
    const std::string members = ReadFile(scratch.Path() / "one.gz") + ReadFile(scratch.Path() / "two.gz");

    // Fed a byte at a time or whole, the decoded bytes are the same.
    for (const std::size_t piece : {std::size_t{1}, members.size()}) {
        std::string decoded;
        CReadBackDecoder decoder([&decoded](const char* data, std::size_t size) {
            decoded.append(data, size);
            return true;
        });
        for (std::size_t at = 0; at < members.size(); at += piece) {
            decoder.Feed(members.data() + at, std::min(piece, members.size() - at));
        }
        EXPECT_TRUE(decoder.Finish());
        EXPECT_EQ(decoded, std::string(100000, 'a') + "tail");
    }

    std::size_t seen = 0;
    // The sink returns false to ask the decoder to stop. The decoder then reports that it is no
    // longer wanted, Finish still succeeds with input left over, and fewer than the 100000 bytes
    // of the first member reach the sink.
    CReadBackDecoder stopping([&seen](const char*, std::size_t size) {
        seen += size;
        return false;
    });
    stopping.Feed(members.data(), members.size());
    EXPECT_FALSE(stopping.Wanted());
    EXPECT_TRUE(stopping.Finish());
    EXPECT_LT(seen, 100000u);

    for (const std::string& bad :
         {members.substr(0, members.size() / 3), std::string("not gzip at all"), std::string()}) {
        CReadBackDecoder decoder([](const char*, std::size_t) { return true; });
        decoder.Feed(bad.data(), bad.size());
        EXPECT_FALSE(decoder.Finish()) << bad.size();
    }
}

} // namespace
} // namespace quorral

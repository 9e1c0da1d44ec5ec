#include "files/FolderOperations.h"
#include "files/LocalFolder.h"
#include "files/LocalPath.h"
#include "text/CodePage.h"
#include "text/Utf8Path.h"

#include "ScratchFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorral {
namespace {

struct CSpelling
{
    int CodePage;
    std::string Text;  // UTF-8
    std::string Bytes; // on the wire
};

TEST(CCodePage, SpellsNamesInTheTillsBytesAndReadsThemBack)
{
    const CSpelling cases[] = {
        {1252, "plain.txt", "plain.txt"},
        {1252, "caf\xC3\xA9.txt", "caf\xE9.txt"},
        {1252,
         "Stra\xC3\x9F"
         "e",
         "Stra\xDF"
         "e"},
        {1252, "\xE2\x82\xAC", "\x80"},
        {1252, "Caf\xC3\xA9 & Cr\xC3\xA8me \xE2\x82\xAC.csv", "Caf\xE9 & Cr\xE8me \x80.csv"},
        {1252, "a<b>'c\".txt", "a<b>'c\".txt"},
        {1251, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {1251, "\xE2\x82\xAC", "\x88"},
        {1250, "\xC5\x81\xC3\xB3\x64\xC5\xBA", "\xA3\xF3\x64\x9F"},
        {1253, "\xCE\xA9", "\xD9"},
        {1254, "\xC5\x9F", "\xFE"},
        {1257, "\xC4\x85", "\xE0"},
        {1256, "\xD8\xB9", "\xDA"},
    };
    for (const CSpelling& spelling : cases) {
        const CCodePage codePage(spelling.CodePage);
        EXPECT_EQ(codePage.FromUtf8(spelling.Text), spelling.Bytes)
            << spelling.CodePage << " " << spelling.Text;
        EXPECT_EQ(codePage.ToUtf8(spelling.Bytes), spelling.Text)
            << spelling.CodePage << " " << spelling.Text;
        EXPECT_EQ(codePage.ToUtf8Exact(spelling.Bytes), spelling.Text) << spelling.CodePage;
    }
}

TEST(CCodePage, RefusesTextWithoutASpellingInsteadOfSubstitutingIt)
{
    const std::pair<int, std::string> cases[] = {
        {1252, "\xE6\x97\xA5\xE6\x9C\xAC.csv"}, // CJK
        {1252, "\xD0\x9F.txt"},                 // Cyrillic
        {1252, "\xC4\x97"},                     // e with dot above: Windows would write "e" without the flag
        {1252, "\xF0\x9F\x98\x80"},             // outside the basic plane
        {1252, "caf\xE9"},                      // not UTF-8 at all
        {1251, "caf\xC3\xA9"},
        {1257, "\xC5\xA1\xC3\xB1"}, // n tilde has no place in the Baltic page
    };
    for (const auto& [number, text] : cases) {
        EXPECT_EQ(CCodePage(number).FromUtf8(text), std::nullopt) << number << " " << text;
    }
    // A question mark of its own is a character like any other.
    EXPECT_EQ(CCodePage().FromUtf8("what?.txt"), "what?.txt");
}

TEST(CCodePage, EveryByteOfEveryPageComesBackUnchanged)
{
    for (const int number : SupportedCodePages) {
        const CCodePage codePage(number);
        int defined = 0;
        for (int value = 0; value < 256; ++value) {
            const std::string byte(1, static_cast<char>(value));
            const std::string shown = codePage.ToUtf8(byte);
            // What the panel shows of a name goes back as the name's own bytes.
            EXPECT_EQ(codePage.FromEditedUtf8(shown, byte), byte) << number << " byte " << value;
            // Plain names skip the converter: that holds only while every page spells ASCII as is.
            if (value < 0x80) {
                EXPECT_EQ(codePage.ToUtf8Exact(byte), byte) << number << " byte " << value;
            }
            if (const std::optional<std::string> exact = codePage.ToUtf8Exact(byte)) {
                ++defined;
                EXPECT_EQ(codePage.FromUtf8(*exact), byte) << number << " byte " << value;
            } else {
                EXPECT_EQ(shown, "\xEF\xBF\xBD") << number << " byte " << value;
            }
        }
        // All ASCII and most of the upper half.
        EXPECT_GT(defined, 230) << number;
    }
}

TEST(CCodePage, TakesAnEditedTextInTheCodePageAndAnUnchangedOneAsItsOriginalBytes)
{
    const CCodePage codePage;
#ifndef _WIN32
    // 0x81 has no character in Windows-1252 here: it shows as U+FFFD and cannot be spelled back.
    EXPECT_EQ(codePage.ToUtf8("a\x81"), "a\xEF\xBF\xBD");
    EXPECT_EQ(codePage.ToUtf8Exact("a\x81"), std::nullopt);
    EXPECT_EQ(codePage.FromEditedUtf8("a\xEF\xBF\xBD", "a\x81"), "a\x81");
    EXPECT_EQ(codePage.FromEditedUtf8("b\xEF\xBF\xBD", "a\x81"), std::nullopt);
#endif
    EXPECT_EQ(codePage.FromEditedUtf8("caf\xC3\xA9.txt2", "caf\xE9.txt"), "caf\xE9.txt2");
    EXPECT_EQ(codePage.FromEditedUtf8("\xE6\x97\xA5.txt", "caf\xE9.txt"), std::nullopt);
}

TEST(ParseCodePage, TakesTheSupportedNumbersOnly)
{
    for (const int number : SupportedCodePages) {
        const std::optional<CCodePage> parsed = ParseCodePage(std::to_string(number));
        ASSERT_TRUE(parsed.has_value()) << number;
        EXPECT_EQ(parsed->Number(), number);
    }
    for (const char* text :
         {"", "1255", "1258", "65001", "437", " 1252", "1252 ", "+1252", "1252x", "cp1252"}) {
        EXPECT_EQ(ParseCodePage(text), std::nullopt) << text;
    }
    EXPECT_EQ(CodePageChoices(), "1250, 1251, 1252, 1253, 1254, 1256 or 1257");
    EXPECT_THROW(CCodePage(65001), std::invalid_argument);
}

// Names outside the ANSI code page of a Windows PC must still list, rename and delete.
TEST(Utf8Path, LocalNamesOutsideAnyOneCodePageListRenameAndDelete)
{
    const test::CScratchFolder scratch("utf8path");
    const std::string folder = EnsureTrailingSeparator(Utf8FromPath(scratch.Path()));
    const std::string cafe = "Caf\xC3\xA9-Preise.csv";
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC.csv";
    const std::string cyrillic = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";
    test::WriteFile(PathFromUtf8(folder + cafe), "prices");
    std::filesystem::create_directory(PathFromUtf8(folder + cyrillic));
    EXPECT_EQ(ListLocalFolder(folder), (CFolderRows{{cyrillic, true}, {cafe, false}}));

    EXPECT_TRUE(RenameLocalEntry(folder + cafe, folder + japanese));
    EXPECT_EQ(test::ReadFile(PathFromUtf8(folder + japanese)), "prices");
    EXPECT_TRUE(DeleteLocalFolderTree(folder + cyrillic));
    EXPECT_EQ(ListLocalFolder(folder), (CFolderRows{{japanese, false}}));
}

} // namespace
} // namespace quorral

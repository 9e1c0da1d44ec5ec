#include "text/NameKey.h"

#include <gtest/gtest.h>

#include <string>

namespace quorral {
namespace {

// Pairs of names in a till's bytes, and whether a Windows till takes them for one entry.
TEST(TillNameKey, MatchesNamesAsWindowsDoesInEveryCodePage)
{
    const struct
    {
        int CodePage;
        std::string A;
        std::string B;
        bool Same;
    } cases[] = {
        {1252, "prices.csv", "PRICES.CSV", true},
        {1252, "Caf\xE9 & Cr\xE8me \x80.csv", "CAF\xC9 & CR\xC8ME \x80.CSV", true},
        {1252, "\xFF", "\x9F", true},      // y diaeresis and its capital, far apart in Unicode
        {1252, "gro\xDF", "GROSS", false}, // sharp s has no one-letter capital
        {1252, "\x81", "\x8D", false},     // two undefined bytes stay apart
        {1252, "a.txt", "a.txt ", false},
        {1250, "\xA3\xF3\x64\x9F", "\xA3\xD3\x44\x8F", true},                 // Łódź, ŁÓDŹ
        {1250, "\x9A\xE8", "\x8A\xC8", true},                                 // šč, ŠČ
        {1251, "\xB8\xEB\xEA\xE0", "\xA8\xCB\xCA\xC0", true},                 // ёлка, ЁЛКА
        {1251, "\xB4\xA2\xB3\xBF\xBA\x90", "\xA5\xA1\xB2\xAF\xAA\x80", true}, // ґўіїєђ
        {1251, "\xB8", "\xE5", false},                                        // ё is not е
        {1253, "\xF3\xEF\xF6\xDF\xE1", "\xD3\xCF\xD6\xBA\xC1", true},         // σοφία, ΣΟΦΊΑ
        {1253, "\xF2", "\xD3", true},                                         // final sigma
        {1253, "\xF2", "\xF3", true},                                         // both sigmas
        {1253, "\xDC", "\xA2", true},                                         // ά, Ά
        {1253, "\xDC", "\xC1", false},                                        // ά is not Α
        {1254, "\xFD", "I", true},                                            // dotless i
        {1254, "i", "I", true},
        {1254, "i", "\xDD", false},                     // İ stays itself, as on Windows
        {1254, "\xF0\xFE", "\xD0\xDE", true},           // ğş, ĞŞ
        {1257, "\xE0\xFE\xEB", "\xC0\xDE\xCB", true},   // ąžė, ĄŽĖ
        {1256, "\xE9t\xE9.txt", "\xE9T\xE9.TXT", true}, // été.txt, éTé.TXT: no capital é here
    };
    for (const auto& test : cases) {
        const CCodePage codePage(test.CodePage);
        EXPECT_EQ(TillNameKey(codePage, test.A) == TillNameKey(codePage, test.B), test.Same)
            << test.CodePage << ": " << codePage.ToUtf8(test.A) << " / " << codePage.ToUtf8(test.B);
    }
}

TEST(NameKey, FoldsUtf8NamesOneUnitForOne)
{
    EXPECT_EQ(NameKey("Café"), u"CAFÉ");
    EXPECT_EQ(NameKey("ёлка"), NameKey("ЁЛКА"));
    EXPECT_EQ(NameKey("\xF0\x9F\x98\x80x"), u"\U0001F600X");
    // Bytes that are no UTF-8 each stand for one U+FFFD, and never for a letter.
    EXPECT_EQ(NameKey("a\xC3"), u"A\uFFFD");
    EXPECT_NE(NameKey("\xC3"), NameKey("\xC3\xA9"));
}

} // namespace
} // namespace quorral

#include "text/Unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace quorral {
namespace {

TEST(DecodeUtf8, TakesOnlyWellFormedSequences)
{
    const struct
    {
        std::string Text;
        std::size_t Length;
        std::uint32_t CodePoint;
    } cases[] = {
        {"Ab", 1, 0x41},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xC0\xAF", 0, 0},         // overlong "/"
        {"\xE0\x80\xAF", 0, 0},     // overlong "/"
        {"\xED\xA0\x80", 0, 0},     // a surrogate
        {"\xF4\x90\x80\x80", 0, 0}, // beyond U+10FFFF
        {"\xE2\x82", 0, 0},         // cut off
        {"\x80", 0, 0},             // a continuation byte alone
        {"", 0, 0},
    };
    for (const auto& test : cases) {
        std::uint32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(test.Text, codePoint);
        EXPECT_EQ(length, test.Length) << test.Text;
        if (length != 0) {
            EXPECT_EQ(codePoint, test.CodePoint) << test.Text;
        }
    }
}

TEST(SimpleUpperCase, MapsOneUnitToOneAndLeavesTheRest)
{
    const std::pair<char16_t, char16_t> cases[] = {
        {u'a', u'A'},
        {u'Z', u'Z'},
        {u'_', u'_'},
        {u'\u00E9', u'\u00C9'}, // e acute
        {u'\u00F7', u'\u00F7'}, // division sign, amid the Latin-1 letters
        {u'\u00FF', u'\u0178'}, // y diaeresis
        {u'\u00B5', u'\u039C'}, // micro sign
        {u'\u00DF', u'\u00DF'}, // sharp s: its upper case is two letters
        {u'\u0131', u'I'},      // dotless i
        {u'\u017F', u'S'},      // long s
        {u'\u0184', u'\u0184'}, // an upper-case letter amid pairs
        {u'\u0185', u'\u0184'},
        {u'\u01C5', u'\u01C4'}, // title case Dz with caron
        {u'\u01C6', u'\u01C4'},
        {u'\u03C2', u'\u03A3'},               // final sigma
        {u'\u03AC', u'\u0386'},               // alpha with tonos
        {u'\u0430', u'\u0410'},               // Cyrillic a
        {u'\u0450', u'\u0400'},               // Cyrillic ie with grave
        {u'\u0461', u'\u0460'},               // omega
        {u'\u04CF', u'\u04C0'},               // palochka
        {u'\u0561', u'\u0531'},               // Armenian ayb
        {u'\u1EA1', u'\u1EA0'},               // a with dot below
        {u'\uFF5A', u'\uFF3A'},               // fullwidth z
        {u'\u10D0', u'\u10D0'},               // Georgian an: not covered
        {u'\u2170', u'\u2170'},               // small roman numeral one: not covered
        {char16_t{0xD83D}, char16_t{0xD83D}}, // a high surrogate
    };
    for (const auto& [unit, upper] : cases) {
        EXPECT_EQ(SimpleUpperCase(unit), upper) << std::hex << static_cast<unsigned>(unit);
    }
}

} // namespace
} // namespace quorral

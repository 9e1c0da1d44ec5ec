#include "files/NameOrder.h"

#include <gtest/gtest.h>

#include <string>

namespace quorral {
namespace {

TEST(CompareLikeNtfs, OrdersUtf16UnitsAfterUpperCaseThenBytes)
{
    // Each first name comes before its second.
    const std::pair<std::string, std::string> cases[] = {
        {"b10", "b2"},
        {"apples", "Zfolder"},
        {"Zx", "_x"},                         // '_' lies after the upper-case letters
        {"abc", "ABCD"},                      // a name before a longer one it begins
        {"z", "\xC3\xA9"},                    // z, e acute
        {"\xC3\xA9g", "\xC3\x89h"},           // eg, Eh, both e acute: case is no matter
        {"\xC3\xA4", "\xC3\x89"},             // a diaeresis, E acute: they differ inside one character
        {"\xD0\xB0", "\xD0\x91"},             // Cyrillic a, Be
        {"\xD1\x90", "\xD0\xAF"},             // Cyrillic ie with grave, Ya
        {"ss", "\xC3\x9F"},                   // sharp s stays as it is
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}, // U+1F600 as surrogates, before U+FFFD
        {"\xF0\x9F\x98\x80", "\xEE\x80\x80"}, // and before U+E000
        {"\xF0\x9F\x98\x80g", "\xF0\x9F\x98\x80H"},
        {"z", "\xFF"},              // a byte that is no UTF-8 counts as U+FFFD
        {"\xEF\xBF\xBD", "\xFF"},   // equal so: by bytes
        {"B.txt", "b.txt"},         // equal after upper case: by bytes
        {"\xC3\xBFg", "\xC5\xB8h"}, // yg, Yh, both with diaeresis
        {"\xC3\xBF", "\xC5\xB8"},   // y diaeresis, Y diaeresis: equal, so by bytes
    };
    for (const auto& [first, second] : cases) {
        EXPECT_LT(CompareLikeNtfs(first, second), 0) << first << " | " << second;
        EXPECT_GT(CompareLikeNtfs(second, first), 0) << first << " | " << second;
        EXPECT_EQ(CompareLikeNtfs(first, first), 0) << first;
    }
}

} // namespace
} // namespace quorral

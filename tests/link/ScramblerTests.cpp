/*
 * Tests the line scrambler through two helpers that take a string by value, scramble or unscramble
 * it in place with a seed, and return the changed copy. The cases check worked examples both ways,
 * the shift given to each position, and that bytes outside the printable range and everything
 * after a NUL stay as they were. They also check that byte values 1 to 255 round-trip for many
 * seeds, and that a line scrambled in parts, each seeded with its offset, matches the whole line.
 */
#include "link/Scrambler.h"

#include <gtest/gtest.h>

#include <string>

namespace quorral {
namespace {

std::string Scrambled(std::string text, int seed = 0)
{
    // The scrambler is handed the string's NUL-terminated buffer, so it sees exactly the
    // characters the string holds, up to the first NUL.
    ScrambleLine(text.data(), seed);
    return text;
}

std::string Unscrambled(std::string text, int seed = 0)
{
    UnscrambleLine(text.data(), seed);
    return text;
}

struct CWorkedExample
{
    std::string plain;
    std::string scrambled;
};

TEST(Scrambler, WorkedExamplesBothWays)
{
    const CWorkedExample examples[] = {
        {"abc", "kos"},   {"~~~", "),/"}, {"<GETDIRLIST/>\r\n", "FTUgZbnkkrpHT\r\n"},
        {"a\tb", "k\tr"}, // control bytes use up a position
        {"", ""},
    };
    for (const auto& example : examples) {
        SCOPED_TRACE(example.plain);
        EXPECT_EQ(Scrambled(example.plain), example.scrambled);
        EXPECT_EQ(Unscrambled(example.scrambled), example.plain);
    }
}

TEST(Scrambler, ShiftFollowsTheTriangleWaveAndRepeatsEverySixteen)
{
    // 17 spaces: the shifts are 10,13,...,34,31,...,13 and then 10 again.
    const std::string shifted = Scrambled(std::string(17, ' '));
    // The shift rises by 3 from 10 to its peak of 34 at position 8, then falls back by 3, so
    // position 16 gets 10 again, just like position 0.
    const int expected[] = {10, 13, 16, 19, 22, 25, 28, 31, 34, 31, 28, 25, 22, 19, 16, 13, 10};
    for (std::size_t i = 0; i < shifted.size(); ++i) {
        EXPECT_EQ(shifted[i], ' ' + expected[i]) << "position " << i;
    }
}

TEST(Scrambler, LeavesNonPrintableBytesAndEverythingAfterTheNulAlone)
{
    // The length of 7 is passed explicitly so the embedded NUL and the "bc" after it stay in the
    // string.
    std::string text("\x7f\x80\xe9\xff"
                     "a\0bc",
                     7);
    ScrambleLine(text.data(), 0);
    // 0x7F and the high bytes stay, but "a" at position 4 gets that position's shift of 22.
    EXPECT_EQ(text, std::string("\x7f\x80\xe9\xff"
                                "w\0bc",
                                7));
}

TEST(Scrambler, RoundTripsEveryByteValueForManySeeds)
{
    std::string all;
    // Value 0 is left out because bytes after a NUL are not scrambled, so it would hide the bytes
    // that follow it from the check.
    for (int value = 1; value < 256; ++value) {
        all.push_back(static_cast<char>(value));
    }
    for (int seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        const std::string scrambled = Scrambled(all, seed);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto plain = static_cast<unsigned char>(all[i]);
            const auto out = static_cast<unsigned char>(scrambled[i]);
            if (plain >= 32 && plain <= 126) {
                EXPECT_TRUE(out >= 32 && out <= 126) << "printable stays printable";
            } else {
                EXPECT_EQ(out, plain) << "non-printable byte changed";
            }
        }
        EXPECT_EQ(Unscrambled(scrambled, seed), all);
    }
}

TEST(Scrambler, SeedSelectsTheStartOfTheSequence)
{
    // Seed 8 starts at the peak (shift 34) and walks down; seed 16 equals seed 0.
    EXPECT_EQ(Scrambled(" ", 8), std::string(1, ' ' + 34));
    // Seed 9 starts one step past the peak, so two spaces get shifts of 31 and then 28.
    const std::string fromNine{' ' + 31, ' ' + 28};
    EXPECT_EQ(Scrambled("  ", 9), fromNine);
    EXPECT_EQ(Scrambled("<GETDIRLIST/>", 16), Scrambled("<GETDIRLIST/>", 0));
}

TEST(Scrambler, ALineDoneInPartsSeededWithTheirPositionsIsTheWholeLine)
{
    std::string whole;
    for (int n = 0; n < 300; ++n) {
        whole.push_back(static_cast<char>(1 + n % 255));
    }
    const std::string expected = Scrambled(whole);
    for (const std::size_t partLength : {1u, 5u, 16u, 23u, 100u}) {
        SCOPED_TRACE(partLength);
        std::string parts;
        for (std::size_t at = 0; at < whole.size(); at += partLength) {
            // Each part is seeded with its offset taken modulo the wave length. For example, with
            // parts of 23 bytes the second part starts at 23 and gets seed 7, picking up the wave
            // where the first part stopped.
            parts += Scrambled(whole.substr(at, partLength), static_cast<int>(at % ScrambleWaveLength));
        }
        EXPECT_EQ(parts, expected);
    }
}

} // namespace
} // namespace quorral

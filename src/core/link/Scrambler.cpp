#include "link/Scrambler.h"

#include <array>
#include <cstddef>

namespace quorral {
namespace {

constexpr int FirstPrintable = 32;
constexpr int LastPrintable = 126;
constexpr int PrintableCount = LastPrintable - FirstPrintable + 1;

// What each byte becomes at each position of the wave: lines of megabytes go through here.
using CShiftTable = std::array<std::array<char, 256>, ScrambleWaveLength>;

// The position value walks a triangle wave 0..8..1 (period ScrambleWaveLength); the shift of a byte
// is 3k + 10.
constexpr CShiftTable MakeTable(int direction)
{
    CShiftTable table{};
    for (int p = 0; p < ScrambleWaveLength; ++p) {
        const int k = p <= ScrambleWaveLength / 2 ? p : ScrambleWaveLength - p;
        for (int byte = 0; byte < 256; ++byte) {
            const int c = static_cast<signed char>(static_cast<unsigned char>(byte));
            int v = c;
            if (c >= FirstPrintable && c <= LastPrintable) {
                v = c + direction * (3 * k + 10);
                if (v < FirstPrintable) {
                    v += PrintableCount;
                } else if (v > LastPrintable) {
                    v -= PrintableCount;
                }
            }
            table[static_cast<std::size_t>(p)][static_cast<std::size_t>(byte)] = static_cast<char>(v);
        }
    }
    return table;
}

constexpr CShiftTable Scrambled = MakeTable(+1);
constexpr CShiftTable Unscrambled = MakeTable(-1);

void Shift(char* buffer, int seed, const CShiftTable& table)
{
    auto p = static_cast<std::size_t>(seed % ScrambleWaveLength);
    for (char* at = buffer; *at != '\0'; ++at) {
        *at = table[p][static_cast<unsigned char>(*at)];
        p = (p + 1) % ScrambleWaveLength;
    }
}

} // namespace

void ScrambleLine(char* buffer, int seed)
{
    Shift(buffer, seed, Scrambled);
}

void UnscrambleLine(char* buffer, int seed)
{
    Shift(buffer, seed, Unscrambled);
}

} // namespace quorral

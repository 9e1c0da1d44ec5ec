// SHA-256 from the system's library against the published test vectors (FIPS 180-2), whole and in
// pieces of every awkward size.
#include "files/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace quorral {
namespace {

std::string DigestOf(const std::string& bytes)
{
    CSha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return HexText(sha.Finish());
}

TEST(Sha256, PublishedVectors)
{
    const struct
    {
        const char* Name;
        std::string Input;
        const char* Digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(DigestOf(row.Input), row.Digest) << row.Name;
    }
}

// A million 'a' fed in pieces that straddle the 64-byte blocks every way, empty ones among them.
TEST(Sha256, OneMillionAInUnevenPieces)
{
    const std::string million(1000000, 'a');
    const std::size_t pieces[] = {0, 1, 63, 64, 65, 127, 1000, 4096, 55, 56, 7777};
    CSha256 sha;
    std::size_t at = 0;
    for (std::size_t n = 0; at < million.size(); ++n) {
        const std::size_t piece = std::min(pieces[n % std::size(pieces)], million.size() - at);
        sha.Update(million.data() + at, piece);
        at += piece;
    }
    EXPECT_EQ(HexText(sha.Finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(DigestOf(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The digest is final: more data, or a second digest, is a mistake said at once on every platform.
TEST(Sha256, NothingAfterTheDigest)
{
    CSha256 sha;
    sha.Update("abc", 3);
    sha.Finish();
    EXPECT_THROW(sha.Update("d", 1), std::logic_error);
    EXPECT_THROW(sha.Finish(), std::logic_error);
}

} // namespace
} // namespace quorral

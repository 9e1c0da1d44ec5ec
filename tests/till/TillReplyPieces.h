#pragma once

// The pieces a reply line goes out in, for the tests of its framing and of the session's replies.

#include "TillReply.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorral::test {

inline std::vector<std::string> PiecesOf(CTillReply& reply, bool scrambled, std::size_t pieceSize)
{
    std::vector<std::string> pieces;
    EXPECT_TRUE(SendReplyLine(
        reply, scrambled,
        [&](std::string_view piece) {
            pieces.emplace_back(piece);
            return true;
        },
        pieceSize));
    return pieces;
}

} // namespace quorral::test

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorral {

// SHA-256 from the system's maintained implementation (libcrypto on Linux, CNG on Windows), fed
// piece by piece as a file is read.
class CSha256
{
public:
    using CDigest = std::array<std::uint8_t, 32>;

    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Update(const void* data, std::size_t size);
    // The digest of everything fed so far; the object takes no more after it.
    CDigest Finish();

private:
    struct CState;
    std::unique_ptr<CState> FState;
};

// Lower-case hex, two digits a byte.
std::string HexText(const CSha256::CDigest& digest);

} // namespace quorral

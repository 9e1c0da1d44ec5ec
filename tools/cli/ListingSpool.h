#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <string_view>

namespace quorral {

// Where one till's listing lies in the spool.
struct CSpooledText
{
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;
};

// Appends a piece of text.
using CTextSink = std::function<void(std::string_view text)>;

// Each till's listing, as it will be printed, from the moment its till is done until the fleet's
// output: kept in a temporary file that goes with the process, so that what a fleet keeps in memory
// does not grow with the number of tills or the size of their listings.
class CListingSpool
{
public:
    // Throws CCliError(LocalFile) when no temporary file can be made.
    CListingSpool();
    ~CListingSpool();
    CListingSpool(const CListingSpool&) = delete;
    CListingSpool& operator=(const CListingSpool&) = delete;

    // Keeps what `write` sends to its sink, as one piece; calls from several threads take turns.
    // Throws CCliError(LocalFile) when the file cannot take it.
    CSpooledText Keep(const std::function<void(const CTextSink& sink)>& write);
    // Copies a kept piece to `out`.
    void CopyTo(std::ostream& out, const CSpooledText& text);

private:
    void Seek(std::uint64_t offset);

    std::mutex FLock;
    std::FILE* FFile = nullptr;
    std::uint64_t FEnd = 0;
};

} // namespace quorral

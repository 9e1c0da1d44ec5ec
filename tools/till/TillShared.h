#pragma once

#include "TillListing.h"

#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>

namespace quorral {

// The room on the till's disk that the uploads under way have claimed. Each upload claims what it
// announced (the gzip bytes, about the least it decodes to) against the free space less the margin
// and less what the others have claimed and not taken in yet, so that uploads that fit together are
// all taken, and one that does not fit beside the others is refused instead of filling the disk.
class CRoomLedger
{
public:
    class CClaim
    {
    public:
        ~CClaim();
        CClaim(const CClaim&) = delete;
        CClaim& operator=(const CClaim&) = delete;

        // What this upload may write.
        std::uint64_t Room() const { return FRoom; }
        // The gzip bytes taken in so far: the claim shrinks as its bytes land on the disk.
        void Fed(std::uint64_t bytes);

    private:
        friend class CRoomLedger;
        struct CEntry
        {
            std::uint64_t Claimed = 0;
            std::uint64_t Fed = 0;
        };
        CClaim(CRoomLedger& ledger, std::list<CEntry>::iterator entry, std::uint64_t room)
            : FLedger(ledger), FEntry(entry), FRoom(room)
        {}

        CRoomLedger& FLedger;
        std::list<CEntry>::iterator FEntry;
        std::uint64_t FRoom;
    };

    // Claims room in `folder` for an upload of `announced` gzip bytes, until the claim goes.
    CClaim Claim(const std::filesystem::path& folder, std::uint64_t announced);

private:
    std::mutex FLock;
    std::list<CClaim::CEntry> FClaims;
};

// What the sessions of one till share: its listings and the room its uploads have claimed.
struct CTillShared
{
    explicit CTillShared(std::uint64_t listingMemory = DefaultListingMemory) : Listings(listingMemory) {}

    CListingStore Listings;
    CRoomLedger Room;
};

} // namespace quorral

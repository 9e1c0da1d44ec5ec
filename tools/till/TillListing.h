#pragma once

#include "TillPath.h"
#include "TillReply.h"
#include "TillSession.h"
#include "text/CodePage.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorral {

// What a listing reply begins with: the folder itself and its parent, whatever the folder holds.
inline constexpr std::string_view ListingHead =
    "<DIRLIST><FOLDER><NAME>.</NAME></FOLDER><FOLDER><NAME>..</NAME></FOLDER>";

// The memory all listings of one till may hold at once, entries and names (about 40 bytes an entry).
inline constexpr std::uint64_t DefaultListingMemory = std::uint64_t{128} << 20;

class CListingMemory;

// One reading of a folder as a till lists it: folders first, then files, each in the order of an
// NTFS folder (CompareLikeNtfs) by their names on disk. Names lie in one block, each entry takes 24
// bytes more, and the whole is charged to the till's listing memory until the last reply made from
// it has gone out.
class CListingSnapshot
{
public:
    enum class CRead { Done, Unreadable, Abandoned };

    explicit CListingSnapshot(std::shared_ptr<CListingMemory> memory);
    ~CListingSnapshot();
    CListingSnapshot(const CListingSnapshot&) = delete;
    CListingSnapshot& operator=(const CListingSnapshot&) = delete;

    // Reads `location` of `jail`: every entry the code page can spell that the till may show, links
    // resolved through the jail. `wanted` is asked now and then, and while the reading waits for
    // memory; once it says no, the reading is abandoned.
    CRead Read(const CTillJail& jail, const CTillLocation& location, const CCodePage& codePage,
               const std::function<bool()>& wanted);

    std::size_t Size() const { return FEntries.size(); }
    std::size_t Folders() const { return FFolders; }
    // The reply text of entry `index`, in listing order.
    void AppendEntry(std::string& piece, std::size_t index) const;

private:
    struct CEntry
    {
        static constexpr std::uint64_t FolderSize = ~std::uint64_t{0}; // no file is that large
        static constexpr std::int64_t NoTime = std::numeric_limits<std::int64_t>::min();
        std::uint64_t Size = 0;         // FolderSize for a folder
        std::int64_t Modified = NoTime; // seconds since 1970, UTC
        std::uint32_t NameAt = 0;       // in FNames: the name on disk, then its wire spelling if it differs
        std::uint16_t DiskLength = 0;
        std::uint16_t WireLength = 0; // 0: spelt on the wire as on disk
    };

    bool Charge(std::uint64_t footprint, const std::function<bool()>& wanted);

    std::shared_ptr<CListingMemory> FMemory;
    std::uint64_t FCharged = 0;
    std::uint64_t FTicket = 0; // its place among the readings under way
    std::string FNames;
    std::vector<CEntry> FEntries;
    std::size_t FFolders = 0;
};

// The listings of one till. Requests for the same folder that come while no reading of it has begun
// share one reading: many clients listing a large folder at once cost the till one reading, and a
// reading begun before a request never answers it (it could miss what changed just before). All
// readings together keep to a memory budget: one that needs more waits until listings being sent
// are done, but the oldest reading never waits for younger ones, and goes on alone when nothing is
// being sent; the till holds at most twice the budget, or the budget and one listing larger.
class CListingStore
{
public:
    explicit CListingStore(std::uint64_t memoryBudget = DefaultListingMemory);

    struct CResult
    {
        CListingSnapshot::CRead Status = CListingSnapshot::CRead::Abandoned; // Abandoned: the client has gone
        std::shared_ptr<const CListingSnapshot> Snapshot;                    // when Done
    };
    CResult Acquire(const CTillJail& jail, const CTillLocation& location, const CCodePage& codePage,
                    CRawSource& raw);

    // What the listings alive hold now, in bytes.
    std::uint64_t Charged() const;

private:
    struct CReading;
    struct CSlot
    {
        std::shared_ptr<CReading> Reading; // under way
        std::shared_ptr<CReading> Pending; // gathering requests until the one under way ends
    };

    std::shared_ptr<CListingMemory> FMemory;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::map<std::string, CSlot> FSlots; // by code page and folder
};

// One client's listing reply from a snapshot: its reply text is made piece by piece as it goes out.
class CFolderListing final : public CReplyRest
{
public:
    explicit CFolderListing(std::shared_ptr<const CListingSnapshot> snapshot) : FSnapshot(std::move(snapshot))
    {}

    std::size_t Folders() const { return FSnapshot->Folders(); }
    std::size_t Files() const { return FSnapshot->Size() - FSnapshot->Folders(); }

    // The entries after ListingHead, and the end of the listing.
    bool AppendTo(std::string& piece, std::size_t size) override;

private:
    std::shared_ptr<const CListingSnapshot> FSnapshot;
    std::size_t FNext = 0; // the first entry not yet appended to a piece
};

} // namespace quorral

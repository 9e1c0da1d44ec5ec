#include "TillShared.h"

#include "link/Transfer.h"

#include <algorithm>

namespace quorral {

CRoomLedger::CClaim::~CClaim()
{
    const std::lock_guard<std::mutex> lock(FLedger.FLock);
    FLedger.FClaims.erase(FEntry);
}

void CRoomLedger::CClaim::Fed(std::uint64_t bytes)
{
    const std::lock_guard<std::mutex> lock(FLedger.FLock);
    FEntry->Fed = bytes;
}

CRoomLedger::CClaim CRoomLedger::Claim(const std::filesystem::path& folder, std::uint64_t announced)
{
    const std::lock_guard<std::mutex> lock(FLock);
    // The free space is read under the lock: two uploads that begin together never both count on
    // the same bytes.
    std::uint64_t room = RoomAt(folder);
    for (const CClaim::CEntry& other : FClaims) {
        // What another upload has taken in is on the disk already, and out of the free space.
        const std::uint64_t owed = other.Claimed > other.Fed ? other.Claimed - other.Fed : 0;
        room = room > owed ? room - owed : 0;
    }
    FClaims.push_back({std::min(announced, room), 0});
    return CClaim(*this, std::prev(FClaims.end()), room);
}

} // namespace quorral

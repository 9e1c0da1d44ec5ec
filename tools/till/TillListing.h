#pragma once

#include "TillPath.h"
#include "TillReply.h"
#include "TillSession.h"
#include "text/CodePage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorral {

// What a listing reply begins with: the folder itself and its parent, whatever the folder holds.
inline constexpr std::string_view ListingHead =
    "<DIRLIST><FOLDER><NAME>.</NAME></FOLDER><FOLDER><NAME>..</NAME></FOLDER>";

// A folder's entries as a till lists them: folders first, then files, each in the order of an NTFS
// folder (CompareLikeNtfs) by their names on disk. The entries are read and sorted at once; their reply text
// is made piece by piece as it goes out. Names lie in one block, so that ten thousand entries cost well under
// a megabyte.
class CFolderListing final : public CReplyRest
{
public:
    enum class CRead { Done, Unreadable, ClientGone };

    // Reads `location` of `jail`: every entry the code page can spell that the till may show, links
    // resolved through the jail. Stops early once `raw` says the client has gone.
    CRead Read(const CTillJail& jail, const CTillLocation& location, const CCodePage& codePage,
               CRawSource& raw);

    std::size_t Folders() const { return FFolders; }
    std::size_t Files() const { return FEntries.size() - FFolders; }

    // The entries after ListingHead, and the end of the listing.
    bool AppendTo(std::string& piece, std::size_t size) override;

private:
    struct CEntry
    {
        std::size_t NameAt = 0; // in FNames, as the till spells it
        std::uint32_t NameLength = 0;
        bool Folder = false;
        bool Dated = false;
        std::uint64_t Size = 0;
        std::int64_t Modified = 0; // seconds since 1970, UTC
    };

    std::string_view NameOf(const CEntry& entry) const
    {
        return {FNames.data() + entry.NameAt, entry.NameLength};
    }
    void AppendEntry(std::string& piece, const CEntry& entry) const;

    std::string FNames;
    std::vector<CEntry> FEntries;
    std::size_t FFolders = 0;
    std::size_t FNext = 0; // the first entry not yet appended to a piece
};

} // namespace quorral

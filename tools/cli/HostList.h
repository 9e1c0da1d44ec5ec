#pragma once

#include "CliOptions.h"
#include "ToolOptions.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorral {

// A hosts file: one till a line, "#" starts a comment, blank lines are skipped; a line "[name]"
// (letters, digits, "_", "-" and "."; "[::1]" stays a till) starts a section of the group name,
// which runs to the next one.
struct CHostList
{
    struct CGroup
    {
        std::string Name;
        std::vector<CTillAddress> Tills;
    };
    std::vector<CTillAddress> Ungrouped; // the lines before the first group
    std::vector<CGroup> Groups;          // one per section, in the file's order; names may repeat
};

// Throws CUsageError naming the line of the first bad entry, of a till listed twice in one section,
// or of a line in the syntax of an Ansible inventory that a hosts file does not take.
CHostList ParseHostList(std::string_view text, int defaultPort);

// The tills a command serves: --host, then the --hosts files (only their --group sections when
// any is named), each till once, in the order first given; then only those of the --shard. The
// 127.0.0.1 default when neither --host nor --hosts is given. Empty only when the shard takes none
// of the tills. Throws CUsageError for an empty selection or a group no file has,
// CCliError(LocalFile) for a file that cannot be read.
std::vector<CTillAddress> SelectTills(const CCliRequest& request);

// Whether a till belongs to shard K of N: by a stable hash of its host:port, so the parts do not
// change when the list is edited or reordered.
bool InShard(const CTillAddress& till, const CShard& shard);

} // namespace quorral

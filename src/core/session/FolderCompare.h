#pragma once

// A local folder tree compared with a till's folder, and made the same on the till. The compare
// reads only; the sync writes what the compare found missing or different, in one fixed order, so
// that its dry run (every command planned, none sent) and its real run make the same plan.

#include "session/TillOperations.h"
#include "text/CodePage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorral {

// How deep a local tree may go; a deeper one (or a link cycle) stops the run with a message.
inline constexpr int MaxTreeDepth = 64;

enum class CDifferenceKind {
    Missing,   // here, not on the till
    Extra,     // on the till, not here
    OtherKind, // a file here and a folder there, or the other way round
    Differs,   // a file whose bytes differ (when content is compared)
    // A local name that is never sent:
    NoSpelling,  // the till's code page cannot spell it
    NameRefused, // the till's rules refuse it (a Windows device name, "<", a trailing dot ...)
    NotAFile,    // neither a file nor a folder: a FIFO, a socket, a device, a broken link
    // What a folder listing of either side holds that cannot be matched, reported and not followed:
    Duplicate, // the till listed the same name twice
    BadName,   // the till listed a name with a path separator, or "." or ".."
    CaseTwin,  // names that differ only in case: one entry on a till
};

// The word of --json and of the tables: "missing", "extra", "other-kind", "differs", "no-spelling",
// "name-refused", "not-a-file", "duplicate", "bad-name", "case-twin".
std::string_view DifferenceWord(CDifferenceKind kind);
// Whether the kind names an entry a sync skips, never sending nor deleting it: it cannot be made to
// match.
bool IsSkippedName(CDifferenceKind kind);

struct CDifference
{
    CDifferenceKind Kind = CDifferenceKind::Missing;
    std::string Path;    // UTF-8, relative to the compared folders, "/" between names
    bool Folder = false; // the local entry's kind, or the till's for extra and till-side entries

    bool operator==(const CDifference&) const = default;
};

// One entry of the local tree.
struct CLocalEntry
{
    std::string Name;     // UTF-8, as the disk spells it
    std::string TillName; // in the till's code page; empty when Problem says why it has none
    std::optional<CDifferenceKind> Problem;
    bool Folder = false;
    std::filesystem::path Path;
    std::uint64_t Size = 0;
    std::vector<CLocalEntry> Children; // folders: in the order a till lists names
};

// A local tree that cannot be compared: too deep, a link cycle, an unreadable folder.
class CLocalTreeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads the folder `root` and everything below it. Links to files are followed; links to folders
// too, unless they lead back to a folder on the way there (compared by device and inode). Throws
// CLocalTreeError.
CLocalEntry ReadLocalTree(const std::filesystem::path& root, const CCodePage& codePage);

// A digest of the tree's names, kinds, sizes and modification times: it changes when the tree does.
std::string TreeFingerprint(const CLocalEntry& root);

struct CCompareOptions
{
    // The folder to compare with, as a path in the till's bytes ("Data\Sub"), from the till's
    // current folder; empty: the current folder itself. Missing there, every local entry is missing.
    std::string RemoteFolder;
    bool Content = false; // read each file of both sides back and compare its bytes
    // Sync: make the till's folder hold what the local one holds. Only with Delete are extra entries
    // deleted (depth first) and entries of the other kind replaced.
    bool Apply = false;
    bool Delete = false;
    bool DryRun = false; // plan only: the commands are reported, none that writes is sent
    bool Verify = false; // read each file sent back and compare it with the digest of what was sent
    // Every command that writes, as a till logs it ("SENDFILE prices.csv"), each folder's first
    // preceded by "CHANGEDIR" and the folder's path as the till spells it; UTF-8. Called before a
    // command is sent, or in its place in a dry run.
    std::function<void(const std::string& line)> Planned;
    // The compressed source of a local file, made once however many tills take it.
    std::function<CUploadSource(const CLocalEntry& file)> Source;
};

struct CCompareResult
{
    CTillResult Result; // the failure that stopped the walk, if any
    std::vector<CDifference> Differences;
    // After a sync (or a dry run's plan): what still differs. Empty means the till matches.
    std::vector<CDifference> Left;
    // A file sent whose read-back was not what was sent: its path.
    std::optional<std::string> VerifyFailed;
    std::int64_t Bytes = 0; // gzip bytes read back and sent
};

// Compares (and with Apply, syncs) the local tree `root` with the till's folder over `till`, whose
// current folder it changes. Stops at the first failure of the till or the connection.
CCompareResult CompareFolder(CTillOperations& till, const CLocalEntry& root, const CCompareOptions& options,
                             const CTillControl& control = {});

} // namespace quorral

/*
 * Reads a local folder tree into CLocalEntry nodes, marking each entry a till cannot take, and
 * compares it with a till's folder, optionally making the till match. ReadLocalTree and ReadFolder
 * build the tree sorted by LessLikeNtfs, and use device and inode numbers (a canonical path on
 * Windows) to find links that lead back up. CompareFolder runs a CWalker, which first moves the
 * till into the remote folder a component at a time and then walks the local tree and the till's
 * listings together. Every till result passes through Check, which adds its bytes and throws
 * CStopped on failure; CompareFolder catches that and keeps what was found up to then.
 * TreeFingerprint hashes the tree's names, kinds, sizes and modification times into one digest.
 */
#include "session/FolderCompare.h"

#include "files/FileNames.h"
#include "files/NameOrder.h"
#include "files/NativeFile.h"
#include "files/Sha256.h"
#include "link/TillCommands.h"
#include "text/NameKey.h"
#include "text/Utf8Path.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quorral {
namespace {

namespace fs = std::filesystem;

// A till's XML reader keeps fewer bytes of an attribute's value than this, and drops the rest.
constexpr std::size_t TillAttributeLimit = 100;

// The local name in the till's bytes, or why it has none a till would take.
std::optional<CDifferenceKind> TillNameOf(const CCodePage& codePage, const std::string& name,
                                          std::string& bytes)
{
    // An empty result means the name has no spelling in the till's code page; that is checked
    // before any naming rule.
    const std::optional<std::string> spelt = codePage.FromUtf8(name);
    if (!spelt) {
        return CDifferenceKind::NoSpelling;
    }
    // The till's own naming rule is part of the upload name check.
    if (IsReservedName(name) || spelt->size() >= TillAttributeLimit ||
        !CheckUploadName(codePage, *spelt).Succeeded()) {
        // The length is counted in code page bytes, not UTF-8, and `>=` is used, so a name of
        // exactly 100 bytes is already refused.
        return CDifferenceKind::NameRefused;
    }
    // `bytes` is written only on success, so a refused entry keeps the TillName it had, which is
    // empty for a fresh entry.
    bytes = *spelt;
    return std::nullopt;
}

// Who a folder is, to find a link that leads back to a folder on the way to it.
struct CFolderId
{
    // Both numbers stay 0 on Windows and when stat fails.
    std::uintmax_t Device = 0;
    std::uintmax_t Inode = 0;
    std::string Canonical; // where the system has no inode numbers
    // The defaulted equality compares all three fields, so std::find in ReadFolder works the same
    // on both platforms.
    bool operator==(const CFolderId&) const = default;
};

CFolderId IdOf(const fs::path& folder)
{
    CFolderId id;
#ifdef _WIN32
    std::error_code error;
    // With an error code, fs::canonical returns an empty path on failure, so Canonical is then
    // empty.
    id.Canonical = Utf8FromPath(fs::canonical(folder, error));
#else
    struct stat info
    {};
    // stat follows links, so a link to a folder gets that folder's identity, which is how a loop
    // through a link is found.
    if (::stat(folder.c_str(), &info) == 0) {
        id.Device = static_cast<std::uintmax_t>(info.st_dev);
        id.Inode = static_cast<std::uintmax_t>(info.st_ino);
    }
#endif
    return id;
}

// Fills `folder.Children` and recurses into the child folders that have no problem. `way` is a
// stack of folder ids from the root down to `folder`.
void ReadFolder(CLocalEntry& folder, const CCodePage& codePage, std::vector<CFolderId>& way)
{
    // The way holds the root and every folder down to this one.
    if (way.size() > static_cast<std::size_t>(MaxTreeDepth) + 1) {
        throw CLocalTreeError("The folder tree is deeper than " + std::to_string(MaxTreeDepth) +
                              " levels: " + Utf8FromPath(folder.Path));
    }
    std::error_code error;
    // An error while opening or advancing ends the loop and is thrown below, so a folder is never
    // half read in silence.
    for (fs::directory_iterator at(folder.Path, error), end; !error && at != end; at.increment(error)) {
        CLocalEntry entry;
        entry.Path = at->path();
        entry.Name = Utf8FromPath(entry.Path.filename());
        // A transfer's temporary file is nobody's entry.
        if (IsReservedName(entry.Name)) {
            continue;
        }
        // statusError is not checked: a failed status is neither a folder nor a regular file, so
        // such an entry ends up NotAFile.
        std::error_code statusError;
        const fs::file_status status = fs::status(entry.Path, statusError); // links followed
        entry.Folder = fs::is_directory(status);
        if (fs::is_regular_file(status)) {
            entry.Size = fs::file_size(entry.Path, statusError);
        } else if (!entry.Folder) {
            entry.Problem = CDifferenceKind::NotAFile;
        }
        // A NotAFile found above keeps its kind; the name rules run only for folders and regular
        // files.
        if (!entry.Problem) {
            entry.Problem = TillNameOf(codePage, entry.Name, entry.TillName);
        }
        folder.Children.push_back(std::move(entry));
    }
    if (error) {
        throw CLocalTreeError("Cannot read the folder " + Utf8FromPath(folder.Path) + ": " + error.message());
    }
    // This order decides the order in which differences are reported and fingerprint lines are
    // hashed.
    std::sort(folder.Children.begin(), folder.Children.end(),
              [](const CLocalEntry& a, const CLocalEntry& b) { return LessLikeNtfs(a.Name, b.Name); });
    // Names one till entry would stand for are none of them sent.
    std::map<std::u16string, std::vector<CLocalEntry*>> byKey;
    for (CLocalEntry& entry : folder.Children) {
        byKey[NameKey(entry.Name)].push_back(&entry);
    }
    for (auto& [key, entries] : byKey) {
        for (CLocalEntry* entry : entries) {
            if (entries.size() > 1 && !entry->Problem) {
                entry->Problem = CDifferenceKind::CaseTwin;
                entry->TillName.clear();
            }
        }
    }
    // Only folders without a problem are read, so a CaseTwin or refused folder keeps no children.
    for (CLocalEntry& entry : folder.Children) {
        if (!entry.Folder || entry.Problem) {
            continue;
        }
        CFolderId id = IdOf(entry.Path);
        // The new id is compared with every ancestor, not only the parent, so a link two levels up
        // is caught too.
        if (std::find(way.begin(), way.end(), id) != way.end()) {
            throw CLocalTreeError("A link leads back to a folder above it: " + Utf8FromPath(entry.Path));
        }
        // Pushing before the recursion and popping after it keeps `way` exactly the chain from the
        // root to the folder being read.
        way.push_back(std::move(id));
        ReadFolder(entry, codePage, way);
        way.pop_back();
    }
}

// Hashes one line per entry (path prefix, name, kind, size and modification ticks, separated by
// NUL bytes) and recurses with a "/" prefix, so the same name in two folders gives different
// lines. Entries with a problem are hashed too; reserved names never reach the tree.
void Fingerprint(const CLocalEntry& folder, const std::string& prefix, CSha256& digest)
{
    for (const CLocalEntry& entry : folder.Children) {
        std::error_code error;
        const auto modified = fs::last_write_time(entry.Path, error).time_since_epoch().count();
        const std::string line = prefix + entry.Name + '\0' + (entry.Folder ? "d" : "f") + '\0' +
                                 std::to_string(entry.Size) + '\0' + std::to_string(modified) + '\n';
        digest.Update(line.data(), line.size());
        if (entry.Folder) {
            Fingerprint(entry, prefix + entry.Name + "/", digest);
        }
    }
}

std::string Joined(const std::string& folder, const std::string& name)
{
    // An empty folder path stands for the compared root, so its entries are shown bare.
    return folder.empty() ? name : folder + "/" + name;
}

// Whether a till's listed name can name an entry of the folder at all.
bool IsListableName(std::string_view name)
{
    // Empty, "." and "..", and any name holding a separator, cannot be reached as a single child
    // of the listed folder.
    return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string_view::npos &&
           name.find('/') == std::string_view::npos;
}

// A failure that ends the walk.
struct CStopped
{
    // Carries the failing result out through any depth of recursion to CompareFolder.
    CTillResult Result;
};

// Holds the till, the options and the result for one comparison, and walks folders recursively.
// The till's current folder must match the folder being walked whenever commands are sent.
class CWalker
{
public:
    CWalker(CTillOperations& till, const CCompareOptions& options, const CTillControl& control,
            CCompareResult& result)
        : FTill(till), FOptions(options), FControl(control), FResult(result), FCodePage(till.CodePage())
    {}

    void Run(const CLocalEntry& root)
    {
        // tillPath is only text, for plans and for reports; it is built with backslashes from the
        // starting folder.
        CTillResult here = Check(FTill.CurrentFolder(FControl));
        std::string tillPath = FCodePage.ToUtf8(here.Folder);
        // Reached like --cd, a component at a time, so that a sync can create what is missing.
        bool onTill = true;
        // Once one ChangeFolder is Refused, onTill stays false and every later component counts as
        // missing. With Apply set, each such component is made (and entered when sending). Any
        // other failure stops the run.
        for (const std::string& component : SplitRemote(FOptions.RemoteFolder)) {
            tillPath += "\\" + FCodePage.ToUtf8(component);
            if (onTill) {
                const CTillResult changed = FTill.ChangeFolder(component, FControl);
                if (changed.Succeeded()) {
                    continue;
                }
                if (changed.Status != CTillStatus::Refused) {
                    throw CStopped{changed};
                }
                onTill = false;
            }
            if (FOptions.Apply) {
                // The parent is tillPath as it was before this component was appended.
                const std::string parent = tillPath.substr(0, tillPath.rfind('\\'));
                MakeFolder(component, parent);
            }
        }
        // When onTill is false, Walk lists nothing and every local entry below counts as missing.
        Walk(root, "", tillPath, onTill);
    }

private:
    // Splits on both separators and drops empty parts: "a\\b//c" gives a, b, c, and an empty path
    // gives none. The appended separator flushes the last part.
    static std::vector<std::string> SplitRemote(const std::string& path)
    {
        std::vector<std::string> parts;
        std::string part;
        for (const char c : path + "\\") {
            if (c == '\\' || c == '/') {
                if (!part.empty()) {
                    parts.push_back(std::move(part));
                }
                part.clear();
            } else {
                part += c;
            }
        }
        return parts;
    }

    CTillResult Check(CTillResult result)
    {
        // Bytes are added before the failure check, so a failed command's bytes are counted too;
        // CompareFolder relies on this.
        FResult.Bytes += result.Bytes;
        if (!result.Succeeded()) {
            throw CStopped{std::move(result)};
        }
        return result;
    }

    void Difference(CDifferenceKind kind, const std::string& path, bool folder, bool left)
    {
        // Differences gets every finding; Left gets only those the run will not act on, which the
        // callers decide through `left`.
        FResult.Differences.push_back({kind, path, folder});
        if (left) {
            FResult.Left.push_back({kind, path, folder});
        }
    }

    // A write command as the till logs it, after the folder it goes to when that is another.
    void Plan(const std::string& tillPath, const std::string& command)
    {
        // Without a Planned callback nothing is recorded and FPlannedFolder is left alone. Two
        // deletes in the same folder produce one CHANGEDIR, followed by both commands.
        if (!FOptions.Planned) {
            return;
        }
        if (tillPath != FPlannedFolder) {
            FOptions.Planned("CHANGEDIR " + tillPath);
            FPlannedFolder = tillPath;
        }
        FOptions.Planned(command);
    }

    // With Apply and DryRun both set, writes are planned and reported but never sent to the till.
    bool Sending() const { return FOptions.Apply && !FOptions.DryRun; }

    // NEWFOLDER `name` in `tillPath`, and into it (on the till only when commands are sent).
    void MakeFolder(const std::string& name, const std::string& tillPath)
    {
        // When not sending, the till stays in the parent. That is why Walk calls ChangeFolderUp
        // after a made folder only when sending.
        Plan(tillPath, "NEWFOLDER " + FCodePage.ToUtf8(name));
        if (Sending()) {
            Check(FTill.NewFolder(name, FControl));
            Check(FTill.ChangeFolder(name, FControl));
        }
    }

    // Compares the folder at `tillPath`, the till's current folder when commands are sent; `onTill`:
    // it existed before this run, so it has entries to list.
    void Walk(const CLocalEntry& local, const std::string& path, const std::string& tillPath, bool onTill)
    {
        // The till's entries that can be matched, by key; the keys of those that cannot.
        struct CRow
        {
            std::string Name;
            bool Folder = false;
            // Also set on case twins, so that they are neither followed nor deleted as Extra.
            bool Matched = false;
        };
        std::vector<CRow> rows;
        std::set<std::u16string> blocked;
        std::map<std::u16string, std::size_t> byKey;
        // A folder made by this run, or one that does not exist yet, has no listing and so no
        // rows.
        if (onTill) {
            const CTillResult listing = Check(FTill.List(FControl));
            // Exact captions are counted before any keys are built, so a caption listed twice is a
            // Duplicate rather than a case twin of itself.
            std::map<std::string, int> seen;
            for (const CFolderRow& row : listing.Entries) {
                ++seen[row.Caption];
            }
            std::set<std::string> reported;
            for (const CFolderRow& row : listing.Entries) {
                const std::string shown = Joined(path, FCodePage.ToUtf8(row.Caption));
                if (!IsListableName(row.Caption)) {
                    // Each bad or duplicate caption is reported once, however often it is listed.
                    if (reported.insert(row.Caption).second) {
                        Difference(CDifferenceKind::BadName, shown, row.IsFolder, true);
                    }
                    continue;
                }
                const std::u16string key = TillNameKey(FCodePage, row.Caption);
                // Blocking the key keeps a local entry with that key from being sent, compared or
                // paired with either copy.
                if (seen[row.Caption] > 1) {
                    if (reported.insert(row.Caption).second) {
                        Difference(CDifferenceKind::Duplicate, shown, row.IsFolder, true);
                    }
                    blocked.insert(key);
                    continue;
                }
                // On the first clash, both rows are reported and the first one leaves byKey; a
                // third row with the same key finds only `blocked` and reports just itself.
                if (const auto twin = byKey.find(key); twin != byKey.end() || blocked.count(key) != 0) {
                    Difference(CDifferenceKind::CaseTwin, shown, row.IsFolder, true);
                    if (twin != byKey.end()) {
                        const CRow& first = rows[twin->second];
                        Difference(CDifferenceKind::CaseTwin, Joined(path, FCodePage.ToUtf8(first.Name)),
                                   first.Folder, true);
                        rows[twin->second].Matched = true; // neither is followed, nor deleted
                        byKey.erase(twin);
                    }
                    blocked.insert(key);
                    continue;
                }
                // Rows are stored by index because `rows` may reallocate while it grows; pointers
                // are taken only after the listing is done.
                byKey.emplace(key, rows.size());
                rows.push_back({row.Caption, row.IsFolder, false});
            }
        }

        // Each local entry with the till's entry it matches, if any.
        std::vector<std::pair<const CLocalEntry*, CRow*>> pairs;
        for (const CLocalEntry& entry : local.Children) {
            const std::string shown = Joined(path, entry.Name);
            // Such an entry is not paired, so the till entry of the same name stays unmatched and
            // counts as Extra below.
            if (entry.Problem) {
                Difference(*entry.Problem, shown, entry.Folder, true);
                continue;
            }
            // Both sides are keyed by TillNameKey over code page bytes, so the local and the till
            // names compare in the same form.
            const std::u16string key = TillNameKey(FCodePage, entry.TillName);
            if (blocked.count(key) != 0) {
                continue; // the till's own entries were reported
            }
            const auto match = byKey.find(key);
            CRow* row = match == byKey.end() ? nullptr : &rows[match->second];
            if (row != nullptr) {
                row->Matched = true;
            }
            pairs.emplace_back(&entry, row);
        }
        const bool replace = FOptions.Apply && FOptions.Delete;

        // Deleted first, depth first: what is extra, and what is of the other kind.
        for (CRow& row : rows) {
            // Extras are deleted before anything is sent, so a till folder in the way of a file of
            // the same name is gone first.
            if (!row.Matched) {
                Difference(CDifferenceKind::Extra, Joined(path, FCodePage.ToUtf8(row.Name)), row.Folder,
                           !replace);
                if (replace) {
                    Delete(row.Name, row.Folder, tillPath, Joined(path, FCodePage.ToUtf8(row.Name)));
                }
            }
        }
        std::set<const CLocalEntry*> replaced;
        for (auto& [entry, row] : pairs) {
            // When replacing, the row is dropped so that the entry goes through the missing
            // branch; `replaced` stops it being reported a second time. Otherwise the entry is
            // dropped and nothing below it is compared.
            if (row != nullptr && row->Folder != entry->Folder) {
                Difference(CDifferenceKind::OtherKind, Joined(path, entry->Name), entry->Folder, !replace);
                if (replace) {
                    Delete(row->Name, row->Folder, tillPath, Joined(path, entry->Name));
                    replaced.insert(entry);
                    row = nullptr; // now missing, and made below
                } else {
                    entry = nullptr;
                }
            }
        }

        for (const auto& [entry, row] : pairs) {
            if (entry == nullptr) {
                continue;
            }
            const std::string shown = Joined(path, entry->Name);
            // This child path uses the local name, while existing folders below use the till's
            // name.
            const std::string childPath = tillPath + "\\" + entry->Name;
            if (row == nullptr) {
                // Missing, or just made so by the deletion above.
                if (replaced.count(entry) == 0) {
                    Difference(CDifferenceKind::Missing, shown, entry->Folder, !FOptions.Apply);
                }
                // A missing file is sent. A missing folder is made and walked with onTill false,
                // so everything under it is missing as well.
                if (!entry->Folder) {
                    if (FOptions.Apply) {
                        Send(*entry, tillPath, shown);
                    }
                    continue;
                }
                if (FOptions.Apply) {
                    MakeFolder(entry->TillName, tillPath);
                }
                Walk(*entry, shown, childPath, false);
                // Matches MakeFolder, which enters the new folder only when sending; in a dry run
                // the till never left the parent.
                if (Sending()) {
                    Check(FTill.ChangeFolderUp(FControl));
                }
                continue;
            }
            if (!entry->Folder) {
                // Without Content, files with matching names count as the same and are never read
                // back.
                if (FOptions.Content && !SameContent(*entry, row->Name)) {
                    Difference(CDifferenceKind::Differs, shown, false, !FOptions.Apply);
                    if (FOptions.Apply) {
                        Send(*entry, tillPath, shown);
                    }
                }
                continue;
            }
            // Entering and leaving an existing folder only reads, so this happens in a dry run
            // too.
            Check(FTill.ChangeFolder(row->Name, FControl));
            Walk(*entry, shown, tillPath + "\\" + FCodePage.ToUtf8(row->Name), true);
            Check(FTill.ChangeFolderUp(FControl));
        }
    }

    // Deletes the till's entry `name` of the folder at `tillPath`, a folder with all it holds.
    void Delete(const std::string& name, bool folder, const std::string& tillPath, const std::string& shown)
    {
        // Files are planned and deleted directly; folders are emptied first.
        if (!folder) {
            Plan(tillPath, "DELETEFILE " + FCodePage.ToUtf8(name));
            if (Sending()) {
                Check(FTill.DeleteFile(name, FControl));
            }
            return;
        }
        // Entering and listing only read, so a dry run learns what the real run would delete.
        Check(FTill.ChangeFolder(name, FControl));
        const CTillResult listing = Check(FTill.List(FControl));
        const std::string inner = tillPath + "\\" + FCodePage.ToUtf8(name);
        for (const CFolderRow& row : listing.Entries) {
            if (!IsListableName(row.Caption)) {
                // Such a name cannot be deleted, so neither can the folder that holds it.
                Difference(CDifferenceKind::BadName, Joined(shown, FCodePage.ToUtf8(row.Caption)),
                           row.IsFolder, true);
                // The folder cannot be emptied, so the walk goes back up without planning its
                // DELETEFOLDER.
                Check(FTill.ChangeFolderUp(FControl));
                return;
            }
            // Children are deleted depth first, each planned under the inner folder's path.
            Delete(row.Caption, row.IsFolder, inner, Joined(shown, FCodePage.ToUtf8(row.Caption)));
        }
        Check(FTill.ChangeFolderUp(FControl));
        Plan(tillPath, "DELETEFOLDER " + FCodePage.ToUtf8(name));
        if (Sending()) {
            Check(FTill.DeleteFolder(name, FControl));
        }
    }

    void Send(const CLocalEntry& file, const std::string& tillPath, const std::string& shown)
    {
        Plan(tillPath, "SENDFILE " + FCodePage.ToUtf8(file.TillName));
        if (!Sending()) {
            return;
        }
        // The options supply the prepared upload; a preparation that failed stops the walk with
        // its own result.
        const CUploadSource source = FOptions.Source(file);
        if (!source.Prepared) {
            throw CStopped{source.Result};
        }
        Check(FTill.Upload(source, file.TillName, FControl));
        if (!FOptions.Verify) {
            return;
        }
        CSha256 digest;
        // Verification hashes what the till sends back and compares it with the digest recorded
        // while preparing the upload.
        Check(FTill.ReadBack(
            file.TillName,
            [&digest](const char* data, std::size_t size) {
                digest.Update(data, size);
                return true;
            },
            FControl));
        if (HexText(digest.Finish()) != source.Prepared->Sha256) {
            // The file is recorded before stopping, so the caller can name it apart from the
            // general failure.
            FResult.VerifyFailed = shown;
            throw CStopped{CTillResult::Failure(CTillStatus::Refused,
                                                "The till holds other bytes than were sent: " + shown)};
        }
    }

    // Reads the till's file back and compares it with the local one, stopping at the first
    // difference or once past the local size.
    bool SameContent(const CLocalEntry& file, const std::string& tillName)
    {
        // Compares the bytes as they arrive, with no temporary copy: each piece read back is
        // checked against the same number of local bytes.
        const CFilePtr input = OpenCFile(file.Path, "rb");
        if (!input) {
            throw CStopped{CTillResult::Failure(CTillStatus::LocalError,
                                                "Failed to read file:\n\n" + Utf8FromPath(file.Path))};
        }
        bool same = true;
        std::uint64_t seen = 0;
        std::vector<char> mine;
        Check(FTill.ReadBack(
            tillName,
            [&](const char* data, std::size_t size) {
                // Returning false ends the read. For a 10-byte local file read back in two 6-byte
                // pieces, the second piece makes 12 > 10, so the files differ.
                if (seen + size > file.Size) {
                    same = false;
                    return false;
                }
                mine.resize(size);
                // A short local read, as when the file shrank since it was listed, also counts as
                // different.
                if (std::fread(mine.data(), 1, size, input.get()) != size ||
                    std::memcmp(mine.data(), data, size) != 0) {
                    same = false;
                    return false;
                }
                seen += size;
                return true;
            },
            FControl));
        // A till file shorter than the local one leaves seen below Size, so it differs too.
        return same && seen == file.Size;
    }

    CTillOperations& FTill;
    const CCompareOptions& FOptions;
    const CTillControl& FControl;
    CCompareResult& FResult;
    CCodePage FCodePage;
    // The folder of the last CHANGEDIR that was planned; a plan in any other folder emits a new
    // one first.
    std::string FPlannedFolder;
};

} // namespace

std::string_view DifferenceWord(CDifferenceKind kind)
{
    switch (kind) {
    case CDifferenceKind::Missing:
        return "missing";
    case CDifferenceKind::Extra:
        return "extra";
    case CDifferenceKind::OtherKind:
        return "other-kind";
    case CDifferenceKind::Differs:
        return "differs";
    case CDifferenceKind::NoSpelling:
        return "no-spelling";
    case CDifferenceKind::NameRefused:
        return "name-refused";
    case CDifferenceKind::NotAFile:
        return "not-a-file";
    case CDifferenceKind::Duplicate:
        return "duplicate";
    case CDifferenceKind::BadName:
        return "bad-name";
    case CDifferenceKind::CaseTwin:
        return "case-twin";
    }
    // Reached only for a value outside the enum.
    return "differs";
}

bool IsSkippedName(CDifferenceKind kind)
{
    // These are the kinds ReadFolder gives local entries; Duplicate and BadName come only from the
    // till's listings.
    return kind == CDifferenceKind::NoSpelling || kind == CDifferenceKind::NameRefused ||
           kind == CDifferenceKind::NotAFile || kind == CDifferenceKind::CaseTwin;
}

CLocalEntry ReadLocalTree(const fs::path& root, const CCodePage& codePage)
{
    CLocalEntry tree;
    tree.Path = root;
    tree.Name = Utf8FromPath(root.filename());
    tree.Folder = true;
    std::error_code error;
    // A failed check and a path that is not a folder both end in the same "No such folder" error.
    if (!fs::is_directory(root, error)) {
        throw CLocalTreeError("No such folder: " + Utf8FromPath(root));
    }
    // The root's own name is never checked against the till's rules; only its contents are.
    std::vector<CFolderId> way{IdOf(root)};
    ReadFolder(tree, codePage, way);
    return tree;
}

std::string TreeFingerprint(const CLocalEntry& root)
{
    CSha256 digest;
    // Only the contents are hashed, not the root itself, so two empty folders give the same
    // digest.
    Fingerprint(root, "", digest);
    return HexText(digest.Finish());
}

CCompareResult CompareFolder(CTillOperations& till, const CLocalEntry& root, const CCompareOptions& options,
                             const CTillControl& control)
{
    CCompareResult result;
    try {
        CWalker(till, options, control, result).Run(root);
    } catch (CStopped& stopped) {
        // The maximum avoids counting twice: when Check throws, its bytes are already in
        // result.Bytes; a CStopped thrown directly carries bytes that were never added.
        result.Bytes = std::max(result.Bytes, stopped.Result.Bytes);
        result.Result = std::move(stopped.Result);
    }
    return result;
}

} // namespace quorral

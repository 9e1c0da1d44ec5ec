#include "files/FolderOperations.h"

#include "text/Utf8Path.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "files/LongPath.h"

#include <windows.h>

#include <memory>
#else
#include "files/MountIdentity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace quorral {
namespace {

// The entry a path names, the same for every spelling: separators and "." components at the end
// name the entry before them ("link/." is the link itself, not its target). Empty when no entry can
// be named safely: a path ending in "..", whose entry depends on the links on the way, or a root.
fs::path NamedEntry(const std::string& path)
{
    fs::path entry = PathFromUtf8(path);
    while (entry.has_parent_path() && entry != entry.root_path() &&
           (!entry.has_filename() || entry.filename() == ".")) {
        entry = entry.parent_path();
    }
    if (entry.filename() == "." || entry.filename() == ".." || !entry.has_filename() ||
        entry == entry.root_path()) {
        return {};
    }
    return entry;
}

// What stayed of a delete that did not finish: why, and which entry (relative to the folder being
// deleted; empty for the folder itself).
struct CStay
{
    std::error_code Reason;
    fs::path Entry;
};

#ifdef _WIN32

struct CHandleCloser
{
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using CHandle = std::unique_ptr<void, CHandleCloser>;

std::error_code LastError()
{
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

bool IsGone(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Opens the entry itself, never what a link or junction points at. Without FILE_SHARE_DELETE nobody
// else can rename or replace it, or any folder above it, while the handle is open: a path below an
// open folder keeps meaning what it meant.
CHandle OpenHandle(const std::wstring& path, DWORD access, DWORD share, DWORD flags)
{
    const HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    return CHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

CHandle OpenEntry(const std::wstring& path)
{
    return OpenHandle(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OPEN_REPARSE_POINT);
}

std::optional<BY_HANDLE_FILE_INFORMATION> InformationOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        return std::nullopt;
    }
    return information;
}

bool IsRealFolder(const BY_HANDLE_FILE_INFORMATION& information)
{
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool SameEntry(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Deletes through the handle: whatever the path means by now, this is the entry that was opened.
bool DeleteByHandle(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Empties an open folder depth first without recursion. The way down is a list of names with the
// identity found at each level; only the root and the folder being emptied are open. An open
// folder cannot be renamed, nor any folder above it, so the path from the root to it keeps leading
// there: the way back up opens the parent by that path while the child is still open and checks it
// is the folder met on the way down. One listing buffer serves every level.
class CTreeWalk
{
public:
    CTreeWalk(std::wstring rootPath, const BY_HANDLE_FILE_INFORMATION& root) : FRootPath(std::move(rootPath))
    {
        FLevels.push_back({{}, root, {}});
    }

    // False when it stopped before the end; FStay says what stayed first, or where it stopped.
    bool Run(HANDLE root)
    {
        List(root);
        while (true) {
            if (!FLevels.back().Pending.empty()) {
                const std::wstring name = std::move(FLevels.back().Pending.back());
                FLevels.back().Pending.pop_back();
                Enter(name);
            } else if (FLevels.size() == 1) {
                FCurrent.reset();
                return true;
            } else if (!Leave()) {
                return false;
            }
        }
    }

    CStay FStay;

private:
    struct CLevel
    {
        std::wstring Name;
        BY_HANDLE_FILE_INFORMATION Identity;
        std::vector<std::wstring> Pending; // sub-folders still to empty
    };

    std::wstring PathOf(std::size_t depth) const
    {
        std::wstring path = FRootPath;
        for (std::size_t level = 1; level <= depth; ++level) {
            path += L"\\" + FLevels[level].Name;
        }
        return path;
    }

    fs::path EntryOf(std::size_t depth, const std::wstring& name) const
    {
        fs::path entry;
        for (std::size_t level = 1; level <= depth; ++level) {
            entry /= FLevels[level].Name;
        }
        return name.empty() ? entry : entry / name;
    }

    void Stay(const std::wstring& name, std::error_code reason)
    {
        if (!FStay.Reason) {
            FStay = {reason, EntryOf(FLevels.size() - 1, name)};
        }
    }

    // Removes what is no folder at once and keeps the names of the sub-folders for later.
    void List(HANDLE folder)
    {
        std::vector<std::wstring> names;
        FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
        while (GetFileInformationByHandleEx(folder, kind, FBuffer.data(),
                                            static_cast<DWORD>(FBuffer.size() * sizeof FBuffer[0]))) {
            kind = FileIdBothDirectoryInfo;
            for (auto* entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(FBuffer.data());;
                 entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<char*>(entry) +
                                                                  entry->NextEntryOffset)) {
                std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
                if (name != L"." && name != L"..") {
                    names.push_back(std::move(name));
                }
                if (entry->NextEntryOffset == 0) {
                    break;
                }
            }
        }
        const std::wstring folderPath = PathOf(FLevels.size() - 1);
        for (std::wstring& name : names) {
            const CHandle entry = OpenEntry(folderPath + L"\\" + name);
            if (!entry) {
                if (!IsGone(::GetLastError())) {
                    Stay(name, LastError());
                }
                continue;
            }
            const std::optional<BY_HANDLE_FILE_INFORMATION> information = InformationOf(entry.get());
            if (information && IsRealFolder(*information)) {
                FLevels.back().Pending.push_back(std::move(name));
            } else if (!DeleteByHandle(entry.get())) {
                Stay(name, LastError());
            }
        }
    }

    void Enter(const std::wstring& name)
    {
        CHandle child = OpenEntry(PathOf(FLevels.size() - 1) + L"\\" + name);
        const std::optional<BY_HANDLE_FILE_INFORMATION> information =
            child ? InformationOf(child.get()) : std::nullopt;
        if (!information) {
            if (!IsGone(::GetLastError())) {
                Stay(name, LastError());
            }
            return;
        }
        if (!IsRealFolder(*information)) {
            // Made a link or a file since it was listed: it goes as what it is now.
            if (!DeleteByHandle(child.get())) {
                Stay(name, LastError());
            }
            return;
        }
        if (information->dwVolumeSerialNumber != FLevels.front().Identity.dwVolumeSerialNumber) {
            Stay(name, std::error_code(ERROR_NOT_SAME_DEVICE, std::system_category()));
            return;
        }
        FLevels.push_back({name, *information, {}});
        FCurrent = std::move(child);
        List(FCurrent.get());
    }

    // The current folder is as empty as it gets: it goes, and its parent is the current one.
    bool Leave()
    {
        const std::size_t parentDepth = FLevels.size() - 2;
        CHandle parent;
        if (parentDepth > 0) {
            parent = OpenEntry(PathOf(parentDepth));
            const std::optional<BY_HANDLE_FILE_INFORMATION> information =
                parent ? InformationOf(parent.get()) : std::nullopt;
            if (!information || !IsRealFolder(*information) ||
                !SameEntry(*information, FLevels[parentDepth].Identity)) {
                FStay = {information ? std::make_error_code(std::errc::no_such_file_or_directory)
                                     : LastError(),
                         EntryOf(parentDepth, {})};
                return false;
            }
        }
        const std::wstring name = FLevels.back().Name;
        const bool deleted = DeleteByHandle(FCurrent.get());
        const std::error_code reason = LastError();
        FLevels.pop_back();
        if (!deleted) {
            Stay(name, reason);
        }
        // The folder goes as its handle closes.
        FCurrent = std::move(parent);
        return true;
    }

    std::wstring FRootPath;
    std::vector<CLevel> FLevels;
    CHandle FCurrent; // the folder being emptied, below the root
    std::vector<std::uint64_t> FBuffer = std::vector<std::uint64_t>(64 * 1024 / sizeof(std::uint64_t));
};

bool SameEntry(HANDLE handle, const std::wstring& path)
{
    const CHandle other =
        OpenHandle(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    const std::optional<BY_HANDLE_FILE_INFORMATION> a = InformationOf(handle);
    const std::optional<BY_HANDLE_FILE_INFORMATION> b = other ? InformationOf(other.get()) : std::nullopt;
    return a && b && SameEntry(*a, *b);
}

// The root of a drive or mounted volume, or the user's profile folder.
bool IsProtectedFolder(HANDLE folder, const fs::path& path)
{
    wchar_t volume[MAX_PATH + 1];
    if (GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1) && SameEntry(folder, volume)) {
        return true;
    }
    const wchar_t* home = _wgetenv(L"USERPROFILE");
    return home != nullptr && *home != L'\0' && SameEntry(folder, home);
}

bool DeleteEntryTree(const fs::path& entry, CStay& stay)
{
    const std::wstring path = LongPathForm(entry);
    const CHandle handle = OpenEntry(path);
    const std::optional<BY_HANDLE_FILE_INFORMATION> information =
        handle ? InformationOf(handle.get()) : std::nullopt;
    if (!information) {
        stay.Reason = LastError();
        return false;
    }
    if ((information->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (!DeleteByHandle(handle.get())) {
            stay.Reason = LastError();
            return false;
        }
        return true;
    }
    if (!IsRealFolder(*information) || IsProtectedFolder(handle.get(), fs::absolute(entry))) {
        stay.Reason = std::make_error_code(std::errc::operation_not_permitted);
        return false;
    }
    CTreeWalk walk(path, *information);
    if (!walk.Run(handle.get())) {
        stay = walk.FStay;
        return false;
    }
    // The folder goes when the handle closes, which fails while anything is left in it.
    if (!DeleteByHandle(handle.get())) {
        stay = walk.FStay.Reason ? walk.FStay : CStay{LastError(), {}};
        return false;
    }
    return true;
}

#else

class CDescriptor
{
public:
    explicit CDescriptor(int descriptor = -1) : Value(descriptor) {}
    CDescriptor(CDescriptor&& other) noexcept : Value(std::exchange(other.Value, -1)) {}
    CDescriptor& operator=(CDescriptor&& other) noexcept
    {
        if (this != &other) {
            Reset();
            Value = std::exchange(other.Value, -1);
        }
        return *this;
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    ~CDescriptor() { Reset(); }

    void Reset()
    {
        if (Value >= 0) {
            ::close(Value);
        }
        Value = -1;
    }

    int Value;
};

std::error_code Errno()
{
    return std::error_code(errno, std::generic_category());
}

// A folder entry opened as itself: a link there (swapped in a moment ago or not) fails to open.
int OpenFolderAt(int parent, const char* name)
{
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct CFolderIdentity
{
    dev_t Device = 0;
    ino_t Inode = 0;
    std::uint64_t Mount = 0;

    bool SameEntry(const CFolderIdentity& other) const
    {
        return Device == other.Device && Inode == other.Inode;
    }
};

// The open folder with its mount. nullopt, with errno set, when it cannot be told: a folder whose
// mount nobody knows is never entered, since it may be another mount.
std::optional<CFolderIdentity> IdentityOf(int folder)
{
    struct stat info
    {};
    if (::fstat(folder, &info) != 0) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> mount = MountIdOf(folder);
    if (!mount) {
        errno = ENOTSUP;
        return std::nullopt;
    }
    return CFolderIdentity{info.st_dev, info.st_ino, *mount};
}

// The root, the root of any mount (a file system, or a folder bind-mounted there) and the home
// folder, however they were spelt.
bool IsProtectedFolder(const CFolderIdentity& folder, const CFolderIdentity& parent)
{
    struct stat other
    {};
    if (folder.Mount != parent.Mount || folder.Device != parent.Device || folder.SameEntry(parent)) {
        return true;
    }
    const auto same = [&folder](const struct stat& info) {
        return info.st_dev == folder.Device && info.st_ino == folder.Inode;
    };
    if (::stat("/", &other) == 0 && same(other)) {
        return true;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' && ::stat(home, &other) == 0 && same(other);
}

// Empties an open folder depth first without recursion. The way down is a list of names with the
// identity (device, inode, mount) found at each level. The levels nearest the root stay open; below
// them only the folder being emptied is, and the way back up is walked again by name from the
// deepest one open, each level checked to be the folder met on the way down, never through "..",
// which a rename elsewhere can point at another folder. So the descriptors stay bounded however
// deep the tree. Only folders of the root's own mount are entered.
class CTreeWalk
{
public:
    CTreeWalk(CDescriptor root, const CFolderIdentity& identity)
    {
        FLevels.push_back({{}, identity, std::move(root), {}});
    }

    // False when it stopped before the end; FStay says what stayed first, or where it stopped.
    bool Run()
    {
        List();
        while (true) {
            if (!FLevels.back().Pending.empty()) {
                const std::string name = std::move(FLevels.back().Pending.back());
                FLevels.back().Pending.pop_back();
                Enter(name);
            } else if (FLevels.size() == 1) {
                return true;
            } else if (!Leave()) {
                return false;
            }
        }
    }

    CStay FStay;

private:
    // Levels below this many are open only while they are being emptied.
    static constexpr std::size_t HeldLevels = 8;

    struct CLevel
    {
        std::string Name;
        CFolderIdentity Identity;
        CDescriptor Open;
        std::vector<std::string> Pending; // sub-folders still to empty
    };

    fs::path EntryOf(std::size_t depth, const std::string& name) const
    {
        fs::path entry;
        for (std::size_t level = 1; level <= depth; ++level) {
            entry /= FLevels[level].Name;
        }
        return name.empty() ? entry : entry / name;
    }

    void Stay(const std::string& name, std::error_code reason)
    {
        if (!FStay.Reason) {
            FStay = {reason, EntryOf(FLevels.size() - 1, name)};
        }
    }

    // Removes what is no folder at once and keeps the names of the sub-folders for later.
    void List()
    {
        CLevel& level = FLevels.back();
        const int listing = ::dup(level.Open.Value);
        DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (entries == nullptr) {
            Stay({}, Errno());
            if (listing >= 0) {
                ::close(listing);
            }
            return;
        }
        while (const dirent* entry = ::readdir(entries)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat info
            {};
            if (::fstatat(level.Open.Value, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    Stay(entry->d_name, Errno());
                }
            } else if (S_ISDIR(info.st_mode)) {
                level.Pending.emplace_back(name);
            } else if (::unlinkat(level.Open.Value, entry->d_name, 0) != 0) {
                // A folder now, swapped in since it was looked at: emptied like the others.
                if (errno == EISDIR) {
                    level.Pending.emplace_back(name);
                } else if (errno != ENOENT) {
                    Stay(entry->d_name, Errno());
                }
            }
        }
        ::closedir(entries);
    }

    void Enter(const std::string& name)
    {
        CDescriptor child(OpenFolderAt(FLevels.back().Open.Value, name.c_str()));
        if (child.Value < 0) {
            if (errno == ELOOP || errno == ENOTDIR) {
                // Made a link or a file since it was listed: it goes as what it is now.
                if (::unlinkat(FLevels.back().Open.Value, name.c_str(), 0) != 0 && errno != ENOENT) {
                    Stay(name, Errno());
                }
            } else if (errno != ENOENT) {
                Stay(name, Errno());
            }
            return;
        }
        const std::optional<CFolderIdentity> identity = IdentityOf(child.Value);
        if (!identity) {
            Stay(name, Errno());
            return;
        }
        const CFolderIdentity& root = FLevels.front().Identity;
        if (identity->Device != root.Device || identity->Mount != root.Mount) {
            // A mount point: rmdir would refuse it as busy, and so does this.
            Stay(name, std::make_error_code(std::errc::device_or_resource_busy));
            return;
        }
        if (FLevels.size() > HeldLevels) {
            FLevels.back().Open.Reset();
        }
        FLevels.push_back({name, *identity, std::move(child), {}});
        List();
    }

    // The current folder is as empty as it gets: it goes, and its parent is the current one.
    bool Leave()
    {
        const CLevel done = std::move(FLevels.back());
        FLevels.pop_back();
        if (!Reopen()) {
            return false;
        }
        const int parent = FLevels.back().Open.Value;
        struct stat named
        {};
        if (::fstatat(parent, done.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != done.Identity.Device || named.st_ino != done.Identity.Inode) {
            // Moved away meanwhile: whatever has its name now was not emptied here.
            Stay(done.Name, std::make_error_code(std::errc::no_such_file_or_directory));
        } else if (::unlinkat(parent, done.Name.c_str(), AT_REMOVEDIR) != 0) {
            Stay(done.Name, Errno());
        }
        return true;
    }

    // Opens the current level again, walking down by name from the deepest level still open.
    bool Reopen()
    {
        const std::size_t target = FLevels.size() - 1;
        std::size_t from = target;
        while (FLevels[from].Open.Value < 0) {
            --from; // the root is always open
        }
        CDescriptor walked;
        for (std::size_t level = from + 1; level <= target; ++level) {
            const int above = level == from + 1 ? FLevels[from].Open.Value : walked.Value;
            CDescriptor next(OpenFolderAt(above, FLevels[level].Name.c_str()));
            const std::optional<CFolderIdentity> identity =
                next.Value >= 0 ? IdentityOf(next.Value) : std::nullopt;
            if (!identity || !identity->SameEntry(FLevels[level].Identity) ||
                identity->Mount != FLevels[level].Identity.Mount) {
                FStay = {identity ? std::make_error_code(std::errc::no_such_file_or_directory) : Errno(),
                         EntryOf(level, {})};
                return false;
            }
            walked = std::move(next);
        }
        if (walked.Value >= 0) {
            FLevels.back().Open = std::move(walked);
        }
        return true;
    }

    std::vector<CLevel> FLevels;
};

bool DeleteEntryTree(const fs::path& entry, CStay& stay)
{
    const fs::path parentPath = entry.has_parent_path() ? entry.parent_path() : fs::path(".");
    const CDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = entry.filename().string();
    struct stat info
    {};
    if (parent.Value < 0 || ::fstatat(parent.Value, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        stay.Reason = Errno();
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        if (::unlinkat(parent.Value, name.c_str(), 0) != 0) {
            stay.Reason = Errno();
            return false;
        }
        return true;
    }
    CDescriptor folder(OpenFolderAt(parent.Value, name.c_str()));
    if (folder.Value < 0) {
        stay.Reason = Errno();
        return false;
    }
    const std::optional<CFolderIdentity> parentIdentity = IdentityOf(parent.Value);
    const std::optional<CFolderIdentity> identity = parentIdentity ? IdentityOf(folder.Value) : std::nullopt;
    if (!identity) {
        stay.Reason = Errno();
        return false;
    }
    if (IsProtectedFolder(*identity, *parentIdentity)) {
        stay.Reason = std::make_error_code(std::errc::operation_not_permitted);
        return false;
    }
    CTreeWalk walk(std::move(folder), *identity);
    if (!walk.Run()) {
        stay = walk.FStay;
        return false;
    }
    struct stat named
    {};
    if (::fstatat(parent.Value, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != identity->Device || named.st_ino != identity->Inode) {
        // Moved away while it was emptied: whatever has its name now is not what was asked for.
        stay.Reason = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    if (::unlinkat(parent.Value, name.c_str(), AT_REMOVEDIR) != 0) {
        stay = walk.FStay.Reason ? walk.FStay : CStay{Errno(), {}};
        return false;
    }
    return true;
}

#endif

} // namespace

std::string NewFolderName(const CFolderRows& rows)
{
    std::string name = "New Folder";
    for (int counter = 2; FindRowByCaption(rows, name) >= 0; ++counter) {
        name = "New Folder " + std::to_string(counter);
    }
    return name;
}

bool DeleteLocalFolderTree(const std::string& path, std::error_code* reason, std::string* stayed)
{
    const fs::path entry = NamedEntry(path);
    CStay stay;
    if (entry.empty()) {
        stay.Reason = std::make_error_code(std::errc::operation_not_permitted);
    } else if (DeleteEntryTree(entry, stay)) {
        return true;
    }
    if (reason != nullptr) {
        *reason = stay.Reason;
    }
    if (stayed != nullptr) {
        *stayed = stay.Entry.empty() ? std::string() : Utf8FromPath(entry / stay.Entry);
    }
    return false;
}

bool RenameLocalEntry(const std::string& from, const std::string& to, std::error_code* reason)
{
    if (from == to) {
        return true;
    }
    const fs::path source = PathFromUtf8(from);
    const fs::path target = PathFromUtf8(to);
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) {
        error = std::make_error_code(std::errc::file_exists);
    } else {
        fs::rename(source, target, error);
    }
    if (reason != nullptr) {
        *reason = error;
    }
    return !error;
}

} // namespace quorral

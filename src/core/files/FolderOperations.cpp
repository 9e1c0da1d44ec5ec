#include "files/FolderOperations.h"

#include "text/Utf8Path.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include <memory>
#include <vector>
#else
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

#ifdef _WIN32

struct CHandleCloser
{
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using CHandle = std::unique_ptr<void, CHandleCloser>;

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

DWORD AttributesOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(handle, &information) ? information.dwFileAttributes
                                                            : INVALID_FILE_ATTRIBUTES;
}

bool IsRealFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Deletes through the handle: whatever the path means by now, this is the entry that was opened.
bool DeleteByHandle(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

void DeleteContents(HANDLE folder, const std::wstring& folderPath)
{
    std::vector<std::wstring> names;
    alignas(8) char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
        kind = FileIdBothDirectoryInfo;
        for (auto* entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);;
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
    for (const std::wstring& name : names) {
        const std::wstring path = folderPath + L"\\" + name;
        const CHandle entry = OpenEntry(path);
        if (!entry) {
            continue;
        }
        if (IsRealFolder(AttributesOf(entry.get()))) {
            DeleteContents(entry.get(), path);
        }
        DeleteByHandle(entry.get());
    }
}

bool SameEntry(HANDLE handle, const std::wstring& path)
{
    const CHandle other =
        OpenHandle(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (!other) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return GetFileInformationByHandle(handle, &a) && GetFileInformationByHandle(other.get(), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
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

bool DeleteEntryTree(const fs::path& entry)
{
    const CHandle handle = OpenEntry(fs::absolute(entry).wstring());
    if (!handle) {
        return false;
    }
    const DWORD attributes = AttributesOf(handle.get());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return DeleteByHandle(handle.get());
    }
    if (!IsRealFolder(attributes) || IsProtectedFolder(handle.get(), fs::absolute(entry))) {
        return false;
    }
    DeleteContents(handle.get(), fs::absolute(entry).wstring());
    // The folder goes when the handle closes, which fails while anything is left in it.
    return DeleteByHandle(handle.get());
}

#else

struct CDescriptor
{
    explicit CDescriptor(int descriptor) : Value(descriptor) {}
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    ~CDescriptor()
    {
        if (Value >= 0) {
            ::close(Value);
        }
    }
    int Value;
};

// A folder entry opened as itself: a link there (swapped in a moment ago or not) fails to open.
int OpenFolderAt(int parent, const char* name)
{
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The root, the root of any mounted file system (its parent lies on another device) and the home
// folder, however they were spelt.
bool IsProtectedFolder(const struct stat& folder, const struct stat& parent)
{
    struct stat other
    {};
    if (folder.st_dev != parent.st_dev || SameEntry(folder, parent)) {
        return true;
    }
    if (::stat("/", &other) == 0 && SameEntry(folder, other)) {
        return true;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' && ::stat(home, &other) == 0 && SameEntry(folder, other);
}

// Everything in the open folder, depth first. Every step is relative to a descriptor of a folder
// that was opened as itself, so swapping a folder for a link during the walk cannot lead outside:
// the link is removed as a link. Other file systems mounted inside are not entered.
void DeleteContents(int folder, const struct stat& folderInfo)
{
    const int listing = ::dup(folder);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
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
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const CDescriptor child(OpenFolderAt(folder, entry->d_name));
            struct stat childInfo
            {};
            if (child.Value >= 0 && ::fstat(child.Value, &childInfo) == 0 &&
                childInfo.st_dev == folderInfo.st_dev) {
                DeleteContents(child.Value, childInfo);
                ::unlinkat(folder, entry->d_name, AT_REMOVEDIR);
                continue;
            }
            if (child.Value >= 0) {
                continue; // a mount point
            }
        }
        // A file, a link, or a folder that became a link since it was looked at.
        ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
}

bool DeleteEntryTree(const fs::path& entry)
{
    const fs::path parentPath = entry.has_parent_path() ? entry.parent_path() : fs::path(".");
    const CDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = entry.filename().string();
    struct stat parentInfo
    {};
    struct stat info
    {};
    if (parent.Value < 0 || ::fstat(parent.Value, &parentInfo) != 0 ||
        ::fstatat(parent.Value, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        return ::unlinkat(parent.Value, name.c_str(), 0) == 0;
    }
    const CDescriptor folder(OpenFolderAt(parent.Value, name.c_str()));
    if (folder.Value < 0 || ::fstat(folder.Value, &info) != 0 || IsProtectedFolder(info, parentInfo)) {
        return false;
    }
    DeleteContents(folder.Value, info);
    return ::unlinkat(parent.Value, name.c_str(), AT_REMOVEDIR) == 0;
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

bool DeleteLocalFolderTree(const std::string& path, std::error_code* reason)
{
    const fs::path entry = NamedEntry(path);
    // The step that failed leaves the system's error code; a refusal of this function's own leaves
    // none and is told as one.
#ifdef _WIN32
    ::SetLastError(0);
#else
    errno = 0;
#endif
    if (!entry.empty() && DeleteEntryTree(entry)) {
        return true;
    }
    if (reason != nullptr) {
#ifdef _WIN32
        const int code = static_cast<int>(::GetLastError());
        *reason = code != 0 ? std::error_code(code, std::system_category())
                            : std::make_error_code(std::errc::operation_not_permitted);
#else
        const int code = errno;
        *reason = code != 0 ? std::error_code(code, std::generic_category())
                            : std::make_error_code(std::errc::operation_not_permitted);
#endif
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

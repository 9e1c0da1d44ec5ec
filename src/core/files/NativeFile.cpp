#include "files/NativeFile.h"

#include "files/FileNames.h"
#include "files/LongPath.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace quorral {
namespace {

// Bounded, so that a folder we cannot create files in is given up on rather than probed forever.
constexpr int MaxNameAttempts = 64;

std::string UniqueName()
{
    static std::atomic<std::uint64_t> counter{0};
    std::random_device device;
    const std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device() ^ ++counter;
    constexpr char Digits[] = "0123456789abcdef";
    std::string name = ".quorral-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += Digits[(bits >> shift) & 0xF];
    }
    name += ".tmp";
    return name;
}

#ifdef _WIN32
int CreateExclusive(const std::filesystem::path& path)
{
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}
#endif

int CloseFile(int descriptor)
{
#ifdef _WIN32
    return ::_close(descriptor);
#else
    return ::close(descriptor);
#endif
}

// The paths of this process's named temporary files, for a signal handler to remove: fixed slots
// of fixed size, so that reading them needs neither a lock nor the heap.
constexpr std::size_t RegistrySlots = 64;
constexpr std::size_t RegistryPathSize = 4096;
struct CRegistrySlot
{
    std::atomic<bool> Used{false};
    std::atomic<bool> Ready{false};
    char Path[RegistryPathSize];
};
std::array<CRegistrySlot, RegistrySlots> Registry;

int Register(const std::filesystem::path& path)
{
    const std::string text = path.string();
    if (text.size() >= RegistryPathSize) {
        return -1;
    }
    for (std::size_t slot = 0; slot < RegistrySlots; ++slot) {
        bool expected = false;
        if (Registry[slot].Used.compare_exchange_strong(expected, true)) {
            std::memcpy(Registry[slot].Path, text.c_str(), text.size() + 1);
            Registry[slot].Ready = true;
            return static_cast<int>(slot);
        }
    }
    return -1;
}

void Unregister(int slot)
{
    if (slot >= 0) {
        Registry[static_cast<std::size_t>(slot)].Ready = false;
        Registry[static_cast<std::size_t>(slot)].Used = false;
    }
}

#ifndef _WIN32
// Async-signal-safe: unlink, signal and raise only.
extern "C" void RemoveRegisteredAndEnd(int signalNumber)
{
    for (CRegistrySlot& slot : Registry) {
        if (slot.Ready) {
            ::unlink(slot.Path);
        }
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}
#endif

CFreeSpaceOverride::CProbe& FreeSpaceProbe()
{
    static CFreeSpaceOverride::CProbe probe;
    return probe;
}

} // namespace

#ifdef _WIN32
std::wstring LongPathForm(const std::filesystem::path& path)
{
    const std::wstring text = std::filesystem::absolute(path).lexically_normal().make_preferred().wstring();
    if (text.rfind(L"\\\\?\\", 0) == 0) {
        return text;
    }
    if (text.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + text.substr(2);
    }
    return L"\\\\?\\" + text;
}
#endif

CFilePtr OpenCFile(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    std::wstring wideMode;
    for (const char* at = mode; *at != '\0'; ++at) {
        wideMode += static_cast<wchar_t>(*at);
    }
    return CFilePtr(::_wfopen(path.c_str(), wideMode.c_str()));
#else
    return CFilePtr(std::fopen(path.c_str(), mode));
#endif
}

CFilePtr OpenCFileToWrite(const std::filesystem::path& path)
{
#ifdef _WIN32
    return OpenCFile(path, "wb");
#else
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat status
    {};
    std::FILE* file = nullptr;
    if (::fstat(descriptor, &status) == 0 && (status.st_size == 0 || ::ftruncate(descriptor, 0) == 0)) {
        file = ::fdopen(descriptor, "wb");
    }
    if (file == nullptr) {
        ::close(descriptor);
    }
    return CFilePtr(file);
#endif
}

std::int64_t MeasureBySeek(std::FILE* file)
{
#ifdef _WIN32
    if (::_fseeki64(file, 0, SEEK_END) != 0) {
        return -1;
    }
    return ::_ftelli64(file);
#else
    if (::fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    return ::ftello(file);
#endif
}

CTempFile::CTempFile(const std::filesystem::path& folder, CKind kind)
{
    if (!HoldFolder(folder.empty() ? std::filesystem::path(".") : folder)) {
        return;
    }
    if (kind == CKind::Anonymous && OpenAnonymous()) {
        return;
    }
    OpenNamed();
}

bool CTempFile::HoldFolder(const std::filesystem::path& folder)
{
#ifdef _WIN32
    // Without FILE_SHARE_DELETE nobody can move or delete the folder, or any folder above it, while
    // it is open; so its own path keeps leading to it.
    const HANDLE handle = ::CreateFileW(
        LongPathForm(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    FolderHandle = handle;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            // No final path to be had (Wine gives none past MAX_PATH): the path as given, which keeps
            // leading to the folder while nobody can move it or a folder above it.
            Folder = LongPathForm(folder);
            return true;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length);
    }
    Folder = path;
    return true;
#else
    FolderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Folder = folder;
    return FolderDescriptor >= 0;
#endif
}

bool CTempFile::OpenAnonymous()
{
#if defined(O_TMPFILE)
    const int descriptor = ::openat(FolderDescriptor, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return false; // a file system without anonymous files: a reserved name instead
    }
    // Reopening by name and linking it into place both go through /proc; without it, use a name.
    std::filesystem::path path = "/proc/self/fd/" + std::to_string(descriptor);
    if (::access(path.c_str(), F_OK) != 0) {
        ::close(descriptor);
        return false;
    }
    // Locked like a named file, for the moment it carries a reserved name while it is committed.
    ::flock(descriptor, LOCK_EX | LOCK_NB);
    Path = std::move(path);
    Descriptor = descriptor;
    Anonymous = true;
    return true;
#else
    return false;
#endif
}

bool CTempFile::OpenNamed()
{
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        std::filesystem::path candidate = UniqueName();
#ifdef _WIN32
        const int descriptor = CreateExclusive(Folder / candidate);
#else
        const int descriptor = ::openat(FolderDescriptor, candidate.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
        if (descriptor < 0) {
            if (errno != EEXIST) {
                return false;
            }
            continue;
        }
#ifndef _WIN32
        // Held for the file's life: the lock is what tells a sweep that its owner still runs. A sweep
        // may have taken the file between its creation and the lock; then it is another's to remove.
        struct stat opened
        {};
        struct stat named
        {};
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::fstat(descriptor, &opened) != 0 ||
            ::fstatat(FolderDescriptor, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            ::close(descriptor);
            continue;
        }
#endif
        Path = Folder / candidate;
        Name = std::move(candidate);
        Descriptor = descriptor;
        Registration = Register(Path);
        return true;
    }
    return false;
}

CTempFile::~CTempFile()
{
    if (!Committed) {
        Discard();
    }
#ifdef _WIN32
    if (FolderHandle != nullptr) {
        ::CloseHandle(FolderHandle);
    }
#else
    if (FolderDescriptor >= 0) {
        ::close(FolderDescriptor);
    }
#endif
}

bool CTempFile::Write(const void* data, std::size_t length)
{
    if (!IsOpen()) {
        return false;
    }
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
#ifdef _WIN32
        const unsigned int step =
            static_cast<unsigned int>(std::min<std::size_t>(length, std::numeric_limits<int>::max()));
        const int written = ::_write(Descriptor, at, step);
#else
        const ssize_t written = ::write(Descriptor, at, length);
#endif
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes stored for a non-empty request is as final as an error.
        if (written <= 0) {
            return false;
        }
        at += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool CTempFile::MayReplace(const std::filesystem::path& name) const
{
#ifdef _WIN32
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(Folder / name, error))) {
        return true;
    }
    return OpenCFile(Folder / name, "ab") != nullptr;
#else
    // Only a plain file is probed: opening a FIFO would block, a link is replaced anyway.
    struct stat status
    {};
    if (::fstatat(FolderDescriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
        return true;
    }
    const int probe =
        ::openat(FolderDescriptor, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        return false;
    }
    ::close(probe);
    return true;
#endif
}

void CTempFile::TakePermissionsOf(const std::filesystem::path& name)
{
    if (!IsOpen()) {
        return;
    }
#ifdef _WIN32
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(Folder / name, error);
    if (!error && std::filesystem::is_regular_file(status)) {
        std::filesystem::permissions(Path, status.permissions(), error);
    }
#else
    struct stat status
    {};
    if (::fstatat(FolderDescriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
        ::fchmod(Descriptor, status.st_mode & 07777);
    }
#endif
}

bool CTempFile::CommitTo(const std::filesystem::path& name)
{
    if (!IsOpen()) {
        return false;
    }
#ifdef _WIN32
    // An open file cannot be renamed here.
    if (!CloseDescriptor()) {
        return false;
    }
    std::error_code error;
    std::filesystem::rename(Path, Folder / name, error);
    if (error) {
        return false;
    }
#else
    if (Anonymous) {
        // An anonymous file gets a name only now: a reserved one, which a panel hides and a sweep
        // removes should the program die before the rename below.
        std::filesystem::path named;
        for (int attempt = 0; attempt < MaxNameAttempts && named.empty(); ++attempt) {
            const std::filesystem::path candidate = UniqueName();
            if (::linkat(AT_FDCWD, Path.c_str(), FolderDescriptor, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                named = candidate;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (named.empty()) {
            return false;
        }
        Path = Folder / named;
        Name = std::move(named);
        Anonymous = false;
    }
    // Renamed while still open and locked, so that no sweep takes it on the way.
    const bool renamed = ::renameat(FolderDescriptor, Name.c_str(), FolderDescriptor, name.c_str()) == 0;
    if (!CloseDescriptor() && renamed) {
        Committed = true; // in place all the same: never remove the destination
        return false;
    }
    if (!renamed) {
        return false;
    }
#endif
    Unregister(Registration);
    Registration = -1;
    Committed = true;
    return true;
}

void CTempFile::Discard()
{
    if (Path.empty()) {
        return;
    }
    CloseDescriptor();
    if (!Anonymous) {
#ifdef _WIN32
        std::error_code ignored;
        std::filesystem::remove(Path, ignored);
#else
        ::unlinkat(FolderDescriptor, Name.c_str(), 0);
#endif
    }
    Unregister(Registration);
    Registration = -1;
    Path.clear();
}

void CTempFile::Discard(const std::function<void()>& between, std::int64_t piece)
{
    if (IsOpen()) {
#ifdef _WIN32
        std::int64_t size = ::_lseeki64(Descriptor, 0, SEEK_END);
        while (size > piece && ::_chsize_s(Descriptor, size - piece) == 0) {
#else
        std::int64_t size = ::lseek(Descriptor, 0, SEEK_END);
        while (size > piece && ::ftruncate(Descriptor, size - piece) == 0) {
#endif
            size -= piece;
            between();
        }
    }
    Discard();
}

bool CTempFile::CloseDescriptor()
{
    if (Descriptor < 0) {
        return true;
    }
    const bool closed = CloseFile(Descriptor) == 0;
    Descriptor = -1;
    return closed;
}

bool RemoveIfAbandoned(const std::filesystem::path& path)
{
    if (!IsReservedName(path.filename().string())) {
        return false;
    }
#ifdef _WIN32
    // The owner holds its file open without sharing deletion: this fails while it runs.
    return ::DeleteFileW(path.c_str()) != 0;
#else
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    struct stat opened
    {};
    struct stat named
    {};
    // Only a plain file whose lock is free, and only while the name still leads to it.
    const bool removed = ::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
                         ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                         named.st_ino == opened.st_ino && named.st_dev == opened.st_dev &&
                         ::unlink(path.c_str()) == 0;
    ::close(descriptor);
    return removed;
#endif
}

int RemoveAbandonedTemporaryFiles(const std::filesystem::path& folder)
{
    int removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.empty() ? std::filesystem::path(".") : folder, error);
    for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        removed += RemoveIfAbandoned(entries->path()) ? 1 : 0;
    }
    return removed;
}

void RemoveTemporaryFilesOnSignals()
{
#ifndef _WIN32
    struct sigaction action
    {};
    action.sa_handler = RemoveRegisteredAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
#endif
}

std::optional<std::uint64_t> FreeSpaceAt(const std::filesystem::path& path)
{
    if (FreeSpaceProbe()) {
        return FreeSpaceProbe()(path);
    }
    std::error_code error;
    const std::filesystem::space_info space =
        std::filesystem::space(path.empty() ? std::filesystem::path(".") : path, error);
    if (error) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(space.available);
}

CFreeSpaceOverride::CFreeSpaceOverride(CProbe probe) : FPrevious(std::move(FreeSpaceProbe()))
{
    FreeSpaceProbe() = std::move(probe);
}

CFreeSpaceOverride::~CFreeSpaceOverride()
{
    FreeSpaceProbe() = std::move(FPrevious);
}

} // namespace quorral

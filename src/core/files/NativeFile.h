#pragma once

// The program's own files on disk: C stdio opened by path on every platform (wide paths on Windows,
// so names outside the ANSI code page still open), the temporary files of transfers and the codec
// (anonymous or under reserved names), the sweep of those a killed program left, and free space.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace quorral {

struct CFileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using CFilePtr = std::unique_ptr<std::FILE, CFileCloser>;

// mode is a C stdio mode such as "rb".
CFilePtr OpenCFile(const std::filesystem::path& path, const char* mode);
// Opens `path` for writing from its start, as mode "wb" does, but empties an existing file only when
// it holds something: a file opened truncated is written out whole when it is closed (ext4 guards
// replaced files that way), which holds the caller for as long as a large file takes to reach disk.
CFilePtr OpenCFileToWrite(const std::filesystem::path& path);

// Size of an open file by seeking to its end (64-bit offsets); -1 when it cannot be measured.
std::int64_t MeasureBySeek(std::FILE* file);

// A new file of a transfer in a folder, removed unless committed, whichever way the object goes.
// Where the platform can, the file has no name at all until it is committed (O_TMPFILE), so a
// killed program leaves nothing behind; GetPath then opens it through the process's descriptor
// table. Otherwise it gets a reserved name (IsReservedName) that panels hide, created exclusively
// and held locked, so that RemoveAbandonedTemporaryFiles can tell a file whose owner is gone.
// The folder is held open from construction to the end: the file is created, linked, probed and
// renamed relative to the folder that was opened, so moving the folder away or putting a link in
// its place meanwhile cannot send the file anywhere else. On Windows the folder cannot be moved or
// deleted while it is held.
class CTempFile
{
public:
    enum class CKind { Anonymous, Named };

    explicit CTempFile(const std::filesystem::path& folder, CKind kind = CKind::Anonymous);
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;
    ~CTempFile();

    bool IsOpen() const { return Descriptor >= 0; }
    // A path that opens the file as long as it is open (for an anonymous file, only in this process).
    const std::filesystem::path& GetPath() const { return Path; }
    bool IsAnonymous() const { return Anonymous; }

    // False unless every byte was stored (a full disk stores fewer).
    bool Write(const void* data, std::size_t length);
    // False when `name` in the folder is a plain file that may not be written: replacing it by a
    // rename would ignore what writing it in place refuses.
    bool MayReplace(const std::filesystem::path& name) const;
    // Gives the file the access rights of the plain file `name` in the folder, as that file would
    // keep them when rewritten in place.
    void TakePermissionsOf(const std::filesystem::path& name);
    // Closes the file and renames it over `name` in the folder, which is replaced as a whole (a
    // symbolic link there is replaced, not followed). False leaves `name` as it was.
    bool CommitTo(const std::filesystem::path& name);
    // Closes and removes the file now.
    void Discard();
    // Discard, a piece of `piece` bytes at a time with `between` called after each: a system frees
    // a large file's blocks when it goes, which can hold the caller for a quarter of a second.
    void Discard(const std::function<void()>& between, std::int64_t piece = 64 * 1024 * 1024);

private:
    bool HoldFolder(const std::filesystem::path& folder);
    bool OpenAnonymous();
    bool OpenNamed();
    bool CloseDescriptor();

    std::filesystem::path Folder; // on Windows, the held folder's own path, found through its handle
    std::filesystem::path Name;   // the file's name in the folder, once it has one
    std::filesystem::path Path;
#ifdef _WIN32
    void* FolderHandle = nullptr;
#else
    int FolderDescriptor = -1;
#endif
    int Descriptor = -1;
    bool Anonymous = false;
    bool Committed = false;
    int Registration = -1; // the slot that a signal handler removes the file by, while named
};

// Removes path when it is a reserved-name file whose owner is gone; true when it went.
bool RemoveIfAbandoned(const std::filesystem::path& path);
// Removes the reserved-name files in `folder` whose owner is gone (killed, or crashed); files that
// a running transfer holds are left alone. Returns how many went.
int RemoveAbandonedTemporaryFiles(const std::filesystem::path& folder);

// Makes SIGINT, SIGTERM and SIGHUP remove this process's named temporary files before it ends the
// way the signal would have ended it. Nothing to do on Windows, where the next start removes them.
void RemoveTemporaryFilesOnSignals();

// The free bytes of the file system that holds `path`, as the program sees them; nullopt when
// unknown. Tests replace the figure through CFreeSpaceOverride.
std::optional<std::uint64_t> FreeSpaceAt(const std::filesystem::path& path);

class CFreeSpaceOverride
{
public:
    using CProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path& path)>;
    explicit CFreeSpaceOverride(CProbe probe);
    ~CFreeSpaceOverride();
    CFreeSpaceOverride(const CFreeSpaceOverride&) = delete;
    CFreeSpaceOverride& operator=(const CFreeSpaceOverride&) = delete;

private:
    CProbe FPrevious;
};

} // namespace quorral

#include "TillListing.h"

#include "files/FileNames.h"
#include "files/NameOrder.h"
#include "text/Utf8Path.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <optional>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorral {
namespace {

namespace fs = std::filesystem;

// How many entries are read between two looks at whether the client is still there.
constexpr std::size_t EntriesPerLook = 1024;

// The listed folder held open for lookups relative to it; -1 where that is not available.
class CFolderHandle
{
public:
#ifdef _WIN32
    explicit CFolderHandle(const fs::path&)
    {}
    int Get() const
    {
        return -1;
    }
#else
    explicit CFolderHandle(const fs::path& path)
        : FDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {}
    ~CFolderHandle()
    {
        if (FDescriptor >= 0) {
            ::close(FDescriptor);
        }
    }
    CFolderHandle(const CFolderHandle&) = delete;
    CFolderHandle& operator=(const CFolderHandle&) = delete;
    int Get() const
    {
        return FDescriptor;
    }

private:
    int FDescriptor;
#endif
};

struct CLookedUp
{
    bool Folder = false;
    std::uint64_t Size = 0;
    std::optional<std::int64_t> Modified;
};

// Type, size and modification time of one listed entry with one system call; nothing when it is
// nothing a till lists (devices, pipes, sockets) or has gone meanwhile. On POSIX an entry is looked
// up relative to its open folder (`folder`, by its name on disk `onDisk`; -1 to use `path`), which
// saves walking the whole path again for each of many thousand entries.
std::optional<CLookedUp> LookUpEntry([[maybe_unused]] int folder, const fs::path& path,
                                     [[maybe_unused]] const std::string& onDisk)
{
    CLookedUp entry;
#ifdef _WIN32
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_directory(status)) {
        entry.Folder = true;
    } else if (!fs::is_regular_file(status)) {
        return std::nullopt;
    } else {
        const std::uintmax_t size = fs::file_size(path, error);
        entry.Size = error ? 0 : size;
    }
    const fs::file_time_type modified = fs::last_write_time(path, error);
    if (!error) {
        const auto stamp =
            std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(modified));
        entry.Modified = stamp.time_since_epoch().count();
    }
#else
    struct stat info
    {};
    const int looked = folder >= 0 ? ::fstatat(folder, onDisk.c_str(), &info, AT_SYMLINK_NOFOLLOW)
                                   : ::lstat(path.c_str(), &info);
    if (looked != 0) {
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        entry.Folder = true;
    } else if (S_ISREG(info.st_mode)) {
        entry.Size = static_cast<std::uint64_t>(info.st_size);
    } else {
        return std::nullopt;
    }
    entry.Modified = static_cast<std::int64_t>(info.st_mtime);
#endif
    return entry;
}

// `value` in exactly `width` decimal digits, leading zeros included; the time of thousands of
// entries is written without a printf each.
void AppendDigits(std::string& out, unsigned value, int width)
{
    char digits[4];
    for (int at = width - 1; at >= 0; --at) {
        digits[at] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
}

// "YYYY-MM-DD hh:mm:ss" in UTC.
void AppendTime(std::string& out, std::int64_t seconds)
{
    using namespace std::chrono;
    const sys_seconds stamp{std::chrono::seconds(seconds)};
    const auto day = floor<days>(stamp);
    const year_month_day date{day};
    const hh_mm_ss clock{stamp - day};
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) {
        char text[40];
        const int length = std::snprintf(text, sizeof text, "%04d", year);
        out.append(text, static_cast<std::size_t>(std::max(length, 0)));
    } else {
        AppendDigits(out, static_cast<unsigned>(year), 4);
    }
    out += '-';
    AppendDigits(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    AppendDigits(out, static_cast<unsigned>(date.day()), 2);
    out += ' ';
    AppendDigits(out, static_cast<unsigned>(clock.hours().count()), 2);
    out += ':';
    AppendDigits(out, static_cast<unsigned>(clock.minutes().count()), 2);
    out += ':';
    AppendDigits(out, static_cast<unsigned>(clock.seconds().count()), 2);
}

void AppendNumber(std::string& out, std::uint64_t number)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, result.ptr);
}

} // namespace

CFolderListing::CRead CFolderListing::Read(const CTillJail& jail, const CTillLocation& location,
                                           const CCodePage& codePage, CRawSource& raw)
{
    const fs::path here = jail.PathOf(location);
    const CFolderHandle folder(here);
    std::error_code error;
    std::size_t seen = 0;
    // The names on disk, which the entries are sorted by, are needed only until then: entry i's is
    // the text of onDiskNames from onDiskAt[i] to onDiskAt[i + 1].
    std::string onDiskNames;
    std::vector<std::size_t> onDiskAt;
    fs::directory_iterator walk(here, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::directory_iterator(); walk.increment(error)) {
        if (++seen % EntriesPerLook == 0 && raw.ClientGone()) {
            return CRead::ClientGone;
        }
        const std::string onDisk = Utf8FromPath(walk->path().filename());
        // A backslash would make the name a path in the till's spelling; a name the code page cannot
        // spell could only ever be refused.
        if (IsReservedName(onDisk) || onDisk.find('\\') != std::string::npos) {
            continue;
        }
        const std::optional<std::string> onWire = codePage.FromUtf8(onDisk);
        if (!onWire) {
            continue;
        }
#ifdef _WIN32
        const bool link = IsLinkEntry(walk->path());
#else
        // The type the enumeration already read: no system call for each of many thousand entries.
        std::error_code typeError;
        const bool link = walk->is_symlink(typeError);
#endif
        std::optional<CLookedUp> found;
        if (link) {
            const CResolved resolved = jail.Resolve(location, {onDisk});
            if (resolved.Error != CResolveError::None) {
                continue; // it could only be refused
            }
            found = LookUpEntry(-1, jail.PathOf(resolved.Location), onDisk);
        } else {
            found = LookUpEntry(folder.Get(), walk->path(), onDisk);
        }
        if (!found) {
            continue;
        }
        CEntry entry;
        entry.NameAt = FNames.size();
        entry.NameLength = static_cast<std::uint32_t>(onWire->size());
        entry.Folder = found->Folder;
        entry.Size = found->Size;
        entry.Dated = found->Modified.has_value();
        entry.Modified = found->Modified.value_or(0);
        FNames += *onWire;
        FEntries.push_back(entry);
        onDiskAt.push_back(onDiskNames.size());
        onDiskNames += onDisk;
        FFolders += entry.Folder ? 1 : 0;
    }
    if (error) {
        return CRead::Unreadable;
    }
    // As a Windows till lists: folders first, each group in the order of its NTFS folder.
    onDiskAt.push_back(onDiskNames.size());
    const auto onDiskName = [&](std::size_t i) {
        return std::string_view(onDiskNames).substr(onDiskAt[i], onDiskAt[i + 1] - onDiskAt[i]);
    };
    std::vector<std::size_t> order(FEntries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (FEntries[a].Folder != FEntries[b].Folder) {
            return FEntries[a].Folder;
        }
        return LessLikeNtfs(onDiskName(a), onDiskName(b));
    });
    std::vector<CEntry> sorted;
    sorted.reserve(order.size());
    for (const std::size_t i : order) {
        sorted.push_back(FEntries[i]);
    }
    FEntries = std::move(sorted);
    return CRead::Done;
}

bool CFolderListing::AppendTo(std::string& piece, std::size_t size)
{
    while (FNext < FEntries.size() && piece.size() < size) {
        AppendEntry(piece, FEntries[FNext++]);
    }
    if (FNext < FEntries.size()) {
        return true;
    }
    piece += "</DIRLIST>";
    return false;
}

void CFolderListing::AppendEntry(std::string& piece, const CEntry& entry) const
{
    piece += entry.Folder ? "<FOLDER><NAME>" : "<FILE><NAME>";
    AppendEscapedXml(piece, NameOf(entry));
    piece += "</NAME>";
    if (!entry.Folder) {
        piece += "<SIZE>";
        AppendNumber(piece, entry.Size);
        piece += "</SIZE>";
    }
    if (entry.Dated) {
        piece += "<MODIFIED>";
        AppendTime(piece, entry.Modified);
        piece += "</MODIFIED>";
    }
    piece += entry.Folder ? "</FOLDER>" : "</FILE>";
}

} // namespace quorral

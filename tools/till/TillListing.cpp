#include "TillListing.h"

#include "files/FileNames.h"
#include "files/NameOrder.h"
#include "text/Utf8Path.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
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

// How many entries are read between two looks at whether the listing is still wanted and fits.
constexpr std::size_t EntriesPerLook = 1024;
// How often a request that waits for a reading or for memory looks whether its client has gone.
constexpr std::chrono::milliseconds WaitSlice{200};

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

// The listing memory of one till: what the snapshots alive hold, and what each reading under way
// has taken of it, in the order the readings began.
class CListingMemory
{
public:
    explicit CListingMemory(std::uint64_t budget) : FBudget(budget) {}

    std::uint64_t Begin()
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FUnderWay.emplace(FNextTicket, 0);
        return FNextTicket++;
    }

    // The reading is over; what it took stays charged to its snapshot until given back.
    void End(std::uint64_t ticket)
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FUnderWay.erase(ticket);
        }
        FChanged.notify_all();
    }

    // Takes `more` bytes for the reading `ticket`, waiting while they do not fit; false when `wanted`
    // says no meanwhile. The oldest reading under way does not wait for younger ones (they wait for
    // it), only for listings that are being sent, and goes on alone when there are none: so readings
    // never wait for each other in a circle, and a folder larger than the budget is still listed.
    bool Take(std::uint64_t ticket, std::uint64_t more, const std::function<bool()>& wanted)
    {
        std::unique_lock<std::mutex> lock(FLock);
        while (!Fits(ticket, more)) {
            FChanged.wait_for(lock, WaitSlice);
            lock.unlock();
            const bool stillWanted = wanted();
            lock.lock();
            if (!stillWanted) {
                return false;
            }
        }
        FCharged += more;
        FUnderWay[ticket] += more;
        return true;
    }

    void Give(std::uint64_t bytes)
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FCharged -= bytes;
        }
        FChanged.notify_all();
    }

    std::uint64_t Charged() const
    {
        const std::lock_guard<std::mutex> lock(FLock);
        return FCharged;
    }

private:
    bool Fits(std::uint64_t ticket, std::uint64_t more) const
    {
        if (FUnderWay.begin()->first != ticket) {
            return FCharged + more <= FBudget;
        }
        std::uint64_t younger = 0;
        for (const auto& [other, taken] : FUnderWay) {
            younger += other != ticket ? taken : 0;
        }
        const std::uint64_t counted = FCharged - younger;
        return counted + more <= FBudget || counted == FUnderWay.at(ticket);
    }

    const std::uint64_t FBudget;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::uint64_t FCharged = 0;
    std::map<std::uint64_t, std::uint64_t> FUnderWay; // by ticket: what the reading has taken
    std::uint64_t FNextTicket = 0;
};

CListingSnapshot::CListingSnapshot(std::shared_ptr<CListingMemory> memory) : FMemory(std::move(memory))
{}

CListingSnapshot::~CListingSnapshot()
{
    FMemory->Give(FCharged);
}

bool CListingSnapshot::Charge(std::uint64_t footprint, const std::function<bool()>& wanted)
{
    if (footprint <= FCharged) {
        return true;
    }
    if (!FMemory->Take(FTicket, footprint - FCharged, wanted)) {
        return false;
    }
    FCharged = footprint;
    return true;
}

CListingSnapshot::CRead CListingSnapshot::Read(const CTillJail& jail, const CTillLocation& location,
                                               const CCodePage& codePage, const std::function<bool()>& wanted)
{
    FTicket = FMemory->Begin();
    struct CEnd
    {
        CListingMemory& Memory;
        std::uint64_t Ticket;
        ~CEnd() { Memory.End(Ticket); }
    } end{*FMemory, FTicket};
    const auto footprint = [this] {
        return static_cast<std::uint64_t>(FEntries.capacity() * sizeof(CEntry) + FNames.capacity());
    };
    const fs::path here = jail.PathOf(location);
    const CFolderHandle folder(here);
    std::error_code error;
    std::size_t seen = 0;
    fs::directory_iterator walk(here, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::directory_iterator(); walk.increment(error)) {
        if (++seen % EntriesPerLook == 0 && (!wanted() || !Charge(footprint(), wanted))) {
            return CRead::Abandoned;
        }
        const std::string onDisk = Utf8FromPath(walk->path().filename());
        // A backslash would make the name a path in the till's spelling; a name the code page cannot
        // spell could only ever be refused.
        if (IsReservedName(onDisk) || onDisk.find('\\') != std::string::npos ||
            onDisk.size() > std::numeric_limits<std::uint16_t>::max()) {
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
        const bool sameSpelling = *onWire == onDisk;
        if (FNames.size() + onDisk.size() + (sameSpelling ? 0 : onWire->size()) >
            std::numeric_limits<std::uint32_t>::max()) {
            return CRead::Unreadable; // four gigabytes of names: no PC could take the reply anyway
        }
        CEntry entry;
        entry.NameAt = static_cast<std::uint32_t>(FNames.size());
        entry.DiskLength = static_cast<std::uint16_t>(onDisk.size());
        entry.WireLength = sameSpelling ? 0 : static_cast<std::uint16_t>(onWire->size());
        entry.Size = found->Folder ? CEntry::FolderSize : found->Size;
        entry.Modified = found->Modified.value_or(CEntry::NoTime);
        FNames += onDisk;
        if (!sameSpelling) {
            FNames += *onWire;
        }
        FEntries.push_back(entry);
        FFolders += found->Folder ? 1 : 0;
    }
    if (error) {
        return CRead::Unreadable;
    }
    if (!Charge(footprint(), wanted)) {
        return CRead::Abandoned;
    }
    // As a Windows till lists: folders first, each group in the order of its NTFS folder.
    const auto onDiskName = [this](const CEntry& entry) {
        return std::string_view(FNames).substr(entry.NameAt, entry.DiskLength);
    };
    std::sort(FEntries.begin(), FEntries.end(), [&](const CEntry& a, const CEntry& b) {
        const bool aFolder = a.Size == CEntry::FolderSize;
        if (aFolder != (b.Size == CEntry::FolderSize)) {
            return aFolder;
        }
        return LessLikeNtfs(onDiskName(a), onDiskName(b));
    });
    return CRead::Done;
}

void CListingSnapshot::AppendEntry(std::string& piece, std::size_t index) const
{
    const CEntry& entry = FEntries[index];
    const bool folder = entry.Size == CEntry::FolderSize;
    piece += folder ? "<FOLDER><NAME>" : "<FILE><NAME>";
    AppendEscapedXml(
        piece, entry.WireLength == 0
                   ? std::string_view(FNames).substr(entry.NameAt, entry.DiskLength)
                   : std::string_view(FNames).substr(entry.NameAt + entry.DiskLength, entry.WireLength));
    piece += "</NAME>";
    if (!folder) {
        piece += "<SIZE>";
        AppendNumber(piece, entry.Size);
        piece += "</SIZE>";
    }
    if (entry.Modified != CEntry::NoTime) {
        piece += "<MODIFIED>";
        AppendTime(piece, entry.Modified);
        piece += "</MODIFIED>";
    }
    piece += folder ? "</FOLDER>" : "</FILE>";
}

// Every request that wants one reading of a folder; the first of them to find no other reading of
// the folder under way does the reading.
struct CListingStore::CReading
{
    int Waiting = 0; // requests, the reader's included, still waiting for it
    bool Done = false;
    CListingStore::CResult Result;
};

CListingStore::CListingStore(std::uint64_t memoryBudget)
    : FMemory(std::make_shared<CListingMemory>(memoryBudget))
{}

std::uint64_t CListingStore::Charged() const
{
    return FMemory->Charged();
}

CListingStore::CResult CListingStore::Acquire(const CTillJail& jail, const CTillLocation& location,
                                              const CCodePage& codePage, CRawSource& raw)
{
    const std::string key = std::to_string(codePage.Number()) + ":" + Utf8FromPath(jail.PathOf(location));
    std::unique_lock<std::mutex> lock(FLock);
    std::shared_ptr<CReading>& pending = FSlots[key].Pending;
    if (!pending) {
        pending = std::make_shared<CReading>();
    }
    const std::shared_ptr<CReading> mine = pending;
    ++mine->Waiting;
    // Leaves the reading; the folder's slot goes once nothing is under way or gathering for it.
    const auto leave = [&] {
        --mine->Waiting;
        const auto slot = FSlots.find(key);
        if (slot == FSlots.end()) {
            return;
        }
        if (slot->second.Pending == mine && mine->Waiting == 0) {
            slot->second.Pending.reset();
        }
        if (!slot->second.Pending && !slot->second.Reading) {
            FSlots.erase(slot);
        }
    };
    for (;;) {
        if (mine->Done) {
            CResult result = mine->Result;
            leave();
            return result;
        }
        CSlot& slot = FSlots[key];
        if (!slot.Reading && slot.Pending == mine) {
            slot.Reading = mine;
            slot.Pending.reset();
            lock.unlock();
            // Read on while this client or another that waits for the reading is there.
            const auto wanted = [&] {
                if (!raw.ClientGone()) {
                    return true;
                }
                const std::lock_guard<std::mutex> relock(FLock);
                return mine->Waiting > 1;
            };
            auto snapshot = std::make_shared<CListingSnapshot>(FMemory);
            CResult result;
            result.Status = snapshot->Read(jail, location, codePage, wanted);
            if (result.Status == CListingSnapshot::CRead::Done) {
                result.Snapshot = std::move(snapshot);
            }
            lock.lock();
            mine->Result = result;
            mine->Done = true;
            FSlots[key].Reading.reset();
            leave();
            lock.unlock();
            FChanged.notify_all();
            return result;
        }
        FChanged.wait_for(lock, WaitSlice);
        if (mine->Done) {
            continue;
        }
        lock.unlock();
        const bool gone = raw.ClientGone();
        lock.lock();
        if (gone && !mine->Done) {
            leave();
            return {};
        }
    }
}

bool CFolderListing::AppendTo(std::string& piece, std::size_t size)
{
    while (FNext < FSnapshot->Size() && piece.size() < size) {
        FSnapshot->AppendEntry(piece, FNext++);
    }
    if (FNext < FSnapshot->Size()) {
        return true;
    }
    piece += "</DIRLIST>";
    return false;
}

} // namespace quorral

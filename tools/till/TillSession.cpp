#include "TillSession.h"

#include "TillCommandLine.h"
#include "TillListing.h"
#include "TillShared.h"

#include "files/FileNames.h"
#include "files/NativeFile.h"
#include "gzip/GunzipStream.h"
#include "gzip/GzipFile.h"
#include "link/Transfer.h"
#include "text/Utf8Path.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

namespace quorral {
namespace {

namespace fs = std::filesystem;

// A till's XML reader keeps at most this many bytes of an attribute's value and drops the rest
// without a word, so no PC can rely on longer names: they are refused rather than taken.
constexpr std::size_t AttributeValueLimit = 100;
// The PC reads the byte count of a FILE reply as a signed 32-bit number.
constexpr std::uint64_t MaxDownload = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t RawChunk = 64 * 1024;

std::string NoSpelling(std::string_view name)
{
    return std::string(NoSpellingText) + " " + std::string(name);
}

std::string ResolveProblem(CResolveError error, std::string_view what, const std::string& value)
{
    switch (error) {
    case CResolveError::None:
        return {};
    case CResolveError::NotFound:
        return std::string(what) + " not found: " + value;
    case CResolveError::Escapes:
        return "Outside the till folder: " + value;
    case CResolveError::TooManyLinks:
        return "Too many links: " + value;
    }
    return "Not found: " + value;
}

// A decimal byte count: digits only, surrounding spaces allowed; nothing for anything else.
std::optional<std::uint64_t> ParseSize(const std::optional<std::string>& value)
{
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = *value;
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return size;
}

fs::path TemporaryFolder(const CTillLimits& limits)
{
    if (!limits.TemporaryFolder.empty()) {
        return limits.TemporaryFolder;
    }
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    return error ? fs::path() : folder;
}

} // namespace

CTillSession::CTillSession(std::shared_ptr<const CTillJail> jail, CTillLimits limits, CCodePage codePage,
                           std::shared_ptr<CTillShared> shared)
    : FJail(std::move(jail)), FLimits(std::move(limits)), FCodePage(std::move(codePage)),
      FShared(shared ? std::move(shared) : std::make_shared<CTillShared>())
{}

CTillReply CTillSession::HandleCommandLine(std::string_view line, CRawSource& raw)
{
    try {
        if (line.size() > MaxCommandLineLength) {
            return LineTooLongReply();
        }
        CTillReply reply = Dispatch(CommandText(line), raw);
        // Summaries hold names as they came over the wire; the log is read in the program's own text.
        reply.Summary = FCodePage.ToUtf8(reply.Summary);
        return reply;
    } catch (const std::exception& error) {
        // Whatever was half done, the stream may be out of step now.
        CTillReply reply = RefusedReply("(command failed)", "The till could not carry out the command");
        reply.Summary += std::string(" (") + PrintableSummary(error.what()) + ")";
        reply.Close = true;
        return reply;
    } catch (...) {
        CTillReply reply = RefusedReply("(command failed)", "The till could not carry out the command");
        reply.Close = true;
        return reply;
    }
}

CTillReply CTillSession::Dispatch(std::string_view text, CRawSource& raw)
{
    const CCommandTag command = ReadCommandTag(text);
    const std::string& name = command.Name;
    if (name == "GETCURDIR") {
        return RunGetCurDir();
    }
    // Bare names are joined to the current folder, so it must still be the folder it was.
    const bool usesFolder = name == "GETDIRLIST" || name == "GETFILE" || name == "DELETEFILE" ||
                            name == "DELETEFOLDER" || name == "MOVEFILE" || name == "NEWFOLDER";
    if (usesFolder && !FJail->Intact(FCurrent)) {
        return RefusedReply(name, "The current folder no longer exists");
    }
    if (name == "GETDIRLIST") {
        return RunGetDirList(raw);
    }
    if (name == "CHANGEDIR") {
        return RunChangeDir(command);
    }
    if (name == "GETFILE") {
        return RunGetFile(command, raw);
    }
    if (name == "SENDFILE") {
        return RunSendFile(command, raw);
    }
    if (name == "DELETEFILE") {
        return RunDeleteFile(command);
    }
    if (name == "DELETEFOLDER") {
        return RunDeleteFolder(command);
    }
    if (name == "MOVEFILE") {
        return RunMoveFile(command);
    }
    if (name == "NEWFOLDER") {
        return RunNewFolder(command);
    }
    if (name.empty()) {
        return RefusedReply("(not a command)", "Not a command");
    }
    return RefusedReply(name, "Unknown command: " + name);
}

fs::path CTillSession::Here() const
{
    return FJail->PathOf(FCurrent);
}

std::string CTillSession::NameProblem(const std::optional<std::string>& value, std::string_view attribute,
                                      std::string& entry, CNameUse use) const
{
    if (!value) {
        return "Missing " + std::string(attribute);
    }
    if (value->size() >= AttributeValueLimit) {
        return "Name too long: " + *value;
    }
    std::optional<std::string> onDisk = FCodePage.ToUtf8Exact(*value);
    if (!onDisk) {
        return NoSpelling(*value);
    }
    // A till is a Windows machine, whatever this one is: it creates no name Windows would change or
    // take for a device, but serves what its disk already holds.
    if (use == CNameUse::Creates) {
        if (const CNameFault fault = TillNameFault(*value, FCodePage); fault != CNameFault::None) {
            return TillNameRefusal(fault) + " " + *value;
        }
    }
    if (!IsPlainFileName(*onDisk)) {
        return "Not a name in this folder: " + *value;
    }
    if (IsReservedName(*onDisk)) {
        return "Reserved name: " + *value;
    }
    entry = std::move(*onDisk);
    return {};
}

std::optional<std::string> CTillSession::CurrentFolderOnWire() const
{
    return FCodePage.FromUtf8(SpellTillPath(FCurrent));
}

CTillReply CTillSession::RunGetCurDir() const
{
    // Every folder entered was checked to have a spelling; only a name changed on the disk since
    // could lack one.
    const std::optional<std::string> folder = CurrentFolderOnWire();
    if (!folder) {
        return RefusedReply("GETCURDIR", "The current folder has no name in the till's code page");
    }
    return DoneReply("GETCURDIR: " + *folder, ReplyElement("CURDIR", *folder));
}

CTillReply CTillSession::RunGetDirList(CRawSource& raw) const
{
    CListingStore::CResult read = FShared->Listings.Acquire(*FJail, FCurrent, FCodePage, raw);
    switch (read.Status) {
    case CListingSnapshot::CRead::Done:
        break;
    case CListingSnapshot::CRead::Unreadable:
        return RefusedReply("GETDIRLIST", "The current folder cannot be read");
    case CListingSnapshot::CRead::Abandoned: {
        CTillReply reply;
        reply.Close = true;
        reply.Summary = "GETDIRLIST: dropped: the client has gone";
        return reply;
    }
    }
    auto listing = std::make_unique<CFolderListing>(std::move(read.Snapshot));
    CTillReply reply = DoneReply("GETDIRLIST: " + std::to_string(listing->Folders()) + " folders, " +
                                     std::to_string(listing->Files()) + " files",
                                 std::string(ListingHead));
    reply.Rest = std::move(listing);
    return reply;
}

CTillReply CTillSession::RunChangeDir(const CCommandTag& command)
{
    const std::optional<std::string> path = command.Attribute("PATH");
    if (!path) {
        return RefusedReply("CHANGEDIR", "Missing PATH");
    }
    const std::string summary = "CHANGEDIR " + *path;
    if (path->size() >= AttributeValueLimit) {
        return RefusedReply(summary, "Path too long: " + *path);
    }
    const std::optional<std::string> onDisk = FCodePage.ToUtf8Exact(*path);
    if (!onDisk) {
        return RefusedReply(summary, NoSpelling(*path));
    }
    const CTillPathParts parts = ParseTillPath(*onDisk);
    if (parts.OutsideRoot) {
        return RefusedReply(summary, "Outside the till folder: " + *path);
    }
    if (!parts.Absolute && parts.Components.empty()) {
        return RefusedReply(summary, "No folder given");
    }
    // Going up from the top stays at the top, as on any file system.
    if (!parts.Absolute && FCurrent.empty() && parts.Components == std::vector<std::string>{".."}) {
        return OkReply(summary + " (stays at " + CurrentFolderOnWire().value_or("?") + ")");
    }
    const CResolved resolved = FJail->Resolve(parts.Absolute ? CTillLocation() : FCurrent, parts.Components);
    if (resolved.Error != CResolveError::None) {
        return RefusedReply(summary, ResolveProblem(resolved.Error, "Folder", *path));
    }
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(FJail->PathOf(resolved.Location), error))) {
        return RefusedReply(summary, "Not a folder: " + *path);
    }
    // A link may lead to a folder whose name the till could not report.
    const std::optional<std::string> spelt = FCodePage.FromUtf8(SpellTillPath(resolved.Location));
    if (!spelt) {
        return RefusedReply(summary, NoSpelling(*path));
    }
    FCurrent = resolved.Location;
    return OkReply(summary + " (now " + *spelt + ")");
}

CTillReply CTillSession::RunGetFile(const CCommandTag& command, CRawSource& raw) const
{
    const std::optional<std::string> file = command.Attribute("FILENAME");
    const std::string summary = "GETFILE " + file.value_or("");
    std::string entry;
    if (std::string problem = NameProblem(file, "FILENAME", entry); !problem.empty()) {
        return RefusedReply(summary, problem);
    }
    const CResolved resolved = FJail->Resolve(FCurrent, {entry});
    if (resolved.Error != CResolveError::None) {
        return RefusedReply(summary, ResolveProblem(resolved.Error, "File", *file));
    }
    const fs::path source = FJail->PathOf(resolved.Location);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(source, error);
    if (fs::is_directory(status)) {
        return RefusedReply(summary, "Is a folder: " + *file);
    }
    // Opening a pipe or a device would block the client or read without end.
    if (!fs::is_regular_file(status)) {
        return RefusedReply(summary, "Not a file: " + *file);
    }
    auto gzip = std::make_unique<CTempFile>(TemporaryFolder(FLimits));
    if (!gzip->IsOpen()) {
        return RefusedReply(summary, "The till has no room to prepare the file");
    }
    if (!GzipFile(source, gzip->GetPath(), nullptr, [&raw](std::uint64_t) { return raw.ClientGone(); })) {
        if (raw.ClientGone()) {
            CTillReply reply;
            reply.Close = true;
            reply.Summary = PrintableSummary(summary + ": dropped: the client has gone");
            return reply;
        }
        return RefusedReply(summary, "Cannot read file: " + *file);
    }
    const std::uintmax_t size = fs::file_size(gzip->GetPath(), error);
    if (error) {
        return RefusedReply(summary, "Cannot read file: " + *file);
    }
    if (size > MaxDownload) {
        return RefusedReply(summary, "File too large to send: " + *file);
    }
    CTillReply reply = DoneReply(summary + ": " + std::to_string(size) + " gzip bytes",
                                 "<FILE size=\"" + std::to_string(size) + "\" compression=\"gz\"/>");
    reply.Attachment = std::move(gzip);
    reply.AttachmentSize = size;
    return reply;
}

CTillReply CTillSession::RunSendFile(const CCommandTag& command, CRawSource& raw) const
{
    const std::optional<std::string> file = command.Attribute("FILENAME");
    const std::optional<std::uint64_t> size = ParseSize(command.Attribute("SIZE"));
    std::string summary = "SENDFILE " + file.value_or("");
    // Without a trustworthy byte count there is no telling where the file ends and the next
    // command begins, so the client cannot be served any further.
    if (!size) {
        CTillReply reply = RefusedReply(summary, "Missing or malformed size");
        reply.Close = true;
        return reply;
    }
    summary += " (" + std::to_string(*size) + " bytes)";
    if (*size > FLimits.MaxUpload) {
        CTillReply reply =
            RefusedReply(summary, "Upload too large: " + std::to_string(*size) +
                                      " bytes; this till takes at most " + std::to_string(FLimits.MaxUpload));
        reply.Close = true;
        return reply;
    }
    // The bytes follow the line whatever the answer will be: read them all, so that a refused
    // upload leaves the connection in step.
    std::string entry;
    std::string problem = NameProblem(file, "FILENAME", entry, CNameUse::Creates);
    if (problem.empty() && !FJail->Intact(FCurrent)) {
        problem = "The current folder no longer exists";
    }
    // Decoded as the bytes arrive, into a temporary file beside the destination, so that the
    // reply follows the last byte closely and the gzip data is never stored.
    const fs::path destination = Here() / PathFromUtf8(FJail->EntrySpelling(FCurrent, entry));
    std::unique_ptr<CGunzipStream> decoder;
    // The disk keeps its margin free, beside what other uploads under way still have to write, and
    // no file grows past the till's own limit. A refused upload claims nothing while its bytes pass.
    CRoomLedger::CClaim claim = FShared->Room.Claim(Here(), problem.empty() ? *size : 0);
    const std::uint64_t room = claim.Room();
    if (problem.empty()) {
        decoder = std::make_unique<CGunzipStream>(destination, std::min(FLimits.MaxFileSize, room));
    }
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(*size, RawChunk)));
    for (std::uint64_t done = 0; done < *size;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(*size - done, RawChunk));
        if (!raw.ReadExactly(chunk.data(), piece)) {
            CTillReply reply;
            reply.Refused = true;
            reply.Close = true;
            reply.Summary = PrintableSummary(summary + ": dropped: the data stopped after " +
                                             std::to_string(done) + " bytes");
            return reply;
        }
        if (decoder) {
            decoder->Feed(chunk.data(), piece);
        }
        done += piece;
        claim.Fed(done);
    }
    if (!problem.empty()) {
        return RefusedReply(summary, problem);
    }
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(destination, error))) {
        return RefusedReply(summary, "A folder of that name exists: " + *file);
    }
    switch (decoder->Finish()) {
    case CGunzipStream::CResult::Written:
        return OkReply(summary);
    case CGunzipStream::CResult::NotDecoded:
        return RefusedReply(summary, "Failed to decompress file: " + *file);
    case CGunzipStream::CResult::TooLarge:
        if (FLimits.MaxFileSize <= room) {
            return RefusedReply(summary, "File too large: more than " + std::to_string(FLimits.MaxFileSize) +
                                             " bytes decoded; this till takes at most that: " + *file);
        }
        return RefusedReply(summary, "There is not enough room for the file: " + *file);
    case CGunzipStream::CResult::NotWritten:
        break;
    }
    return RefusedReply(summary, "The till has no room for the file: " + *file);
}

CTillReply CTillSession::RunDeleteFile(const CCommandTag& command) const
{
    const std::optional<std::string> file = command.Attribute("FILENAME");
    const std::string summary = "DELETEFILE " + file.value_or("");
    std::string entry;
    if (std::string problem = NameProblem(file, "FILENAME", entry); !problem.empty()) {
        return RefusedReply(summary, problem);
    }
    const fs::path path = Here() / PathFromUtf8(FJail->EntrySpelling(FCurrent, entry));
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) {
        return RefusedReply(summary, "File not found: " + *file);
    }
    if (fs::is_directory(status)) {
        return RefusedReply(summary, "Is a folder: " + *file);
    }
    // A link goes, never what it points to.
    if (!fs::remove(path, error) || error) {
        return RefusedReply(summary, "Cannot delete file: " + *file);
    }
    return OkReply(summary);
}

CTillReply CTillSession::RunDeleteFolder(const CCommandTag& command) const
{
    const std::optional<std::string> folder = command.Attribute("PATH");
    const std::string summary = "DELETEFOLDER " + folder.value_or("");
    std::string entry;
    if (std::string problem = NameProblem(folder, "PATH", entry); !problem.empty()) {
        return RefusedReply(summary, problem);
    }
    const fs::path path = Here() / PathFromUtf8(FJail->EntrySpelling(FCurrent, entry));
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) {
        return RefusedReply(summary, "Folder not found: " + *folder);
    }
    if (!fs::is_directory(status)) {
        return RefusedReply(summary, "Not a folder: " + *folder);
    }
    // remove() takes only an empty folder, however it came to be filled meanwhile.
    if (!fs::remove(path, error) || error) {
        bool notEmpty = error == std::errc::directory_not_empty || error == std::errc::file_exists;
#ifdef _WIN32
        // Windows may report a filled folder as access denied (Wine always does): look instead.
        std::error_code looked;
        notEmpty = notEmpty || (!fs::is_empty(path, looked) && !looked);
#endif
        return RefusedReply(summary,
                            (notEmpty ? "Folder is not empty: " : "Cannot delete folder: ") + *folder);
    }
    return OkReply(summary);
}

CTillReply CTillSession::RunMoveFile(const CCommandTag& command) const
{
    const std::optional<std::string> from = command.Attribute("FROM");
    const std::optional<std::string> to = command.Attribute("TO");
    const std::string summary = "MOVEFILE " + from.value_or("") + " -> " + to.value_or("");
    std::string fromEntry;
    std::string toEntry;
    std::string problem = NameProblem(from, "FROM", fromEntry);
    if (problem.empty()) {
        problem = NameProblem(to, "TO", toEntry, CNameUse::Creates);
    }
    if (!problem.empty()) {
        return RefusedReply(summary, problem);
    }
    const std::string sourceEntry = FJail->EntrySpelling(FCurrent, fromEntry);
    const std::string targetEntry = FJail->EntrySpelling(FCurrent, toEntry);
    const fs::path source = Here() / PathFromUtf8(sourceEntry);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(source, error))) {
        return RefusedReply(summary, "Not found: " + *from);
    }
    // Only a change of letter case may land on an existing name: the file system ignores case, so
    // the two names are one entry, which takes the new spelling.
    if (targetEntry != sourceEntry &&
        fs::exists(fs::symlink_status(Here() / PathFromUtf8(targetEntry), error))) {
        return RefusedReply(summary, "Already exists: " + *to);
    }
    fs::rename(source, Here() / PathFromUtf8(toEntry), error);
    if (error) {
        return RefusedReply(summary, "Cannot rename " + *from + " to " + *to);
    }
    return OkReply(summary);
}

CTillReply CTillSession::RunNewFolder(const CCommandTag& command) const
{
    const std::optional<std::string> folder = command.Attribute("PATH");
    const std::string summary = "NEWFOLDER " + folder.value_or("");
    std::string entry;
    if (std::string problem = NameProblem(folder, "PATH", entry, CNameUse::Creates); !problem.empty()) {
        return RefusedReply(summary, problem);
    }
    const fs::path path = Here() / PathFromUtf8(FJail->EntrySpelling(FCurrent, entry));
    std::error_code error;
    if (fs::exists(fs::symlink_status(path, error))) {
        return RefusedReply(summary, "Already exists: " + *folder);
    }
    if (!fs::create_directory(path, error) || error) {
        return RefusedReply(summary, "Cannot create folder: " + *folder);
    }
    return OkReply(summary);
}

} // namespace quorral

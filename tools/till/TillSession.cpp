#include "TillSession.h"

#include "TillListing.h"

#include "files/FileNames.h"
#include "gzip/GunzipStream.h"
#include "gzip/GzipFile.h"
#include "files/NativeFile.h"
#include "link/CommandChannel.h"
#include "link/Scrambler.h"
#include "link/Transfer.h"
#include "text/Utf8Path.h"
#include "xml/XMLText.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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
constexpr std::size_t SummaryLimit = 300;

// The log is read on a terminal: a client's bytes must not drive it.
std::string Printable(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, SummaryLimit)) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 32 || byte == 127 ? '?' : c);
    }
    if (text.size() > SummaryLimit) {
        out += "...";
    }
    return out;
}

std::string Element(std::string_view name, std::string_view text)
{
    std::string element;
    element.append("<").append(name).append(">");
    element += EscapeXml(text);
    element.append("</").append(name).append(">");
    return element;
}

CTillReply Done(std::string summary, std::string text)
{
    CTillReply reply;
    reply.Text = std::move(text);
    reply.Summary = Printable(summary);
    return reply;
}

CTillReply Ok(const std::string& summary)
{
    return Done(summary + ": ok", std::string(OkReplyText));
}

CTillReply Refuse(const std::string& summary, const std::string& message)
{
    CTillReply reply = Done(summary + ": refused: " + message, Element("FAILEDERROR", message));
    reply.Refused = true;
    return reply;
}

std::string UpperCased(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), xmltext::ToUpper);
    return upper;
}

std::string NoSpelling(std::string_view name)
{
    return std::string(NoSpellingText) + " " + std::string(name);
}

} // namespace

// The start tag of a command line, read the way the PC writes it: every value is taken exactly as
// it stands between its quotes. The PC never escapes anything, so "&", "<", ">" and "'" in a name
// are the name's own; an XML reader would take "& " for a broken reference and drop it.
struct CCommandTag
{
    std::string Name; // upper-cased; empty when the line holds no start tag
    std::vector<std::pair<std::string, std::string>> Attributes; // names upper-cased

    // The value of the last attribute of that name (upper case), as a later one replaces an earlier.
    std::optional<std::string> Attribute(std::string_view name) const
    {
        for (auto at = Attributes.rbegin(); at != Attributes.rend(); ++at) {
            if (at->first == name) {
                return at->second;
            }
        }
        return std::nullopt;
    }
};

namespace {

CCommandTag ReadCommandTag(std::string_view text)
{
    CCommandTag tag;
    std::size_t at = 0;
    // Declarations ("<!DOCTYPE", comments) are no command.
    while (at < text.size() && !(text[at] == '<' && (at + 1 >= text.size() || text[at + 1] != '!'))) {
        ++at;
    }
    if (at >= text.size()) {
        return tag;
    }
    const auto endsName = [](char c) {
        return xmltext::IsWhite(c) || c == '/' || c == '>' || c == '<' || c == '=';
    };
    const auto readName = [&] {
        const std::size_t start = at;
        while (at < text.size() && !endsName(text[at]) && text[at] != '"' && text[at] != '\'') {
            ++at;
        }
        return UpperCased(text.substr(start, at - start));
    };
    ++at;
    tag.Name = readName();
    for (;;) {
        while (at < text.size() && xmltext::IsWhite(text[at])) {
            ++at;
        }
        if (at >= text.size() || text[at] == '/' || text[at] == '>' || text[at] == '<') {
            return tag;
        }
        std::string name = readName();
        // Whatever stands before the opening quote is passed over, "=" and white space or not.
        while (at < text.size() && text[at] != '"' && text[at] != '\'') {
            ++at;
        }
        if (at >= text.size()) {
            return tag;
        }
        const char quote = text[at++];
        const std::size_t close = text.find(quote, at);
        if (close == std::string_view::npos) {
            return tag;
        }
        tag.Attributes.emplace_back(std::move(name), std::string(text.substr(at, close - at)));
        at = close + 1;
    }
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

CTillReply::CTillReply() = default;
CTillReply::CTillReply(CTillReply&&) noexcept = default;
CTillReply& CTillReply::operator=(CTillReply&&) noexcept = default;
CTillReply::~CTillReply() = default;

CTillSession::CTillSession(std::shared_ptr<const CTillJail> jail, CTillLimits limits, CCodePage codePage)
    : FJail(std::move(jail)), FLimits(std::move(limits)), FCodePage(std::move(codePage))
{}

CTillReply CTillSession::HandleCommandLine(std::string_view line, CRawSource& raw)
{
    try {
        if (line.size() > MaxCommandLineLength) {
            return LineTooLongReply();
        }
        // The text is a C string to the scrambler and the PC's writer alike: it ends at a NUL.
        std::string text;
        if (line.substr(0, ScrambleMarkerLength) == std::string_view(ScrambleMarker, ScrambleMarkerLength)) {
            text.assign(line.substr(ScrambleMarkerLength));
            text.resize(std::strlen(text.c_str()));
            UnscrambleLine(text.data(), 0);
        } else {
            text.assign(line);
            text.resize(std::strlen(text.c_str()));
        }
        CTillReply reply = Dispatch(text, raw);
        // Summaries hold names as they came over the wire; the log is read in the program's own text.
        reply.Summary = FCodePage.ToUtf8(reply.Summary);
        return reply;
    } catch (const std::exception& error) {
        // Whatever was half done, the stream may be out of step now.
        CTillReply reply = Refuse("(command failed)", "The till could not carry out the command");
        reply.Summary += std::string(" (") + Printable(error.what()) + ")";
        reply.Close = true;
        return reply;
    } catch (...) {
        CTillReply reply = Refuse("(command failed)", "The till could not carry out the command");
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
        return Refuse(name, "The current folder no longer exists");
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
        return Refuse("(not a command)", "Not a command");
    }
    return Refuse(name, "Unknown command: " + name);
}

fs::path CTillSession::Here() const
{
    return FJail->PathOf(FCurrent);
}

std::string CTillSession::NameProblem(const std::optional<std::string>& value, std::string_view attribute,
                                      std::string& entry) const
{
    if (!value) {
        return "Missing " + std::string(attribute);
    }
    if (value->size() >= AttributeValueLimit) {
        return "Name too long: " + *value;
    }
    if (!IsPlainFileName(*value)) {
        return "Not a name in this folder: " + *value;
    }
    std::optional<std::string> onDisk = FCodePage.ToUtf8Exact(*value);
    if (!onDisk) {
        return NoSpelling(*value);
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
        return Refuse("GETCURDIR", "The current folder has no name in the till's code page");
    }
    return Done("GETCURDIR: " + *folder, Element("CURDIR", *folder));
}

CTillReply CTillSession::RunGetDirList(CRawSource& raw) const
{
    auto listing = std::make_unique<CFolderListing>();
    switch (listing->Read(*FJail, FCurrent, FCodePage, raw)) {
    case CFolderListing::CRead::Done:
        break;
    case CFolderListing::CRead::Unreadable:
        return Refuse("GETDIRLIST", "The current folder cannot be read");
    case CFolderListing::CRead::ClientGone: {
        CTillReply reply;
        reply.Close = true;
        reply.Summary = "GETDIRLIST: dropped: the client has gone";
        return reply;
    }
    }
    CTillReply reply = Done("GETDIRLIST: " + std::to_string(listing->Folders()) + " folders, " +
                                std::to_string(listing->Files()) + " files",
                            std::string(ListingHead));
    reply.Rest = std::move(listing);
    return reply;
}

CTillReply CTillSession::RunChangeDir(const CCommandTag& command)
{
    const std::optional<std::string> path = command.Attribute("PATH");
    if (!path) {
        return Refuse("CHANGEDIR", "Missing PATH");
    }
    const std::string summary = "CHANGEDIR " + *path;
    if (path->size() >= AttributeValueLimit) {
        return Refuse(summary, "Path too long: " + *path);
    }
    const std::optional<std::string> onDisk = FCodePage.ToUtf8Exact(*path);
    if (!onDisk) {
        return Refuse(summary, NoSpelling(*path));
    }
    const CTillPathParts parts = ParseTillPath(*onDisk);
    if (parts.OutsideRoot) {
        return Refuse(summary, "Outside the till folder: " + *path);
    }
    if (!parts.Absolute && parts.Components.empty()) {
        return Refuse(summary, "No folder given");
    }
    // Going up from the top stays at the top, as on any file system.
    if (!parts.Absolute && FCurrent.empty() && parts.Components == std::vector<std::string>{".."}) {
        return Ok(summary + " (stays at " + CurrentFolderOnWire().value_or("?") + ")");
    }
    const CResolved resolved = FJail->Resolve(parts.Absolute ? CTillLocation() : FCurrent, parts.Components);
    if (resolved.Error != CResolveError::None) {
        return Refuse(summary, ResolveProblem(resolved.Error, "Folder", *path));
    }
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(FJail->PathOf(resolved.Location), error))) {
        return Refuse(summary, "Not a folder: " + *path);
    }
    // A link may lead to a folder whose name the till could not report.
    const std::optional<std::string> spelt = FCodePage.FromUtf8(SpellTillPath(resolved.Location));
    if (!spelt) {
        return Refuse(summary, NoSpelling(*path));
    }
    FCurrent = resolved.Location;
    return Ok(summary + " (now " + *spelt + ")");
}

CTillReply CTillSession::RunGetFile(const CCommandTag& command, CRawSource& raw) const
{
    const std::optional<std::string> file = command.Attribute("FILENAME");
    const std::string summary = "GETFILE " + file.value_or("");
    std::string entry;
    if (std::string problem = NameProblem(file, "FILENAME", entry); !problem.empty()) {
        return Refuse(summary, problem);
    }
    const CResolved resolved = FJail->Resolve(FCurrent, {entry});
    if (resolved.Error != CResolveError::None) {
        return Refuse(summary, ResolveProblem(resolved.Error, "File", *file));
    }
    const fs::path source = FJail->PathOf(resolved.Location);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(source, error);
    if (fs::is_directory(status)) {
        return Refuse(summary, "Is a folder: " + *file);
    }
    // Opening a pipe or a device would block the client or read without end.
    if (!fs::is_regular_file(status)) {
        return Refuse(summary, "Not a file: " + *file);
    }
    auto gzip = std::make_unique<CTempFile>(TemporaryFolder(FLimits));
    if (!gzip->IsOpen()) {
        return Refuse(summary, "The till has no room to prepare the file");
    }
    if (!GzipFile(source, gzip->GetPath(), nullptr, [&raw] { return raw.ClientGone(); })) {
        if (raw.ClientGone()) {
            CTillReply reply;
            reply.Close = true;
            reply.Summary = Printable(summary + ": dropped: the client has gone");
            return reply;
        }
        return Refuse(summary, "Cannot read file: " + *file);
    }
    const std::uintmax_t size = fs::file_size(gzip->GetPath(), error);
    if (error) {
        return Refuse(summary, "Cannot read file: " + *file);
    }
    if (size > MaxDownload) {
        return Refuse(summary, "File too large to send: " + *file);
    }
    CTillReply reply = Done(summary + ": " + std::to_string(size) + " gzip bytes",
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
        CTillReply reply = Refuse(summary, "Missing or malformed size");
        reply.Close = true;
        return reply;
    }
    summary += " (" + std::to_string(*size) + " bytes)";
    if (*size > FLimits.MaxUpload) {
        CTillReply reply =
            Refuse(summary, "Upload too large: " + std::to_string(*size) +
                                " bytes; this till takes at most " + std::to_string(FLimits.MaxUpload));
        reply.Close = true;
        return reply;
    }
    // The bytes follow the line whatever the answer will be: read them all, so that a refused
    // upload leaves the connection in step.
    std::string entry;
    std::string problem = NameProblem(file, "FILENAME", entry);
    if (problem.empty() && !FJail->Intact(FCurrent)) {
        problem = "The current folder no longer exists";
    }
    // Decoded as the bytes arrive, into a temporary file beside the destination, so that the
    // reply follows the last byte closely and the gzip data is never stored.
    const fs::path destination = Here() / PathFromUtf8(entry);
    std::unique_ptr<CGunzipStream> decoder;
    // The disk keeps its margin free, and no file grows past the till's own limit.
    const std::uint64_t room = RoomAt(Here());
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
            reply.Summary =
                Printable(summary + ": dropped: the data stopped after " + std::to_string(done) + " bytes");
            return reply;
        }
        if (decoder) {
            decoder->Feed(chunk.data(), piece);
        }
        done += piece;
    }
    if (!problem.empty()) {
        return Refuse(summary, problem);
    }
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(destination, error))) {
        return Refuse(summary, "A folder of that name exists: " + *file);
    }
    switch (decoder->Finish()) {
    case CGunzipStream::CResult::Written:
        return Ok(summary);
    case CGunzipStream::CResult::NotDecoded:
        return Refuse(summary, "Failed to decompress file: " + *file);
    case CGunzipStream::CResult::TooLarge:
        if (FLimits.MaxFileSize <= room) {
            return Refuse(summary, "File too large: more than " + std::to_string(FLimits.MaxFileSize) +
                                       " bytes decoded; this till takes at most that: " + *file);
        }
        return Refuse(summary, "There is not enough room for the file: " + *file);
    case CGunzipStream::CResult::NotWritten:
        break;
    }
    return Refuse(summary, "The till has no room for the file: " + *file);
}

CTillReply CTillSession::RunDeleteFile(const CCommandTag& command) const
{
    const std::optional<std::string> file = command.Attribute("FILENAME");
    const std::string summary = "DELETEFILE " + file.value_or("");
    std::string entry;
    if (std::string problem = NameProblem(file, "FILENAME", entry); !problem.empty()) {
        return Refuse(summary, problem);
    }
    const fs::path path = Here() / PathFromUtf8(entry);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) {
        return Refuse(summary, "File not found: " + *file);
    }
    if (fs::is_directory(status)) {
        return Refuse(summary, "Is a folder: " + *file);
    }
    // A link goes, never what it points to.
    if (!fs::remove(path, error) || error) {
        return Refuse(summary, "Cannot delete file: " + *file);
    }
    return Ok(summary);
}

CTillReply CTillSession::RunDeleteFolder(const CCommandTag& command) const
{
    const std::optional<std::string> folder = command.Attribute("PATH");
    const std::string summary = "DELETEFOLDER " + folder.value_or("");
    std::string entry;
    if (std::string problem = NameProblem(folder, "PATH", entry); !problem.empty()) {
        return Refuse(summary, problem);
    }
    const fs::path path = Here() / PathFromUtf8(entry);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) {
        return Refuse(summary, "Folder not found: " + *folder);
    }
    if (!fs::is_directory(status)) {
        return Refuse(summary, "Not a folder: " + *folder);
    }
    // remove() takes only an empty folder, however it came to be filled meanwhile.
    if (!fs::remove(path, error) || error) {
        bool notEmpty = error == std::errc::directory_not_empty || error == std::errc::file_exists;
#ifdef _WIN32
        // Windows may report a filled folder as access denied (Wine always does): look instead.
        std::error_code looked;
        notEmpty = notEmpty || (!fs::is_empty(path, looked) && !looked);
#endif
        return Refuse(summary, (notEmpty ? "Folder is not empty: " : "Cannot delete folder: ") + *folder);
    }
    return Ok(summary);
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
        problem = NameProblem(to, "TO", toEntry);
    }
    if (!problem.empty()) {
        return Refuse(summary, problem);
    }
    const fs::path source = Here() / PathFromUtf8(fromEntry);
    const fs::path target = Here() / PathFromUtf8(toEntry);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(source, error))) {
        return Refuse(summary, "Not found: " + *from);
    }
    // Only a change of letter case may land on an existing name, where the file system
    // ignores case and the two names are one entry.
    const bool sameEntry =
        *from != *to && xmltext::EqualsNoCase(*from, *to) && fs::equivalent(source, target, error);
    if (fs::exists(fs::symlink_status(target, error)) && !sameEntry) {
        return Refuse(summary, "Already exists: " + *to);
    }
    fs::rename(source, target, error);
    if (error) {
        return Refuse(summary, "Cannot rename " + *from + " to " + *to);
    }
    return Ok(summary);
}

CTillReply CTillSession::RunNewFolder(const CCommandTag& command) const
{
    const std::optional<std::string> folder = command.Attribute("PATH");
    const std::string summary = "NEWFOLDER " + folder.value_or("");
    std::string entry;
    if (std::string problem = NameProblem(folder, "PATH", entry); !problem.empty()) {
        return Refuse(summary, problem);
    }
    const fs::path path = Here() / PathFromUtf8(entry);
    std::error_code error;
    if (fs::exists(fs::symlink_status(path, error))) {
        return Refuse(summary, "Already exists: " + *folder);
    }
    if (!fs::create_directory(path, error) || error) {
        return Refuse(summary, "Cannot create folder: " + *folder);
    }
    return Ok(summary);
}

CTillReply LineTooLongReply()
{
    CTillReply reply = Refuse("(line longer than " + std::to_string(MaxCommandLineLength) + " bytes)",
                              "Command line too long");
    reply.Close = true;
    return reply;
}

bool SendReplyLine(CTillReply& reply, bool scrambled, const std::function<bool(std::string_view)>& send,
                   std::size_t pieceSize)
{
    std::string piece;
    if (scrambled) {
        piece.assign(ScrambleMarker, ScrambleMarkerLength);
    }
    piece += reply.Text;
    std::size_t textAt = piece.size() - reply.Text.size();
    // Where the piece's text stands in the whole line: the scramble of a byte depends on it.
    std::size_t position = 0;
    for (;;) {
        const bool more = reply.Rest && reply.Rest->AppendTo(piece, pieceSize);
        if (scrambled) {
            char* text = piece.data() + textAt;
            const std::size_t length = piece.size() - textAt;
            ScrambleLine(text, static_cast<int>(position % ScrambleWaveLength));
            // As for a whole line, nothing after a NUL is scrambled.
            scrambled = std::memchr(text, '\0', length) == nullptr;
            position += length;
        }
        if (!more) {
            piece += "\r\n";
            return send(piece);
        }
        if (!send(piece)) {
            return false;
        }
        piece.clear();
        textAt = 0;
    }
}

std::string WholeText(CTillReply& reply)
{
    std::string text = reply.Text;
    if (reply.Rest) {
        while (reply.Rest->AppendTo(text, text.size() + ReplyPieceSize)) {
        }
        reply.Rest.reset();
    }
    return text;
}

std::string EscapeXml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendEscapedXml(out, text);
    return out;
}

void AppendEscapedXml(std::string& out, std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if (byte < 32 || byte == 127) {
                out += "&#" + std::to_string(byte) + ";";
            } else {
                out.push_back(c);
            }
        }
    }
}

} // namespace quorral

#include "TillTask.h"

#include "files/FileNames.h"
#include "files/LocalFolder.h"
#include "files/Sha256.h"
#include "text/Utf8Path.h"

#include <system_error>

namespace quorral {
namespace {

namespace fs = std::filesystem;

// The operations' texts are written for a message box; on a terminal the line breaks between a text
// and the name it gives become one space.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (const char c : text) {
        const bool lineBreak = c == '\r' || c == '\n';
        if (!lineBreak) {
            line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    return line;
}

CExitCode ExitFor(CTillStatus status)
{
    switch (status) {
    case CTillStatus::Ok:
        return CExitCode::Success;
    case CTillStatus::Refused:
    case CTillStatus::Unexpected:
        return CExitCode::TillFailed;
    case CTillStatus::Unsendable:
        return CExitCode::Usage;
    case CTillStatus::LocalError:
        return CExitCode::LocalFile;
    case CTillStatus::Cancelled:
        // Only an interrupt sets the token here; the time limit ends a connection from outside.
        return CExitCode::Interrupted;
    case CTillStatus::NoAnswer:
    case CTillStatus::Stalled:
    case CTillStatus::ConnectionLost:
    case CTillStatus::Dropped:
        break;
    }
    return CExitCode::Connection;
}

COutcome KindFor(CTillStatus status)
{
    switch (status) {
    case CTillStatus::Ok:
        return COutcome::Ok;
    case CTillStatus::Refused:
    case CTillStatus::Unexpected:
        return COutcome::Refused;
    case CTillStatus::Unsendable:
    case CTillStatus::LocalError:
        return COutcome::LocalError;
    case CTillStatus::Cancelled:
        return COutcome::Interrupted;
    case CTillStatus::NoAnswer:
    case CTillStatus::Stalled:
        return COutcome::Timeout;
    case CTillStatus::ConnectionLost:
    case CTillStatus::Dropped:
        break;
    }
    return COutcome::Dropped;
}

// What the operator reads of a failure.
std::string FailureText(const CTillResult& result)
{
    if (result.Status == CTillStatus::Cancelled) {
        return InterruptedText;
    }
    std::string text = OneLine(result.Message);
    if (text.empty() && result.Status == CTillStatus::Refused) {
        text = "The till refused the command.";
    }
    return text;
}

} // namespace

// Unlike the window, a script hears of every outcome but success, a missing reply among them.
CTillOutcome OutcomeOf(const CTillResult& result)
{
    CTillOutcome outcome;
    if (!result.Succeeded()) {
        outcome = CTillOutcome::Failure(KindFor(result.Status), ExitFor(result.Status), FailureText(result));
    }
    outcome.Bytes = result.Bytes;
    return outcome;
}

namespace {

// The outcome of a command that changes the till: unless it was refused before anything went out,
// its line may have reached the till.
CTillOutcome ChangeOutcomeOf(const CTillResult& result)
{
    CTillOutcome outcome = OutcomeOf(result);
    outcome.LineSent = result.Status != CTillStatus::Unsendable;
    return outcome;
}

} // namespace

std::string SendableName(const CCodePage& codePage, const std::string& text)
{
    std::optional<std::string> bytes = codePage.FromUtf8(text);
    if (const CTillResult refused = CheckSendable(bytes, text); !refused.Succeeded()) {
        throw CUsageError(OneLine(refused.Message));
    }
    return std::move(*bytes);
}

namespace {

// Every name a till command takes is an entry of the till's current folder. A path would reach
// elsewhere on a till that takes it, which the name's owner did not ask for. Only that is judged
// here, whatever this PC's own rule: an entry the till has (CON) must stay reachable from a Windows
// PC too, and what the till is to create is judged by its own rule (NewEntryName).
std::string EntryName(const CCodePage& codePage, const std::string& text)
{
    std::string bytes = SendableName(codePage, text);
    if (!IsPlainFileName(text, CNameRules::Posix)) {
        throw CUsageError("Not a name in the till's folder (use --cd to go elsewhere): " + text);
    }
    return bytes;
}

// A name the till is to create (mkdir, mv's new name): the till's own naming rule must allow it too,
// or a till would make another entry than the one asked for, or none.
std::string NewEntryName(const CCodePage& codePage, const std::string& text)
{
    std::string bytes = EntryName(codePage, text);
    if (const CTillResult refused = CheckNewName(codePage, bytes, text); !refused.Succeeded()) {
        throw CUsageError(OneLine(refused.Message));
    }
    return bytes;
}

bool IsFolder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

void RequireFolder(const fs::path& path)
{
    if (!IsFolder(path)) {
        throw CCliError(CExitCode::LocalFile, "No such folder: " + Utf8FromPath(path));
    }
}

} // namespace

CTillControl ControlOf(const CProgress& progress, const CCancelToken* cancel)
{
    return {[&progress](CTillPhase phase, std::int64_t done, std::int64_t total) {
                if (phase == CTillPhase::Sending || phase == CTillPhase::Receiving) {
                    progress(done, total);
                }
            },
            cancel};
}

namespace {

CTillOutcome Download(CTillOperations& till, const CTillTask& task, const CTillAddress& address,
                      const CTillControl& control)
{
    fs::path destination = task.Local;
    if (task.FolderPerTill) {
        const fs::path folder = task.Local / TillFolderName(address);
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            return CTillOutcome::Failure(COutcome::LocalError, CExitCode::LocalFile,
                                         "Cannot create " + Utf8FromPath(folder) + ": " + error.message());
        }
        destination = folder / PathFromUtf8(task.LocalName);
    }
    CTillOutcome outcome = OutcomeOf(till.Download(task.Name, destination, control));
    if (outcome.Succeeded()) {
        outcome.Written = destination;
    }
    return outcome;
}

} // namespace

CTillOutcome VerifyUpload(CTillOperations& till, const CUploadSource& source, const std::string& name,
                          const CTillControl& control)
{
    CSha256 digest;
    CTillOutcome outcome = OutcomeOf(till.ReadBack(
        name,
        [&digest](const char* data, std::size_t size) {
            digest.Update(data, size);
            return true;
        },
        control));
    outcome.LineSent = true;
    if (outcome.Succeeded() && HexText(digest.Finish()) != source.Prepared->Sha256) {
        const std::int64_t bytes = outcome.Bytes;
        outcome = CTillOutcome::Failure(COutcome::VerifyFailed, CExitCode::TillFailed,
                                        "The till holds other bytes than were sent: " +
                                            till.CodePage().ToUtf8(name));
        outcome.Bytes = bytes;
        outcome.LineSent = true;
    }
    return outcome;
}

std::string TillFolderName(const CTillAddress& till)
{
    std::string name = till.Host;
    for (char& c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-';
        c = keep ? c : '_';
    }
    // A host of dots alone ("." or "..") would name this folder or its parent.
    if (name.find_first_not_of('.') == std::string::npos) {
        name = std::string(name.size(), '_');
    }
    return name + "_" + std::to_string(till.Port);
}

CTillTask PrepareTillTask(const CCliRequest& request, const CCancelToken* cancel)
{
    CTillTask task;
    task.Command = request.Command;
    task.CodePage = request.CodePage;
    task.Timings.ConfirmWait = request.ConfirmWait;
    task.Timings.StallLimit = request.StallLimit;
    const CCodePage& codePage = task.CodePage;
    const std::vector<std::string>& arguments = request.Arguments;
    if (request.ChangeFolder) {
        task.ChangeFolders.push_back(SendableName(codePage, *request.ChangeFolder));
    }
    switch (request.Command) {
    case CCommand::Ls:
        if (!arguments.empty()) {
            task.ChangeFolders.push_back(SendableName(codePage, arguments[0]));
        }
        break;
    case CCommand::Get: {
        // The name comes back as a local file name: it must not reach outside the folder.
        task.LocalName = arguments[0];
        task.Name = SendableName(codePage, task.LocalName);
        if (const CTillResult refused = CheckDownloadName(codePage, task.Name); !refused.Succeeded()) {
            throw CUsageError(OneLine(refused.Message));
        }
        if (request.IsFleet()) {
            task.FolderPerTill = true;
            task.Local = PathFromUtf8(arguments.size() > 1 ? arguments[1] : std::string("."));
            RequireFolder(task.Local);
            break;
        }
        task.Local = PathFromUtf8(arguments.size() > 1 ? arguments[1] : task.LocalName);
        if (IsFolder(task.Local)) {
            task.Local /= PathFromUtf8(task.LocalName);
        }
        if (IsFolder(task.Local)) {
            throw CCliError(CExitCode::LocalFile, "Is a folder: " + Utf8FromPath(task.Local));
        }
        if (const fs::path parent = task.Local.parent_path(); !parent.empty()) {
            RequireFolder(parent);
        }
        break;
    }
    case CCommand::Put: {
        task.Local = PathFromUtf8(arguments[0]);
        std::error_code error;
        const fs::file_status status = fs::status(task.Local, error);
        if (!fs::exists(status)) {
            throw CCliError(CExitCode::LocalFile, "No such file: " + arguments[0]);
        }
        task.Name =
            EntryName(codePage, arguments.size() > 1 ? arguments[1] : Utf8FromPath(task.Local.filename()));
        if (const CTillResult refused = CheckUploadName(codePage, task.Name); !refused.Succeeded()) {
            throw CUsageError(OneLine(refused.Message));
        }
        task.Verify = request.Verify;
        task.Upload = PrepareUploadSource(task.Local, {nullptr, cancel});
        if (!task.Upload.Result.Succeeded()) {
            throw CCliError(ExitFor(task.Upload.Result.Status), FailureText(task.Upload.Result));
        }
        break;
    }
    case CCommand::Rm:
    case CCommand::Rmdir:
        task.Name = EntryName(codePage, arguments[0]);
        break;
    case CCommand::Mkdir:
        task.Name = NewEntryName(codePage, arguments[0]);
        break;
    case CCommand::Mv:
        task.Name = EntryName(codePage, arguments[0]);
        task.NewName = NewEntryName(codePage, arguments[1]);
        break;
    default:
        break;
    }
    return task;
}

CTillOutcome RunTillTask(CCommandChannel& channel, const CTillTask& task, const CTillAddress& address,
                         const CProgress& progress, const CCancelToken* cancel)
{
    CTillOperations till(channel, task.CodePage, task.Timings);
    const CTillControl control = ControlOf(progress, cancel);
    // The window reads a CHANGEDIR reply unseen; here a refusal must stop the command, or it would
    // run in the wrong folder.
    for (const std::string& folder : task.ChangeFolders) {
        if (const CTillResult changed = till.ChangeFolder(folder, control); !changed.Succeeded()) {
            return OutcomeOf(changed);
        }
    }
    switch (task.Command) {
    case CCommand::Pwd:
    case CCommand::Ls: {
        const CTillResult folder = till.CurrentFolder(control);
        if (!folder.Succeeded()) {
            return OutcomeOf(folder);
        }
        CTillOutcome outcome;
        outcome.Folder = task.CodePage.ToUtf8(folder.Folder);
        if (task.Command == CCommand::Ls) {
            CTillResult listing = till.List(control);
            if (!listing.Succeeded()) {
                return OutcomeOf(listing);
            }
            outcome.Entries = std::move(listing.Entries);
            for (CFolderRow& entry : outcome.Entries) {
                entry.Caption = task.CodePage.ToUtf8(entry.Caption);
            }
        }
        return outcome;
    }
    case CCommand::Get:
        return Download(till, task, address, control);
    case CCommand::Put: {
        CTillOutcome sent = OutcomeOf(till.Upload(task.Upload, task.Name, control));
        if (!sent.Succeeded() || !task.Verify) {
            return sent;
        }
        CTillOutcome verified = VerifyUpload(till, task.Upload, task.Name, control);
        verified.Bytes += sent.Bytes;
        return verified;
    }
    case CCommand::Rm:
        return ChangeOutcomeOf(till.DeleteFile(task.Name, control));
    case CCommand::Rmdir:
        return ChangeOutcomeOf(till.DeleteFolder(task.Name, control));
    case CCommand::Mv:
        return ChangeOutcomeOf(till.Rename(task.Name, task.NewName, control));
    case CCommand::Mkdir:
        return ChangeOutcomeOf(till.NewFolder(task.Name, control));
    default:
        return CTillOutcome::Failure(COutcome::LocalError, CExitCode::Usage, "Not a till command");
    }
}

} // namespace quorral

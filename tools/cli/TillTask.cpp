#include "TillTask.h"

#include "files/FileNames.h"
#include "files/LocalFolder.h"
#include "gzip/GzipFile.h"
#include "link/TillCommands.h"
#include "text/Utf8Path.h"

#include <system_error>

namespace quorral {
namespace {

namespace fs = std::filesystem;

// The codec's failure texts, kept to be reported with the till's row. They are written for a message
// box; on a terminal the line breaks between a text and the file it names become one space.
class CCollectedMessages final : public CMessageSink
{
public:
    void ShowMessage(const std::string& text) override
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
        FText += FText.empty() ? line : "; " + line;
    }
    const std::string& Text() const { return FText; }

private:
    std::string FText;
};

// A name or path as the till spells it, refused before anything is sent when the till's code page
// has no spelling for it or it would break the command line.
std::string SendableName(const CCodePage& codePage, const std::string& text)
{
    std::optional<std::string> bytes = codePage.FromUtf8(text);
    if (!bytes) {
        throw CUsageError(std::string(NoSpellingText) + " " + text);
    }
    if (!IsSafeCommandValue(*bytes)) {
        throw CUsageError("This name cannot be sent to the till: " + text);
    }
    return std::move(*bytes);
}

// Every name a till command takes is an entry of the till's current folder. A path would reach
// elsewhere on a till that takes it, which the name's owner did not ask for.
std::string EntryName(const CCodePage& codePage, const std::string& text)
{
    std::string bytes = SendableName(codePage, text);
    if (!IsPlainFileName(text)) {
        throw CUsageError("Not a name in the till's folder (use --cd to go elsewhere): " + text);
    }
    return bytes;
}

std::string TemporaryFolderText()
{
    const fs::path folder = TransferTemporaryFolder();
    return folder.empty() ? std::string("the temporary folder") : Utf8FromPath(folder);
}

std::string NotRegularFileText(const fs::path& path)
{
    return "This is not a regular file: " + Utf8FromPath(path);
}

bool IsFolder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

CTillOutcome Failure(CExitCode exit, std::string text)
{
    return CTillOutcome::Failure(exit, std::move(text));
}

// A reply that ends the task: a failure reply, with the till's own text, or no reply at all.
std::optional<CTillOutcome> ReplyProblem(const CCodePage& codePage, const std::string& reply)
{
    if (IsFailedReply(reply)) {
        std::string text = codePage.ToUtf8(FailedReplyText(reply));
        return Failure(CExitCode::TillFailed,
                       text.empty() ? "The till refused the command." : std::move(text));
    }
    if (reply.empty()) {
        return Failure(CExitCode::Connection, NoAnswerText);
    }
    return std::nullopt;
}

std::optional<CTillOutcome> Exchange(CCommandChannel& channel, const CTillTask& task,
                                     const std::string& command, std::string& reply)
{
    channel.SendCommand(command);
    reply = channel.ReadReply();
    return ReplyProblem(task.CodePage, reply);
}

CTillOutcome Download(CCommandChannel& channel, const CTillTask& task, const CTillAddress& till,
                      const CProgress& progress)
{
    fs::path destination = task.Local;
    if (task.FolderPerTill) {
        const fs::path folder = task.Local / TillFolderName(till);
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            return Failure(CExitCode::LocalFile,
                           "Cannot create " + Utf8FromPath(folder) + ": " + error.message());
        }
        destination = folder / PathFromUtf8(task.LocalName);
    }
    const std::string reply = RequestFile(channel, task.Name);
    if (auto problem = ReplyProblem(task.CodePage, reply)) {
        return *problem;
    }
    const std::optional<std::int32_t> size = ReadFileReplySize(reply);
    if (!size) {
        // The window quietly does nothing here; a script must not take it for a copied file.
        return Failure(CExitCode::TillFailed, "The till sent no file.");
    }
    CCollectedMessages messages;
    switch (DownloadFile(channel, *size, destination, &messages, progress)) {
    case CDownloadStatus::NoRoom:
    case CDownloadStatus::NotDecoded:
        return Failure(CExitCode::LocalFile, messages.Text().empty()
                                                 ? "Cannot write " + Utf8FromPath(destination)
                                                 : messages.Text());
    case CDownloadStatus::Written:
        break;
    }
    CTillOutcome outcome;
    outcome.Bytes = *size;
    outcome.Written = destination;
    return outcome;
}

CTillOutcome Upload(CCommandChannel& channel, const CTillTask& task, const CProgress& progress)
{
    const CUploadResult result = SendUpload(channel, *task.Upload, task.Name, progress);
    switch (result.Status) {
    case CUploadStatus::NotRegularFile:
        return Failure(CExitCode::LocalFile, NotRegularFileText(task.Local));
    case CUploadStatus::NotCompressed:
        return Failure(CExitCode::LocalFile, "Cannot read " + Utf8FromPath(task.Local));
    case CUploadStatus::TemporaryUnwritable:
        return Failure(CExitCode::LocalFile, "Cannot write the temporary copy in " + TemporaryFolderText());
    case CUploadStatus::TemporaryUnreadable:
        return Failure(CExitCode::LocalFile, "Error opening temporary send file");
    case CUploadStatus::TooLarge:
        return Failure(CExitCode::LocalFile, "The file is too large to send to the till.");
    case CUploadStatus::NameTooLong:
        return Failure(CExitCode::Usage, "The file name is too long to send to the till.");
    case CUploadStatus::Sent:
        break;
    }
    if (IsOkReply(result.Reply)) {
        return {};
    }
    if (auto problem = ReplyProblem(task.CodePage, result.Reply)) {
        return *problem;
    }
    return Failure(CExitCode::TillFailed, "The till did not confirm the upload.");
}

} // namespace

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

CTillTask PrepareTillTask(const CCliRequest& request)
{
    CTillTask task;
    task.Command = request.Command;
    task.CodePage = request.CodePage;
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
        task.LocalName = arguments[0];
        // The name comes back as a local file name: it must not reach outside the folder.
        if (!IsPlainFileName(task.LocalName)) {
            throw CUsageError("This name cannot be used for a local file: " + task.LocalName);
        }
        task.Name = SendableName(codePage, task.LocalName);
        if (request.IsFleet()) {
            task.FolderPerTill = true;
            task.Local = PathFromUtf8(arguments.size() > 1 ? arguments[1] : std::string("."));
            if (!IsFolder(task.Local)) {
                throw CCliError(CExitCode::LocalFile, "No such folder: " + Utf8FromPath(task.Local));
            }
            break;
        }
        task.Local = PathFromUtf8(arguments.size() > 1 ? arguments[1] : task.LocalName);
        if (IsFolder(task.Local)) {
            task.Local /= PathFromUtf8(task.LocalName);
        }
        if (IsFolder(task.Local)) {
            throw CCliError(CExitCode::LocalFile, "Is a folder: " + Utf8FromPath(task.Local));
        }
        if (const fs::path parent = task.Local.parent_path(); !parent.empty() && !IsFolder(parent)) {
            throw CCliError(CExitCode::LocalFile, "No such folder: " + Utf8FromPath(parent));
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
        if (!IsRegularFile(task.Local)) {
            throw CCliError(CExitCode::LocalFile, NotRegularFileText(task.Local));
        }
        task.Name =
            EntryName(codePage, arguments.size() > 1 ? arguments[1] : Utf8FromPath(task.Local.filename()));
        // The size's digits only make the line longer, so a name that does not fit with one digit
        // never fits.
        if (SendFileCommand(task.Name, 0).size() > MaxSendFileLineLength) {
            throw CUsageError("The file name is too long to send to the till.");
        }
        task.Upload = std::make_shared<const CPreparedUpload>(PrepareUpload(task.Local));
        break;
    }
    case CCommand::Rm:
    case CCommand::Rmdir:
    case CCommand::Mkdir:
        task.Name = EntryName(codePage, arguments[0]);
        break;
    case CCommand::Mv:
        task.Name = EntryName(codePage, arguments[0]);
        task.NewName = EntryName(codePage, arguments[1]);
        break;
    default:
        break;
    }
    return task;
}

CTillOutcome RunTillTask(CCommandChannel& channel, const CTillTask& task, const CTillAddress& till,
                         const CProgress& progress)
{
    std::string reply;
    // The window reads a CHANGEDIR reply unseen; here a refusal must stop the command, or it would
    // run in the wrong folder.
    for (const std::string& folder : task.ChangeFolders) {
        if (auto problem = Exchange(channel, task, ChangeDirCommand(folder), reply)) {
            return *problem;
        }
    }
    CTillOutcome outcome;
    switch (task.Command) {
    case CCommand::Pwd:
    case CCommand::Ls:
        if (auto problem = Exchange(channel, task, GetCurDirCommand(), reply)) {
            return *problem;
        }
        outcome.Folder = task.CodePage.ToUtf8(ReadCurrentFolder(reply));
        if (task.Command == CCommand::Ls) {
            if (auto problem = Exchange(channel, task, GetDirListCommand(), reply)) {
                return *problem;
            }
            outcome.Entries = ReadListing(reply);
            for (CFolderRow& entry : outcome.Entries) {
                entry.Caption = task.CodePage.ToUtf8(entry.Caption);
            }
        }
        return outcome;
    case CCommand::Get:
        return Download(channel, task, till, progress);
    case CCommand::Put:
        return Upload(channel, task, progress);
    case CCommand::Rm:
        return Exchange(channel, task, DeleteFileCommand(task.Name), reply).value_or(outcome);
    case CCommand::Rmdir:
        return Exchange(channel, task, DeleteFolderCommand(task.Name), reply).value_or(outcome);
    case CCommand::Mv:
        return Exchange(channel, task, MoveFileCommand(task.Name, task.NewName), reply).value_or(outcome);
    case CCommand::Mkdir:
        return Exchange(channel, task, NewFolderCommand(task.Name), reply).value_or(outcome);
    default:
        return Failure(CExitCode::Usage, "Not a till command");
    }
}

} // namespace quorral

#pragma once

// The operator's operations on one till, each assembled once: its name checks, code-page
// conversion, exchanges and outcome. The window, quorral-cli and the fleet runner call these and
// only present what comes back; every text the operator reads about an operation is made here.

#include "files/FolderRow.h"
#include "link/CommandChannel.h"
#include "link/Transfer.h"
#include "session/ReadBack.h"
#include "text/CodePage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quorral {

// How an operation ended. Front ends differ in what they make of some of these (the window takes
// a command's missing reply for success; a script must not), so each is told apart.
enum class CTillStatus {
    Ok,
    Refused,        // the till's failure reply: Message is its text, which may be empty
    NoAnswer,       // no reply came within its wait
    Unexpected,     // a reply that is neither what the command asks for nor a failure
    Unsendable,     // refused before anything was sent: a name or line the till cannot take
    LocalError,     // the local side failed: a file, a folder, the disk
    ConnectionLost, // the connection ended under the operation, or was not open
    Dropped,        // the link closed the connection itself: the stream could not be kept in step
    Stalled,        // the link closed the connection: its bytes stopped moving, or crawled
    Cancelled,      // the cancel token stopped it; nothing partial is left
};

// The connection is gone after these; nothing more can be sent until the next Connect.
bool IsConnectionGone(CTillStatus status);

struct CTillResult
{
    CTillStatus Status = CTillStatus::Ok;
    // What the operator is told, in UTF-8, with the line breaks a message box shows; empty on success.
    std::string Message;
    std::string Folder;     // CurrentFolder: the till's current folder, in its own bytes
    CFolderRows Entries;    // List: the folder's entries, named in the till's own bytes
    std::int64_t Bytes = 0; // transfers: gzip bytes moved over the connection, as far as they got
    std::string LocalName;  // CheckDownloadName: the local name a till's file gets, in UTF-8

    bool Succeeded() const { return Status == CTillStatus::Ok; }
    static CTillResult Failure(CTillStatus status, std::string message);
};

// What an operation is doing when it reports progress.
enum class CTillPhase {
    Connecting,
    Waiting,     // for a reply, which for a whole file may take the till minutes
    Compressing, // an upload, before anything is sent
    Sending,
    Receiving, // a download, decoded as it arrives
};

// Called when bytes move and at least every WaitTickInterval while an operation waits, so that a
// front end can keep itself alive; `done` and `total` count the bytes of the transfer (0 and 0
// outside one), while compressing those of the source read so far and its size.
using CTillProgress = std::function<void(CTillPhase phase, std::int64_t done, std::int64_t total)>;

// Stops an operation from any thread. The operation notices within WaitTickInterval, closes the
// connection where the stream could no longer be kept in step, removes what it had begun to write
// and ends with CTillStatus::Cancelled.
class CCancelToken
{
public:
    void Cancel() noexcept { FCancelled.store(true); }
    void Reset() noexcept { FCancelled.store(false); }
    bool IsCancelled() const noexcept { return FCancelled.load(); }

private:
    std::atomic<bool> FCancelled{false};
};

// What each operation is given: both are optional.
struct CTillControl
{
    CTillProgress Progress;
    const CCancelToken* Cancel = nullptr;

    bool IsCancelled() const { return Cancel != nullptr && Cancel->IsCancelled(); }
};

// The limits of the waits that are not the channel's own reply wait.
struct CTillTimings
{
    std::chrono::milliseconds ConnectTimeout = DefaultConnectTimeout;
    std::chrono::milliseconds StallLimit = DefaultStallLimit;
    std::chrono::milliseconds WorkLimit = DefaultWorkLimit;
    std::uint64_t MinimumBytes = DefaultMinimumBytesPerWindow;
    // The base of the wait for an upload's confirmation (see UploadConfirmWait).
    std::chrono::milliseconds ConfirmWait = DefaultConfirmWait;
};

// What the window tells the operator when the till ended the connection, whatever the system said.
inline constexpr const char* TillClosedConnectionText = "The till closed the connection.";

// The texts of connecting.
inline constexpr const char* ConnectFailedText = "Failed to connect to till";
inline constexpr const char* LocalNameRefusedText = "This name cannot be used for a local file:\n\n";

// A name for the till as bytes of its code page, or why it cannot go into a command: `bytes` is
// empty when the code page has no spelling for the operator's `text`.
CTillResult CheckSendable(const std::optional<std::string>& bytes, const std::string& text);

// A name the till is asked to create (a file sent to it, a new folder, a rename's new name): one
// CheckSendable takes, and one the till's own naming rule allows, judged in its code page on every
// PC. `bytes` is empty when the code page has no spelling for `text`.
CTillResult CheckNewName(const CCodePage& codePage, const std::optional<std::string>& bytes,
                         const std::string& text);

// The local file name a till's file `name` gets, in LocalName: the code page must spell it exactly,
// it must name an entry of one folder only, and it must fit a command line.
CTillResult CheckDownloadName(const CCodePage& codePage, const std::string& name);

// A name an upload can be announced with: the till can create it (CheckNewName), and the SENDFILE
// line it makes is one a till takes, whatever the file's size.
CTillResult CheckUploadName(const CCodePage& codePage, const std::string& name);

// A source compressed once, for one till or many; Result says why it cannot be sent when it failed.
struct CUploadSource
{
    CTillResult Result;
    std::shared_ptr<const CPreparedUpload> Prepared;
};

// Compresses `source` into a temporary file, reporting the phase Compressing; cancelled, the
// temporary file is gone again.
CUploadSource PrepareUploadSource(const std::filesystem::path& source, const CTillControl& control = {});
// Lets go of a source; its temporary file, when nothing else holds it, goes a piece at a time with
// the phase Waiting reported between pieces, so that a window keeps turning meanwhile.
void ReleaseUploadSource(CUploadSource& source, const CTillControl& control);

// The operations over one connection to a till. The channel is the caller's: the window keeps its
// own, the fleet runner one per till.
class CTillOperations
{
public:
    CTillOperations(CCommandChannel& channel, CCodePage codePage, CTillTimings timings = {});

    const CCodePage& CodePage() const { return FCodePage; }

    // Opens the connection; the message is the socket layer's reason.
    CTillResult Connect(const std::string& host, int port, const CTillControl& control = {});
    // Whether the connection is still open: an operation that ended early may have kept it in step.
    bool IsOpen() const { return FChannel.IsOpen(); }
    // Without waiting: takes in what the till sent unasked (lines that answer nothing are dropped)
    // and reports whether it ended the connection meanwhile.
    CTillResult CheckConnection();

    // GETCURDIR: Folder holds the till's bytes (empty when no reply came).
    CTillResult CurrentFolder(const CTillControl& control = {});
    // GETDIRLIST: Entries holds the rows (none when no reply came).
    CTillResult List(const CTillControl& control = {});
    // CHANGEDIR to a path or folder name in the till's bytes, and to the parent folder.
    CTillResult ChangeFolder(const std::string& path, const CTillControl& control = {});
    CTillResult ChangeFolderUp(const CTillControl& control = {});

    // GETFILE `name` and its bytes into `destination`, decoded as they arrive; Bytes counts the
    // gzip bytes. The destination is replaced only when the whole file arrived and decoded.
    CTillResult Download(const std::string& name, const std::filesystem::path& destination,
                         const CTillControl& control = {});
    // GETFILE `name`, decoded as it arrives and shown to `sink`, written nowhere: to compare what a
    // till holds with what it should. Once the sink has seen enough, the rest is read off the stream
    // unseen, so the connection stays in step. Bytes counts the gzip bytes.
    CTillResult ReadBack(const std::string& name, const CReadBackSink& sink,
                         const CTillControl& control = {});
    // SENDFILE of a prepared source as `name`, then the till's confirmation.
    CTillResult Upload(const CUploadSource& source, const std::string& name,
                       const CTillControl& control = {});

    // One command about an entry of the till's current folder, with its reply. A new name (Rename's
    // `to`, NewFolder's `name`) must pass CheckNewName; the names of entries that exist are sent as
    // they are.
    CTillResult DeleteFile(const std::string& name, const CTillControl& control = {});
    CTillResult DeleteFolder(const std::string& name, const CTillControl& control = {});
    CTillResult Rename(const std::string& from, const std::string& to, const CTillControl& control = {});
    CTillResult NewFolder(const std::string& name, const CTillControl& control = {});

private:
    // Runs `work` with progress and cancel wired into the channel's waits, and turns what the link
    // raises into the result's status.
    CTillResult Run(const CTillControl& control, CTillPhase phase,
                    const std::function<CTillResult(const CProgress& moved)>& work);
    // One command and its reply; `read` takes what the reply carries unless it was a refusal.
    using CReadReply = std::function<void(const std::string& reply, CTillResult& result)>;
    CTillResult Exchange(const std::string& command, const CTillControl& control,
                         const CReadReply& read = {});
    // The failure a reply stands for, if any: a failure reply or none at all.
    std::optional<CTillResult> ReplyProblem(const std::string& reply) const;
    // Asks for the till's file `name`: the size of the gzip bytes that follow its reply, or why none
    // follow.
    std::variant<CTillResult, std::int32_t> RequestFileSize(const std::string& name);

    CCommandChannel& FChannel;
    CCodePage FCodePage;
    CTillTimings FTimings;
};

} // namespace quorral

/*
 * Wraps a till command channel in operations that return a CTillResult instead of throwing. Every
 * operation that talks to the till goes through Run, which ticks progress and checks for
 * cancellation during waits, turns socket exceptions into statuses and keeps the count of bytes
 * moved. Exchange sends one command, reads one reply and sorts failed or empty replies through
 * ReplyProblem. Names are checked before any command leaves: CheckSendable for names the till
 * already has, CheckNewName for names to create, and CheckUploadName or CheckDownloadName for
 * transfers. An upload source is compressed once by PrepareUploadSource and shared through a
 * shared_ptr, and ReleaseUploadSource discards its gzip only when no other holder is left.
 */
#include "session/TillOperations.h"

#include "files/FileNames.h"
#include "files/LocalFolder.h"
#include "gzip/GzipFile.h"
#include "link/Pace.h"
#include "link/SocketError.h"
#include "link/TillCommands.h"
#include "text/Utf8Path.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorral {
namespace {

namespace fs = std::filesystem;

CTillResult Failure(CTillStatus status, std::string message)
{
    return CTillResult::Failure(status, std::move(message));
}

// The codec reports at most one text per outcome; it becomes the result's message.
class CKeptMessage final : public CMessageSink
{
public:
    // Each text replaces the one before, so only the last survives. If the codec reports nothing,
    // Text stays empty and so does the failure's message.
    void ShowMessage(const std::string& text) override { FText = text; }
    const std::string& Text() const { return FText; }

private:
    std::string FText;
};

// Where an operation is, for the ticks that come while nothing moves.
struct CProgressState
{
    // Run changes this during an upload: it starts as Sending and turns to Waiting once the last
    // byte has gone.
    CTillPhase Phase;
    std::int64_t Done = 0;
    std::int64_t Total = 0;
};

std::string TemporaryFolderText()
{
    return Utf8FromPath(TransferTemporaryFolder());
}

// What an upload's preparation or sending that did not get as far as the till's reply tells the
// operator. `source` is the local file.
CTillResult UploadProblem(CUploadStatus status, const fs::path& source)
{
    // Each failed status becomes a failure with its own text, and Sent falls through to a default,
    // succeeded result. NameTooLong alone is Unsendable rather than LocalError, because the name
    // is at fault and not the local file.
    switch (status) {
    case CUploadStatus::NotRegularFile:
        return Failure(CTillStatus::LocalError,
                       "This is not a regular file:\n\n" + Utf8FromPath(source.filename()));
    case CUploadStatus::NotCompressed:
        return Failure(CTillStatus::LocalError, "Failed to read file:\n\n" + Utf8FromPath(source));
    case CUploadStatus::TemporaryUnwritable:
        return Failure(CTillStatus::LocalError,
                       "The temporary folder is full or cannot be written:\n\n" + TemporaryFolderText());
    case CUploadStatus::TemporaryUnreadable:
        return Failure(CTillStatus::LocalError, "Error opening temporary send file");
    case CUploadStatus::TooLarge:
        return Failure(CTillStatus::LocalError, "The file is too large to send to the till.");
    case CUploadStatus::NameTooLong:
        return Failure(CTillStatus::Unsendable, "The file name is too long to send to the till.");
    case CUploadStatus::Sent:
        break;
    }
    return {};
}

} // namespace

// Cancelled is grouped with the link failures. Run's byte callback disconnects the channel when it
// sees a cancel in the middle of a transfer.
bool IsConnectionGone(CTillStatus status)
{
    return status == CTillStatus::ConnectionLost || status == CTillStatus::Dropped ||
           status == CTillStatus::Stalled || status == CTillStatus::Cancelled;
}

CTillResult CTillResult::Failure(CTillStatus status, std::string message)
{
    CTillResult result;
    result.Status = status;
    result.Message = std::move(message);
    return result;
}

CTillResult CheckSendable(const std::optional<std::string>& bytes, const std::string& text)
{
    // An empty optional means the code page could not spell the name. It fails here, before
    // IsSafeCommandValue ever sees it.
    if (!bytes) {
        return Failure(CTillStatus::Unsendable, std::string(NoSpellingText) + "\n\n" + text);
    }
    if (!IsSafeCommandValue(*bytes)) {
        return Failure(CTillStatus::Unsendable, "This name cannot be sent to the till:\n\n" + text);
    }
    return {};
}

CTillResult CheckNewName(const CCodePage& codePage, const std::optional<std::string>& bytes,
                         const std::string& text)
{
    // The sendability check comes first, so TillNameFault only ever sees bytes that exist and are
    // safe in a command.
    if (CTillResult refused = CheckSendable(bytes, text); !refused.Succeeded()) {
        return refused;
    }
    if (const CNameFault fault = TillNameFault(*bytes, codePage); fault != CNameFault::None) {
        return Failure(CTillStatus::Unsendable, TillNameRefusal(fault) + "\n\n" + text);
    }
    return {};
}

CTillResult CheckUploadName(const CCodePage& codePage, const std::string& name)
{
    // `name` is already in the till's bytes; the UTF-8 text is made only for the message.
    if (CTillResult refused = CheckNewName(codePage, name, codePage.ToUtf8(name)); !refused.Succeeded()) {
        return refused;
    }
    // The size's digits only make the line longer, so a name that does not fit with one digit never
    // fits.
    if (SendFileCommand(name, 0).size() > MaxSendFileLineLength) {
        // The empty path is passed because the NameTooLong message does not name the local file.
        return UploadProblem(CUploadStatus::NameTooLong, {});
    }
    return {};
}

CUploadSource PrepareUploadSource(const fs::path& source, const CTillControl& control)
{
    CUploadSource upload;
    std::error_code unknown;
    const std::uintmax_t size = fs::file_size(source, unknown);
    // A size that cannot be read gives a total of 0, and compression progress is still reported
    // against it.
    const auto total = unknown ? std::int64_t{0} : static_cast<std::int64_t>(size);
    // Called by PrepareUpload with the bytes read so far. It reports Compressing progress and
    // returns the current cancel state.
    const auto stop = [&control, total](std::uint64_t read) {
        if (control.Progress) {
            control.Progress(CTillPhase::Compressing, static_cast<std::int64_t>(read), total);
        }
        return control.IsCancelled();
    };
    // Held in a shared_ptr so that copies of the CUploadSource share one compressed file.
    auto prepared = std::make_shared<CPreparedUpload>(PrepareUpload(source, stop));
    // This check comes before the Problem check, so a cancelled compression reports Cancelled
    // whatever Problem it left behind.
    if (control.IsCancelled()) {
        upload.Result = Failure(CTillStatus::Cancelled, CancelledText);
        return upload;
    }
    if (prepared->Problem) {
        upload.Result = UploadProblem(*prepared->Problem, source);
        return upload;
    }
    upload.Prepared = std::move(prepared);
    return upload;
}

void ReleaseUploadSource(CUploadSource& source, const CTillControl& control)
{
    // The file is discarded only when this source is the sole owner of both the prepared upload
    // and its gzip; otherwise another holder still needs it. The Discard callback only reports
    // Waiting, at 0 of 0.
    if (source.Prepared && source.Prepared.use_count() == 1 && source.Prepared->Gzip &&
        source.Prepared->Gzip.use_count() == 1) {
        source.Prepared->Gzip->Discard([&control] {
            if (control.Progress) {
                control.Progress(CTillPhase::Waiting, 0, 0);
            }
        });
    }
    // Resets the source in every case, dropping this reference even when the gzip was kept for
    // others.
    source = {};
}

CTillOperations::CTillOperations(CCommandChannel& channel, CCodePage codePage, CTillTimings timings)
    : FChannel(channel), FCodePage(std::move(codePage)), FTimings(timings)
{
    // The client's stall limit and minimum byte rate are set once, for every operation on this
    // channel.
    FChannel.Client().SetLinePace(FTimings.StallLimit, FTimings.MinimumBytes);
}

CTillResult CTillOperations::Run(const CTillControl& control, CTillPhase phase,
                                 const std::function<CTillResult(const CProgress& moved)>& work)
{
    // Starts at the caller's phase with zero counts, so ticks that come before any byte report
    // that phase at 0 of 0.
    CProgressState state{phase};
    const auto report = [&control, &state] {
        if (control.Progress) {
            control.Progress(state.Phase, state.Done, state.Total);
        }
    };
    // The channel's waits tick for this operation only.
    struct CTickScope
    {
        CTcpClient& Client;
        // The destructor clears the tick even when `work` throws. Without it, later waits would
        // call a lambda that holds references to this call's dead locals.
        ~CTickScope() { Client.SetWaitTick({}); }
    } tickScope{FChannel.Client()};
    // Reports progress on each wait tick and returns false once the operation is cancelled.
    tickScope.Client.SetWaitTick([&] {
        report();
        return !control.IsCancelled();
    });
    // Bytes that keep coming leave no wait to tick in, so every piece is a chance to stop too.
    const CProgress moved = [&](std::int64_t done, std::int64_t total) {
        state.Done = done;
        state.Total = total;
        // A download's bytes follow the wait for its reply; an upload's last byte is followed by
        // the wait for the till's confirmation.
        state.Phase = phase == CTillPhase::Sending ? CTillPhase::Sending : CTillPhase::Receiving;
        report();
        // Example: an upload of 1000 bytes calls moved(1000, 1000), which reports Sending
        // 1000/1000. Ticks during the wait for the till's confirmation then report Waiting
        // 1000/1000.
        if (phase == CTillPhase::Sending && done == total) {
            state.Phase = CTillPhase::Waiting;
        }
        if (control.IsCancelled()) {
            // Disconnects before throwing, so a cancel in the middle of a transfer also ends the
            // connection.
            FChannel.Disconnect();
            throw CCancelled(CancelledText);
        }
    };
    CTillResult result;
    try {
        // A cancel that comes before `work` starts sends nothing and leaves the connection as it
        // was.
        if (control.IsCancelled()) {
            throw CCancelled(CancelledText);
        }
        result = work(moved);
    } catch (const CCancelled&) {
        result = Failure(CTillStatus::Cancelled, CancelledText);
    } catch (const CSocketStalled& stalled) {
        result = Failure(CTillStatus::Stalled, stalled.what());
    } catch (const CConnectionDropped& dropped) {
        result = Failure(CTillStatus::Dropped, dropped.what());
    } catch (const CSocketError& error) {
        result = Failure(CTillStatus::ConnectionLost, error.what());
    }
    // Keeps the larger of the count set by `work` and the last progress count. A transfer that
    // failed partway still reports the bytes it moved.
    result.Bytes = std::max(result.Bytes, state.Done);
    return result;
}

std::optional<CTillResult> CTillOperations::ReplyProblem(const std::string& reply) const
{
    // A failed reply is checked before an empty one. A reply that is neither yields no problem,
    // and the caller reads it as success.
    if (IsFailedReply(reply)) {
        return Failure(CTillStatus::Refused, FCodePage.ToUtf8(FailedReplyText(reply)));
    }
    if (reply.empty()) {
        return Failure(CTillStatus::NoAnswer, NoAnswerText);
    }
    return std::nullopt;
}

std::variant<CTillResult, std::int32_t> CTillOperations::RequestFileSize(const std::string& name)
{
    const std::string reply = RequestFile(FChannel, name, FTimings.WorkLimit);
    if (auto problem = ReplyProblem(reply)) {
        return *problem;
    }
    if (const std::optional<std::int32_t> size = ReadFileReplySize(reply)) {
        return *size;
    }
    return Failure(CTillStatus::Unexpected, "The till sent no file.");
}

CTillResult CTillOperations::Exchange(const std::string& command, const CTillControl& control,
                                      const CReadReply& read)
{
    return Run(control, CTillPhase::Waiting, [&](const CProgress&) {
        FChannel.SendCommand(command);
        const std::string reply = FChannel.ReadReply();
        CTillResult result = ReplyProblem(reply).value_or(CTillResult());
        // A missing reply reads as an empty one, which is what a front end that takes it for
        // success shows.
        if (read && result.Status != CTillStatus::Refused) {
            read(reply, result);
        }
        return result;
    });
}

CTillResult CTillOperations::Connect(const std::string& host, int port, const CTillControl& control)
{
    CTillResult result = Run(control, CTillPhase::Connecting, [&](const CProgress&) {
        FChannel.Connect(host, port, FTimings.ConnectTimeout);
        return CTillResult();
    });
    // Any failure other than a cancel becomes ConnectionLost, with the message of the underlying
    // failure kept.
    if (!result.Succeeded() && result.Status != CTillStatus::Cancelled) {
        // Whatever broke the attempt, the till was not reached.
        result.Status = CTillStatus::ConnectionLost;
    }
    return result;
}

CTillResult CTillOperations::CheckConnection()
{
    // Runs with a default control, so there is no progress reporting and no cancel to check.
    return Run({}, CTillPhase::Waiting, [this](const CProgress&) {
        FChannel.TakeUnasked();
        FChannel.Client().CheckOpen();
        return CTillResult();
    });
}

CTillResult CTillOperations::CurrentFolder(const CTillControl& control)
{
    return Exchange(GetCurDirCommand(), control, [](const std::string& reply, CTillResult& result) {
        result.Folder = ReadCurrentFolder(reply);
    });
}

CTillResult CTillOperations::List(const CTillControl& control)
{
    return Exchange(GetDirListCommand(), control, [](const std::string& reply, CTillResult& result) {
        result.Entries = ReadListing(reply);
    });
}

CTillResult CTillOperations::ChangeFolder(const std::string& path, const CTillControl& control)
{
    // The path is only checked for sendability and not against the till's naming rules, since it
    // names a folder the till already has.
    if (CTillResult refused = CheckSendable(path, FCodePage.ToUtf8(path)); !refused.Succeeded()) {
        return refused;
    }
    return Exchange(ChangeDirCommand(path), control);
}

CTillResult CTillOperations::ChangeFolderUp(const CTillControl& control)
{
    return Exchange(ChangeDirUpCommand(), control);
}

CTillResult CheckDownloadName(const CCodePage& codePage, const std::string& name)
{
    // The till names the file; it must never be able to reach outside the local folder, nor lose a
    // byte of its name on the way.
    const std::optional<std::string> localName = codePage.ToUtf8Exact(name);
    // ToUtf8Exact gives nothing when the conversion would lose bytes. IsPlainFileName then decides
    // whether the decoded name can name a local file.
    if (!localName || !IsPlainFileName(*localName)) {
        return Failure(CTillStatus::Unsendable, LocalNameRefusedText + codePage.ToUtf8(name));
    }
    CTillResult result = CheckSendable(name, *localName);
    // LocalName is filled in even when CheckSendable refused the name.
    result.LocalName = *localName;
    return result;
}

CTillResult CTillOperations::Download(const std::string& name, const fs::path& destination,
                                      const CTillControl& control)
{
    if (CTillResult refused = CheckDownloadName(FCodePage, name); !refused.Succeeded()) {
        return refused;
    }
    return Run(control, CTillPhase::Waiting, [&](const CProgress& moved) {
        const auto requested = RequestFileSize(name);
        if (const auto* problem = std::get_if<CTillResult>(&requested)) {
            return *problem;
        }
        const std::int32_t size = std::get<std::int32_t>(requested);
        CKeptMessage message;
        const CDownloadStatus status = DownloadFile(FChannel, size, destination, &message, moved,
                                                    FTimings.StallLimit, FTimings.MinimumBytes);
        CTillResult result;
        if (status != CDownloadStatus::Written) {
            // The codec's message may be empty if it reported none.
            result = Failure(CTillStatus::LocalError, message.Text());
        }
        // Set whether the download succeeded or not: the size the till announced.
        result.Bytes = size;
        return result;
    });
}

CTillResult CTillOperations::ReadBack(const std::string& name, const CReadBackSink& sink,
                                      const CTillControl& control)
{
    if (CTillResult refused = CheckSendable(name, FCodePage.ToUtf8(name)); !refused.Succeeded()) {
        return refused;
    }
    return Run(control, CTillPhase::Waiting, [&](const CProgress& moved) {
        const auto requested = RequestFileSize(name);
        if (const auto* problem = std::get_if<CTillResult>(&requested)) {
            return *problem;
        }
        const auto total = static_cast<std::int64_t>(std::get<std::int32_t>(requested));
        CReadBackDecoder decoder(sink);
        // The read block is 64 transfer chunks; each pass reads the lesser of that and what is
        // left.
        std::vector<char> block(64 * TransferChunkSize);
        CPaceGuard pace(FTimings.StallLimit, FTimings.MinimumBytes, static_cast<std::uint64_t>(total));
        moved(0, total);
        // Reads exactly `total` bytes even after the sink has had enough, so the stream stays in
        // step with the till's reply. Example: with a block of B bytes and a total of 2.5B, the
        // reads are B, B and 0.5B.
        for (std::int64_t done = 0; done < total;) {
            const auto piece = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), total - done));
            FChannel.Client().ReadBuffer(block.data(), piece, FTimings.StallLimit, &pace);
            decoder.Feed(block.data(), piece);
            done += static_cast<std::int64_t>(piece);
            moved(done, total);
        }
        CTillResult result;
        // Corrupt data, a member cut short, or no data at all makes Finish false. A total of 0
        // feeds nothing and leaves the decoder in Decoding, so an empty file also counts as one
        // that cannot be decoded.
        if (!decoder.Finish()) {
            result = Failure(CTillStatus::Unexpected, "The till sent a file that cannot be decoded.");
        }
        result.Bytes = total;
        return result;
    });
}

CTillResult CTillOperations::Upload(const CUploadSource& source, const std::string& name,
                                    const CTillControl& control)
{
    // Without a prepared file, the result of the preparation is returned as it stands, and nothing
    // is sent.
    if (!source.Prepared) {
        return source.Result;
    }
    if (CTillResult refused = CheckUploadName(FCodePage, name); !refused.Succeeded()) {
        return refused;
    }
    return Run(control, CTillPhase::Sending, [&](const CProgress& moved) {
        const CUploadResult sent = SendUpload(FChannel, *source.Prepared, name, moved, FTimings.StallLimit,
                                              FTimings.ConfirmWait, FTimings.MinimumBytes);
        if (sent.Status != CUploadStatus::Sent) {
            // Any status from SendUpload other than Sent is a failure on this side, reported
            // before any reply is looked at.
            return UploadProblem(sent.Status, {});
        }
        if (IsOkReply(sent.Reply)) {
            return CTillResult();
        }
        // A reply that is not OK becomes Refused or NoAnswer when ReplyProblem recognises it, and
        // Unexpected otherwise.
        return ReplyProblem(sent.Reply)
            .value_or(Failure(CTillStatus::Unexpected, "The till did not confirm the upload."));
    });
}

CTillResult CTillOperations::DeleteFile(const std::string& name, const CTillControl& control)
{
    if (CTillResult refused = CheckSendable(name, FCodePage.ToUtf8(name)); !refused.Succeeded()) {
        return refused;
    }
    return Exchange(DeleteFileCommand(name), control);
}

CTillResult CTillOperations::DeleteFolder(const std::string& name, const CTillControl& control)
{
    if (CTillResult refused = CheckSendable(name, FCodePage.ToUtf8(name)); !refused.Succeeded()) {
        return refused;
    }
    return Exchange(DeleteFolderCommand(name), control);
}

CTillResult CTillOperations::Rename(const std::string& from, const std::string& to,
                                    const CTillControl& control)
{
    // The old name only has to be sendable, since the till already has it; the new one must also
    // pass the till's naming rules.
    if (CTillResult refused = CheckSendable(from, FCodePage.ToUtf8(from)); !refused.Succeeded()) {
        return refused;
    }
    if (CTillResult refused = CheckNewName(FCodePage, to, FCodePage.ToUtf8(to)); !refused.Succeeded()) {
        return refused;
    }
    return Exchange(MoveFileCommand(from, to), control);
}

CTillResult CTillOperations::NewFolder(const std::string& name, const CTillControl& control)
{
    if (CTillResult refused = CheckNewName(FCodePage, name, FCodePage.ToUtf8(name)); !refused.Succeeded()) {
        return refused;
    }
    return Exchange(NewFolderCommand(name), control);
}

} // namespace quorral

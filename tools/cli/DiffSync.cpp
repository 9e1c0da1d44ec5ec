/*
 * Prepares diff and sync from a command-line request and turns each till's run into results.
 * PrepareTreeTask reads the local tree once, fingerprints and sizes it, and fixes the compare
 * options. RunTreeTask then runs on every connected till with that shared task: it changes into
 * the --cd folders, calls CompareFolder with callbacks of its own, and folds the result into a
 * CTillOutcome and a CTreeDetails. Those callbacks record planned commands and fetch compressed
 * files from the one CUploadCache that every copy of the task shares. RecordTree and
 * CheckResumedTree tie the fingerprint to a report, and PrintTreeResults renders each till's
 * details and derives the exit status.
 */
#include "DiffSync.h"

#include "CliOutput.h"
#include "TillTask.h"
#include "text/Utf8Path.h"

#include <algorithm>
#include <ostream>
#include <system_error>

namespace quorral {

// Each local file compressed at most once, by the first till that needs it; the others wait for
// that one and share its bytes.
class CUploadCache
{
public:
    // The map lock is held only to find or create the slot. Compression runs under the slot's
    // once_flag outside that lock, so different files compress at the same time, while callers for
    // the same path block in call_once until the first one finishes. If PrepareUploadSource
    // throws, call_once leaves the flag unset and the next caller for that path tries again.
    CUploadSource Get(const CLocalEntry& file, const CCancelToken* cancel)
    {
        std::shared_ptr<CSlot> slot;
        {
            std::lock_guard<std::mutex> lock(FLock);
            // Entries are keyed by their UTF-8 path, so two entries with the same path share one
            // source.
            std::shared_ptr<CSlot>& held = FSlots[Utf8FromPath(file.Path)];
            if (!held) {
                held = std::make_shared<CSlot>();
            }
            // Copying the shared_ptr keeps the slot alive after the lock is released.
            slot = held;
        }
        // Only the first caller's cancel token is used; later callers get the same bytes whatever
        // their own token is.
        std::call_once(slot->Once, [&] { slot->Source = PrepareUploadSource(file.Path, {nullptr, cancel}); });
        return slot->Source;
    }

private:
    // One slot per path: Once guards the single compression, and Source holds its result for every
    // later Get.
    struct CSlot
    {
        std::once_flag Once;
        CUploadSource Source;
    };
    std::mutex FLock;
    std::map<std::string, std::shared_ptr<CSlot>> FSlots;
};

namespace {

// Sums the sizes of files at every depth; a folder adds only what it contains. For a folder
// holding a 10-byte file and a subfolder with a 5-byte file, the total is 15.
std::uint64_t FileBytes(const CLocalEntry& folder)
{
    std::uint64_t total = 0;
    for (const CLocalEntry& entry : folder.Children) {
        total += entry.Folder ? FileBytes(entry) : entry.Size;
    }
    return total;
}

bool IsSyncCommand(const std::string& line)
{
    // rfind from position 0 can only match at the start, so this is true for every line except one
    // beginning with "CHANGEDIR ". Folder changes therefore neither mark the till as changed nor
    // count in the COMMANDS column.
    return line.rfind("CHANGEDIR ", 0) != 0;
}

std::size_t CountOf(const std::vector<CDifference>& differences, CDifferenceKind kind)
{
    return static_cast<std::size_t>(std::count_if(differences.begin(), differences.end(),
                                                  [kind](const CDifference& d) { return d.Kind == kind; }));
}

// Whether the run is one that found what it was asked for: the till was compared.
bool WasCompared(COutcome outcome)
{
    // Ok, Differs, Skipped and VerifyFailed mean the till was reached and compared. Any other kind
    // counts as a failure in the exit status and shows its error text in the table.
    return outcome == COutcome::Ok || outcome == COutcome::Differs || outcome == COutcome::Skipped ||
           outcome == COutcome::VerifyFailed;
}

std::string DifferencesJson(const std::vector<CDifference>& differences)
{
    std::string json = "[";
    for (const CDifference& d : differences) {
        // The buffer starts as "[", so a size above 1 means an element is already written and a
        // comma must come before the next one.
        json += (json.size() > 1 ? "," : "") + CJsonObject()
                                                   .Add("name", d.Path)
                                                   .Add("kind", DifferenceWord(d.Kind))
                                                   .Add("folder", d.Folder)
                                                   .Text();
    }
    return json + "]";
}

} // namespace

CTreeTask PrepareTreeTask(const CCliRequest& request)
{
    CTreeTask task;
    task.Command = request.Command;
    task.CodePage = request.CodePage;
    task.Timings.ConfirmWait = request.ConfirmWait;
    task.Timings.StallLimit = request.StallLimit;
    if (request.ChangeFolder) {
        // The folder name is converted to the till's code page once here, rather than once per
        // till.
        task.ChangeFolders.push_back(SendableName(task.CodePage, *request.ChangeFolder));
    }
    // The second argument is the optional remote folder; the first, the local folder, is read
    // below.
    if (request.Arguments.size() > 1) {
        task.Options.RemoteFolder = SendableName(task.CodePage, request.Arguments[1]);
    }
    try {
        task.Tree = ReadLocalTree(PathFromUtf8(request.Arguments[0]), task.CodePage);
    } catch (const CLocalTreeError& error) {
        // An unreadable local tree ends the whole command with the LocalFile exit code before any
        // till is connected.
        throw CCliError(CExitCode::LocalFile, error.what());
    }
    // The fingerprint and size describe the tree as read here; RecordTree stores them and
    // CheckResumedTree compares them.
    task.Fingerprint = TreeFingerprint(task.Tree);
    task.TreeSize = FileBytes(task.Tree);
    task.Options.Content = request.Content;
    // Only sync applies changes; diff compares the same way and only reports.
    task.Options.Apply = request.Command == CCommand::Sync;
    task.Options.Delete = request.Delete;
    task.Options.DryRun = request.DryRun;
    task.Options.Verify = request.Verify;
    // Copies of the task share this one cache, so each file is compressed at most once across all
    // tills.
    task.Sources = std::make_shared<CUploadCache>();
    return task;
}

CTillOutcome RunTreeTask(CCommandChannel& channel, const CTreeTask& task, const CProgress& progress,
                         const CCancelToken* cancel, CTreeDetails& details)
{
    CTillOperations till(channel, task.CodePage, task.Timings);
    const CTillControl control = ControlOf(progress, cancel);
    // Folder changes run in order; the first failure ends the run with its outcome and leaves the
    // details empty.
    for (const std::string& folder : task.ChangeFolders) {
        if (const CTillResult changed = till.ChangeFolder(folder, control); !changed.Succeeded()) {
            return OutcomeOf(changed);
        }
    }
    // The task is shared read-only by every till, so this copy is needed for the callbacks below,
    // which capture this run's own state.
    CCompareOptions options = task.Options;
    bool sent = false;
    options.Planned = [&](const std::string& line) {
        details.Commands.push_back(line);
        // Once true, this stays true. A dry run never sets it and folder changes don't count, so
        // LineSent marks only a run that may have changed the till, which the fleet runner weighs
        // before retrying.
        sent = sent || (!options.DryRun && IsSyncCommand(line));
    };
    // This till's own cancel token is passed to the shared cache.
    options.Source = [&](const CLocalEntry& file) { return task.Sources->Get(file, cancel); };
    CCompareResult compared = CompareFolder(till, task.Tree, options, control);
    details.Differences = std::move(compared.Differences);
    details.Left = std::move(compared.Left);
    CTillOutcome outcome;
    // A verify failure takes precedence over the result; the result's error text is reported under
    // the VerifyFailed kind.
    if (compared.VerifyFailed) {
        outcome = CTillOutcome::Failure(COutcome::VerifyFailed, CExitCode::TillFailed,
                                        OutcomeOf(compared.Result).Error);
    } else if (!compared.Result.Succeeded()) {
        outcome = OutcomeOf(compared.Result);
    } else if (!details.Left.empty()) {
        const bool skipped = std::any_of(details.Left.begin(), details.Left.end(),
                                         [](const CDifference& d) { return IsSkippedName(d.Kind); });
        const std::size_t count = details.Left.size();
        outcome = CTillOutcome::Failure(
            skipped && task.Command == CCommand::Sync ? COutcome::Skipped : COutcome::Differs,
            CExitCode::TillFailed,
            std::to_string(count) + (count == 1 ? " difference" : " differences") +
                (task.Command == CCommand::Sync && !task.Options.DryRun ? " left" : ""));
    }
    // Bytes and the sent flag are attached whichever branch chose the outcome, so a failed run
    // still reports them.
    outcome.Bytes = compared.Bytes;
    outcome.LineSent = sent;
    return outcome;
}

void RecordTree(const CTreeTask& task, CReportLine& line)
{
    line.Size = task.TreeSize;
    // The fingerprint is kept in the line's Sha256 field.
    line.Sha256 = task.Fingerprint;
}

void CheckResumedTree(const CReportContents& report, const std::string& file, const CReportLine& current)
{
    // Only lines of the same command are checked; one with another fingerprint means the local
    // tree changed since the report began.
    for (const CReportLine& line : report.Lines) {
        if (line.Command == current.Command && line.Sha256 != current.Sha256) {
            throw CUsageError(file + ": the local folder has changed since this " + current.Command +
                              " began; start a new report");
        }
    }
}

int PrintTreeResults(std::ostream& out, const CCliRequest& request, const std::vector<CTillRun>& runs,
                     const std::map<std::string, CTreeDetails>& details)
{
    const bool sync = request.Command == CCommand::Sync;
    // Details are keyed by till label. A till with no entry, such as one that never connected, is
    // shown with an empty static set.
    const auto detailsOf = [&details](const CTillRun& run) -> const CTreeDetails& {
        static const CTreeDetails none;
        const auto found = details.find(run.Till.Label());
        return found == details.end() ? none : found->second;
    };
    if (request.Json) {
        for (const CTillRun& run : runs) {
            const CTreeDetails& found = detailsOf(run);
            CJsonObject json;
            json.Add("till", run.Till.Label())
                .Add("command", CommandWord(request.Command))
                .Add("result", run.Outcome.Succeeded() ? "ok" : "failed")
                .Add("outcome", OutcomeWord(run.Outcome.Kind))
                .Add("exit", static_cast<int>(run.Outcome.Exit))
                .Add("bytes", run.Outcome.Bytes)
                .AddSeconds("seconds", run.Elapsed);
            if (!run.Outcome.Succeeded()) {
                json.Add("error", run.Outcome.Error);
            }
            json.AddRaw("differences", DifferencesJson(found.Differences));
            // Left and the command list exist only for sync, so diff's JSON leaves them out.
            if (sync) {
                json.AddRaw("left", DifferencesJson(found.Left));
                json.Add("commands", found.Commands);
            }
            out << json.Text() << "\n";
        }
    } else {
        bool listed = false;
        for (const CTillRun& run : runs) {
            const CTreeDetails& found = detailsOf(run);
            std::vector<std::string> lines;
            // Sync lists its commands with --dry-run or --verbose. Diff lists its differences only
            // with --verbose, adding a trailing "/" to folders.
            if (sync && (request.DryRun || request.Verbose)) {
                lines = found.Commands;
            } else if (!sync && request.Verbose) {
                for (const CDifference& d : found.Differences) {
                    lines.push_back(std::string(DifferenceWord(d.Kind)) + "  " + d.Path +
                                    (d.Folder ? "/" : ""));
                }
            }
            // A till with nothing to list gets no header.
            if (lines.empty()) {
                continue;
            }
            out << "== " << run.Till.Label() << " ==\n";
            for (const std::string& line : lines) {
                out << Printable(line) << "\n";
            }
            listed = true;
        }
        std::vector<std::vector<std::string>> rows;
        if (sync) {
            rows.push_back({"TILL", "RESULT", "COMMANDS", "LEFT", "BYTES", "TIME"});
        } else {
            rows.push_back({"TILL", "RESULT", "MISSING", "EXTRA", "OTHER-KIND", "DIFFERS", "OTHER", "TIME"});
        }
        for (const CTillRun& run : runs) {
            const CTreeDetails& found = detailsOf(run);
            // The result cell is "ok" for a match, the outcome word for a till that was compared
            // but did not match, or the error text for one that was not compared.
            const std::string result = run.Outcome.Succeeded() ? "ok"
                                       : WasCompared(run.Outcome.Kind)
                                           ? std::string(OutcomeWord(run.Outcome.Kind))
                                           : Printable(run.Outcome.Error);
            if (sync) {
                // Folder changes are left out of this count.
                const auto commands =
                    std::count_if(found.Commands.begin(), found.Commands.end(), IsSyncCommand);
                rows.push_back({run.Till.Label(), result, std::to_string(commands),
                                std::to_string(found.Left.size()), std::to_string(run.Outcome.Bytes),
                                SecondsText(run.Elapsed)});
                continue;
            }
            const std::vector<CDifference>& d = found.Differences;
            // OTHER takes whatever is none of the four named kinds: for 6 differences of which 2
            // are missing, 1 extra and 1 differs, it is 2.
            const std::size_t named =
                CountOf(d, CDifferenceKind::Missing) + CountOf(d, CDifferenceKind::Extra) +
                CountOf(d, CDifferenceKind::OtherKind) + CountOf(d, CDifferenceKind::Differs);
            rows.push_back({run.Till.Label(), result, std::to_string(CountOf(d, CDifferenceKind::Missing)),
                            std::to_string(CountOf(d, CDifferenceKind::Extra)),
                            std::to_string(CountOf(d, CDifferenceKind::OtherKind)),
                            std::to_string(CountOf(d, CDifferenceKind::Differs)),
                            std::to_string(d.size() - named), SecondsText(run.Elapsed)});
        }
        const auto matching = std::count_if(runs.begin(), runs.end(),
                                            [](const CTillRun& run) { return run.Outcome.Succeeded(); });
        // A blank line separates any per-till listing from the table.
        out << (listed ? "\n" : "") << FormatTable(rows) << matching << " of " << runs.size()
            << " tills match" << (sync && request.DryRun ? " (dry run: nothing was sent)" : "") << "\n";
    }
    // A till that was not compared outranks one that differs. A single till returns its own exit
    // code, and any_of being true guarantees runs is not empty. A fleet returns SomeTillsFailed
    // instead.
    const bool failed = std::any_of(runs.begin(), runs.end(),
                                    [](const CTillRun& run) { return !WasCompared(run.Outcome.Kind); });
    if (failed) {
        if (!request.IsFleet()) {
            return static_cast<int>(runs.front().Outcome.Exit);
        }
        return static_cast<int>(CExitCode::SomeTillsFailed);
    }
    // With every till compared, any that did not match gives TillFailed, so Success means every
    // till matched.
    const bool differs =
        std::any_of(runs.begin(), runs.end(), [](const CTillRun& run) { return !run.Outcome.Succeeded(); });
    return static_cast<int>(differs ? CExitCode::TillFailed : CExitCode::Success);
}

} // namespace quorral

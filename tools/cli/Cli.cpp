/*
 * Runs one command line and turns it into an exit status. RunCli parses the arguments and answers
 * --version and --help itself. It sends discover and info to a discovery sweep and every other
 * command to RunTillCommand. RunTillCommand selects the tills, narrows them to what a resumed
 * report leaves undone, and prepares the task. It then runs one per-till job, for a single till or
 * in stages over a fleet, while CRolloutReport appends a line per attempt through the fleet's
 * Attempted event. Results, with diff and sync details gathered under a lock and fleet ls listings
 * spooled, print after every till has finished.
 */
#include "Cli.h"

#include "CliOptions.h"
#include "CliOutput.h"
#include "DiffSync.h"
#include "FleetRunner.h"
#include "HostList.h"
#include "Report.h"
#include "Rollout.h"
#include "TillTask.h"
#include "discovery/DiscoverySweep.h"
#include "link/SocketError.h"
#include "text/Utf8Path.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#ifndef QUORRAL_VERSION
// Printed by --version when the build defines no version of its own.
#define QUORRAL_VERSION "0"
#endif

namespace quorral {
namespace {

namespace fs = std::filesystem;

// Turns an exit code into the integer that RunCli returns and that the JSON output carries as
// "exit".
int Status(CExitCode code)
{
    return static_cast<int>(code);
}

// Every error line starts with the program name. The text goes through Printable first, so a
// message that holds a till's reply stays on one printable line.
void ReportError(const CCliEnvironment& environment, const std::string& text)
{
    environment.Err << ProgramName << ": " << Printable(text) << "\n";
}

// The entries of ls as JSON, or as lines (each folder with "/" after its name).
void WriteEntries(const CFolderRows& rows, bool json, const CTextSink& sink)
{
    // Plain form: the sink is called once per row, in the order given, so a spooled listing is
    // built row by row rather than as one string.
    if (!json) {
        for (const CFolderRow& row : rows) {
            sink(Printable(row.Caption) + (row.IsFolder ? "/\n" : "\n"));
        }
        return;
    }
    // JSON form: an array of {"name","folder"} objects, with a comma before each one but the
    // first. Two rows give "[{…},{…}]" and no rows give "[]".
    sink("[");
    for (std::size_t at = 0; at < rows.size(); ++at) {
        sink((at > 0 ? "," : "") +
             CJsonObject().Add("name", rows[at].Caption).Add("folder", rows[at].IsFolder).Text());
    }
    sink("]");
}

// The entries of ls as they are printed, from memory or from the spool.
void PrintEntries(std::ostream& out, const CTillOutcome& outcome, bool json, CListingSpool* spool)
{
    // A spooled listing was already rendered when its till finished, in the form `json` had then,
    // so it is copied as is and `json` is not consulted. `spool` must not be null whenever Listing
    // is set.
    if (outcome.Listing) {
        spool->CopyTo(out, *outcome.Listing);
    } else {
        WriteEntries(outcome.Entries, json, [&out](std::string_view text) { out << text; });
    }
}

// One JSON line per till run. A failed run carries only the common fields and its error; a
// successful one adds the fields its command has.
void PrintRunJson(std::ostream& out, CCommand command, const CTillRun& run, CListingSpool* spool)
{
    const CTillOutcome& outcome = run.Outcome;
    CJsonObject json;
    json.Add("till", run.Till.Label())
        .Add("command", CommandWord(command))
        .Add("result", outcome.Succeeded() ? "ok" : "failed")
        .Add("outcome", OutcomeWord(outcome.Kind))
        .Add("exit", Status(outcome.Exit))
        .Add("bytes", outcome.Bytes)
        .AddSeconds("seconds", run.Elapsed);
    if (!outcome.Succeeded()) {
        json.Add("error", outcome.Error);
        out << json.Text() << "\n";
        return;
    }
    // Only pwd and ls carry the folder they ran in.
    if (command == CCommand::Pwd || command == CCommand::Ls) {
        json.Add("folder", outcome.Folder);
    }
    // get gives the local path the file was written to, as UTF-8.
    if (command == CCommand::Get) {
        json.Add("file", Utf8FromPath(outcome.Written));
    }
    if (command != CCommand::Ls) {
        out << json.Text() << "\n";
        return;
    }
    // The entries come last, streamed: a listing can be larger than is worth a copy.
    const std::string text = json.AddRaw("entries", "").Text();
    out << std::string_view(text).substr(0, text.size() - 1);
    PrintEntries(out, outcome, true, spool);
    out << "}\n";
}

// What pwd and ls print for one till.
void PrintListing(std::ostream& out, CCommand command, const CTillOutcome& outcome, CListingSpool* spool)
{
    // pwd prints only the folder and ls only its entries. Other commands print nothing here.
    if (command == CCommand::Pwd) {
        out << Printable(outcome.Folder) << "\n";
    }
    if (command == CCommand::Ls) {
        PrintEntries(out, outcome, false, spool);
    }
}

// A header row, then one row per run in the order given. A failed run shows its error in place of
// "ok", and its bytes and time are still shown.
std::string SummaryTable(const std::vector<CTillRun>& runs)
{
    std::vector<std::vector<std::string>> rows = {{"TILL", "RESULT", "BYTES", "TIME"}};
    for (const CTillRun& run : runs) {
        rows.push_back({run.Till.Label(), run.Outcome.Succeeded() ? "ok" : Printable(run.Outcome.Error),
                        std::to_string(run.Outcome.Bytes), SecondsText(run.Elapsed)});
    }
    return FormatTable(rows);
}

// Judged by the exit code alone, so it covers a till stopped part way and one never begun alike.
bool IsInterrupted(const CTillRun& run)
{
    return run.Outcome.Exit == CExitCode::Interrupted;
}

// Where a rollout's lines go and what they share; nothing without --report or --resume.
class CRolloutReport
{
public:
    // --report takes precedence over --resume, and with --resume alone the lines are appended to
    // the very file being resumed. The template is built even without a file, because resume
    // planning and the tree check compare against it. A run id not given on the command line is
    // new for each run.
    CRolloutReport(const CCliRequest& request, const CTillTask& task)
    {
        if (const std::optional<std::string>& file = request.Report ? request.Report : request.Resume) {
            FWriter = std::make_unique<CReportWriter>(PathFromUtf8(*file));
        }
        FTemplate = ReportTemplate(request, task, request.RunId ? *request.RunId : NewRunId());
    }

    const CReportLine& Template() const { return FTemplate; }
    // The tree goes into the template, so every line copied from it afterwards carries it. It must
    // therefore be recorded before the template is compared with a resumed report or copied into a
    // line.
    void RecordTree(const CTreeTask& tree) { quorral::RecordTree(tree, FTemplate); }

    // `previous`: the attempts the till had in the report resumed from.
    void Attempted(const CTillRun& run, int previous)
    {
        // Without --report or --resume, attempts are recorded nowhere.
        if (!FWriter) {
            return;
        }
        CReportLine line = FTemplate;
        line.Till = run.Till.Label();
        line.Outcome = run.Outcome.Kind;
        line.Message = Printable(run.Outcome.Error); // one line, as the table shows it
        // A till never begun had no attempt.
        line.Attempt = previous + (run.Outcome.Kind == COutcome::NotStarted ? 0 : run.Attempt);
        line.Start = run.Start;
        line.Elapsed = run.Elapsed;
        FWriter->Append(line);
    }

private:
    // Null unless --report or --resume was given.
    std::unique_ptr<CReportWriter> FWriter;
    // Fields shared by every line of the run. Each line is a copy of it with the till's own fields
    // filled in.
    CReportLine FTemplate;
};

// Commands that change what the till holds. The caller adds sync when it sets options.ChangesTill.
bool ChangesTill(CCommand command)
{
    return command == CCommand::Mv || command == CCommand::Rm || command == CCommand::Rmdir ||
           command == CCommand::Mkdir;
}

// Fixed order: select the tills, read any resumed report, prepare the task and the report, then
// take either the single-till path or the fleet path. Nothing goes to Out until every till has
// finished.
int RunTillCommand(const CCliRequest& request, const CCliEnvironment& environment)
{
    std::vector<CTillAddress> tills = SelectTills(request);
    // request.Shard is dereferenced here, so an empty selection is taken to come from a shard that
    // holds no till. Such a shard is not an error.
    if (tills.empty()) {
        environment.Err << "No till is in shard " << request.Shard->Index << "/" << request.Shard->Count
                        << ": nothing to do.\n";
        return Status(CExitCode::Success);
    }
    // --list-hosts prints the selection after sharding and stops before the resume file is read or
    // a report is opened.
    if (request.ListHosts) {
        for (const CTillAddress& till : tills) {
            environment.Out << till.Label() << "\n";
        }
        return Status(CExitCode::Success);
    }
    // Read before anything is compressed or sent: a report that cannot be resumed stops the run.
    std::optional<CReportContents> resumed;
    if (request.Resume) {
        resumed = ReadReport(PathFromUtf8(*request.Resume));
        // A cut-off last line only produces a warning; the run goes on with the complete lines
        // before it.
        if (resumed->UnterminatedTail) {
            ReportError(environment, *request.Resume + ": its last line is incomplete (a run stopped while "
                                                       "writing it) and is ignored");
        }
    }
    // From here on an interrupt sets the token instead of ending the process. The token stays null
    // when the environment offers no CatchInterrupts.
    const CCancelToken* cancel = environment.CatchInterrupts ? environment.CatchInterrupts() : nullptr;
    const CTillTask task = PrepareTillTask(request, cancel);
    // Only diff and sync also get a tree task. When it exists, the job runs it instead of the till
    // task.
    const bool treeCommand = task.Command == CCommand::Diff || task.Command == CCommand::Sync;
    const std::optional<CTreeTask> tree =
        treeCommand ? std::optional<CTreeTask>(PrepareTreeTask(request)) : std::nullopt;
    CRolloutReport report(request, task);
    if (tree) {
        report.RecordTree(*tree);
    }
    // The attempts each till had in earlier runs, indexed like `tills`. They are all 0 unless a
    // resume plan replaces both vectors together, which keeps them the same length and order.
    std::vector<int> previous(tills.size(), 0);
    if (resumed) {
        if (tree) {
            CheckResumedTree(*resumed, *request.Resume, report.Template());
        }
        // The plan gets both the sharded selection and the whole one, built again from a copy of
        // the request without --shard.
        CCliRequest unsharded = request;
        unsharded.Shard.reset();
        CResumePlan plan =
            PlanResume(*resumed, *request.Resume, report.Template(), tills, SelectTills(unsharded));
        // When nothing is left to do, the run is a success, not an error.
        if (plan.Tills.empty()) {
            environment.Err << "Nothing to resume: every selected till is ok in " << *request.Resume << ".\n";
            return Status(CExitCode::Success);
        }
        tills = std::move(plan.Tills);
        previous = std::move(plan.PreviousAttempts);
    }
    const bool fleet = request.IsFleet();
    // Progress needs both the option and a terminal on stderr.
    const bool progress = request.Progress && environment.ErrIsTerminal;
    CFleetOptions options;
    // A single till runs with one job, whatever --jobs says.
    options.Jobs = fleet ? request.Jobs : 1;
    options.TimeLimit = request.TimeLimit;
    options.ReplyWait = request.ReplyWait;
    options.Cancel = cancel;
    options.Retries = request.Retries;
    // sync writes to the till too, so it counts with mv, rm, rmdir and mkdir here.
    options.ChangesTill = ChangesTill(task.Command) || task.Command == CCommand::Sync;
    // One budget for the replies of all tills for the whole run. It lives on this stack, and the
    // fleet reaches it only through the pointer while RunFleet or RunStages runs.
    CReplyBudget replyBudget(request.ReplyMemory);
    options.ReplyBudget = &replyBudget;
    // A fleet's listings wait for the output out of memory, each from when its till is done.
    const std::unique_ptr<CListingSpool> spool =
        fleet && task.Command == CCommand::Ls ? std::make_unique<CListingSpool>() : nullptr;
    // diff and sync: what each till found, by till.
    std::mutex detailsLock;
    // The job may run for several tills at once, so each write to this map holds detailsLock. It
    // is keyed by the till's label.
    std::map<std::string, CTreeDetails> details;
    // The job each till runs. It captures locals by reference, and all of them outlive the
    // RunFleet or RunStages call that uses it.
    const CTillJob job = [&](CCommandChannel& channel, const CTillAddress& till, const CProgress& moved) {
        if (tree) {
            CTreeDetails found;
            CTillOutcome outcome = RunTreeTask(channel, *tree, moved, cancel, found);
            const std::lock_guard<std::mutex> lock(detailsLock);
            details[till.Label()] = std::move(found);
            return outcome;
        }
        CTillOutcome outcome = RunTillTask(channel, task, till, moved, cancel);
        if (spool && outcome.Succeeded()) {
            // A fleet's successful ls is rendered at once in its final form, JSON or lines, and
            // handed to the spool. The entries are then freed by swapping with an empty vector;
            // clear() would keep their capacity.
            outcome.Listing = spool->Keep([&outcome, json = request.Json](const CTextSink& sink) {
                WriteEntries(outcome.Entries, json, sink);
            });
            CFolderRows().swap(outcome.Entries);
        }
        return outcome;
    };
    CFleetEvents events;
    // Each attempt goes to the report together with that till's earlier attempts, looked up by the
    // till's index in `tills`.
    events.Attempted = [&](std::size_t till, const CTillRun& run) { report.Attempted(run, previous[till]); };

    // One till and not diff or sync: a progress bar in place of the fleet status, and no table.
    if (!fleet && !tree) {
        const bool transfer = task.Command == CCommand::Get || task.Command == CCommand::Put;
        // The bar is shown only for get and put, which move file bytes. Its caption is the command
        // word and the name, converted to UTF-8 from the till's code page.
        CProgressBar bar(environment.Err, progress && transfer,
                         std::string(CommandWord(task.Command)) + " " +
                             Printable(task.CodePage.ToUtf8(task.Name)));
        events.Progress = [&bar](std::size_t, std::int64_t done, std::int64_t total) {
            bar.Update(done, total);
        };
        const std::vector<CTillRun> runs = RunFleet(tills, options, job, events);
        bar.Finish();
        // There is one till on this path, so front() takes its run.
        const CTillRun& run = runs.front();
        // JSON is printed for success and failure alike. Plain output is printed only on success,
        // and the error goes to stderr instead.
        if (request.Json) {
            PrintRunJson(environment.Out, task.Command, run, nullptr);
        } else if (run.Outcome.Succeeded()) {
            PrintListing(environment.Out, task.Command, run.Outcome, nullptr);
        }
        if (!run.Outcome.Succeeded()) {
            // A till not yet begun when the interrupt came has nothing else to tell.
            ReportError(environment, IsInterrupted(run) ? InterruptedText : run.Outcome.Error);
        }
        return Status(run.Outcome.Exit);
    }

    // The fleet path, also taken by diff and sync when there is only one till.
    CFleetStatus status(environment.Err, progress, tills.size());
    std::vector<std::int64_t> shown(tills.size(), 0);
    // Progress events carry a till's running total, and status is given the change since that
    // till's last event. Totals of 100 and then 250 add 100 and then 150.
    events.Progress = [&](std::size_t till, std::int64_t done, std::int64_t) {
        status.Moved(done - shown[till]);
        shown[till] = done;
    };
    events.Finished = [&](std::size_t, const CTillRun& run) { status.Finished(run.Outcome.Succeeded()); };
    // A staged run over the whole selection, with the same job and events as above.
    const std::vector<CTillRun> runs = RunStages(tills, request, options, job, events);
    status.Finish();

    if (tree) {
        // diff and sync print their own results from the runs and the details map. An interrupt
        // still takes precedence over the exit status they chose.
        const int exit = PrintTreeResults(environment.Out, request, runs, details);
        if (std::any_of(runs.begin(), runs.end(), IsInterrupted)) {
            ReportError(environment, InterruptedText);
            return Status(CExitCode::Interrupted);
        }
        return exit;
    }
    // Counted once, for both the table's last line and the exit status.
    const auto failed = static_cast<std::size_t>(std::count_if(
        runs.begin(), runs.end(), [](const CTillRun& run) { return !run.Outcome.Succeeded(); }));
    if (request.Json) {
        for (const CTillRun& run : runs) {
            PrintRunJson(environment.Out, task.Command, run, spool.get());
        }
    } else {
        bool listed = false;
        for (const CTillRun& run : runs) {
            if (run.Outcome.Succeeded() && (task.Command == CCommand::Pwd || task.Command == CCommand::Ls)) {
                environment.Out << "== " << run.Till.Label() << " ==\n";
                PrintListing(environment.Out, task.Command, run.Outcome, spool.get());
                listed = true;
            }
        }
        // A blank line separates the listings from the table only when something was listed. Three
        // runs with one failure end with "2 of 3 tills succeeded".
        environment.Out << (listed ? "\n" : "") << SummaryTable(runs) << runs.size() - failed << " of "
                        << runs.size() << " tills succeeded\n";
    }
    // The rows say which tills were stopped or never begun; the run as a whole did not finish.
    if (std::any_of(runs.begin(), runs.end(), IsInterrupted)) {
        ReportError(environment, InterruptedText);
        return Status(CExitCode::Interrupted);
    }
    // Interrupts aside, any failed till makes the whole run SomeTillsFailed, even when the others
    // succeeded.
    return Status(failed == 0 ? CExitCode::Success : CExitCode::SomeTillsFailed);
}

// A reply's texts in UTF-8, for the table and JSON alike: a till writes them in its code page.
CDiscoveryReply ReadableReply(const CDiscoveryReply& reply, const CCodePage& codePage)
{
    // Each field is converted on its own, and so is every name and value in Details, keeping their
    // order.
    const auto text = [&codePage](const std::string& bytes) { return codePage.ToUtf8(bytes); };
    CDiscoveryReply readable{
        text(reply.HostName), text(reply.McName), text(reply.McId), text(reply.VersionString), {}};
    for (const auto& [name, value] : reply.Details) {
        readable.Details.emplace_back(text(name), text(value));
    }
    return readable;
}

// The settings that discover and info share. Each caller sets the targets itself.
CDiscoverySweepOptions SweepOptions(const CCliRequest& request)
{
    CDiscoverySweepOptions options;
    options.ListenPort = request.ListenPort;
    options.ProbePort = request.ProbePort;
    options.Timeout = request.DiscoveryTimeout;
    return options;
}

// --adapter replaces the environment's adapters. With neither, the list is empty and no target can
// follow from it.
int RunDiscover(const CCliRequest& request, const CCliEnvironment& environment)
{
    const std::vector<CAdapterAddress> adapters =
        request.Adapters ? *request.Adapters
                         : (environment.Adapters ? environment.Adapters() : std::vector<CAdapterAddress>());
    CDiscoverySweepOptions options = SweepOptions(request);
    options.Targets = BroadcastTargets(adapters);
    if (options.Targets.empty()) {
        throw CCliError(CExitCode::Connection, "No network adapter to probe.");
    }
    std::vector<CDiscoveredTill> found = RunDiscoverySweep(options);
    for (CDiscoveredTill& till : found) {
        // The replies are converted in place, so both the JSON and the table below show UTF-8.
        till.Reply = ReadableReply(till.Reply, request.CodePage);
    }
    // JSON is printed even when no till answered: an empty "tills" array and a success status.
    if (request.Json) {
        // `tills` holds only "[" until the first object is added, so a size above 1 means a comma
        // is due.
        std::string tills = "[";
        for (const CDiscoveredTill& till : found) {
            tills += (tills.size() > 1 ? "," : "") + CJsonObject()
                                                         .Add("address", till.Address)
                                                         .Add("hostname", till.Reply.HostName)
                                                         .Add("mcname", till.Reply.McName)
                                                         .Add("mcid", till.Reply.McId)
                                                         .Add("version", till.Reply.VersionString)
                                                         .Text();
        }
        environment.Out << CJsonObject().Add("command", "discover").AddRaw("tills", tills + "]").Text()
                        << "\n";
        return Status(CExitCode::Success);
    }
    // No answer at all is reported on stderr, but it is not a failure.
    if (found.empty()) {
        environment.Err << "No till answered.\n";
        return Status(CExitCode::Success);
    }
    // The Detect Hosts window's column titles.
    std::vector<std::vector<std::string>> rows = {{"IP Address", "Hostname", "MC Name", "ID#", "Version"}};
    // A till may send fields of any length; --json has them whole.
    constexpr std::size_t FieldWidth = 32;
    // Each field is made printable first and then cut to FieldWidth. The address is shown whole.
    const auto field = [](const std::string& text) { return CutToWidth(Printable(text), FieldWidth); };
    for (const CDiscoveredTill& till : found) {
        rows.push_back({till.Address, field(till.Reply.HostName), field(till.Reply.McName),
                        field(till.Reply.McId), field(till.Reply.VersionString)});
    }
    environment.Out << FormatTable(rows);
    return Status(CExitCode::Success);
}

int RunInfo(const CCliRequest& request, const CCliEnvironment& environment)
{
    // The parser allows info exactly one argument, so front() always exists here.
    const std::string& host = request.Arguments.front();
    const std::string address = ResolveIpv4(host);
    // An empty result means the name gave no IPv4 address.
    if (address.empty()) {
        throw CCliError(CExitCode::Connection, "Cannot find the address of " + host);
    }
    CDiscoverySweepOptions options = SweepOptions(request);
    options.Targets = {address};
    // The probe goes only to this address, and OnlyFrom is set to it as well. Of what comes back,
    // only the first reply is shown.
    options.OnlyFrom = address;
    const std::vector<CDiscoveredTill> found = RunDiscoverySweep(options);
    if (found.empty()) {
        throw CCliError(CExitCode::Connection, "No answer from " + address + ".");
    }
    const CDiscoveryReply reply = ReadableReply(found.front().Reply, request.CodePage);
    if (request.Json) {
        // Same comma rule as in discover: a size above 1 means an object is already in the array.
        std::string details = "[";
        for (const auto& [name, value] : reply.Details) {
            details +=
                (details.size() > 1 ? "," : "") + CJsonObject().Add("name", name).Add("value", value).Text();
        }
        environment.Out << CJsonObject()
                               .Add("command", "info")
                               .Add("address", address)
                               .Add("hostname", reply.HostName)
                               .Add("mcname", reply.McName)
                               .Add("mcid", reply.McId)
                               .Add("version", reply.VersionString)
                               .AddRaw("details", details + "]")
                               .Text()
                        << "\n";
        return Status(CExitCode::Success);
    }
    // The plain form shows only the details, one name and value per row with no header. The five
    // fixed fields appear only in JSON.
    std::vector<std::vector<std::string>> rows;
    for (const auto& [name, value] : reply.Details) {
        rows.push_back({Printable(name), Printable(value)});
    }
    environment.Out << FormatTable(rows);
    return Status(CExitCode::Success);
}

} // namespace

// A parse error ends with status Usage and a hint to --help. --version is checked before --help,
// and either one returns before any command runs.
int RunCli(const std::vector<std::string>& arguments, const CCliEnvironment& environment)
{
    CCliRequest request;
    try {
        request = ParseCommandLine(arguments);
    } catch (const CUsageError& error) {
        ReportError(environment, error.what());
        environment.Err << "Try '" << ProgramName << " --help'.\n";
        return Status(CExitCode::Usage);
    }
    if (request.Version) {
        environment.Out << ProgramName << " " << QUORRAL_VERSION << "\n";
        return Status(CExitCode::Success);
    }
    if (request.Help) {
        environment.Out << HelpText(request.Command);
        return Status(CExitCode::Success);
    }
    // Errors thrown while a command runs map to a status by their type. A CCliError carries its
    // own code, a socket error means no connection, and any other std::exception counts as a local
    // file error.
    try {
        switch (request.Command) {
        case CCommand::Discover:
            return RunDiscover(request, environment);
        case CCommand::Info:
            return RunInfo(request, environment);
        default:
            return RunTillCommand(request, environment);
        }
    } catch (const CCliError& error) {
        ReportError(environment, error.what());
        return Status(error.Code());
    } catch (const CSocketError& error) {
        ReportError(environment, error.what());
        return Status(CExitCode::Connection);
    } catch (const std::exception& error) {
        ReportError(environment, error.what());
        return Status(CExitCode::LocalFile);
    }
}

} // namespace quorral

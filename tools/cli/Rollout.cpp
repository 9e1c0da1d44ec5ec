/*
 * Builds what every report line of a rollout shares, plans a resume from an earlier report and
 * runs the tills in stages. ReportTemplate gives the line that PlanResume checks each reported
 * line against, after a JSON round trip; the tills whose last line is not ok come back with their
 * attempt counts. RunStages cuts the tills into a canary and batches and hands each stage to
 * RunFleet in turn. A failure count and a canary flag, shared through options.StopReason, let a
 * later till be refused by the stop rules.
 */
#include "Rollout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

namespace quorral {

std::string NewRunId()
{
    std::string stamp = UtcTimestamp(std::chrono::system_clock::now()); // 2026-12-13T05:27:04.123Z
    // Taking out the separators leaves "20261213T052704123Z".
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':' || c == '.'; });
    std::random_device random;
    char tail[16];
    // A dash and eight zero-padded hex digits, for example "-0a1b2c3d", plus the terminator, fit
    // the 16 bytes; the id then reads "20261213T052704123Z-0a1b2c3d".
    std::snprintf(tail, sizeof tail, "-%08x", static_cast<unsigned>(random()));
    return stamp + tail;
}

// Till, Outcome, Message, Attempt, Start and Elapsed keep their defaults for the caller to fill
// per till.
CReportLine ReportTemplate(const CCliRequest& request, const CTillTask& task, const std::string& runId)
{
    CReportLine line;
    line.RunId = runId;
    line.Command = std::string(CommandWord(request.Command));
    line.Arguments = request.Arguments;
    line.ChangeFolder = request.ChangeFolder;
    line.CodePage = request.CodePage.Number();
    // Without a prepared upload Sha256 stays empty, so Difference matches such lines only against
    // lines that also have no digest.
    if (task.Command == CCommand::Put && task.Upload.Prepared) {
        line.Size = task.Upload.Prepared->SourceSize;
        line.Sha256 = task.Upload.Prepared->Sha256;
    }
    return line;
}

namespace {

// {"a", "b"} gives "(a b)"; an empty list gives "()".
std::string Listed(const std::vector<std::string>& texts)
{
    std::string list;
    for (const std::string& text : texts) {
        list += (list.empty() ? "" : " ") + text;
    }
    return "(" + list + ")";
}

// What makes a report line belong to another rollout than this one; empty when it is this one's.
std::string Difference(const CReportLine& reported, const CReportLine& current)
{
    // The checks run in a fixed order and report the first mismatch only; run id, till, outcome
    // and attempt are not compared, so lines of earlier runs of the same rollout pass.
    if (reported.Command != current.Command) {
        return "a line of " + reported.Command + ", not of " + current.Command;
    }
    if (reported.Arguments != current.Arguments) {
        return "the arguments were " + Listed(reported.Arguments) + ", now " + Listed(current.Arguments);
    }
    if (reported.ChangeFolder != current.ChangeFolder) {
        return "--cd was " + (reported.ChangeFolder ? "\"" + *reported.ChangeFolder + "\"" : "not given") +
               ", now " + (current.ChangeFolder ? "\"" + *current.ChangeFolder + "\"" : "not given");
    }
    if (reported.CodePage != current.CodePage) {
        return "--codepage was " + std::to_string(reported.CodePage) + ", now " +
               std::to_string(current.CodePage);
    }
    if (reported.Sha256 != current.Sha256) {
        return "the file sent had SHA-256 " + reported.Sha256 + ", this one has " + current.Sha256;
    }
    return {};
}

} // namespace

CResumePlan PlanResume(const CReportContents& report, const std::string& file, const CReportLine& current,
                       const std::vector<CTillAddress>& selected, const std::vector<CTillAddress>& listed)
{
    // Compared as the report would hold them, so that a name that went through its JSON compares
    // equal to itself.
    const CReportLine normalised = ParseReportLine(ReportLineJson(current));
    // last holds the latest line per till label, pointing into report.Lines; attempts holds the
    // highest Attempt seen for that label.
    std::map<std::string, const CReportLine*> last;
    std::map<std::string, int> attempts;
    for (std::size_t at = 0; at < report.Lines.size(); ++at) {
        const CReportLine& line = report.Lines[at];
        const std::string where = file + ": line " + std::to_string(report.Numbers[at]) + ": ";
        if (const std::string difference = Difference(line, normalised); !difference.empty()) {
            throw CUsageError(where + difference);
        }
        CTillAddress till;
        try {
            till = ParseTillAddress(line.Till, 0);
        } catch (const COptionError& error) {
            throw CUsageError(where + error.what());
        }
        // A till missing from the list is an error only when its host is listed under another
        // port: a report's "pos1:5000" against a listed "pos1:5001" throws "had port 5000, now
        // 5001". A host dropped from the list altogether passes.
        if (std::find(listed.begin(), listed.end(), till) == listed.end()) {
            const auto moved = std::find_if(listed.begin(), listed.end(), [&](const CTillAddress& other) {
                return other.Host == till.Host;
            });
            if (moved != listed.end()) {
                throw CUsageError(where + "the till " + till.Host + " had port " + std::to_string(till.Port) +
                                  ", now " + std::to_string(moved->Port));
            }
        }
        last[line.Till] = &line;
        attempts[line.Till] = std::max(attempts[line.Till], line.Attempt);
    }
    CResumePlan plan;
    for (const CTillAddress& till : selected) {
        const auto found = last.find(till.Label());
        // A till with lines Timeout at attempt 1 and Dropped at attempt 2 is served again with 2
        // previous attempts; a till with no line gets 0.
        if (found != last.end() && found->second->Outcome == COutcome::Ok) {
            continue;
        }
        plan.Tills.push_back(till);
        plan.PreviousAttempts.push_back(found == last.end() ? 0 : attempts[till.Label()]);
    }
    return plan;
}

std::vector<CTillRun> RunStages(const std::vector<CTillAddress>& tills, const CCliRequest& request,
                                CFleetOptions options, const CTillJob& job, const CFleetEvents& events)
{
    const std::size_t total = tills.size();
    // The stages: the canary, then batches of the rest.
    std::vector<std::size_t> bounds = {0};
    // Ten tills, --canary 1 and a 25% batch make the batch ceil(2.5) = 3 and the bounds {0, 1, 4,
    // 7, 10}. The percent is taken of all the tills, the canary included.
    std::size_t canary = std::min<std::size_t>(static_cast<std::size_t>(request.Canary), total);
    if (canary > 0) {
        bounds.push_back(canary);
    }
    std::size_t batch = total;
    if (request.Batch) {
        batch = request.Batch->Count > 0 ? static_cast<std::size_t>(request.Batch->Count)
                                         : static_cast<std::size_t>(std::ceil(
                                               request.Batch->Percent * static_cast<double>(total) / 100));
        // A batch of 0 would never move bounds.back(), and the loop below would not end.
        batch = std::max<std::size_t>(batch, 1);
    }
    while (bounds.back() < total) {
        bounds.push_back(std::min(total, bounds.back() + batch));
    }

    std::atomic<std::size_t> failed{0};
    bool canaryFailed = false;
    // The lambda holds references to locals, so it is valid only while RunStages runs. With 20
    // tills and 10%, two failures give 200, not above 200, and a third stops the rest.
    options.StopReason = [&]() -> std::optional<std::string> {
        if (canaryFailed) {
            return "Not started: a canary till failed.";
        }
        if (request.MaxFailPercent &&
            static_cast<double>(failed.load()) * 100 > *request.MaxFailPercent * static_cast<double>(total)) {
            char percent[32];
            std::snprintf(percent, sizeof percent, "%g", *request.MaxFailPercent);
            return std::string("Not started: more than ") + percent + "% of the tills failed.";
        }
        return std::nullopt;
    };

    std::vector<CTillRun> runs(total);
    for (std::size_t stage = 0; stage + 1 < bounds.size(); ++stage) {
        const std::size_t first = bounds[stage];
        const std::vector<CTillAddress> part(tills.begin() + static_cast<std::ptrdiff_t>(first),
                                             tills.begin() + static_cast<std::ptrdiff_t>(bounds[stage + 1]));
        // first is added back so that event indexes point into tills, not into part.
        CFleetEvents shifted;
        if (events.Progress) {
            shifted.Progress = [&](std::size_t till, std::int64_t done, std::int64_t size) {
                events.Progress(first + till, done, size);
            };
        }
        if (events.Attempted) {
            shifted.Attempted = [&](std::size_t till, const CTillRun& run) {
                events.Attempted(first + till, run);
            };
        }
        shifted.Finished = [&](std::size_t till, const CTillRun& run) {
            // The count spans every stage, so --max-fail judges the whole rollout so far.
            if (CountsAsFailure(run.Outcome.Kind)) {
                ++failed;
            }
            if (events.Finished) {
                events.Finished(first + till, run);
            }
        };
        std::vector<CTillRun> done = RunFleet(part, options, job, shifted);
        std::move(done.begin(), done.end(), runs.begin() + static_cast<std::ptrdiff_t>(first));
        // After the first stage the count holds canary failures alone. Setting the flag makes
        // StopReason refuse every till of the later stages.
        if (canary > 0 && stage == 0 && failed.load() > 0) {
            canaryFailed = true;
        }
    }
    return runs;
}

} // namespace quorral

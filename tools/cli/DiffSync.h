#pragma once

#include "CliOptions.h"
#include "FleetRunner.h"
#include "Report.h"
#include "session/FolderCompare.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorral {

class CUploadCache;

// diff and sync: the local tree, read once before any till is connected, and what each till is to
// be asked.
struct CTreeTask
{
    CCommand Command = CCommand::None;
    CCodePage CodePage;
    std::vector<std::string> ChangeFolders; // --cd, in the till's bytes
    CLocalEntry Tree;
    std::string Fingerprint;    // of the tree as read: a resumed sync refuses another
    std::uint64_t TreeSize = 0; // the bytes of its files
    CCompareOptions Options;    // without the callbacks, which each till gets of its own
    CTillTimings Timings;
    // sync: every file compressed once, for every till that takes it.
    std::shared_ptr<CUploadCache> Sources;
};

// What one till's diff or sync found, beyond its outcome.
struct CTreeDetails
{
    std::vector<CDifference> Differences;
    std::vector<CDifference> Left;
    std::vector<std::string> Commands; // sync: the write commands sent, or planned in a dry run
};

// Reads LOCALDIR and checks REMOTEDIR. Throws CCliError(LocalFile) for a local tree that cannot be
// read (too deep, a link cycle) and CUsageError for a REMOTEDIR the code page cannot spell.
CTreeTask PrepareTreeTask(const CCliRequest& request);

// Compares (or syncs) one till. The outcome is ok when the till matches (after a sync), differs or
// skipped (exit 1) when it does not, verify-failed when a file read back was not what was sent.
CTillOutcome RunTreeTask(CCommandChannel& channel, const CTreeTask& task, const CProgress& progress,
                         const CCancelToken* cancel, CTreeDetails& details);

// The report's record of the tree: a resumed sync refuses a report of another tree.
void RecordTree(const CTreeTask& task, CReportLine& line);
// Throws CUsageError when the report's sync lines were written for a tree other than this one.
void CheckResumedTree(const CReportContents& report, const std::string& file, const CReportLine& current);

// diff and sync's output: per till the names (--verbose) or commands (--dry-run, --verbose), then a
// table of counts; with --json one line per till. Returns the exit status: 0 when every till matches,
// 1 when any differs and none failed, 5 when any could not be compared (or, for one till, its own).
int PrintTreeResults(std::ostream& out, const CCliRequest& request, const std::vector<CTillRun>& runs,
                     const std::map<std::string, CTreeDetails>& details);

} // namespace quorral

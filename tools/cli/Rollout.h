#pragma once

#include "CliOptions.h"
#include "FleetRunner.h"
#include "Report.h"
#include "TillTask.h"

#include <string>
#include <vector>

namespace quorral {

// A run id unlike any other: the time it began and random digits.
std::string NewRunId();

// What every report line of this invocation shares: run id, command, arguments, --cd, code page
// and, for put, the file's size and SHA-256.
CReportLine ReportTemplate(const CCliRequest& request, const CTillTask& task, const std::string& runId);

// The tills a resume serves: the selected ones whose last line in the report is not ok, or that
// have none, with the attempts each had already.
struct CResumePlan
{
    std::vector<CTillAddress> Tills;
    std::vector<int> PreviousAttempts; // for each of Tills
};

// Throws CUsageError("FILE: line N: ...") for a line of another command, other arguments, --cd,
// code page or file, or of a till that the list (`listed`: before any shard) now has under another
// port only.
CResumePlan PlanResume(const CReportContents& report, const std::string& file, const CReportLine& current,
                       const std::vector<CTillAddress>& selected, const std::vector<CTillAddress>& listed);

// The tills in the stages the request asks for: --canary first, then --batch by batch (or all the
// rest at once), each stage finished before the next begins; --max-fail checked before each till
// starts. Tills a stage rule stopped are not-started. Events carry indexes into `tills`.
std::vector<CTillRun> RunStages(const std::vector<CTillAddress>& tills, const CCliRequest& request,
                                CFleetOptions options, const CTillJob& job, const CFleetEvents& events);

} // namespace quorral

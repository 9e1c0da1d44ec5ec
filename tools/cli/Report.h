#pragma once

#include "Outcome.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorral {

// One line of a rollout's report: one attempt of one command on one till. Texts are UTF-8; a text
// that is not (a local name can be anything) is written byte by byte as Latin-1, so it reads back as
// its Latin-1 reading in UTF-8.
struct CReportLine
{
    std::string RunId;
    std::string Till; // host:port, as CTillAddress::Label() spells it
    std::string Command;
    std::vector<std::string> Arguments;
    std::optional<std::string> ChangeFolder; // --cd
    int CodePage = 1252;
    // put: the local file as it was read for compression.
    std::optional<std::uint64_t> Size;
    std::string Sha256; // lower-case hex; empty but for put
    COutcome Outcome = COutcome::Ok;
    std::string Message;                         // the till's or the system's; empty on success
    int Attempt = 1;                             // counts on across resumes; 0: never begun
    std::chrono::system_clock::time_point Start; // kept to the millisecond
    std::chrono::milliseconds Elapsed{0};

    bool operator==(const CReportLine&) const = default;
};

// "2026-12-13T05:27:04.123Z": UTC whatever the local time zone, cut to the millisecond.
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

// The line's JSON object, without the line end. Keys: run, till, command, arguments, cd (null
// without --cd), codepage, size and sha256 (put only), outcome, message, attempt, start, seconds.
std::string ReportLineJson(const CReportLine& line);

// Reads one line back: any JSON spelling of the object, keys in any order, keys it does not know
// skipped (a later version's additions). Throws std::invalid_argument saying what is wrong with it.
CReportLine ParseReportLine(std::string_view text);

// Appends lines to a report, never rewriting a line it holds. Each line goes out in one write while
// the file is locked against other processes (and this one's threads), so runs sharing a report
// never interleave, and a run killed at any point leaves whole lines behind it and at most one
// unterminated last line, which the next writer cuts off before it adds its own.
class CReportWriter
{
public:
    // Opens or creates the file. Throws CCliError(LocalFile) naming the file when it cannot.
    explicit CReportWriter(const std::filesystem::path& path);
    ~CReportWriter();
    CReportWriter(const CReportWriter&) = delete;
    CReportWriter& operator=(const CReportWriter&) = delete;

    // Throws CCliError(LocalFile) when the line cannot be written whole.
    void Append(const CReportLine& line);

private:
    void Close();

    std::filesystem::path FPath;
    std::mutex FLock;
    std::intptr_t FHandle; // a descriptor, or a HANDLE on Windows
};

struct CReportContents
{
    std::vector<CReportLine> Lines;   // in the file's order
    std::vector<std::size_t> Numbers; // each line's number in the file, from 1
    // A killed run's last line, left without its end: not among Lines.
    bool UnterminatedTail = false;
};

// Reads a whole report. A line that is not a report line throws CUsageError("FILE: line N: why");
// a file that cannot be read throws CCliError(LocalFile).
CReportContents ReadReport(const std::filesystem::path& path);

} // namespace quorral

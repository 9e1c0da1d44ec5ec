#pragma once

#include "ToolOptions.h"
#include "discovery/Discovery.h"
#include "link/ReplyBudget.h"
#include "link/Transfer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorral {

// The exit status of quorral-cli; the help text and the README list the same values.
enum class CExitCode : int {
    Success = 0,
    TillFailed = 1,      // the till refused (its reason is shown) or did not confirm
    Usage = 2,           // the command line, or a name that cannot be sent
    Connection = 3,      // cannot connect, connection lost, no answer, time limit reached
    LocalFile = 4,       // a local file cannot be read or written
    SomeTillsFailed = 5, // fleet mode: the table says which tills and why
    // Ctrl+C or SIGTERM stopped the run: 128 + SIGINT, as a shell reports a command it interrupted.
    Interrupted = 130,
};

// What an interrupted run says, and what a fleet's table says of the tills it never began.
inline constexpr const char* InterruptedText = "Interrupted.";
inline constexpr const char* NotStartedText = "Not started: interrupted.";

// A failure found before or outside any exchange with a till.
class CCliError : public std::runtime_error
{
public:
    CCliError(CExitCode code, const std::string& text) : std::runtime_error(text), FCode(code) {}
    CExitCode Code() const { return FCode; }

private:
    CExitCode FCode;
};

class CUsageError : public CCliError
{
public:
    explicit CUsageError(const std::string& text) : CCliError(CExitCode::Usage, text) {}
};

enum class CCommand { None, Pwd, Ls, Get, Put, Rm, Rmdir, Mv, Mkdir, Diff, Sync, Discover, Info, Help };

// The word that names a command; nothing for a word that names none.
std::optional<CCommand> CommandFromWord(std::string_view word);
std::string_view CommandWord(CCommand command);
// pwd, ls, get, put, rm, rmdir, mv, mkdir, diff and sync talk to tills over TCP.
bool IsTillCommand(CCommand command);

// --shard K/N: the K-th (from 1) of N disjoint parts of a fleet.
struct CShard
{
    int Index = 1;
    int Count = 1;
};

// --batch N or --batch P%.
struct CBatchSize
{
    int Count = 0;      // tills, when Percent is 0
    double Percent = 0; // of the selected fleet
};

struct CCliRequest
{
    CCommand Command = CCommand::None;
    std::vector<std::string> Arguments; // the command's own, in order
    bool Help = false;                  // for Command, or in general when there is none
    bool Version = false;

    // Tills as given with --host (port still to be filled in) and the --hosts files, in order.
    std::vector<std::string> HostTexts;
    std::vector<std::string> HostFiles;
    std::optional<int> Port;
    std::optional<std::string> ChangeFolder;
    int Jobs = 16;
    std::chrono::milliseconds TimeLimit{300000}; // zero: none
    // The wait for each byte of an ordinary reply. Longer than the window's 2000 ms: a loaded PC or
    // till can take that long before a listing starts, and a script must not fail on it. The reply
    // to get waits for the till's work on the whole file, and that to put the confirm wait, whatever
    // this says.
    std::chrono::milliseconds ReplyWait{10000};
    // The base of the wait for a till to confirm an upload (it grows with the file's size).
    std::chrono::milliseconds ConfirmWait = DefaultConfirmWait;
    // How long bytes may stop moving, and the window in which they must move at least 32 KiB.
    std::chrono::milliseconds StallLimit = DefaultStallLimit;
    CCodePage CodePage; // of every text to and from the tills
    // The memory the reply lines of all tills share, with what reading them costs.
    std::uint64_t ReplyMemory = DefaultReplyMemory;

    // Fleet rollouts: which tills, in what stages, and what is recorded.
    std::vector<std::string> Groups; // --group: sections of the --hosts files
    std::optional<CShard> Shard;
    bool ListHosts = false; // print the selected tills and do nothing else
    std::optional<std::string> Report;
    std::optional<std::string> Resume;
    std::optional<std::string> RunId;
    int Retries = 0;
    int Canary = 0; // the first N tills alone, stopping if any fails
    std::optional<CBatchSize> Batch;
    std::optional<double> MaxFailPercent;
    bool Json = false;
    bool Progress = true;

    // diff and sync (and --verify of put)
    bool Content = false; // compare the files' bytes, not only their names
    bool Delete = false;  // sync: delete extra entries, replace those of the other kind
    bool DryRun = false;  // sync: print the write commands, send none
    bool Verbose = false; // diff: the differing names; sync: the write commands sent
    bool Verify = false;  // put and sync: read each file sent back and compare it

    // discover and info
    std::chrono::milliseconds DiscoveryTimeout{2000};
    std::uint16_t ListenPort = DiscoveryReplyPort;
    std::uint16_t ProbePort = DiscoveryProbePort;
    // Replaces the system's adapter list; tests use it to keep probes on loopback.
    std::optional<std::vector<CAdapterAddress>> Adapters;

    // More than one till, or a host list: every till gets the command and a summary row.
    bool IsFleet() const
    {
        return HostFiles.size() > 0 || HostTexts.size() > 1 || Shard || Resume || Canary > 0 || Batch ||
               MaxFailPercent;
    }
};

// Reads the arguments after the program name. Throws CUsageError.
CCliRequest ParseCommandLine(const std::vector<std::string>& arguments);

// The general help, or the help of one command.
std::string HelpText(CCommand command);

inline constexpr std::string_view ProgramName = "quorral-cli";

} // namespace quorral

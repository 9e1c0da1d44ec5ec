#pragma once

#include "CliOptions.h"
#include "FleetRunner.h"
#include "session/TillOperations.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorral {

// One till command with everything checked that can be checked before a connection opens. Names
// for the till are already in its code page; the till's texts become UTF-8 in the outcome.
struct CTillTask
{
    CCommand Command = CCommand::None;
    CCodePage CodePage;
    std::vector<std::string> ChangeFolders; // --cd, then the PATH of ls
    std::string Name;                       // the till's entry: REMOTE, NAME, or FROM of mv
    std::string NewName;                    // TO of mv
    std::string LocalName;                  // get in fleet mode: REMOTE as a local name
    // get: the destination file, or in fleet mode the folder that gets one folder per till.
    // put: the source file.
    std::filesystem::path Local;
    bool FolderPerTill = false;
    // put: the source compressed once, before any till is connected, for every till alike.
    CUploadSource Upload;
    // The confirm wait and stall limit of every till's operations; the fleet runner connects.
    CTillTimings Timings;
    // put: read the file back once the till confirmed it, and compare it with what was sent.
    bool Verify = false;
};

// Checks names and local files, and compresses the source of put. Throws CUsageError for a name that
// cannot be sent or used (or that the till's code page cannot spell), CCliError(LocalFile) for a
// source or destination folder that is not there, and CCliError(Interrupted) when `cancel` stopped
// the compression.
CTillTask PrepareTillTask(const CCliRequest& request, const CCancelToken* cancel);

// The folder below a fleet download's folder that takes one till's files: its address with every
// character that a file name cannot safely hold replaced.
std::string TillFolderName(const CTillAddress& till);

// What a script hears of an operation's result: every outcome but success is a failure, a missing
// reply among them.
CTillOutcome OutcomeOf(const CTillResult& result);
// Every operation stops at the interrupt; the progress display shows the transfer's bytes only, not
// the waits around them.
CTillControl ControlOf(const CProgress& progress, const CCancelToken* cancel);
// A name or path as the till spells it. Throws CUsageError when the till's code page has no spelling
// for it or it would break the command line.
std::string SendableName(const CCodePage& codePage, const std::string& text);

// Reads the file `name` back from the till and compares it with the SHA-256 of what was sent: the
// outcome verify-failed (exit 1) when it differs.
CTillOutcome VerifyUpload(CTillOperations& till, const CUploadSource& source, const std::string& name,
                          const CTillControl& control);

// Runs the task over an open channel, the way the window runs the same operation: the same command
// lines, the same reply readers, the same transfer engine. Unlike the window it reports a reply
// that never came, so that a script cannot take silence for success. Once `cancel` is set, the
// operation under way stops and leaves nothing partial, and the outcome is Interrupted.
CTillOutcome RunTillTask(CCommandChannel& channel, const CTillTask& task, const CTillAddress& till,
                         const CProgress& progress, const CCancelToken* cancel);

} // namespace quorral

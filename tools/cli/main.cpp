// quorral-cli: the till commands of the window for scripts, to one till or to a whole fleet.

#include "Cli.h"
#include "ToolOptions.h"
#include "discovery/Adapters.h"
#include "files/NativeFile.h"
#include "link/Transfer.h"
#include "session/TillOperations.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

bool ErrorStreamIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// What every till operation of this run stops by. A signal handler may set it: the store is one of
// a lock-free atomic.
quorral::CCancelToken Interrupt;
static_assert(std::atomic<bool>::is_always_lock_free);

#ifdef _WIN32
std::atomic<bool> Interrupted{false};

// Runs on a thread of its own. The second Ctrl+C is left to the system, which ends the process.
BOOL WINAPI OnConsoleInterrupt(DWORD event)
{
    if ((event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) || Interrupted.exchange(true)) {
        return FALSE;
    }
    Interrupt.Cancel();
    return TRUE;
}
#else
constexpr int InterruptSignals[] = {SIGINT, SIGTERM};
// What the signals did before: end the process, removing its temporary files on the way.
struct sigaction Before[std::size(InterruptSignals)];

extern "C" void OnInterrupt(int)
{
    Interrupt.Cancel();
    // An operator who presses Ctrl+C again does not want to wait for the first one.
    for (std::size_t n = 0; n < std::size(InterruptSignals); ++n) {
        ::sigaction(InterruptSignals[n], &Before[n], nullptr);
    }
}
#endif

const quorral::CCancelToken* CatchInterrupts()
{
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
#else
    // Both are known before either is replaced: the handler may run as soon as one is.
    for (std::size_t n = 0; n < std::size(InterruptSignals); ++n) {
        ::sigaction(InterruptSignals[n], nullptr, &Before[n]);
    }
    struct sigaction action
    {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : InterruptSignals) {
        sigaddset(&action.sa_mask, signalNumber);
    }
    for (const int signalNumber : InterruptSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
#endif
    return &Interrupt;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments = quorral::Utf8Arguments(argc, argv);
    // A kill during a transfer leaves no temporary file behind, nor does an earlier run that was
    // killed outright. Ctrl+C, once a till command runs, stops it through the operations instead.
    quorral::RemoveTemporaryFilesOnSignals();
    quorral::RemoveAbandonedTemporaryFiles(quorral::TransferTemporaryFolder());
    const quorral::CCliEnvironment environment{std::cout, std::cerr, ErrorStreamIsTerminal(),
                                               quorral::NetworkAdapters, CatchInterrupts};
    return quorral::RunCli(arguments, environment);
}

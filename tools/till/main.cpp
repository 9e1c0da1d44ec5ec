// quorral-till: a till simulator. Serves one folder over the till protocol and answers discovery
// probes, for the demo, the end-to-end tests and anyone who wants to rehearse without a till.

#include "TillDemo.h"
#include "TillServer.h"
#include "ToolOptions.h"
#include "text/Utf8Path.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef QUORRAL_VERSION
// The version falls back to "0" when the build defines none; the same literal is pasted into Usage
// and into the --version line.
#define QUORRAL_VERSION "0"
#endif

namespace quorral {
namespace {

// The flag is read by the serving loop and written from a signal handler, which may only store to
// an atomic that needs no lock.
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch a lock-free flag");
// Starts false and is only ever set to true, by OnStopSignal; server.Serve is handed this flag by
// reference.
std::atomic<bool> StopRequested{false};

// The signal number is ignored: SIGINT and SIGTERM both just raise the flag, and the handler does
// nothing else.
void OnStopSignal(int)
{
    StopRequested = true;
}

// Printed to stdout for --help and to stderr after an option error; the default VERSIONSTRING is
// built by pasting QUORRAL_VERSION into the literal at compile time.
constexpr const char* Usage =
    "Usage: quorral-till (--root DIR | --demo DIR) [options]\n"
    "\n"
    "Serves DIR as the till's folder C:\\TILL over the till protocol and answers discovery probes.\n"
    "\n"
    "  --root DIR             the folder to serve\n"
    "  --demo DIR             fill DIR with a small demo shop when it is empty, then serve it\n"
    "  --codepage N           the till's code page on the wire: 1250, 1251, 1252, 1253, 1254, 1256\n"
    "                         or 1257 (default 1252); names on disk stay in the disk's encoding\n"
    "  --host ADDRESS         address of both sockets (default 127.0.0.1; 0.0.0.0 for every network,\n"
    "                         which discovery broadcasts from other machines need)\n"
    "  --port N               TCP port of the till protocol (default 5559; 0: any free port)\n"
    "  --discovery-port N     UDP port of the discovery responder (default 5555; 0: any free port)\n"
    "  --no-discovery         do not answer discovery probes\n"
    "  --plain-replies        send replies as plain text instead of scrambled\n"
    "  --max-upload BYTES     refuse uploads announced larger than this, in gzip bytes\n"
    "                         (default 4294967296)\n"
    "  --max-file-size BYTES  refuse an upload that decodes to more than this (default 17179869184);\n"
    "                         uploads also stop where the disk would keep less than 16 MiB free\n"
    "  --stall-limit SECONDS  drop a client whose upload stops for this long (default 30)\n"
    "  --min-bytes BYTES      drop a transfer that moves fewer bytes than this within a stall limit\n"
    "                         (default 32768)\n"
    "  --idle-limit SECONDS   drop a connection that sends no command for this long (default 300)\n"
    "  --line-limit SECONDS   drop a connection whose command line has not ended this long after it\n"
    "                         began (default 30)\n"
    "  --max-clients N        connections served at once (default 256)\n"
    "  --max-per-address N    connections served at once from one address (an IPv6 /64) (default 64)\n"
    "  --idle-grace SECONDS   when every place is taken (or every place of its address), a new\n"
    "                         connection takes the place of one that has had no command answered,\n"
    "                         else of the one idle longest if it has waited for its next command\n"
    "                         this long (default 30); else it is refused\n"
    "  --listing-memory BYTES what the folder listings being read and sent may hold together\n"
    "                         (default 134217728); a listing waits for room, the oldest never does,\n"
    "                         and clients listing one folder at once share one reading\n"
    "  --hostname TEXT        HOSTNAME in discovery replies (default: this machine's name)\n"
    "  --mc-name TEXT         MCNAME in discovery replies (default \"Quorral demo till\")\n"
    "  --mc-id TEXT           MCID in discovery replies (default \"1\")\n"
    "  --version-string TEXT  VERSIONSTRING in discovery replies (default \"quorral-till " QUORRAL_VERSION
    "\")\n"
    "  --quiet                no log lines on stderr\n"
    "  --help, --version\n";

// The parsed command line: server settings, plus the few choices that Run acts on itself.
struct CCommandLine
{
    CTillServerOptions Server;
    // Set only by --demo, and then always equal to Server.Root, so the demo is filled in exactly
    // the folder that is served.
    std::optional<std::filesystem::path> Demo;
    bool Quiet = false;
    bool Help = false;
    bool Version = false;
};

// Walks the options in order, so a later option overwrites an earlier one of the same kind; throws
// COptionError for an unknown option, a second folder or a missing folder.
CCommandLine ParseCommandLine(const std::vector<std::string_view>& arguments)
{
    CCommandLine result;
    bool haveRoot = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        COptionArgument option(arguments, at);
        const std::string& name = option.Name();
        const auto value = [&] { return option.Value(); };
        const auto flag = [&] { return option.Flag(); };
        // --root and --demo fill one slot, so giving both, or either one twice, is refused rather
        // than letting the last win.
        if (name == "--root" || name == "--demo") {
            if (haveRoot) {
                throw COptionError("give one folder, with --root or --demo");
            }
            haveRoot = true;
            result.Server.Root = PathFromUtf8(value());
            if (name == "--demo") {
                result.Demo = result.Server.Root;
            }
        } else if (name == "--codepage") {
            result.Server.CodePage = ParseCodePageOption(name, value());
        } else if (name == "--host") {
            result.Server.Host = value();
        } else if (name == "--port") {
            // Both ports accept 0 to 65535; per Usage, 0 asks for any free port.
            result.Server.Port = ParseWholeNumber(name, value(), 0, 65535);
        } else if (name == "--discovery-port") {
            result.Server.DiscoveryPort = ParseWholeNumber(name, value(), 0, 65535);
        } else if (name == "--no-discovery" && flag()) {
            // A --discovery-port given after --no-discovery overwrites NoDiscovery again, since
            // both options write the same field.
            result.Server.DiscoveryPort = NoDiscovery;
        } else if (name == "--plain-replies" && flag()) {
            result.Server.PlainReplies = true;
        } else if (name == "--max-upload") {
            // Unlike --max-file-size, 0 is allowed here, so every announced upload larger than
            // zero gzip bytes is refused.
            result.Server.Limits.MaxUpload =
                ParseWholeNumber<std::uint64_t>(name, value(), 0, std::numeric_limits<std::uint64_t>::max());
        } else if (name == "--max-file-size") {
            result.Server.Limits.MaxFileSize =
                ParseWholeNumber<std::uint64_t>(name, value(), 1, std::numeric_limits<std::uint64_t>::max());
        } else if (name == "--stall-limit") {
            // Given in whole seconds from 1 to a day; the seconds are converted to the field's own
            // duration type on assignment.
            result.Server.UploadStallLimit =
                std::chrono::seconds(ParseWholeNumber<std::int64_t>(name, value(), 1, 24 * 3600));
        } else if (name == "--min-bytes") {
            result.Server.MinimumBytes =
                ParseWholeNumber<std::uint64_t>(name, value(), 0, std::uint64_t{1} << 40);
        } else if (name == "--idle-limit") {
            result.Server.IdleLimit =
                std::chrono::seconds(ParseWholeNumber<std::int64_t>(name, value(), 1, 7 * 24 * 3600));
        } else if (name == "--line-limit") {
            result.Server.LineDeadline =
                std::chrono::seconds(ParseWholeNumber<std::int64_t>(name, value(), 1, 24 * 3600));
        } else if (name == "--max-clients") {
            result.Server.MaxClients = ParseWholeNumber<std::size_t>(name, value(), 1, 100000);
        } else if (name == "--max-per-address") {
            result.Server.MaxPerAddress = ParseWholeNumber<std::size_t>(name, value(), 1, 100000);
        } else if (name == "--idle-grace") {
            // The only time limit that may be 0.
            result.Server.IdleGrace =
                std::chrono::seconds(ParseWholeNumber<std::int64_t>(name, value(), 0, 7 * 24 * 3600));
        } else if (name == "--listing-memory") {
            result.Server.ListingMemory =
                ParseWholeNumber<std::uint64_t>(name, value(), 1, std::uint64_t{1} << 40);
        } else if (name == "--hostname") {
            result.Server.Identity.HostName = value();
        } else if (name == "--mc-name") {
            result.Server.Identity.McName = value();
        } else if (name == "--mc-id") {
            result.Server.Identity.McId = value();
        } else if (name == "--version-string") {
            result.Server.Identity.VersionString = value();
        } else if (name == "--quiet" && flag()) {
            result.Quiet = true;
        } else if ((name == "--help" || name == "-h") && flag()) {
            result.Help = true;
        } else if (name == "--version" && flag()) {
            result.Version = true;
        } else {
            throw COptionError("unknown option: " + name);
        }
    }
    // --help and --version waive the folder, so either works on its own.
    if (!haveRoot && !result.Help && !result.Version) {
        throw COptionError("give the folder to serve with --root DIR or --demo DIR");
    }
    // What a till says about itself goes out in its code page, like every name it sends.
    CTillIdentity& identity = result.Server.Identity;
    // Runs after every option is read, so --codepage applies wherever it appears on the line; each
    // identity field, including any left at its default, is rewritten in place from UTF-8 to the
    // code page's bytes. Example: with --codepage 1251, an --mc-name containing a character 1251
    // cannot spell throws an error naming --mc-name and 1251.
    for (const auto& [option, text] :
         {std::pair{"--hostname", &identity.HostName}, std::pair{"--mc-name", &identity.McName},
          std::pair{"--mc-id", &identity.McId}, std::pair{"--version-string", &identity.VersionString}}) {
        const std::optional<std::string> bytes = result.Server.CodePage.FromUtf8(*text);
        if (!bytes) {
            throw COptionError(std::string(option) + ": code page " +
                               std::to_string(result.Server.CodePage.Number()) + " has no spelling for " +
                               *text);
        }
        *text = *bytes;
    }
    return result;
}

// Exit codes: 2 for a bad command line (the error, then Usage), 0 for --help, --version or a
// signalled stop, and 1 for any std::exception from filling the demo, starting or serving.
int Run(const std::vector<std::string_view>& arguments)
{
    CCommandLine commandLine;
    try {
        // Only COptionError is caught here; anything else thrown while parsing leaves Run.
        commandLine = ParseCommandLine(arguments);
    } catch (const COptionError& error) {
        std::cerr << "quorral-till: " << error.what() << "\n\n" << Usage;
        return 2;
    }
    if (commandLine.Help) {
        std::cout << Usage;
        return 0;
    }
    if (commandLine.Version) {
        std::cout << "quorral-till " QUORRAL_VERSION "\n";
        return 0;
    }
    CTillServerOptions& options = commandLine.Server;
    // A null Log silences the server's own log lines under --quiet.
    options.Log = commandLine.Quiet ? nullptr : &std::cerr;
    try {
        // The demo is filled before the server starts, and the note is printed only when
        // FillDemoFolder returns true and --quiet is off.
        if (commandLine.Demo && FillDemoFolder(*commandLine.Demo) && !commandLine.Quiet) {
            std::cerr << "quorral-till: filled " << Utf8FromPath(*commandLine.Demo) << " with the demo\n";
        }
        CTillServer server(options);
        // The ports in the log line come from the server after Listen, not from the options, so a
        // requested port 0 is reported as the port actually bound.
        server.Listen();
        // A discovery problem is printed even under --quiet and does not stop the till, which goes
        // on serving the protocol.
        if (!server.DiscoveryProblem().empty()) {
            std::cerr << "quorral-till: " << server.DiscoveryProblem() << "\n";
        }
        if (!commandLine.Quiet) {
            std::cerr << "quorral-till: serving " << Utf8FromPath(std::filesystem::absolute(options.Root))
                      << " as " << server.RootSpelling() << " on " << options.Host << " port "
                      << server.Port();
            if (server.DiscoveryPort() != NoDiscovery) {
                std::cerr << ", discovery on UDP port " << server.DiscoveryPort();
            }
            std::cerr << std::endl;
        }
        // Handlers are installed only once the sockets are open; a signal that arrives earlier
        // gets the default action.
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
        // Blocks while serving; Run prints "stopped" and returns 0 once it returns.
        server.Serve(StopRequested);
        if (!commandLine.Quiet) {
            std::cerr << "quorral-till: stopped" << std::endl;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "quorral-till: " << error.what() << std::endl;
        return 1;
    }
}

} // namespace
} // namespace quorral

int main(int argc, char** argv)
{
    // The UTF-8 strings are kept in this vector for the whole run, because the string_views handed
    // to Run, and options such as --host copied from them, borrow their bytes.
    const std::vector<std::string> utf8 = quorral::Utf8Arguments(argc, argv);
    const std::vector<std::string_view> arguments(utf8.begin(), utf8.end());
    return quorral::Run(arguments);
}

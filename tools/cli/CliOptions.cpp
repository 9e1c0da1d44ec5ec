/*
 * Turns the command line into a CCliRequest and holds the help texts. A fixed table gives each
 * command word its command and the number of arguments it takes. ParseArguments walks the
 * arguments once: the first word is the command and later words are its arguments. Each option's
 * value is parsed into the request, and the walk notes options that only the till commands, only
 * discover and info, or only diff, sync and put may take. Checks that need the whole line, such as
 * argument counts, options given to the wrong command and conflicting flags, run after the walk.
 * ParseCommandLine is the entry point and turns errors met while reading an option into usage
 * errors.
 */
#include "CliOptions.h"

#include "ToolOptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace quorral {
namespace {

// One row of the command table: the command, the word that names it on the command line, and how
// many arguments may follow that word.
struct CCommandName
{
    CCommand Command;
    std::string_view Word;
    // The bounds are inclusive and are checked after the walk. get, with 1 and 2, accepts "get a"
    // and "get a b" but not "get".
    std::size_t MinArguments;
    std::size_t MaxArguments;
};

// 13 rows, one per command word. NameOf and CommandFromWord both search them in order.
constexpr std::array<CCommandName, 13> Commands = {{
    {CCommand::Pwd, "pwd", 0, 0},
    {CCommand::Ls, "ls", 0, 1},
    {CCommand::Get, "get", 1, 2},
    {CCommand::Put, "put", 1, 2},
    {CCommand::Rm, "rm", 1, 1},
    {CCommand::Rmdir, "rmdir", 1, 1},
    {CCommand::Mv, "mv", 2, 2},
    {CCommand::Mkdir, "mkdir", 1, 1},
    {CCommand::Diff, "diff", 1, 2},
    {CCommand::Sync, "sync", 1, 2},
    {CCommand::Discover, "discover", 0, 0},
    {CCommand::Info, "info", 1, 1},
    {CCommand::Help, "help", 0, 1},
}};

const CCommandName& NameOf(CCommand command)
{
    // The result is dereferenced without a check, so the command must have a row. CommandWord
    // screens out None before calling this.
    return *std::find_if(Commands.begin(), Commands.end(),
                         [command](const CCommandName& name) { return name.Command == command; });
}

int ParsePort(std::string_view what, std::string_view text)
{
    // Accepts 1 to 65535, so 0 is refused here. --listen-port does not use this and takes 0.
    return ParseWholeNumber(what, text, 1, 65535);
}

// a.b.c.d, each part a decimal number up to 255.
std::optional<std::uint32_t> ParseDotted(std::string_view text)
{
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
        unsigned value = 0;
        // from_chars takes no sign and no spaces, and `digits` counts what it consumed. A part
        // that does not start with a digit fails with an error.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        const std::size_t digits = static_cast<std::size_t>(end - text.data());
        // At most three digits per part, so "0001" is refused even though its value fits.
        if (error != std::errc() || digits == 0 || digits > 3 || value > 255) {
            return std::nullopt;
        }
        address = address << 8 | value;
        text.remove_prefix(digits);
    }
    // Anything left after the fourth part, such as a fifth part or a trailing dot, makes the whole
    // text invalid.
    return text.empty() ? std::optional<std::uint32_t>(address) : std::nullopt;
}

// ADDRESS, ADDRESS/NETMASK or ADDRESS/BITS; a lone address is a network of its own.
CAdapterAddress ParseAdapter(std::string_view text)
{
    // Without a slash, substr(0, npos) is the whole text and the mask stays all ones, a network of
    // that address alone.
    const std::size_t slash = text.find('/');
    const std::optional<std::uint32_t> address = ParseDotted(text.substr(0, slash));
    std::optional<std::uint32_t> netmask = 0xFFFFFFFFu;
    if (slash != std::string_view::npos) {
        const std::string_view mask = text.substr(slash + 1);
        // A dot in the mask selects the dotted form; otherwise the mask is a bit count from 0 to
        // 32.
        if (mask.find('.') != std::string_view::npos) {
            netmask = ParseDotted(mask);
        } else {
            const int bits = ParseWholeNumber<int>("--adapter", mask, 0, 32);
            // Shifting a 32-bit value by 32 is undefined, so 0 bits is handled apart. 24 bits
            // shift the ones left by 8, giving 0xFFFFFF00.
            netmask = bits == 0 ? 0u : ~std::uint32_t{0} << (32 - bits);
        }
    }
    // A bad address and a bad dotted mask give this one message. A bad bit count has already
    // thrown from ParseWholeNumber with its own message.
    if (!address || !netmask) {
        throw CUsageError("--adapter: not ADDRESS[/NETMASK]: " + std::string(text));
    }
    return {*address, *netmask};
}

// K/N with 1 <= K <= N.
CShard ParseShard(const std::string& name, std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        throw CUsageError(name + ": not K/N: " + std::string(text));
    }
    CShard shard;
    // Count is parsed first so that Index can be bounded by it: "3/4" is accepted, while "0/4" and
    // "5/4" are not.
    shard.Count = ParseWholeNumber(name, text.substr(slash + 1), 1, 1000000);
    shard.Index = ParseWholeNumber(name, text.substr(0, slash), 1, shard.Count);
    return shard;
}

// P%: above 0, or from 0 when `zeroAllowed`, and at most 100.
double ParsePercent(const std::string& name, std::string_view text, bool zeroAllowed)
{
    // The percent sign is required. Without it, `number` is empty and the text is refused, so
    // "12.5%" gives 12.5 but "12.5" fails.
    const std::string_view number = text.substr(0, text.empty() || text.back() != '%' ? 0 : text.size() - 1);
    double percent = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), percent);
    // Zero is allowed only where `zeroAllowed` is set, which only --max-fail does. A batch
    // percentage must be above 0.
    const bool low = zeroAllowed ? percent < 0 : percent <= 0;
    // `end` must reach the sign, so "5x%" is refused even though "5" parses.
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || low ||
        percent > 100) {
        throw CUsageError(name + ": not a percentage " +
                          (zeroAllowed ? "from 0% to 100%" : "above 0% and at most 100%") + ": " +
                          std::string(text));
    }
    return percent;
}

// N, or N with K, M or G after it (KiB, MiB, GiB), a fraction allowed: "1.5G". At least 1 MiB.
std::uint64_t ParseMemorySize(const std::string& name, std::string_view text)
{
    std::string_view number = text;
    std::uint64_t unit = 1;
    // Suffixes are single letters of either case. Anything else leaves unit at 1, so the whole
    // text is taken as bytes.
    if (!number.empty()) {
        switch (number.back()) {
        case 'K':
        case 'k':
            unit = std::uint64_t{1} << 10;
            break;
        case 'M':
        case 'm':
            unit = std::uint64_t{1} << 20;
            break;
        case 'G':
        case 'g':
            unit = std::uint64_t{1} << 30;
            break;
        default:
            break;
        }
        // The suffix is removed only when it was recognised, so "800" stays 800 bytes and then
        // fails the minimum, while "800M" becomes 800 times 2^20.
        number.remove_suffix(unit == 1 ? 0 : 1);
    }
    double value = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The limits are 1 MiB and 2^50 bytes, compared as doubles.
    constexpr double Lowest = 1 << 20;
    constexpr double Highest = static_cast<double>(std::uint64_t{1} << 50);
    const double bytes = value * static_cast<double>(unit);
    // The test is written as !(bytes >= Lowest) so that a NaN parsed by from_chars fails too. An
    // infinity fails the upper limit.
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        !(bytes >= Lowest) || bytes > Highest) {
        throw CUsageError(name + ": not a size of at least 1M (such as 800M or 1.5G): " + std::string(text));
    }
    // The cast drops any fraction of a byte. "1.5G" gives 1.5 × 2^30 = 1610612736.
    return static_cast<std::uint64_t>(bytes);
}

CBatchSize ParseBatch(const std::string& name, std::string_view text)
{
    CBatchSize batch;
    // A trailing "%" makes the batch a share of the fleet, above 0 and at most 100. Otherwise it
    // is a count of tills from 1 to 1000000.
    if (!text.empty() && text.back() == '%') {
        batch.Percent = ParsePercent(name, text, false);
    } else {
        batch.Count = ParseWholeNumber(name, text, 1, 1000000);
    }
    return batch;
}

// The general help, shown for "help", "help help" and --help without a command. Its option list
// must be kept in step with ParseArguments.
constexpr std::string_view GeneralHelp =
    R"(Usage: quorral-cli [options] COMMAND [arguments]

Moves files to and from tills: one till, or a whole fleet at once.

Commands:
  pwd                   print the till's current folder
  ls [PATH]             list the till's current folder, or the folder PATH
  get REMOTE [LOCAL]    copy the till's file REMOTE to this PC
  put LOCAL [NAME]      copy the file LOCAL to the till
  rm NAME               delete a file on the till
  rmdir NAME            delete a folder on the till
  mv FROM TO            rename a file or folder on the till
  mkdir NAME            create a folder on the till
  diff LOCALDIR [REMOTEDIR]  compare a local folder with the till's, recursively
  sync LOCALDIR [REMOTEDIR]  make the till's folder hold what the local one holds
  discover              find the tills on the local networks
  info ADDRESS          show every detail a till gives about itself
  help [COMMAND]        this text, or the help of one command

Options of the till commands (pwd to sync):
  --host HOST[:PORT]    the till (default 127.0.0.1); more than one makes a fleet
  --hosts FILE          a fleet: one HOST[:PORT] a line, "#" starts a comment; a line
                        [NAME] starts the tills of the group NAME
  --group NAME          only the tills of the group NAME in the --hosts files (repeatable)
  --port N              the port of every till given without one (default 5559)
  --cd PATH             change the till's current folder before the command
  --jobs N              fleet mode: how many tills are served at once (default 16)
  --time-limit S        give up on a till after S seconds (default 300; 0: no limit)
  --reply-wait S        wait at most S seconds for each byte of a reply (default 10); the
                        reply to get waits up to 10 minutes for the till to pack the file
  --confirm-wait S      wait S seconds (default 30), plus 0.1 s per MiB of the file, for the
                        till to confirm an upload after its last byte: it unpacks it first
  --stall-limit S       give up a transfer or a reply whose bytes stop moving for S seconds,
                        or that move less than 32 KiB in S seconds (default 30)
  --reply-memory SIZE   the memory the replies of all tills share, with what reading them
                        costs (default 1.5G; K, M, G); a till waits for room, and a reply that
                        alone needs more fails

Options of diff and sync:
  --content             also read each file back from the till and compare its bytes
  --verbose             diff: list the differing names under each till; sync: print the
                        write commands sent, as --dry-run prints them
  --delete              sync: delete what the till holds beyond the local folder, and
                        replace entries of the other kind (a file for a folder)
  --dry-run             sync: print per till the write commands it would send; send none
  --verify              sync and put: read each file sent back and compare it with what
                        was sent (outcome verify-failed, exit 1, when it differs)

Fleet rollouts (see docs/FLEET.md):
  --shard K/N           serve only the K-th of N disjoint parts of the selected tills
  --list-hosts          print the selected tills and do nothing else
  --report FILE         append one JSON line per till and attempt to FILE
  --run-id ID           the rollout's id in the report (default: a new one per run)
  --resume FILE         serve only the tills whose last line in the report FILE is not ok;
                        refused when the command, its arguments or the file differ
  --retries N           try a till that failed on the way again, up to N times (pauses of
                        1, 2, 4 ... s); mv, rm, rmdir and mkdir only when never sent
  --canary N            serve the first N tills alone first; stop if any of them fails
  --batch N|P%          then serve the rest in batches of N tills, or of P% of the fleet
  --max-fail P%         start no further till once more than P% of the fleet failed

Options of every command:
  --codepage N          the tills' code page: 1250, 1251, 1252, 1253, 1254, 1256 or 1257
                        (default 1252); names given and shown here are UTF-8, and a byte the
                        code page leaves undefined shows as U+FFFD
  --json                print JSON for scripts: one object, or in fleet mode one line per till
  --no-progress         no progress bars (they only ever go to a terminal, on stderr)
  --help                the help of the command; --version

Names on the till (REMOTE, NAME, FROM, TO) are entries of its current folder; reach other
folders with --cd. In fleet mode the command runs on every till in parallel and a table (till,
result, bytes, time) follows; one till failing never stops the others.

Exit status:
    0  success
    1  the till refused the command (its reason is shown) or did not confirm it
    2  usage error: an unknown option, a missing argument, a name that cannot be sent (or
       has no spelling in the till's code page)
    3  no connection: cannot connect, connection lost, no answer, time limit reached
    4  local file error: the source cannot be read or the destination not written
    5  fleet mode: at least one till failed or was not started (the table says which and why)
  130  interrupted (Ctrl+C or SIGTERM): what was under way stopped and left nothing
       partial; in fleet mode the table says which tills were not started
)";

// Per-command usage, a description, then an option list. The till commands share one list and
// discover and info share another. None and Help fall through to the general text.
std::string CommandHelp(CCommand command)
{
    // Lists the same till-only options that ParseArguments marks with forTills, plus the options
    // every command takes.
    const std::string tillOptions =
        "\nOptions: --host, --hosts, --group, --port, --cd, --jobs, --time-limit, --reply-wait,\n"
        "--confirm-wait, --stall-limit, --reply-memory, --shard, --list-hosts, --report, --run-id,\n"
        "--resume, --retries, --canary, --batch, --max-fail, --codepage, --json, --no-progress\n"
        "(see quorral-cli --help).\n";
    const std::string discoveryOptions =
        "\nOptions:\n"
        "  --timeout S       how long to wait for answers, in seconds\n"
        "  --listen-port N   the local UDP port the replies come to (default 32567; 0: any)\n"
        "  --probe-port N    the UDP port tills listen on for the probe (default 5555)\n"
        "  --codepage N      the tills' code page, that of their names (default 1252)\n"
        "  --json            print JSON for scripts\n";
    switch (command) {
    case CCommand::Pwd:
        return "Usage: quorral-cli [options] pwd\n\nPrints the till's current folder as the till spells "
               "it.\n" +
               tillOptions;
    case CCommand::Ls:
        return "Usage: quorral-cli [options] ls [PATH]\n\n"
               "Lists the till's current folder, or the folder PATH (any path the till takes):\n"
               "folders first, each with \"/\" after its name, then files.\n" +
               tillOptions;
    case CCommand::Get:
        return "Usage: quorral-cli [options] get REMOTE [LOCAL]\n\n"
               "Copies the file REMOTE of the till's current folder to LOCAL: by default REMOTE in the\n"
               "current folder, or inside LOCAL when that is a folder. LOCAL is replaced only once the\n"
               "whole file has arrived and been decompressed; on any failure it stays as it was.\n\n"
               "In fleet mode LOCAL is a folder (default the current one) and each till's copy goes to\n"
               "LOCAL/HOST_PORT/REMOTE.\n" +
               tillOptions;
    case CCommand::Put:
        return "Usage: quorral-cli [options] put LOCAL [NAME]\n\n"
               "Copies the file LOCAL into the till's current folder as NAME (default: LOCAL's own name),\n"
               "replacing a file of that name there. Succeeds only when the till confirms it. With\n"
               "--verify the file is then read back and compared with the SHA-256 of what was sent.\n" +
               tillOptions;
    case CCommand::Rm:
        return "Usage: quorral-cli [options] rm NAME\n\nDeletes the file NAME of the till's current "
               "folder.\n" +
               tillOptions;
    case CCommand::Rmdir:
        return "Usage: quorral-cli [options] rmdir NAME\n\n"
               "Deletes the folder NAME of the till's current folder.\n" +
               tillOptions;
    case CCommand::Mv:
        return "Usage: quorral-cli [options] mv FROM TO\n\n"
               "Renames the file or folder FROM of the till's current folder to TO.\n" +
               tillOptions;
    case CCommand::Mkdir:
        return "Usage: quorral-cli [options] mkdir NAME\n\n"
               "Creates the folder NAME in the till's current folder.\n" +
               tillOptions;
    case CCommand::Diff:
        return "Usage: quorral-cli [options] diff LOCALDIR [REMOTEDIR]\n\n"
               "Compares the folder LOCALDIR with the till's current folder, or its folder REMOTEDIR,\n"
               "recursively, without regard to the case of names, as a till compares them. Lists per\n"
               "till the entries missing on the till, extra there, of the other kind (a file here, a\n"
               "folder there) and, with --content, files whose bytes differ: a table of counts, the\n"
               "names with --verbose, one JSON line per till with --json. Writes nothing anywhere.\n"
               "Exit 0 when every till matches, 1 when any differs, 5 when a till of a fleet could not\n"
               "be compared.\n\nOptions: --content, --verbose, and\n" +
               tillOptions;
    case CCommand::Sync:
        return "Usage: quorral-cli [options] sync LOCALDIR [REMOTEDIR]\n\n"
               "Makes the till's current folder, or its folder REMOTEDIR, hold what LOCALDIR holds:\n"
               "creates missing folders (REMOTEDIR too) and sends missing files and, with --content,\n"
               "differing ones. Only with --delete are extra entries deleted and entries of the other\n"
               "kind replaced; never anything outside REMOTEDIR, nor REMOTEDIR itself. Names the\n"
               "till's code page or rules refuse are skipped (outcome skipped, exit 1). --dry-run\n"
               "prints the write commands per till, as quorral-till logs them, and sends none;\n"
               "--verbose prints the same lines for the commands sent. A sync that stopped part way\n"
               "leaves whole files only; run it again (or --resume its report, refused when LOCALDIR\n"
               "changed meanwhile). Exit 0 only when every till matches afterwards.\n\n"
               "Options: --content, --delete, --dry-run, --verbose, --verify, and\n" +
               tillOptions;
    case CCommand::Discover:
        return "Usage: quorral-cli discover [--timeout S] [options]\n\n"
               "Sends the discovery probe to the broadcast address of each of the first six network\n"
               "adapters (up, not loopback), again every half second, and lists every till that answers\n"
               "within S seconds (default 2): its address, host name, MC name, ID and version.\n" +
               discoveryOptions;
    case CCommand::Info:
        return "Usage: quorral-cli info ADDRESS [--timeout S] [options]\n\n"
               "Sends the discovery probe to the till at ADDRESS and prints every detail of its answer,\n"
               "in the order the till gives them. Waits at most S seconds (default 2).\n" +
               discoveryOptions;
    case CCommand::None:
    case CCommand::Help:
        break;
    }
    return std::string(GeneralHelp);
}

} // namespace

std::optional<CCommand> CommandFromWord(std::string_view word)
{
    // An exact, case-sensitive match against the table's words, returning nullopt for an unknown
    // word. "help" matches too and yields Help.
    for (const CCommandName& name : Commands) {
        if (name.Word == word) {
            return name.Command;
        }
    }
    return std::nullopt;
}

namespace {

// Used for both the command word and help's argument, so either one, if unknown, throws the same
// usage error.
CCommand KnownCommand(std::string_view word)
{
    const std::optional<CCommand> command = CommandFromWord(word);
    if (!command) {
        throw CUsageError("unknown command: " + std::string(word));
    }
    return *command;
}

} // namespace

std::string_view CommandWord(CCommand command)
{
    // None has no row, so it gives an empty view instead of reaching NameOf.
    return command == CCommand::None ? std::string_view() : NameOf(command).Word;
}

bool IsTillCommand(CCommand command)
{
    // The ten commands that talk to a till. The result decides which options a command may take:
    // discover, info and help fall under default.
    switch (command) {
    case CCommand::Pwd:
    case CCommand::Ls:
    case CCommand::Get:
    case CCommand::Put:
    case CCommand::Rm:
    case CCommand::Rmdir:
    case CCommand::Mv:
    case CCommand::Mkdir:
    case CCommand::Diff:
    case CCommand::Sync:
        return true;
    default:
        return false;
    }
}

namespace {

CCliRequest ParseArguments(const std::vector<std::string_view>& arguments)
{
    CCliRequest request;
    // After "--", every argument is a word, even one that starts with a dash, such as a file named
    // "-x".
    bool optionsEnded = false;
    std::string tillOption;               // the first option that only the till commands take
    std::string discoveryOption;          // the first option that only discover and info take
    std::vector<std::string> treeOptions; // those of diff, sync and put --verify
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        // An empty argument, a lone "-", or any word without a leading dash is positional. The
        // first becomes the command and the rest its arguments, so options may come before or
        // after the command.
        if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
            if (request.Command == CCommand::None) {
                request.Command = KnownCommand(argument);
            } else {
                request.Arguments.emplace_back(argument);
            }
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Every branch below names its option first. Flag options test flag() only after the name
        // matches, because && stops early.
        COptionArgument option(arguments, at);
        const std::string& name = option.Name();
        const auto value = [&] { return option.Value(); };
        const auto flag = [&] { return option.Flag(); };
        // A wait of nothing would give every till up before it could answer.
        const auto positiveSeconds = [&] {
            const std::string_view text = value();
            const std::chrono::milliseconds seconds = ParseSeconds(name, text);
            // ParseSeconds may give 0 ms, so a positive wait needs a separate check.
            if (seconds.count() == 0) {
                throw CUsageError(name + ": not a number of seconds above 0: " + std::string(text));
            }
            return seconds;
        };
        // Only the first till-only option is kept, so the error after the walk names the earliest
        // one given.
        const auto forTills = [&] {
            if (tillOption.empty()) {
                tillOption = name;
            }
        };
        const auto forDiscovery = [&] {
            if (discoveryOption.empty()) {
                discoveryOption = name;
            }
        };
        // --host, --hosts, --group and --adapter collect every occurrence. Other value options
        // keep the last value given.
        if (name == "--host") {
            forTills();
            request.HostTexts.emplace_back(value());
        } else if (name == "--hosts") {
            forTills();
            request.HostFiles.emplace_back(value());
        } else if (name == "--port") {
            forTills();
            request.Port = ParsePort(name, value());
        } else if (name == "--cd") {
            forTills();
            request.ChangeFolder = std::string(value());
        } else if (name == "--codepage") {
            // Every command takes --codepage, so it marks neither forTills nor forDiscovery, and
            // neither do --json, --no-progress, --help and --version.
            request.CodePage = ParseCodePageOption(name, value());
        } else if (name == "--jobs") {
            forTills();
            request.Jobs = ParseWholeNumber(name, value(), 1, 1024);
        } else if (name == "--time-limit") {
            forTills();
            // --time-limit may be 0, unlike the three waits below, which use positiveSeconds.
            request.TimeLimit = ParseSeconds(name, value());
        } else if (name == "--reply-wait") {
            forTills();
            request.ReplyWait = positiveSeconds();
        } else if (name == "--confirm-wait") {
            forTills();
            request.ConfirmWait = positiveSeconds();
        } else if (name == "--stall-limit") {
            forTills();
            request.StallLimit = positiveSeconds();
        } else if (name == "--reply-memory") {
            forTills();
            request.ReplyMemory = ParseMemorySize(name, value());
        } else if (name == "--group") {
            forTills();
            request.Groups.emplace_back(value());
        } else if (name == "--shard") {
            forTills();
            request.Shard = ParseShard(name, value());
        } else if (name == "--list-hosts" && flag()) {
            forTills();
            request.ListHosts = true;
        } else if (name == "--report") {
            forTills();
            request.Report = std::string(value());
        } else if (name == "--resume") {
            forTills();
            request.Resume = std::string(value());
        } else if (name == "--run-id") {
            forTills();
            request.RunId = std::string(value());
            // An empty id is refused here. Without --run-id at all, the report makes a new one for
            // each run.
            if (request.RunId->empty()) {
                throw CUsageError(name + ": an empty run id");
            }
        } else if (name == "--retries") {
            forTills();
            request.Retries = ParseWholeNumber(name, value(), 0, 100);
        } else if (name == "--canary") {
            forTills();
            request.Canary = ParseWholeNumber(name, value(), 1, 1000000);
        } else if (name == "--batch") {
            forTills();
            request.Batch = ParseBatch(name, value());
        } else if (name == "--max-fail") {
            forTills();
            request.MaxFailPercent = ParsePercent(name, value(), true);
        } else if (name == "--timeout") {
            forDiscovery();
            request.DiscoveryTimeout = ParseSeconds(name, value());
        } else if (name == "--listen-port") {
            forDiscovery();
            // 0 lets the system choose: replies still come back to the port the probe left from.
            request.ListenPort = static_cast<std::uint16_t>(ParseWholeNumber(name, value(), 0, 65535));
        } else if (name == "--probe-port") {
            forDiscovery();
            request.ProbePort = static_cast<std::uint16_t>(ParsePort(name, value()));
        } else if (name == "--adapter") {
            forDiscovery();
            // The optional starts empty so that, without --adapter, RunDiscover asks the
            // environment for adapters. The first --adapter creates the list.
            if (!request.Adapters) {
                request.Adapters.emplace();
            }
            request.Adapters->push_back(ParseAdapter(value()));
        } else if ((name == "--content" || name == "--delete" || name == "--dry-run" || name == "--verbose" ||
                    name == "--verify") &&
                   flag()) {
            forTills();
            // The names are kept for the per-command check after the walk. The conditional
            // expression that follows picks which bool to set.
            treeOptions.push_back(name);
            (name == "--content"   ? request.Content
             : name == "--delete"  ? request.Delete
             : name == "--dry-run" ? request.DryRun
             : name == "--verbose" ? request.Verbose
                                   : request.Verify) = true;
        } else if (name == "--json" && flag()) {
            request.Json = true;
        } else if (name == "--no-progress" && flag()) {
            request.Progress = false;
        } else if ((name == "--help" || name == "-h") && flag()) {
            request.Help = true;
        } else if (name == "--version" && flag()) {
            request.Version = true;
        } else {
            // Any other name lands here, including a flag name whose flag() test failed.
            throw CUsageError("unknown option: " + name);
        }
    }

    // "help WORD" becomes a help request for WORD. "help" alone or "help help" becomes one for no
    // command, which gives the general text.
    if (request.Command == CCommand::Help) {
        if (request.Arguments.size() > 1) {
            throw CUsageError("help takes at most one command");
        }
        std::optional<CCommand> about = CCommand::None;
        if (!request.Arguments.empty()) {
            about = KnownCommand(request.Arguments.front());
        }
        request.Command = *about == CCommand::Help ? CCommand::None : *about;
        request.Arguments.clear();
        request.Help = true;
    }
    // Help and version skip every check below. "--help --timeout 2 pwd" is therefore not refused,
    // although --timeout is not an option of pwd.
    if (request.Help || request.Version) {
        return request;
    }
    if (request.Command == CCommand::None) {
        throw CUsageError("no command given");
    }
    const CCommandName& command = NameOf(request.Command);
    const std::string word(command.Word);
    // mv with one argument gives "mv needs 2 arguments".
    if (request.Arguments.size() < command.MinArguments) {
        throw CUsageError(word + " needs " +
                          (command.MinArguments == 1 ? std::string("an argument")
                                                     : std::to_string(command.MinArguments) + " arguments"));
    }
    // The first surplus argument is quoted: "rm a b" gives "rm takes at most 1: b".
    if (request.Arguments.size() > command.MaxArguments) {
        throw CUsageError(word + " takes " +
                          (command.MaxArguments == 0 ? std::string("no arguments")
                                                     : "at most " + std::to_string(command.MaxArguments)) +
                          ": " + request.Arguments[command.MaxArguments]);
    }
    // A till command with a discovery-only option, or the reverse, is refused, naming the first
    // such option.
    if (IsTillCommand(request.Command) && !discoveryOption.empty()) {
        throw CUsageError(discoveryOption + " is an option of discover and info, not of " + word);
    }
    if (!IsTillCommand(request.Command) && !tillOption.empty()) {
        throw CUsageError(tillOption + " is an option of the till commands, not of " + word);
    }
    for (const std::string& option : treeOptions) {
        const bool diff = request.Command == CCommand::Diff;
        const bool sync = request.Command == CCommand::Sync;
        // --verify belongs to sync and put, --content and --verbose to diff and sync, and --delete
        // and --dry-run to sync alone.
        const bool taken = option == "--verify" ? sync || request.Command == CCommand::Put
                           : option == "--content" || option == "--verbose" ? diff || sync
                                                                            : sync;
        if (!taken) {
            throw CUsageError(option + " is not an option of " + word);
        }
    }
    // The two flags are checked together only after the walk, so their order on the line does not
    // matter.
    if (request.DryRun && request.Verify) {
        throw CUsageError("--verify reads back what a sync sends; --dry-run sends nothing");
    }
    return request;
}

} // namespace

CCliRequest ParseCommandLine(const std::vector<std::string>& arguments)
{
    try {
        // The views point into `arguments`, which outlives the parse. The request keeps its own
        // copies of the strings it stores.
        return ParseArguments({arguments.begin(), arguments.end()});
    } catch (const COptionError& error) {
        // An error met while reading an option becomes a usage error, so RunCli has one type to
        // catch for a bad command line.
        throw CUsageError(error.what());
    }
}

std::string HelpText(CCommand command)
{
    // The help of that command, or the general help for None and Help.
    return CommandHelp(command);
}

} // namespace quorral

// The command line and host lists of quorral-cli: what is accepted, and what is refused with which
// reason.

#include "CliOptions.h"
#include "HostList.h"

#include "ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quorral {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Returns the message of the CUsageError that ParseCommandLine throws, or "(accepted)" when it
// returns, so one table can hold refused and accepted cases as plain strings. Only CUsageError is
// caught, so any other exception escapes and fails the test that called this.
std::string UsageErrorOf(const Args& arguments)
{
    try {
        ParseCommandLine(arguments);
    } catch (const CUsageError& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(TillAddress, HostPortAndIpv6FormsAreTakenApart)
{
    struct CCase
    {
        std::string Text;
        std::string Host;
        int Port;
    };
    // The second argument of ParseTillAddress is the port used when the text has none. Brackets
    // are stripped from the host, and a bare text with more than one colon is an IPv6 address
    // taken whole, so "fe80::1" gets 5559 rather than being split at its last colon.
    const CCase cases[] = {
        {"till-7", "till-7", 5559},     {"10.0.0.5:6000", "10.0.0.5", 6000}, {"[::1]:7000", "::1", 7000},
        {"[fe80::1]", "fe80::1", 5559}, {"fe80::1", "fe80::1", 5559}, // more than one colon: an IPv6 address
                                                                      // without port
    };
    for (const CCase& c : cases) {
        const CTillAddress till = ParseTillAddress(c.Text, 5559);
        EXPECT_EQ(till.Host, c.Host) << c.Text;
        EXPECT_EQ(till.Port, c.Port) << c.Text;
    }
    // Label puts the brackets back around an IPv6 host so the port's colon stays apart from the
    // address. A plain host just gets ":port" added: "host" with default 42 gives "host:42".
    EXPECT_EQ(ParseTillAddress("[::1]:7000", 1).Label(), "[::1]:7000");
    EXPECT_EQ(ParseTillAddress("host", 42).Label(), "host:42");
}

TEST(TillAddress, MalformedOnesAreRefused)
{
    // Every text must throw COptionError: empty text, a missing host or port, port 0, port 65536
    // (one past the 16-bit range), a port with letters, an unclosed bracket, text after the
    // closing bracket, and a space or tab inside.
    for (const std::string text : {"", ":5559", "host:", "host:0", "host:65536", "host:12ab", "[::1",
                                   "[::1]x", "two words", "tab\there"}) {
        EXPECT_THROW(ParseTillAddress(text, 5559), COptionError) << text;
    }
}

TEST(HostList, CommentsBlankLinesAndLineEndsAreSkipped)
{
    // Covers "\r\n" endings, leading spaces and tabs, a "#" comment after an address, and a last
    // line without a line end. Lines without a port get the default 5560 given below, not 5559.
    const std::string text = "# shop tills\r\n"
                             "10.0.0.1\r\n"
                             "\n"
                             "   10.0.0.2:6000   # back office\n"
                             "\t[::1]:7000\n"
                             "# the last line has no line end\n"
                             "till-4";
    // Only Ungrouped is checked: the text has no group header, so every till lands there.
    const std::vector<CTillAddress> tills = ParseHostList(text, 5560).Ungrouped;
    const std::vector<CTillAddress> expected = {
        {"10.0.0.1", 5560}, {"10.0.0.2", 6000}, {"::1", 7000}, {"till-4", 5560}};
    EXPECT_EQ(tills, expected);
    // A text of only comments and blank lines parses without error to an empty list.
    EXPECT_TRUE(ParseHostList("# nothing but comments\n\n", 5559).Ungrouped.empty());
}

// Turns tills into their labels so a whole list compares in one EXPECT_EQ and prints readably when
// it fails.
std::vector<std::string> Labels(const std::vector<CTillAddress>& tills)
{
    std::vector<std::string> labels;
    for (const CTillAddress& till : tills) {
        labels.push_back(till.Label());
    }
    return labels;
}

TEST(HostList, SectionsStartGroupsAndIpv6TillsStayTills)
{
    // A bracketed line is a till when its content is an IPv6 address ("[::1]",
    // "[fe80::1%eth0]:7000") and a group header otherwise. A till may sit in the ungrouped part
    // and in a group, and a group name may come back in a later section.
    const std::string text = "a\n"
                             "[::1]\n"
                             "[web]   # the shop floor\n"
                             "b\n"
                             "[::1]:5560\n"
                             "a\n" // in the ungrouped part and a group: allowed
                             "[db-2.old_Site]\n"
                             "[fe80::1]\n"
                             "[fe80::1%eth0]:7000\n"
                             "[::ffff:10.0.0.1]\n"
                             "[web]\n"
                             "b\n"; // again in a later section of the same group: allowed
    const CHostList list = ParseHostList(text, 5559);
    EXPECT_EQ(Labels(list.Ungrouped), (Args{"a:5559", "[::1]:5559"}));
    // Three groups, not two: the second "[web]" header makes its own entry instead of adding to
    // the first.
    ASSERT_EQ(list.Groups.size(), 3u);
    EXPECT_EQ(list.Groups[0].Name, "web");
    EXPECT_EQ(Labels(list.Groups[0].Tills), (Args{"b:5559", "[::1]:5560", "a:5559"}));
    EXPECT_EQ(list.Groups[1].Name, "db-2.old_Site");
    EXPECT_EQ(Labels(list.Groups[1].Tills),
              (Args{"[fe80::1]:5559", "[fe80::1%eth0]:7000", "[::ffff:10.0.0.1]:5559"}));
    EXPECT_EQ(list.Groups[2].Name, "web");
    EXPECT_EQ(Labels(list.Groups[2].Tills), (Args{"b:5559"}));
}

TEST(HostList, ErrorsNameTheLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb:99999\n", "line 2: "},
        {"a\n# x\na:5559\n", "line 3: a:5559 is listed twice"},
        {"[g]\na\nb\n\na\n[h]\n", "line 5: a:5559 is listed twice"},
        {"a b\n", "line 1: one till a line, without variables: a b"},
        // What an Ansible inventory has and a hosts file does not take.
        {"[g]\nweb1 ansible_port=2222\n",
         "line 2: one till a line, without variables: web1 ansible_port=2222"},
        {"a\n[shop:vars]\nntp=10.0.0.1\n",
         "line 2: group variables are not taken, a hosts file lists tills only: [shop:vars]"},
        {"[all:children]\n",
         "line 1: groups of groups are not taken, list the tills of each group: [all:children]"},
        {"a\ntill[01:40]\n", "line 2: host ranges are not taken, list each till: till[01:40]"},
        {"\n\n10.0.0.[1:9]\n", "line 3: host ranges are not taken, list each till: 10.0.0.[1:9]"},
        {"[a:c].shop\n", "line 1: host ranges are not taken, list each till: [a:c].shop"},
        {"[01:40]\n", "line 1: neither a group name nor an IPv6 address: [01:40]"},
        {"[web server]\n",
         "line 1: a group name takes letters, digits, \"_\", \"-\" and \".\" only: [web server]"},
        {"a\n[]\n", "line 2: a group needs a name: []"},
        {"[fe80::1%]\n", "line 1: neither a group name nor an IPv6 address: [fe80::1%]"},
    };
    // A text that parses is itself a failure; a refused one must throw CUsageError whose message
    // starts with the expected text.
    for (const auto& [text, message] : cases) {
        try {
            ParseHostList(text, 5559);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const CUsageError& error) {
            EXPECT_EQ(std::string(error.what()).substr(0, message.size()), message) << error.what();
        }
    }
}

// Two files: each till once, in the order first met, from --host, the files and the groups chosen.
TEST(HostList, GroupsChooseTillsAcrossFiles)
{
    const test::CScratchFolder scratch("hosts");
    const std::string north = (scratch.Path() / "north.txt").string();
    const std::string south = (scratch.Path() / "south.txt").string();
    // north: ungrouped n0; web holds n1 and both; db holds both and n2; empty has no tills. south:
    // ungrouped s0; web holds s1; pos holds both and s2.
    test::WriteFile(north, "n0\n[web]\nn1\nboth\n[db]\nboth\nn2\n[empty]\n");
    test::WriteFile(south, "s0\n[web]\ns1\n[pos]\nboth\ns2\n");
    struct CCase
    {
        Args Hosts;
        Args Groups;
        Args Expected; // or the start of the usage error
    };
    // Without groups every till of both files comes in file order, and "both" appears once. --host
    // texts come first ("s1", "x"), so s1 is skipped when south is read. Group tills follow file
    // order, not the order the groups are named: "pos" then "db" gives north's db (both, n2), then
    // south's pos (both again, skipped, then s2). Ungrouped tills are left out once a group is
    // chosen.
    const CCase cases[] = {
        {{}, {}, {"n0:5559", "n1:5559", "both:5559", "n2:5559", "s0:5559", "s1:5559", "s2:5559"}},
        {{"s1", "x"},
         {},
         {"s1:5559", "x:5559", "n0:5559", "n1:5559", "both:5559", "n2:5559", "s0:5559", "s2:5559"}},
        {{}, {"web"}, {"n1:5559", "both:5559", "s1:5559"}},
        {{}, {"pos", "db"}, {"both:5559", "n2:5559", "s2:5559"}},
        {{"n2"}, {"db"}, {"n2:5559", "both:5559"}},
        {{}, {"web", "shop"}, {"no group shop in the host lists"}},
        {{}, {"empty"}, {"no tills selected: "}},
    };
    for (const CCase& c : cases) {
        CCliRequest request;
        request.HostTexts = c.Hosts;
        request.HostFiles = {north, south};
        request.Groups = c.Groups;
        const std::string what = ::testing::PrintToString(c.Hosts) + " " + ::testing::PrintToString(c.Groups);
        // A case either returns exactly the expected labels or throws; a thrown message must start
        // with the one expected text, and a case that expects a list of tills fails the size
        // check.
        try {
            EXPECT_EQ(Labels(SelectTills(request)), c.Expected) << what;
        } catch (const CUsageError& error) {
            EXPECT_EQ(c.Expected.size(), 1u) << what << ": " << error.what();
            EXPECT_EQ(std::string(error.what()).rfind(c.Expected.front(), 0), 0u)
                << what << ": " << error.what();
        }
    }

    CCliRequest noFile;
    noFile.HostTexts = {"a"};
    noFile.Groups = {"web"};
    // --group with only --host tills is refused: there is no host list to take the group from.
    EXPECT_THROW(SelectTills(noFile), CUsageError) << "--group with no host list to look in";

    test::WriteFile(south, "s0\n[pos]\ns1\ns1\n");
    CCliRequest faulty;
    faulty.HostFiles = {north, south};
    try {
        SelectTills(faulty);
        ADD_FAILURE() << "a till twice in one section was taken";
    } catch (const CUsageError& error) {
        EXPECT_EQ(std::string(error.what()), south + ": line 4: s1:5559 is listed twice");
    }
}

// The shard of a till hangs on the till alone: N shards split any list into N disjoint parts of
// about the same size, and reordering the list moves no till to another part.
TEST(HostList, ShardsPartitionTheFleetWhateverItsOrder)
{
    const test::CScratchFolder scratch("shards");
    std::vector<std::string> lines;
    for (int n = 0; n < 1000; ++n) {
        lines.push_back("10." + std::to_string(n / 250) + "." + std::to_string(n % 250) +
                        ".7:" + std::to_string(5559 + n % 3));
    }
    const auto write = [&](const std::string& name) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        test::WriteFile(scratch.Path() / name, text);
        return (scratch.Path() / name).string();
    };
    // The same lines go into two files, the second in reverse order.
    const std::string forward = write("forward.txt");
    std::reverse(lines.begin(), lines.end());
    const std::string backward = write("backward.txt");

    // Each shard K of N is read from both files. Reversing the backward result must give the
    // forward one, so both membership and relative order follow the list. partOf records each
    // label's shard; emplace fails on a label already in another shard, and a final size of 1000
    // shows the shards leave no till out.
    for (const int count : {3, 4}) {
        std::map<std::string, int> partOf;
        for (int index = 1; index <= count; ++index) {
            CCliRequest request;
            request.HostFiles = {forward};
            request.Shard = CShard{index, count};
            const std::vector<std::string> part = Labels(SelectTills(request));
            request.HostFiles = {backward};
            std::vector<std::string> reversed = Labels(SelectTills(request));
            std::reverse(reversed.begin(), reversed.end());
            EXPECT_EQ(reversed, part) << "shard " << index << "/" << count << " changed with the order";
            // An even split of 1000 into 4 is 250; the bounds allow 75 either way.
            if (count == 4) {
                EXPECT_GE(part.size(), 175u) << "shard " << index << "/4";
                EXPECT_LE(part.size(), 325u) << "shard " << index << "/4";
            }
            for (const std::string& label : part) {
                EXPECT_TRUE(partOf.emplace(label, index).second) << label << " is in two shards of " << count;
            }
        }
        EXPECT_EQ(partOf.size(), 1000u) << "the shards of " << count << " leave tills out";
    }
}

TEST(CommandLine, OptionsGoAnywhereAndTwoDashesEndThem)
{
    // "--" ends the options, so "-odd-name" and "--port=7" are arguments; "--host" and "--json"
    // still count though they come after the command word. A single --host is not a fleet.
    const CCliRequest request =
        ParseCommandLine({"get", "--host", "10.0.0.9:6000", "--json", "--", "-odd-name", "--port=7"});
    EXPECT_EQ(request.Command, CCommand::Get);
    EXPECT_EQ(request.Arguments, (Args{"-odd-name", "--port=7"}));
    EXPECT_EQ(request.HostTexts, (Args{"10.0.0.9:6000"}));
    EXPECT_TRUE(request.Json);
    EXPECT_FALSE(request.Port.has_value());
    EXPECT_FALSE(request.IsFleet());

    EXPECT_EQ(request.ReplyWait, 10s) << "a loaded machine must not fail an ordinary reply";
    EXPECT_EQ(request.ConfirmWait, 30s);
    EXPECT_EQ(request.StallLimit, 30s);
    // 1536 << 20 is 1536 MiB, 1,610,612,736 bytes.
    EXPECT_EQ(request.ReplyMemory, std::uint64_t{1536} << 20) << "1.5 GB";

    // "--host=a" and "--host b" are both accepted; two hosts make a fleet. Seconds take decimals:
    // "0.25" gives 250ms, "4.5" gives 4500ms.
    const CCliRequest fleet = ParseCommandLine(
        {"--host=a", "--host", "b", "--jobs", "3", "--time-limit", "0.25", "--reply-wait", "1.5",
         "--confirm-wait=90", "--stall-limit", "4.5", "--cd", "Data", "--no-progress", "pwd"});
    EXPECT_TRUE(fleet.IsFleet());
    EXPECT_EQ(fleet.Jobs, 3);
    EXPECT_EQ(fleet.TimeLimit, 250ms);
    EXPECT_EQ(fleet.ReplyWait, 1500ms);
    EXPECT_EQ(fleet.ConfirmWait, 90s);
    EXPECT_EQ(fleet.StallLimit, 4500ms);
    // Size suffixes are binary multiples: "1.5G" is 1536 MiB and "1024k" is exactly 1 MiB; a
    // number without a suffix is bytes.
    for (const auto& [text, bytes] :
         {std::pair<const char*, std::uint64_t>{"1.5G", std::uint64_t{1536} << 20},
          {"800M", std::uint64_t{800} << 20},
          {"1024k", std::uint64_t{1} << 20},
          {"3000000", 3000000}}) {
        EXPECT_EQ(ParseCommandLine({"ls", "--reply-memory", text}).ReplyMemory, bytes) << text;
    }
    EXPECT_EQ(fleet.ChangeFolder, "Data");
    EXPECT_FALSE(fleet.Progress);
    // "--codepage 1251" and "--codepage=1250" are both accepted, before or after the command word.
    EXPECT_EQ(fleet.CodePage.Number(), 1252) << "Windows-1252 unless chosen";
    EXPECT_EQ(ParseCommandLine({"--codepage", "1251", "pwd"}).CodePage.Number(), 1251);
    EXPECT_EQ(ParseCommandLine({"ls", "--codepage=1250"}).CodePage.Number(), 1250);
    // Discovery replies carry till names too.
    EXPECT_EQ(ParseCommandLine({"--codepage", "1251", "discover"}).CodePage.Number(), 1251);
    EXPECT_EQ(ParseCommandLine({"info", "a", "--codepage=1257"}).CodePage.Number(), 1257);
    EXPECT_TRUE(ParseCommandLine({"--hosts", "list.txt", "pwd"}).IsFleet()) << "a host list is a fleet";

    const CCliRequest discover =
        ParseCommandLine({"discover", "--timeout", "1.5", "--listen-port", "0", "--adapter", "10.1.2.3/16"});
    EXPECT_EQ(discover.DiscoveryTimeout, 1500ms);
    EXPECT_EQ(discover.ListenPort, 0);
    ASSERT_TRUE(discover.Adapters.has_value());
    ASSERT_EQ(discover.Adapters->size(), 1u);
    EXPECT_EQ(discover.Adapters->front().Address, 0x0A010203u);
    EXPECT_EQ(discover.Adapters->front().Netmask, 0xFFFF0000u);
    EXPECT_EQ(ParseCommandLine({"discover", "--adapter", "127.0.0.2"}).Adapters->front().Netmask, 0xFFFFFFFFu)
        << "a lone address is a network of its own";
}

TEST(CommandLine, UsageErrorsSayWhatIsWrong)
{
    // Messages are compared whole. For --shard, N is checked first against 1 to 1000000 and K then
    // against 1 to N, so "0/4" reports the range 1 to 4. A positive value as small as 0.0001 is
    // still refused with the "above 0" message.
    const std::pair<Args, std::string> cases[] = {
        {{}, "no command given"},
        {{"--json"}, "no command given"},
        {{"copy", "a"}, "unknown command: copy"},
        {{"pwd", "--loud"}, "unknown option: --loud"},
        {{"pwd", "--verbose"}, "--verbose is not an option of pwd"},
        {{"diff"}, "diff needs an argument"},
        {{"sync", "a", "b", "c"}, "sync takes at most 2: c"},
        {{"diff", "a", "--delete"}, "--delete is not an option of diff"},
        {{"diff", "a", "--dry-run"}, "--dry-run is not an option of diff"},
        {{"diff", "a", "--verify"}, "--verify is not an option of diff"},
        {{"put", "a", "--content"}, "--content is not an option of put"},
        {{"get", "a", "--verify"}, "--verify is not an option of get"},
        {{"sync", "a", "--verify", "--dry-run"},
         "--verify reads back what a sync sends; --dry-run sends nothing"},
        {{"sync", "a", "--dry-run=yes"}, "--dry-run takes no value"},
        {{"discover", "--content"}, "--content is an option of the till commands, not of discover"},
        {{"pwd", "--host"}, "--host needs a value"},
        {{"pwd", "--json=yes"}, "--json takes no value"},
        {{"pwd", "extra"}, "pwd takes no arguments: extra"},
        {{"get"}, "get needs an argument"},
        {{"mv", "a"}, "mv needs 2 arguments"},
        {{"get", "a", "b", "c"}, "get takes at most 2: c"},
        {{"pwd", "--timeout", "1"}, "--timeout is an option of discover and info, not of pwd"},
        {{"pwd", "--reply-wait", "0"}, "--reply-wait: not a number of seconds above 0: 0"},
        {{"pwd", "--reply-wait", "soon"}, "--reply-wait: not a number of seconds: soon"},
        {{"put", "a", "--confirm-wait", "0"}, "--confirm-wait: not a number of seconds above 0: 0"},
        {{"get", "a", "--stall-limit", "0.0001"}, "--stall-limit: not a number of seconds above 0: 0.0001"},
        {{"ls", "--stall-limit", "-2"}, "--stall-limit: not a number of seconds: -2"},
        {{"ls", "--reply-memory", "512K"},
         "--reply-memory: not a size of at least 1M (such as 800M or 1.5G): 512K"},
        {{"ls", "--reply-memory", "1.5T"},
         "--reply-memory: not a size of at least 1M (such as 800M or 1.5G): 1.5T"},
        {{"ls", "--reply-memory", "G"},
         "--reply-memory: not a size of at least 1M (such as 800M or 1.5G): G"},
        {{"discover", "--reply-memory", "1G"},
         "--reply-memory is an option of the till commands, not of discover"},
        {{"info", "a", "--confirm-wait", "1"},
         "--confirm-wait is an option of the till commands, not of info"},
        {{"discover", "--reply-wait", "1"},
         "--reply-wait is an option of the till commands, not of discover"},
        {{"discover", "--host", "a"}, "--host is an option of the till commands, not of discover"},
        {{"pwd", "--jobs", "0"}, "--jobs: not a whole number from 1 to 1024: 0"},
        {{"pwd", "--port", "70000"}, "--port: not a whole number from 1 to 65535: 70000"},
        {{"pwd", "--time-limit", "-1"}, "--time-limit: not a number of seconds: -1"},
        {{"pwd", "--time-limit", "nan"}, "--time-limit: not a number of seconds: nan"},
        {{"discover", "--adapter", "10.0.0.256"}, "--adapter: not ADDRESS[/NETMASK]: 10.0.0.256"},
        {{"pwd", "--codepage", "65001"},
         "--codepage: not a code page for tills: 65001 (choose 1250, 1251, 1252, 1253, 1254, 1256 or 1257)"},
        {{"info", "a", "--codepage", "437"},
         "--codepage: not a code page for tills: 437 (choose 1250, 1251, 1252, 1253, 1254, 1256 or 1257)"},
        {{"help", "copy"}, "unknown command: copy"},
        {{"put", "a", "--shard", "0/4"}, "--shard: not a whole number from 1 to 4: 0"},
        {{"put", "a", "--shard", "5/4"}, "--shard: not a whole number from 1 to 4: 5"},
        {{"put", "a", "--shard", "1/0"}, "--shard: not a whole number from 1 to 1000000: 0"},
        {{"put", "a", "--shard", "2"}, "--shard: not K/N: 2"},
        {{"put", "a", "--batch", "0"}, "--batch: not a whole number from 1 to 1000000: 0"},
        {{"put", "a", "--batch", "0%"}, "--batch: not a percentage above 0% and at most 100%: 0%"},
        {{"put", "a", "--max-fail", "150%"}, "--max-fail: not a percentage from 0% to 100%: 150%"},
        {{"put", "a", "--max-fail", "10"}, "--max-fail: not a percentage from 0% to 100%: 10"},
        {{"put", "a", "--canary", "0"}, "--canary: not a whole number from 1 to 1000000: 0"},
        {{"put", "a", "--retries", "-1"}, "--retries: not a whole number from 0 to 100: -1"},
        {{"put", "a", "--run-id", ""}, "--run-id: an empty run id"},
        {{"discover", "--report", "r"}, "--report is an option of the till commands, not of discover"},
    };
    // UsageErrorOf would give "(accepted)" for a case that parses, so a missing error shows up as
    // a mismatch.
    for (const auto& [arguments, message] : cases) {
        EXPECT_EQ(UsageErrorOf(arguments), message) << ::testing::PrintToString(arguments);
    }
}

TEST(CommandLine, HelpIsThereForEveryCommandWhateverElseIsWrong)
{
    // Help wins over missing arguments: "get --help" must not complain that REMOTE is missing.
    for (const Args& arguments :
         {Args{"get", "--help"}, Args{"help", "get"}, Args{"-h", "get", "a", "b", "c"}}) {
        const CCliRequest request = ParseCommandLine(arguments);
        EXPECT_TRUE(request.Help) << ::testing::PrintToString(arguments);
        EXPECT_EQ(request.Command, CCommand::Get) << ::testing::PrintToString(arguments);
    }
    // "help" alone names no command; its text is the general one that every command's own help
    // must differ from.
    EXPECT_EQ(ParseCommandLine({"help"}).Command, CCommand::None);
    const std::string general = HelpText(CCommand::None);
    for (const std::string_view word :
         {"pwd", "ls", "get", "put", "rm", "rmdir", "mv", "mkdir", "diff", "sync", "discover", "info"}) {
        // Dereferenced without a check: each word listed must be a known command.
        const CCommand command = *CommandFromWord(word);
        const std::string help = HelpText(command);
        EXPECT_NE(help, general) << word;
        const std::string usage = help.substr(0, help.find('\n'));
        EXPECT_EQ(usage.rfind("Usage: quorral-cli", 0), 0u) << word;
        // A space is added after the usage line so a command word at its very end still matches as
        // a separate word.
        EXPECT_NE((usage + " ").find(" " + std::string(word) + " "), std::string::npos) << usage;
    }
}

} // namespace
} // namespace quorral

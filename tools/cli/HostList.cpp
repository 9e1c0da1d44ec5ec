#include "HostList.h"

#include "link/SocketApi.h"
#include "text/Utf8Path.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace quorral {
namespace {

std::string_view Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string ReadHostFile(const std::string& path)
{
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::ostringstream text;
    if (in) {
        text << in.rdbuf();
    }
    if (!in || in.bad()) {
        throw CCliError(CExitCode::LocalFile, "Cannot read the host list " + path);
    }
    return text.str();
}

// Inside brackets, an IPv6 address (with a zone after "%" or not) is a till: "[fe80::1]" is one,
// "[shop:vars]" and "[01:40]" are not.
bool IsIpv6Address(std::string_view text)
{
    const std::size_t percent = text.find('%');
    if (percent != std::string_view::npos && percent + 1 == text.size()) {
        return false; // "%" and no zone
    }
    EnsureSocketsStarted();
    const std::string address(text.substr(0, percent));
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// The name of a "[name]" line; nothing for a till line, "[::1]" included.
std::optional<std::string_view> SectionName(std::string_view line)
{
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
        return std::nullopt;
    }
    const std::string_view inside = line.substr(1, line.size() - 2);
    if (IsIpv6Address(inside)) {
        return std::nullopt;
    }
    return inside;
}

// Why a section line names no group; empty when it does. The colon forms are an Ansible
// inventory's, whose variables and nested groups a hosts file has no use for.
std::string GroupNameFault(std::string_view name)
{
    const std::string line = "[" + std::string(name) + "]";
    if (name.empty()) {
        return "a group needs a name: " + line;
    }
    if (name.ends_with(":vars")) {
        return "group variables are not taken, a hosts file lists tills only: " + line;
    }
    if (name.ends_with(":children")) {
        return "groups of groups are not taken, list the tills of each group: " + line;
    }
    if (name.find(':') != std::string_view::npos) {
        return "neither a group name nor an IPv6 address: " + line;
    }
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    };
    if (!std::all_of(name.begin(), name.end(), allowed)) {
        return "a group name takes letters, digits, \"_\", \"-\" and \".\" only: " + line;
    }
    return {};
}

// Why a till line is in an inventory's syntax that a hosts file does not take; empty otherwise.
std::string TillLineFault(std::string_view line)
{
    if (line.find_first_of(" \t") != std::string_view::npos) {
        return "one till a line, without variables: " + std::string(line);
    }
    // Past the brackets of an IPv6 address, "[" with a ":" before its "]" is a range of hosts.
    std::size_t from = 0;
    if (line.front() == '[') {
        const std::size_t close = line.find(']');
        if (close != std::string_view::npos && IsIpv6Address(line.substr(1, close - 1))) {
            from = close + 1;
        }
    }
    const std::size_t open = line.find('[', from);
    if (open != std::string_view::npos) {
        const std::size_t close = line.find(']', open);
        if (close != std::string_view::npos &&
            line.substr(open, close - open).find(':') != std::string_view::npos) {
            return "host ranges are not taken, list each till: " + std::string(line);
        }
    }
    return {};
}

} // namespace

CHostList ParseHostList(std::string_view text, int defaultPort)
{
    CHostList list;
    std::vector<CTillAddress>* section = &list.Ungrouped;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = Trimmed(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (const std::optional<std::string_view> name = SectionName(line)) {
            if (const std::string fault = GroupNameFault(*name); !fault.empty()) {
                throw CUsageError(where + fault);
            }
            list.Groups.push_back({std::string(*name), {}});
            section = &list.Groups.back().Tills;
            continue;
        }
        if (const std::string fault = TillLineFault(line); !fault.empty()) {
            throw CUsageError(where + fault);
        }
        CTillAddress till;
        try {
            till = ParseTillAddress(line, defaultPort);
        } catch (const COptionError& error) {
            throw CUsageError(where + error.what());
        }
        if (std::find(section->begin(), section->end(), till) != section->end()) {
            throw CUsageError(where + till.Label() + " is listed twice");
        }
        section->push_back(std::move(till));
    }
    return list;
}

std::vector<CTillAddress> SelectTills(const CCliRequest& request)
{
    const int port = request.Port.value_or(DefaultTillPort);
    std::vector<CTillAddress> tills;
    // The same till may come from --host, several files and several groups: it is served once.
    const auto add = [&tills](const CTillAddress& till) {
        if (std::find(tills.begin(), tills.end(), till) == tills.end()) {
            tills.push_back(till);
        }
    };
    const auto selected = [&request](const std::string& group) {
        return std::find(request.Groups.begin(), request.Groups.end(), group) != request.Groups.end();
    };
    for (const std::string& text : request.HostTexts) {
        try {
            add(ParseTillAddress(text, port));
        } catch (const COptionError& error) {
            throw CUsageError(error.what());
        }
    }
    std::vector<std::string> found; // the --group names some file has
    for (const std::string& file : request.HostFiles) {
        CHostList listed;
        try {
            listed = ParseHostList(ReadHostFile(file), port);
        } catch (const CUsageError& error) {
            throw CUsageError(file + ": " + error.what());
        }
        if (request.Groups.empty()) {
            std::for_each(listed.Ungrouped.begin(), listed.Ungrouped.end(), add);
        }
        for (const CHostList::CGroup& group : listed.Groups) {
            if (request.Groups.empty() || selected(group.Name)) {
                std::for_each(group.Tills.begin(), group.Tills.end(), add);
                found.push_back(group.Name);
            }
        }
    }
    for (const std::string& group : request.Groups) {
        if (std::find(found.begin(), found.end(), group) == found.end()) {
            throw CUsageError("no group " + group + " in the host lists");
        }
    }
    if (request.HostTexts.empty() && request.HostFiles.empty()) {
        tills.push_back({"127.0.0.1", port});
    }
    if (tills.empty()) {
        throw CUsageError(request.Groups.empty() ? "no tills selected: the host lists name none"
                                                 : "no tills selected: the groups chosen hold none");
    }
    // A shard may be left without a till: with few tills to many shards the hash does that now and
    // then, and that runner has nothing to do.
    if (request.Shard) {
        std::erase_if(tills, [&](const CTillAddress& till) { return !InShard(till, *request.Shard); });
    }
    return tills;
}

bool InShard(const CTillAddress& till, const CShard& shard)
{
    // FNV-1a over the label: the same on every runner, every platform and every run.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : till.Label()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    // FNV's low bits see only the low bits of each character; a final mix spreads every bit of the
    // label over them, so that any count of shards splits evenly.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return static_cast<int>(hash % static_cast<std::uint64_t>(shard.Count)) == shard.Index - 1;
}

} // namespace quorral

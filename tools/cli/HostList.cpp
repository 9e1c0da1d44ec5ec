#include "HostList.h"

#include "text/Utf8Path.h"

#include <algorithm>
#include <fstream>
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

} // namespace

CHostList ParseHostList(std::string_view text, int defaultPort)
{
    CHostList list;
    std::vector<CTillAddress>& tills = list.Ungrouped;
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
        CTillAddress till;
        try {
            till = ParseTillAddress(line, defaultPort);
        } catch (const COptionError& error) {
            throw CUsageError(where + error.what());
        }
        if (std::find(tills.begin(), tills.end(), till) != tills.end()) {
            throw CUsageError(where + till.Label() + " is listed twice");
        }
        tills.push_back(std::move(till));
    }
    return list;
}

std::vector<CTillAddress> SelectTills(const CCliRequest& request)
{
    const int port = request.Port.value_or(DefaultTillPort);
    std::vector<CTillAddress> tills;
    const auto add = [&](CTillAddress till, const std::string& where) {
        if (std::find(tills.begin(), tills.end(), till) != tills.end()) {
            throw CUsageError(where + till.Label() + " is listed twice");
        }
        tills.push_back(std::move(till));
    };
    for (const std::string& text : request.HostTexts) {
        try {
            add(ParseTillAddress(text, port), "");
        } catch (const COptionError& error) {
            throw CUsageError(error.what());
        }
    }
    for (const std::string& file : request.HostFiles) {
        CHostList listed;
        try {
            listed = ParseHostList(ReadHostFile(file), port);
        } catch (const CUsageError& error) {
            throw CUsageError(file + ": " + error.what());
        }
        for (CTillAddress& till : listed.Ungrouped) {
            add(std::move(till), file + ": ");
        }
    }
    if (request.HostTexts.empty() && request.HostFiles.empty()) {
        tills.push_back({"127.0.0.1", port});
    }
    if (request.Shard) {
        std::erase_if(tills, [&](const CTillAddress& till) { return !InShard(till, *request.Shard); });
    }
    if (tills.empty()) {
        throw CUsageError("no tills in the host list");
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
    return static_cast<int>(hash % static_cast<std::uint64_t>(shard.Count)) == shard.Index - 1;
}

} // namespace quorral

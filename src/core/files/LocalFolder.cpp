#include "files/LocalFolder.h"

#include "files/FileNames.h"
#include "files/LocalPath.h"
#include "files/NameOrder.h"
#include "files/NativeFile.h"
#include "text/Utf8Path.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace quorral {

CFolderRows ListLocalFolder(const std::string& path)
{
    std::error_code error;
    fs::directory_iterator entries(path.empty() ? fs::path(".") : PathFromUtf8(path), error);
    CFolderRows folders;
    CFolderRows files;
    for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        std::string name = Utf8FromPath(entries->path().filename());
        // A transfer's temporary file is no file of the operator's, whether or not its owner still runs;
        // one whose owner was killed at the wrong moment goes as it is passed.
        if (name == "." || name == ".." || IsReservedName(name)) {
            RemoveIfAbandoned(entries->path());
            continue;
        }
        std::error_code kindError;
        if (entries->is_directory(kindError)) {
            folders.push_back({std::move(name), true});
        } else {
            files.push_back({std::move(name), false});
        }
    }
#ifndef _WIN32
    // Windows enumerates an NTFS folder in this order itself; other file systems enumerate in an
    // order of their own (hashes, creation) that looks random to an operator used to Windows.
    const auto byName = [](const CFolderRow& a, const CFolderRow& b) {
        return LessLikeNtfs(a.Caption, b.Caption);
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
#endif
    folders.insert(folders.end(), std::make_move_iterator(files.begin()),
                   std::make_move_iterator(files.end()));
    return folders;
}

bool IsRegularFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(fs::status(path, error));
}

namespace {

// The lowest index whose separator going up may stop at; below it lies the root.
std::size_t LowestCut(const std::string& path)
{
#ifdef _WIN32
    // "C:\" keeps its drive; "\\server\" keeps its server.
    return path.rfind("\\\\", 0) == 0 ? 2 : 1;
#else
    return !path.empty() && path[0] == '/' ? 0 : 1;
#endif
}

} // namespace

std::string LocalPathUp(const std::string& path)
{
    // The last character is never looked at, so "a/b/" and "a/b" both become "a/".
    const std::size_t lowest = LowestCut(path);
    for (std::size_t i = path.size() < 2 ? 0 : path.size() - 1; i-- > lowest;) {
        if (path[i] == NativeSeparator) {
            return path.substr(0, i + 1);
        }
    }
    return path;
}

} // namespace quorral

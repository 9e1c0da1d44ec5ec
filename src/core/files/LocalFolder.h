#pragma once

#include "files/FolderRow.h"

#include <filesystem>
#include <string>

namespace quorral {

// The rows of a local folder: every folder, then every file, each in the order an NTFS folder
// enumerates them (CompareLikeNtfs); on Windows, in the order of the file system, whatever it is.
// "." and "..", and the reserved names of transfers' temporary files, never become rows, and no other
// entry is left out; those whose owner is gone are removed. An empty path means the process's working
// folder. A folder that cannot be read gives no rows.
CFolderRows ListLocalFolder(const std::string& path);

// Whether a local entry can be sent as a file: a regular file, or a link that leads to one. A FIFO
// would block the first read, a device or a link to one may never end; they are listed like files
// all the same.
bool IsRegularFile(const std::filesystem::path& path);

// One folder up: cuts the last component, keeping the separator before it, whether or not the path
// ends in a separator. The root (a drive, a server share, or "/") is never removed: going up from it
// leaves the text as it was.
std::string LocalPathUp(const std::string& path);

} // namespace quorral

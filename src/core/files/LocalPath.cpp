/*
 * Appends the platform separator to a path once, and gives the working folder ended that way.
 */
#include "files/LocalPath.h"

#include "text/Utf8Path.h"

#include <filesystem>

namespace quorral {

std::string EnsureTrailingSeparator(std::string path)
{
    // The emptiness test keeps "" from turning into a lone separator, which would name the root.
    if (!path.empty() && path.back() != NativeSeparator) {
        path.push_back(NativeSeparator);
    }
    return path;
}

std::string CurrentFolderWithSeparator()
{
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : EnsureTrailingSeparator(Utf8FromPath(current));
}

} // namespace quorral

#pragma once

#ifdef _WIN32

#include <filesystem>
#include <string>

namespace quorral {

// The form of a path that Windows takes past MAX_PATH characters ("\\?\C:\..." or
// "\\?\UNC\server\..."). "\\?\" turns off the system's own reading of the path, so the path is made
// absolute and normal first.
std::wstring LongPathForm(const std::filesystem::path& path);

} // namespace quorral

#endif

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorral {

// Local names are UTF-8 inside the program. On Windows a std::filesystem::path built from narrow
// text would read it in the ANSI code page and lose every name outside it, so paths are made and
// read through these two only.
std::filesystem::path PathFromUtf8(std::string_view text);
std::string Utf8FromPath(const std::filesystem::path& path);

} // namespace quorral

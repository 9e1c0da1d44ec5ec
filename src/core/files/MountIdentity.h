#pragma once

// Which mount an open file or folder belongs to. Two folders of one file system share a device
// number even when one of them is bind-mounted somewhere else; only the mount tells them apart.

#ifndef _WIN32

#include <cstdint>
#include <optional>

namespace quorral {

// The kernel's number for the mount that holds the open `descriptor` (the first field of
// /proc/self/mountinfo): from statx where the kernel gives it, else from /proc. nullopt when neither
// can tell, and then nobody can say whether a folder lies in another mount.
std::optional<std::uint64_t> MountIdOf(int descriptor);

// Each source alone, so that tests can hold them against each other.
std::optional<std::uint64_t> MountIdFromStatx(int descriptor);
std::optional<std::uint64_t> MountIdFromProc(int descriptor);

} // namespace quorral

#endif

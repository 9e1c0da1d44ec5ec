/*
 * Finds which mount holds an open descriptor, trying statx first and falling back to the
 * descriptor's fdinfo entry under /proc; built only off Windows.
 */
#include "files/MountIdentity.h"

#ifndef _WIN32

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorral {

std::optional<std::uint64_t> MountIdFromStatx(int descriptor)
{
#if defined(STATX_MNT_ID)
    struct statx info
    {};
    // An empty name with AT_EMPTY_PATH describes the descriptor itself; the mask is checked since
    // a kernel may succeed without filling in the mount field.
    if (::statx(descriptor, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) == 0 &&
        (info.stx_mask & STATX_MNT_ID) != 0) {
        return info.stx_mnt_id;
    }
#else
    (void)descriptor;
#endif
    return std::nullopt;
}

// Kernels before 5.8 leave the mount out of statx but name it in the descriptor's own entry of
// /proc/self/fdinfo, in the numbering of /proc/self/mountinfo.
std::optional<std::uint64_t> MountIdFromProc(int descriptor)
{
    const std::string path = "/proc/self/fdinfo/" + std::to_string(descriptor);
    std::FILE* info = std::fopen(path.c_str(), "re");
    // Without /proc there is no answer from this source.
    if (info == nullptr) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> mount;
    char line[256];
    // Reading stops at the first "mnt_id:" line; every other line fails the sscanf match and is
    // skipped.
    while (!mount && std::fgets(line, sizeof line, info) != nullptr) {
        unsigned long long value = 0;
        if (std::sscanf(line, "mnt_id: %llu", &value) == 1) {
            mount = value;
        }
    }
    std::fclose(info);
    return mount;
}

std::optional<std::uint64_t> MountIdOf(int descriptor)
{
    if (const std::optional<std::uint64_t> mount = MountIdFromStatx(descriptor)) {
        return mount;
    }
    return MountIdFromProc(descriptor);
}

} // namespace quorral

#endif

#pragma once

#include "TillPath.h"
#include "TillReply.h"
#include "text/CodePage.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorral {

struct CCommandTag;
struct CTillShared;

inline constexpr std::uint64_t DefaultMaxUpload = std::uint64_t{4} << 30;
// Decoded bytes of one upload: gzip turns a megabyte into a gigabyte, so the gzip bytes alone bound
// nothing.
inline constexpr std::uint64_t DefaultMaxFileSize = std::uint64_t{16} << 30;
// How long an upload may stop sending before the client is dropped.
inline constexpr std::chrono::milliseconds DefaultUploadStallLimit{30000};

// Where the raw bytes after a SENDFILE line come from: the client's socket, or a test's buffer.
class CRawSource
{
public:
    virtual ~CRawSource() = default;
    // Fills destination with exactly size bytes; false when the client stalled or went away first.
    virtual bool ReadExactly(char* destination, std::size_t size) = 0;
    // True once the client is known to have gone: long work for it is dropped at once.
    virtual bool ClientGone() { return false; }
};

struct CTillLimits
{
    std::uint64_t MaxUpload = DefaultMaxUpload;
    // Where downloads are prepared; empty: the system's temporary folder. (An upload is decoded as
    // it arrives, beside its destination.)
    std::filesystem::path TemporaryFolder;
    std::uint64_t MaxFileSize = DefaultMaxFileSize;
};

// One client's conversation with the till: its current folder and the handling of every command.
// It never touches a socket, so it can be driven by any bytes at all. Names travel in the till's
// code page and lie on the disk in the disk's own encoding (UTF-8 names in std::filesystem paths).
class CTillSession
{
public:
    // `shared`: what the sessions of one till share (its listings, the room its uploads claimed);
    // null: a till of this session alone.
    CTillSession(std::shared_ptr<const CTillJail> jail, CTillLimits limits, CCodePage codePage = CCodePage(),
                 std::shared_ptr<CTillShared> shared = nullptr);

    // One command line as framed, without its CR LF: the marker and scrambled text, or plain
    // text. SENDFILE takes its raw bytes from `raw`. Never throws.
    CTillReply HandleCommandLine(std::string_view line, CRawSource& raw);

    const CTillLocation& CurrentFolder() const { return FCurrent; }

private:
    CTillReply Dispatch(std::string_view text, CRawSource& raw);
    std::filesystem::path Here() const;
    // Whether a command names an entry that exists or one it is to create.
    enum class CNameUse { Names, Creates };
    // Empty when `value` can name an entry of the current folder, which `entry` then holds as the
    // disk spells it; the reason otherwise. A name to create must also be one Windows allows.
    std::string NameProblem(const std::optional<std::string>& value, std::string_view attribute,
                            std::string& entry, CNameUse use = CNameUse::Names) const;
    // The current folder in the till's spelling and code page.
    std::optional<std::string> CurrentFolderOnWire() const;

    CTillReply RunGetCurDir() const;
    CTillReply RunGetDirList(CRawSource& raw) const;
    CTillReply RunChangeDir(const CCommandTag& command);
    CTillReply RunGetFile(const CCommandTag& command, CRawSource& raw) const;
    CTillReply RunSendFile(const CCommandTag& command, CRawSource& raw) const;
    CTillReply RunDeleteFile(const CCommandTag& command) const;
    CTillReply RunDeleteFolder(const CCommandTag& command) const;
    CTillReply RunMoveFile(const CCommandTag& command) const;
    CTillReply RunNewFolder(const CCommandTag& command) const;

    std::shared_ptr<const CTillJail> FJail;
    CTillLimits FLimits;
    CCodePage FCodePage;
    std::shared_ptr<CTillShared> FShared;
    CTillLocation FCurrent;
};

} // namespace quorral

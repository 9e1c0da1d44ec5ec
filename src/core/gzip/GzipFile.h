#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace quorral {

// Where the codec's failure texts go; the ui shows each one in the plain message box.
class CMessageSink
{
public:
    virtual ~CMessageSink() = default;
    virtual void ShowMessage(const std::string& text) = 0;
};

// Compresses the whole source file into a new gzip file (one member, no name, time zero, default
// level and strategy). False when the source cannot be read or the gzip file cannot be written
// completely; a partly written gzip file is removed then. Shows nothing.
bool GzipFile(const std::filesystem::path& sourcePath, const std::filesystem::path& gzipPath);

inline constexpr char DecompressFailedText[] = "Failed to decompress file:\n\n";
inline constexpr char WriteFailedText[] = "Failed to write file:\n\n";
inline constexpr char NoRoomText[] = "There is not enough room for the file:\n\n";

struct CGunzipOptions
{
    // Decoded bytes past this many stop the decoding with NoRoomText: a small gzip file can stand
    // for more bytes than any disk holds.
    std::uint64_t MaxBytes = std::numeric_limits<std::uint64_t>::max();
    // How the messages name the gzip data and the file; the paths when empty.
    std::string SourceName;
    std::string FileName;
};

// Decompresses the whole gzip file into the destination, which is created or replaced only once
// the whole stream has been decoded and written: on failure an existing destination is untouched.
// Input that is not gzip data is copied unchanged. With showMessages and a sink, each failure is
// reported there. True when the destination was written.
bool GunzipFile(const std::filesystem::path& gzipPath, const std::filesystem::path& destinationPath,
                bool showMessages, CMessageSink* messages, const CGunzipOptions& options = {});

} // namespace quorral

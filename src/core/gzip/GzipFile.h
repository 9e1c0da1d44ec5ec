#pragma once

#include "gzip/GunzipStream.h"
#include "gzip/GzipBlocks.h"

#include <filesystem>
#include <string>

namespace quorral {

// Where the codec's failure texts go; the ui shows each one in the plain message box.
class CMessageSink
{
public:
    virtual ~CMessageSink() = default;
    virtual void ShowMessage(const std::string& text) = 0;
};

enum class CGzipFailure {
    None,
    SourceUnreadable, // the source cannot be opened, or a read failed part way
    GzipUnwritable,   // the gzip file cannot be created or written completely
};

// Compresses the whole source file into a new gzip file (one member, no name, time zero, default
// level and strategy); a large file is deflated in blocks on every core (see GzipBlocks.h). False
// when the source cannot be read or the gzip file cannot be written completely; a partly written
// gzip file is removed then, and `failure` (when given) says which side failed. `stop` is asked
// every few hundred KiB whether the work is still wanted (a peer that has gone): true ends it like a
// failure of the gzip side. `onRead` sees every byte of the source as it is read (see GzipBlocks.h);
// should it throw, the gzip file it made is removed before the exception goes on. Shows nothing.
bool GzipFile(const std::filesystem::path& sourcePath, const std::filesystem::path& gzipPath,
              CGzipFailure* failure = nullptr, const CStopRequested& stop = {},
              const CSourceRead& onRead = {});

// Decompresses the whole gzip file into the destination, which is created or replaced only once
// the whole stream has been decoded and written: on failure an existing destination is untouched.
// Input that is not gzip data is copied unchanged. With showMessages and a sink, each failure is
// reported there. True when the destination was written.
bool GunzipFile(const std::filesystem::path& gzipPath, const std::filesystem::path& destinationPath,
                bool showMessages, CMessageSink* messages);

// What a decoding that would leave a disk too full reports, with the destination's name: a small
// gzip stream can stand for more bytes than any disk holds.
inline constexpr char NoRoomText[] = "There is not enough room for the file:\n\n";

// Reports a decoding's outcome to `messages` (when given) with the texts GunzipFile uses; data that
// cannot be decoded is named `gzipName`. True when the destination was written.
bool ReportGunzipResult(CGunzipStream::CResult result, CMessageSink* messages,
                        const std::filesystem::path& gzipName, const std::filesystem::path& destinationPath);

} // namespace quorral

#pragma once

// One gzip member made on several cores: the input is cut into blocks, each block is deflated on
// its own thread, primed with the last 32 KiB of the block before it and ended with a sync flush,
// and the pieces are written in order behind one header, with one CRC combined from the blocks'.
// Any gzip reader takes the result as one ordinary member.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace quorral {

// Uncompressed bytes per block. Large enough that priming and the flush marker cost little, small
// enough that every core gets work on a file of a few MB.
inline constexpr std::size_t GzipBlockSize = 256 * 1024;

// Files smaller than this are compressed on one core: threads would cost more than they save.
inline constexpr std::size_t GzipParallelThreshold = 4 * GzipBlockSize;

// How many threads compress a large file: one per core the system reports.
unsigned GzipThreads();

// Asked between blocks, with the bytes of the source read so far, whether the work is still wanted;
// true stops it. Empty: never stop.
using CStopRequested = std::function<bool(std::uint64_t read)>;

// Handed every piece of the source as it is read, in order, before it is compressed: whoever needs
// the bytes themselves (a digest of what is sent) sees them in the same pass. An exception from it
// ends the work and leaves through the call that read. Empty: nobody looks.
using CSourceRead = std::function<void(const void* data, std::size_t size)>;

// Reads `source` to its end and writes one gzip member of it to `gzip` (no name, time zero, default
// level and strategy), deflating on up to `threads` threads. Memory stays bounded by a few blocks
// per thread, however large the input. False when reading or writing failed or it was stopped.
bool WriteGzipMemberInBlocks(std::FILE* source, std::FILE* gzip, unsigned threads,
                             const CStopRequested& stop = {}, const CSourceRead& onRead = {});

} // namespace quorral

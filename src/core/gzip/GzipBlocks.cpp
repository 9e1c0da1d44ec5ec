#include "gzip/GzipBlocks.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

namespace quorral {
namespace {

// Deflate looks back at most this far, so this much of the previous block is all a block needs to
// compress as well as it would in one stream.
constexpr std::size_t WindowSize = 32 * 1024;
constexpr unsigned MaxThreads = 16;

// The header zlib's gzip writer makes by default: no name, no time, no extra flags, and the
// system that wrote it as zlib spells it.
#ifdef _WIN32
constexpr unsigned char OperatingSystem = 10;
#else
constexpr unsigned char OperatingSystem = 3;
#endif
constexpr std::array<unsigned char, 10> Header = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, OperatingSystem};
// A last, empty block with fixed codes: what deflate itself writes to end a stream that was
// flushed up to its last byte.
constexpr std::array<unsigned char, 2> LastBlock = {0x03, 0x00};

struct CBlock
{
    std::vector<unsigned char> Input; // the previous block's last window, then this block's bytes
    std::size_t Primer = 0;           // how much of Input is that window
    std::vector<unsigned char> Output;
    std::size_t OutputLength = 0;
    uLong Crc = 0;
    bool Done = false;
    bool Failed = false;

    std::size_t DataLength() const { return Input.size() - Primer; }
};

// One raw deflate stream per thread, reset for every block rather than set up anew.
class CDeflater
{
public:
    CDeflater()
    {
        Ready = deflateInit2(&Stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) ==
                Z_OK;
    }
    ~CDeflater()
    {
        if (Ready) {
            deflateEnd(&Stream);
        }
    }
    CDeflater(const CDeflater&) = delete;
    CDeflater& operator=(const CDeflater&) = delete;

    bool Compress(CBlock& block)
    {
        const unsigned char* data = block.Input.data() + block.Primer;
        const auto length = static_cast<uInt>(block.DataLength());
        block.Crc = crc32(crc32(0, nullptr, 0), data, length);
        if (!Ready || deflateReset(&Stream) != Z_OK) {
            return false;
        }
        if (block.Primer > 0 &&
            deflateSetDictionary(&Stream, block.Input.data(), static_cast<uInt>(block.Primer)) != Z_OK) {
            return false;
        }
        // The bound covers a finished stream; the sync flush's empty stored block needs a few more.
        block.Output.resize(std::max<std::size_t>(block.Output.size(), deflateBound(&Stream, length) + 16));
        Stream.next_in = const_cast<unsigned char*>(data);
        Stream.avail_in = length;
        std::size_t written = 0;
        for (;;) {
            Stream.next_out = block.Output.data() + written;
            Stream.avail_out = static_cast<uInt>(block.Output.size() - written);
            const int result = deflate(&Stream, Z_SYNC_FLUSH);
            if (result != Z_OK && result != Z_BUF_ERROR) {
                return false;
            }
            written = block.Output.size() - Stream.avail_out;
            // A full output buffer may hide more of the flush.
            if (Stream.avail_out != 0) {
                break;
            }
            block.Output.resize(block.Output.size() * 2);
        }
        block.OutputLength = written;
        return Stream.avail_in == 0;
    }

private:
    z_stream Stream{};
    bool Ready = false;
};

// Threads that deflate the blocks they are handed; with no threads, the caller deflates each
// block as it hands it over.
class CBlockPool
{
public:
    explicit CBlockPool(unsigned threads)
    {
        for (unsigned n = 0; n < threads; ++n) {
            try {
                Threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break; // fewer threads only make it slower
            }
        }
    }
    ~CBlockPool()
    {
        {
            const std::lock_guard<std::mutex> lock(Lock);
            Stopping = true;
        }
        Wake.notify_all();
        for (std::thread& thread : Threads) {
            thread.join();
        }
    }
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;

    void Submit(CBlock& block)
    {
        if (Threads.empty()) {
            block.Failed = !Inline.Compress(block);
            block.Done = true;
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(Lock);
            Queue.push_back(&block);
        }
        Wake.notify_one();
    }

    void WaitFor(const CBlock& block)
    {
        std::unique_lock<std::mutex> lock(Lock);
        Finished.wait(lock, [&block] { return block.Done; });
    }

private:
    void Work()
    {
        CDeflater deflater;
        std::unique_lock<std::mutex> lock(Lock);
        for (;;) {
            Wake.wait(lock, [this] { return Stopping || !Queue.empty(); });
            if (Queue.empty()) {
                return;
            }
            CBlock* block = Queue.front();
            Queue.pop_front();
            lock.unlock();
            const bool compressed = deflater.Compress(*block);
            lock.lock();
            block->Failed = !compressed;
            block->Done = true;
            Finished.notify_all();
        }
    }

    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Finished;
    std::deque<CBlock*> Queue;
    bool Stopping = false;
    CDeflater Inline;
    std::vector<std::thread> Threads; // last: they start once everything they use exists
};

bool WriteAll(std::FILE* file, const void* data, std::size_t length)
{
    return std::fwrite(data, 1, length, file) == length;
}

bool WriteLittleEndian32(std::FILE* file, uLong value)
{
    const std::array<unsigned char, 4> bytes = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return WriteAll(file, bytes.data(), bytes.size());
}

} // namespace

unsigned GzipThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, MaxThreads);
}

bool WriteGzipMemberInBlocks(std::FILE* source, std::FILE* gzip, unsigned threads, const CStopRequested& stop,
                             const CSourceRead& onRead)
{
    threads = std::clamp(threads, 1u, MaxThreads);
    // Two blocks per thread keep every thread busy while the finished ones are written out.
    const std::size_t inFlight = 2 * static_cast<std::size_t>(threads);
    // The blocks outlive the pool: when an exception leaves early, the pool's threads finish the
    // blocks they were handed and stop before those blocks are let go.
    std::deque<std::unique_ptr<CBlock>> pending;
    std::vector<std::unique_ptr<CBlock>> spare;
    CBlockPool pool(threads > 1 ? threads : 0);
    std::vector<unsigned char> window;
    window.reserve(WindowSize);
    uLong crc = crc32(0, nullptr, 0);
    uLong length = 0;           // the size modulo 2^32, as the trailer keeps it
    std::uint64_t consumed = 0; // bytes of the source read, for the stop request
    bool ok = WriteAll(gzip, Header.data(), Header.size());
    bool atEnd = !ok;

    while (true) {
        if (!atEnd && stop && stop(consumed)) {
            ok = false;
            atEnd = true;
        }
        while (!atEnd && pending.size() < inFlight) {
            std::unique_ptr<CBlock> block;
            if (spare.empty()) {
                block = std::make_unique<CBlock>();
            } else {
                block = std::move(spare.back());
                spare.pop_back();
            }
            block->Input.resize(window.size() + GzipBlockSize);
            std::memcpy(block->Input.data(), window.data(), window.size());
            block->Primer = window.size();
            const std::size_t read =
                std::fread(block->Input.data() + block->Primer, 1, GzipBlockSize, source);
            if (read < GzipBlockSize) {
                atEnd = true;
                ok = ok && std::ferror(source) == 0;
            }
            if (read == 0) {
                break;
            }
            block->Input.resize(block->Primer + read);
            if (onRead) {
                onRead(block->Input.data() + block->Primer, read);
            }
            consumed += read;
            const std::size_t keep = std::min(WindowSize, block->Input.size());
            window.assign(block->Input.end() - static_cast<std::ptrdiff_t>(keep), block->Input.end());
            block->Done = false;
            block->Failed = false;
            pool.Submit(*block);
            pending.push_back(std::move(block));
        }
        if (pending.empty()) {
            break;
        }
        // The blocks go out in order; the pool may still be working on any of them, so even after
        // a failure each one is waited for before it is let go.
        std::unique_ptr<CBlock> block = std::move(pending.front());
        pending.pop_front();
        pool.WaitFor(*block);
        if (ok && !block->Failed && WriteAll(gzip, block->Output.data(), block->OutputLength)) {
            const std::size_t data = block->DataLength();
            crc = crc32_combine(crc, block->Crc, static_cast<z_off_t>(data));
            length += static_cast<uLong>(data);
        } else {
            ok = false;
            atEnd = true;
        }
        spare.push_back(std::move(block));
    }
    return ok && WriteAll(gzip, LastBlock.data(), LastBlock.size()) && WriteLittleEndian32(gzip, crc) &&
           WriteLittleEndian32(gzip, length & 0xffffffffUL);
}

} // namespace quorral

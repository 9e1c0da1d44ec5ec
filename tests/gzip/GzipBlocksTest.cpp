// The member made in blocks on several threads: every block boundary, any number of threads, and
// readers other than our own; and the decoder that takes gzip data in pieces as they arrive.

#include "gzip/GzipBlocks.h"
#include "files/NativeFile.h"
#include "gzip/GunzipStream.h"

#include "GzipTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorral::testing {
namespace {

// Reads four bytes starting at `at` as an unsigned little-endian integer, the form in which gzip
// stores its CRC-32 and ISIZE. Each byte goes through unsigned char first so that bytes above 0x7F
// do not sign-extend. For example, bytes 01 02 00 00 give 1 + 2*256 = 513.
std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t n = 0; n < 4; ++n) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + n])) << (8 * n);
    }
    return value;
}

// Decodes exactly one gzip member that fills the whole of `member`; nullopt when zlib refuses it or
// anything is left over.
std::optional<std::string> InflateOneMember(const std::string& member)
{
    z_stream stream{};
    // Adding 16 to windowBits 15 makes zlib expect a gzip wrapper around a 32 KB window.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::nullopt;
    }
    // zlib's next_in is not const, so the cast is needed to pass the string's data.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    std::string out;
    std::vector<char> chunk(1 << 16);
    int result = Z_OK;
    // Inflates into a 64 KB chunk at a time and appends what was produced. The loop stops on
    // Z_STREAM_END or on any error, such as Z_BUF_ERROR when the input ends mid-stream.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - stream.avail_out);
    }
    // Only a clean stream end with no input left counts, so a second member or trailing bytes make
    // the result nullopt.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional<std::string>(out) : std::nullopt;
}

struct CBlockCase
{
    const char* Name;
    std::function<std::string()> Make;
};

// Built once on first use. The sizes sit around GzipBlockSize: empty, one byte, below one block,
// exactly one block, one block and a byte, many blocks, incompressible data, and a long run of
// zero bytes.
const std::vector<CBlockCase>& BlockCases()
{
    static const std::vector<CBlockCase> cases = {
        {"empty", [] { return std::string(); }},
        {"one byte", [] { return std::string(1, 'x'); }},
        {"shorter than the window", [] { return CompressibleBytes(20000); }},
        {"exactly one block", [] { return CompressibleBytes(GzipBlockSize); }},
        {"one block and a byte", [] { return CompressibleBytes(GzipBlockSize + 1); }},
        // The second copy of the phrase starts a block, and finds the first only through the
        // previous block's window.
        {"a repeat across the boundary",
         [] {
             const std::string phrase = RandomBytes(16 * 1024, 3);
             // The random prefix plus the first phrase fill exactly GzipBlockSize bytes, so the
             // second phrase begins the next block.
             return RandomBytes(GzipBlockSize - phrase.size(), 4) + phrase + phrase;
         }},
        {"many blocks", [] { return CompressibleBytes(9 * GzipBlockSize + 12345); }},
        {"incompressible", [] { return RandomBytes(5 * GzipBlockSize + 7); }},
        {"runs of one byte", [] { return std::string(3 * GzipBlockSize + 1, '\0'); }},
    };
    return cases;
}

class GzipBlocksTest : public ::testing::Test
{
protected:
    // What WriteGzipMemberInBlocks makes of `data` on `threads` threads.
    std::string Compress(const std::string& data, unsigned threads)
    {
        // Writes the data to a file and compresses that file into out.gz. The inner scope ends
        // both handles' lifetime before the output is read back. If either file fails to open, the
        // test is marked failed and an empty string is returned.
        WriteBytes(Folder / "source", data);
        {
            const CFilePtr source = OpenCFile(Folder / "source", "rb");
            const CFilePtr gzip = OpenCFile(Folder / "out.gz", "wb");
            EXPECT_TRUE(source && gzip);
            if (!source || !gzip) {
                return {};
            }
            EXPECT_TRUE(WriteGzipMemberInBlocks(source.get(), gzip.get(), threads));
        }
        return ReadBytes(Folder / "out.gz").value_or("");
    }

    // Holds every file the fixture makes.
    CTempFolder Folder;
};

TEST_F(GzipBlocksTest, EveryBlockBoundaryGivesOneValidMemberWithTheRightTrailer)
{
    for (const CBlockCase& test : BlockCases()) {
        const std::string data = test.Make();
        const std::string reference = ReferenceGzip(data);
        std::string single;
        // Thread count 1 comes first so that its output becomes the baseline the later counts are
        // compared against.
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(std::string(test.Name) + ", " + std::to_string(threads) + " threads");
            const std::string packed = Compress(data, threads);
            // A member needs at least a 10-byte header, an 8-byte trailer and some deflate data,
            // so anything shorter is malformed.
            ASSERT_GE(packed.size(), 20u);
            // The 10-byte fixed header must match the one in the single-stream reference.
            EXPECT_EQ(packed.substr(0, 10), reference.substr(0, 10)) << "header";
            // The trailer is the last 8 bytes: the CRC-32 of the uncompressed data, then its size
            // modulo 2^32.
            const std::size_t trailer = packed.size() - 8;
            EXPECT_EQ(LittleEndian32(packed, trailer),
                      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())))
                << "CRC";
            EXPECT_EQ(LittleEndian32(packed, trailer + 4), static_cast<std::uint32_t>(data.size()))
                << "ISIZE";
            EXPECT_EQ(Mismatch(InflateOneMember(packed), data), "");
            // Priming each block with the one before keeps the result as small as one stream's:
            // only each block's own code tables and flush marker are extra.
            const std::size_t blocks = data.size() / GzipBlockSize + 1;
            EXPECT_LE(packed.size(), reference.size() + reference.size() / 500 + 64 * blocks);
            // The bytes do not depend on how many threads made them.
            if (threads == 1) {
                single = packed;
            } else {
                EXPECT_EQ(Mismatch(packed, single), "");
            }
        }
    }
}

TEST_F(GzipBlocksTest, OurReaderTakesTheMemberAsAFile)
{
    CRecordingSink sink;
    const std::string data = CompressibleBytes(5 * GzipBlockSize + 3);
    WriteBytes(Folder / "member.gz", Compress(data, 2));
    EXPECT_TRUE(GunzipFile(Folder / "member.gz", Folder / "restored", true, &sink));
    // An empty record means GunzipFile sent nothing to the sink.
    EXPECT_EQ(sink.Texts, std::vector<std::string>{});
    EXPECT_EQ(Mismatch(ReadBytes(Folder / "restored"), data), "");
}

TEST_F(GzipBlocksTest, AFailingOutputIsReported)
{
    WriteBytes(Folder / "source", CompressibleBytes(3 * GzipBlockSize));
    const CFilePtr source = OpenCFile(Folder / "source", "rb");
    // Opened for reading only: every write fails.
    const CFilePtr gzip = OpenCFile(Folder / "source", "rb");
    ASSERT_TRUE(source && gzip);
    EXPECT_FALSE(WriteGzipMemberInBlocks(source.get(), gzip.get(), 2));
}

TEST_F(GzipBlocksTest, AStopRequestEndsTheWorkAndLeavesNoOutput)
{
    CRecordingSink sink;
    // One size below GzipParallelThreshold and one of 8 blocks, so both paths GzipFile can take
    // are stopped.
    for (const std::size_t size : {GzipParallelThreshold / 2, 8 * GzipBlockSize}) {
        SCOPED_TRACE(size);
        WriteBytes(Folder / "source", RandomBytes(size));
        std::vector<std::uint64_t> asked;
        // The callback logs each byte count it receives. It returns false on its first call and
        // true on its second, which asks for the stop.
        EXPECT_FALSE(GzipFile(Folder / "source", Folder / "out.gz", nullptr, [&asked](std::uint64_t read) {
            asked.push_back(read);
            return asked.size() > 1;
        }));
        // First before anything was read, then with what has been read since.
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0], 0u);
        EXPECT_GT(asked[1], 0u);
        EXPECT_LE(asked[1], size);
        // A stopped run leaves no output file.
        EXPECT_FALSE(fs::exists(Folder / "out.gz"));
        // With a callback that never stops, the same source round-trips through GunzipFile. The
        // comparison relies on RandomBytes(size) giving the same bytes on each call.
        EXPECT_TRUE(
            GzipFile(Folder / "source", Folder / "out.gz", nullptr, [](std::uint64_t) { return false; }));
        EXPECT_TRUE(GunzipFile(Folder / "out.gz", Folder / "restored", true, &sink));
        EXPECT_EQ(Mismatch(ReadBytes(Folder / "restored"), RandomBytes(size)), "");
        // Removed so that the next size's check for a missing file is not failed by a leftover.
        fs::remove(Folder / "out.gz");
    }
}

// Whoever reads along may throw: the exception leaves only once the threads have let go of the
// blocks they were compressing, and GzipFile leaves no gzip file behind, on either path.
TEST_F(GzipBlocksTest, AnExceptionFromTheReaderLeavesNothingBehind)
{
    std::size_t pieces = 0;
    // Called with each piece that is read; its third call throws.
    const CSourceRead throwOnTheThird = [&pieces](const void*, std::size_t) {
        if (++pieces == 3) {
            throw std::runtime_error("read no further");
        }
    };
    WriteBytes(Folder / "source", RandomBytes(8 * GzipBlockSize));
    {
        const CFilePtr source = OpenCFile(Folder / "source", "rb");
        const CFilePtr gzip = OpenCFile(Folder / "direct.gz", "wb");
        ASSERT_TRUE(source && gzip);
        // Called directly on 4 threads, the exception must reach the caller.
        EXPECT_THROW(WriteGzipMemberInBlocks(source.get(), gzip.get(), 4, {}, throwOnTheThird),
                     std::runtime_error);
    }
    for (const std::size_t size : {GzipParallelThreshold / 2, 8 * GzipBlockSize}) {
        SCOPED_TRACE(size);
        WriteBytes(Folder / "source", RandomBytes(size));
        // The counter is reset so that exactly three reads happen on each path before the throw.
        pieces = 0;
        EXPECT_THROW(GzipFile(Folder / "source", Folder / "out.gz", nullptr, {}, throwOnTheThird),
                     std::runtime_error);
        EXPECT_EQ(pieces, 3u);
        EXPECT_FALSE(fs::exists(Folder / "out.gz"));
    }
}

// Bytes arrive from a socket in whatever pieces it gives: the outcome must not depend on them.
TEST_F(GzipBlocksTest, TheStreamDecoderGivesTheSameOutcomeForAnyPieces)
{
    const std::string data = CompressibleBytes(300000);
    const std::string member = ReferenceGzip(data);
    struct CCase
    {
        const char* Name;
        std::string Input;
        std::optional<std::string> Output; // nullopt: not decoded
    };
    // Valid members decode, and two members concatenated decode to both texts, while bytes after a
    // single member are dropped. Input that does not begin as gzip is written out unchanged, even
    // a single byte that could start a header. Truncated input, a header alone, a bad CRC and
    // empty input give NotDecoded.
    const std::vector<CCase> cases = {
        {"one member", member, data},
        {"two members", member + ReferenceGzip("tail"), data + "tail"},
        {"a member and trailing bytes", member + "xyz", data},
        {"not gzip", "plain text", std::string("plain text")},
        {"a lone magic byte", std::string(1, '\x1f'), std::string(1, '\x1f')},
        {"an empty member", ReferenceGzip(""), std::string()},
        {"cut short", member.substr(0, member.size() / 2), std::nullopt},
        {"header only", member.substr(0, 10), std::nullopt},
        {"wrong checksum",
         member.substr(0, member.size() - 8) + "\x01\x02\x03\x04" + member.substr(member.size() - 4),
         std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const CCase& test : cases) {
        // The last size, 1 MiB, is larger than any input, so that input is fed whole.
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{7777}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(test.Name) + ", pieces of " + std::to_string(piece));
            // Removed first so that an earlier case's file cannot satisfy the checks below.
            fs::remove(Folder / "out");
            CGunzipStream stream(Folder / "out");
            for (std::size_t at = 0; at < test.Input.size(); at += piece) {
                const std::string_view part = std::string_view(test.Input).substr(at, piece);
                stream.Feed(part.data(), part.size());
            }
            const CGunzipStream::CResult result = stream.Finish();
            EXPECT_EQ(result,
                      test.Output ? CGunzipStream::CResult::Written : CGunzipStream::CResult::NotDecoded);
            EXPECT_EQ(ReadBytes(Folder / "out"), test.Output);
            // The folder holds only the output when decoding succeeded and nothing otherwise, so
            // the decoder leaves no temporary file behind.
            EXPECT_EQ(FolderNames(Folder.Get()).size(), test.Output ? 1u : 0u) << "no temporary file is left";
        }
    }
}

#ifndef _WIN32
// The gzip tool and pigz must read what we write, and we what they write, byte for byte.
TEST_F(GzipBlocksTest, TheGzipToolAndPigzReadTheMember)
{
    // Six compressible blocks followed by a random block and a byte, so the member spans blocks of
    // both kinds.
    const std::string data = CompressibleBytes(6 * GzipBlockSize + 99) + RandomBytes(GzipBlockSize + 1);
    WriteBytes(Folder / "source", data);
    ASSERT_TRUE(GzipFile(Folder / "source", Folder / "ours.gz"));
    // The path is single-quoted so the shell takes it as one word.
    const std::string quoted = "'" + (Folder / "ours.gz").string() + "'";
    for (const char* tool : {"gzip", "pigz"}) {
        SCOPED_TRACE(tool);
        // A tool that cannot run is reported as a failure rather than skipped.
        if (std::system((std::string(tool) + " --version >/dev/null 2>&1").c_str()) != 0) {
            ADD_FAILURE() << tool << " is missing: scripts/setup installs it";
            continue;
        }
        const fs::path theirs = Folder / (std::string(tool) + ".out");
        // -t checks the member's integrity; -dc decompresses to standard output, which is
        // redirected into a file.
        EXPECT_EQ(std::system((std::string(tool) + " -t " + quoted).c_str()), 0);
        EXPECT_EQ(
            std::system((std::string(tool) + " -dc " + quoted + " > '" + theirs.string() + "'").c_str()), 0);
        EXPECT_EQ(Mismatch(ReadBytes(theirs), data), "");

        const fs::path packed = Folder / (std::string(tool) + ".gz");
        // The other direction: the tool compresses the source and GunzipFile must restore it byte
        // for byte.
        EXPECT_EQ(std::system((std::string(tool) + " -c '" + (Folder / "source").string() + "' > '" +
                               packed.string() + "'")
                                  .c_str()),
                  0);
        CRecordingSink sink;
        EXPECT_TRUE(GunzipFile(packed, Folder / "restored", true, &sink));
        EXPECT_EQ(Mismatch(ReadBytes(Folder / "restored"), data), "");
    }
}
#endif

} // namespace
} // namespace quorral::testing

/*
 * Tests the file-level gzip pair, GzipFile and GunzipFile, by running them on files in a fresh
 * temporary folder and checking the bytes, file names, rights and messages they leave behind. Each
 * fixture gives a test a folder and a CRecordingSink whose Texts collect every message GunzipFile
 * reports. Most tests also compare the folder's listing before and after, so that a stray
 * temporary or half-written file shows up. The resource-limit tests fork a child, set an rlimit
 * there, and send the outcome back over a pipe, so the limit never binds the test runner itself.
 */
#include "gzip/GzipFile.h"
#include "gzip/GzipBlocks.h"

#include "GzipTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Set when the build uses AddressSanitizer, whether GCC reports it through __SANITIZE_ADDRESS__ or
// Clang through __has_feature. The address-space test further down is left out of such builds.
#define QUORRAL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORRAL_ASAN 1
#endif
#endif

#ifdef _WIN32
#include "files/NativeFile.h"
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorral::testing {
namespace {

// Gives each test its own empty folder and a sink. The tests compare Sink.Texts with the exact
// list of messages expected, and an empty list means no message was given.
class GzipFileTest : public ::testing::Test
{
protected:
    CTempFolder Folder;
    CRecordingSink Sink;
};

// ---------------------------------------------------------------------------------------------
// Round trips

struct CRoundTripCase
{
    // Becomes the suffix of the test name through PrintCaseName, so it may hold only characters
    // gtest allows in a name.
    const char* Name;
    // Builds the input only when its case runs, so the large inputs cost nothing for the other
    // cases.
    std::function<std::string()> Make;
};

// Turns a parameter into the name gtest shows, for example
// "Sizes/GzipRoundTripTest.MakesTheDefaultGzipMemberAndRestoresEveryByte/Empty".
std::string PrintCaseName(const ::testing::TestParamInfo<CRoundTripCase>& info)
{
    return info.param.Name;
}

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const CRoundTripCase& test, std::ostream* out)
{
    *out << test.Name;
}

// Has the same members as GzipFileTest, but as a separate class, because TEST_P needs a
// TestWithParam base.
class GzipRoundTripTest : public ::testing::TestWithParam<CRoundTripCase>
{
protected:
    CTempFolder Folder;
    CRecordingSink Sink;
};

TEST_P(GzipRoundTripTest, MakesTheDefaultGzipMemberAndRestoresEveryByte)
{
    const std::string data = GetParam().Make();
    WriteBytes(Folder / "source.bin", data);

    ASSERT_TRUE(GzipFile(Folder / "source.bin", Folder / "packed.gz"));
    const std::optional<std::string> packed = ReadBytes(Folder / "packed.gz");
    ASSERT_TRUE(packed);
    // Eighteen bytes is the 10-byte gzip header plus the 8-byte trailer. Asserting that size first
    // keeps the index and substr calls below inside the string.
    ASSERT_GE(packed->size(), 18u);
    // The peer reads exactly what zlib writes by default: no name, time zero, default level.
    EXPECT_EQ(static_cast<unsigned char>((*packed)[3]), 0u) << "header flags";
    EXPECT_EQ(packed->substr(4, 4), std::string(4, '\0')) << "modification time";
    if (data.size() < GzipParallelThreshold) {
        // An empty Mismatch result means the two agree. Below the threshold the whole member must
        // equal the reference byte for byte.
        EXPECT_EQ(Mismatch(packed, ReferenceGzip(data)), "");
    } else {
        // Made in blocks on every core: the same header, different (equally valid) deflate bytes.
        EXPECT_EQ(packed->substr(0, 10), ReferenceGzip(data).substr(0, 10));
    }

    // The true argument asks for messages and the sink receives them. The sink staying empty shows
    // that a good stream gives no message.
    ASSERT_TRUE(GunzipFile(Folder / "packed.gz", Folder / "restored.bin", true, &Sink));
    EXPECT_EQ(Sink.Texts, std::vector<std::string>{});
    EXPECT_EQ(Mismatch(ReadBytes(Folder / "restored.bin"), data), "");
    // The exact listing shows that neither direction leaves a temporary file beside its output.
    EXPECT_EQ(FolderNames(Folder.Get()), (std::set<std::string>{"packed.gz", "restored.bin", "source.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GzipRoundTripTest,
    ::testing::Values(CRoundTripCase{"Empty", [] { return std::string(); }},
                      CRoundTripCase{"OneByte", [] { return std::string(1, '\x1f'); }},
                      CRoundTripCase{"HundredThousandBytes", [] { return CompressibleBytes(100000); }},
                      // Several transfer buffers' worth, so chunk boundaries are crossed.
                      CRoundTripCase{"LargeCompressible",
                                     [] { return CompressibleBytes(6 * 1024 * 1024 + 3); }},
                      CRoundTripCase{"JustBelowTheParallelThreshold",
                                     [] { return CompressibleBytes(GzipParallelThreshold - 1); }},
                      CRoundTripCase{"LargeRandom", [] { return RandomBytes(3 * 1024 * 1024 + 5); }}),
    PrintCaseName);

// The destination already holds text, so this shows it is replaced rather than appended to. An
// empty file then reads back as "" and not as nullopt.
TEST_F(GzipFileTest, AValidStreamOfNoBytesReplacesTheDestinationWithAnEmptyFile)
{
    WriteBytes(Folder / "empty.bin", "");
    ASSERT_TRUE(GzipFile(Folder / "empty.bin", Folder / "empty.gz"));
    WriteBytes(Folder / "out.bin", "previous contents");

    EXPECT_TRUE(GunzipFile(Folder / "empty.gz", Folder / "out.bin", true, &Sink));
    EXPECT_EQ(Sink.Texts, std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(Folder / "out.bin"), std::string());
}

TEST_F(GzipFileTest, InputThatIsNotGzipIsCopiedUnchanged)
{
    // Overwriting the first random byte with 'x' keeps the input from starting with 0x1f by
    // chance. A lone 0x1f, and 0x1f followed by a byte that is not 0x8b, must also be copied
    // unchanged rather than be taken for gzip.
    std::string noMagic = RandomBytes(300000);
    noMagic[0] = 'x';
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"text", "just a plain text file\r\n"},
        {"lone first magic byte", std::string(1, '\x1f')},
        {"first magic byte then other", std::string("\x1f\x8a\x08\x00", 4)},
        {"binary over several buffers", noMagic},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        WriteBytes(Folder / "input", bytes);
        EXPECT_TRUE(GunzipFile(Folder / "input", Folder / "output", true, &Sink));
        EXPECT_EQ(Mismatch(ReadBytes(Folder / "output"), bytes), "");
    }
    EXPECT_EQ(Sink.Texts, std::vector<std::string>{});
}

TEST_F(GzipFileTest, ConcatenatedMembersDecodeAsOneFile)
{
    // Two gzip members back to back. GunzipFile must keep decoding after the first trailer and
    // join both outputs in order.
    std::string both = ReferenceGzip("first part, ") + ReferenceGzip("second part");
    WriteBytes(Folder / "two.gz", both);
    EXPECT_TRUE(GunzipFile(Folder / "two.gz", Folder / "out", true, &Sink));
    EXPECT_EQ(ReadBytes(Folder / "out"), "first part, second part");
}

// ---------------------------------------------------------------------------------------------
// Decompression failures

struct CBrokenStream
{
    const char* Name;
    // nullopt: no gzip file at all.
    std::function<std::optional<std::string>(const std::string& valid)> Make;
};

std::string Flipped(std::string bytes, std::size_t at)
{
    // XOR with 0x55 always changes the byte, because the mask is not zero, so each "flipped"
    // stream really differs from the valid one.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

// Built once, on first use. Each Make receives a valid gzip file and returns a damaged copy, or
// nullopt to mean no file at all. The gzip trailer holds the CRC32 and then the length, four bytes
// each. So size()-8 lands in the checksum and size()-4 lands in the length.
const std::vector<CBrokenStream>& BrokenStreams()
{
    static const std::vector<CBrokenStream> streams = {
        {"missing file", [](const std::string&) { return std::nullopt; }},
        {"zero bytes", [](const std::string&) { return std::string(); }},
        {"header only", [](const std::string& valid) { return valid.substr(0, 10); }},
        // Cut far enough in that several buffers were decoded and written before the end shows.
        {"cut in the middle", [](const std::string& valid) { return valid.substr(0, valid.size() / 2); }},
        {"last trailer byte missing",
         [](const std::string& valid) { return valid.substr(0, valid.size() - 1); }},
        {"flipped data byte", [](const std::string& valid) { return Flipped(valid, valid.size() / 2); }},
        {"wrong checksum", [](const std::string& valid) { return Flipped(valid, valid.size() - 8); }},
        {"wrong length", [](const std::string& valid) { return Flipped(valid, valid.size() - 4); }},
    };
    return streams;
}

TEST_F(GzipFileTest, ABrokenStreamGivesTheDecompressionMessageAndWritesNothing)
{
    // 1,500,000 compressible bytes, so that the half-length cut fails only after several buffers
    // have been decoded.
    const std::string valid = ReferenceGzip(CompressibleBytes(1500000));
    const fs::path gzipPath = Folder / "download.gz";
    const fs::path destination = Folder / "report.csv";
    // Each stream is run twice, once with no destination and once with an existing one. Both paths
    // are removed first, so that no run sees what the one before it left.
    for (const CBrokenStream& stream : BrokenStreams()) {
        for (const bool destinationExists : {false, true}) {
            SCOPED_TRACE(std::string(stream.Name) + (destinationExists ? ", destination exists" : ""));
            fs::remove(gzipPath);
            fs::remove(destination);
            if (const std::optional<std::string> bytes = stream.Make(valid)) {
                WriteBytes(gzipPath, *bytes);
            }
            if (destinationExists) {
                WriteBytes(destination, "the operator's file");
            }
            // The snapshot is taken after setup. An equal listing afterwards therefore means no
            // partial or temporary output was left, and the missing-file case creates no gzip
            // file.
            const std::set<std::string> before = FolderNames(Folder.Get());
            Sink.Texts.clear();

            EXPECT_FALSE(GunzipFile(gzipPath, destination, true, &Sink));
            // Every broken stream, the missing file included, must give exactly one message: the
            // decompression one for the gzip path.
            EXPECT_EQ(Sink.Texts, std::vector<std::string>{DecompressMessage(gzipPath)});
            EXPECT_EQ(FolderNames(Folder.Get()), before);
            EXPECT_EQ(ReadBytes(destination),
                      destinationExists ? std::optional<std::string>("the operator's file") : std::nullopt);
        }
    }
}

TEST_F(GzipFileTest, MessagesAreShownOnlyWhenAskedForAndASinkIsGiven)
{
    // Twelve bytes are the header plus two bytes of deflate data, so decoding fails.
    WriteBytes(Folder / "bad.gz", ReferenceGzip("some data").substr(0, 12));
    // With messages not asked for, nothing reaches the sink. With a null sink and messages asked
    // for, the call must still fail cleanly.
    EXPECT_FALSE(GunzipFile(Folder / "bad.gz", Folder / "out", false, &Sink));
    EXPECT_EQ(Sink.Texts, std::vector<std::string>{});
    EXPECT_FALSE(GunzipFile(Folder / "bad.gz", Folder / "out", true, nullptr));
    // This call fails on both the stream and the destination's missing folder. The listing
    // afterwards shows that no "out" or "missing" folder was created.
    EXPECT_FALSE(GunzipFile(Folder / "bad.gz", Folder / "missing" / "out", false, nullptr));
    EXPECT_EQ(FolderNames(Folder.Get()), std::set<std::string>{"bad.gz"});
}

TEST_F(GzipFileTest, ACorruptStreamIsReportedAsSuchEvenWhenTheDestinationCannotBeWritten)
{
    // A 20,000-byte cut of a longer stream. The destination's folder is missing as well, and the
    // expected message is still the decompression one, not the write message.
    WriteBytes(Folder / "bad.gz", ReferenceGzip(CompressibleBytes(400000)).substr(0, 20000));
    EXPECT_FALSE(GunzipFile(Folder / "bad.gz", Folder / "missing" / "out", true, &Sink));
    EXPECT_EQ(Sink.Texts, std::vector<std::string>{DecompressMessage(Folder / "bad.gz")});
}

// ---------------------------------------------------------------------------------------------
// Destination failures and replacement

TEST_F(GzipFileTest, ADestinationThatCannotBeWrittenGivesTheWriteMessage)
{
    // Four destinations that cannot be written. The last one, made by appending "", ends in a path
    // separator.
    WriteBytes(Folder / "in.gz", ReferenceGzip(CompressibleBytes(300000)));
    fs::create_directories(Folder / "folder" / "inner");
    fs::create_directory(Folder / "empty folder");
    const std::vector<std::pair<const char*, fs::path>> cases = {
        {"in a missing folder", Folder / "missing" / "out.bin"},
        {"naming a folder", Folder / "folder"},
        {"naming an empty folder", Folder / "empty folder"},
        {"ending in a separator", Folder / "folder" / ""},
    };
    for (const auto& [name, destination] : cases) {
        SCOPED_TRACE(name);
        // Listings of the folder and of "folder" are taken, so that neither an existing folder nor
        // its contents is replaced, removed or written into.
        const std::set<std::string> before = FolderNames(Folder.Get());
        const std::set<std::string> beforeInside = FolderNames(Folder / "folder");
        Sink.Texts.clear();

        EXPECT_FALSE(GunzipFile(Folder / "in.gz", destination, true, &Sink));
        EXPECT_EQ(Sink.Texts, std::vector<std::string>{WriteMessage(destination)});
        EXPECT_EQ(FolderNames(Folder.Get()), before);
        EXPECT_EQ(FolderNames(Folder / "folder"), beforeInside);
        EXPECT_TRUE(fs::is_directory(Folder / "folder"));
        EXPECT_TRUE(fs::is_directory(Folder / "empty folder"));
    }
}

TEST_F(GzipFileTest, AnExistingDestinationIsReplacedAsAWholeAndKeepsItsAccessRights)
{
    WriteBytes(Folder / "in.gz", ReferenceGzip("short"));
    // The old file is 500,000 bytes and the new content is 5, so any leftover bytes from a partial
    // overwrite would show in the read below.
    WriteBytes(Folder / "out.txt", CompressibleBytes(500000));
#ifdef _WIN32
    // Windows keeps no such rights bits; its one right, the read-only attribute, is refused below.
    const fs::perms rights = fs::status(Folder / "out.txt").permissions();
#else
    // Owner read and write plus group read. After the replacement these exact bits must still be
    // on the file.
    const fs::perms rights = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(Folder / "out.txt", rights);
#endif

    EXPECT_TRUE(GunzipFile(Folder / "in.gz", Folder / "out.txt", true, &Sink));
    EXPECT_EQ(ReadBytes(Folder / "out.txt"), "short");
    EXPECT_EQ(fs::status(Folder / "out.txt").permissions(), rights);
    EXPECT_EQ(FolderNames(Folder.Get()), (std::set<std::string>{"in.gz", "out.txt"}));
}

#ifndef _WIN32
// A symbolic link at the destination must become a regular file holding the output, while the
// link's target keeps its old text.
TEST_F(GzipFileTest, ASymbolicLinkAtTheDestinationIsReplacedNotWrittenThrough)
{
    WriteBytes(Folder / "in.gz", ReferenceGzip("new contents"));
    WriteBytes(Folder / "target.txt", "the link's target");
    fs::create_symlink(Folder / "target.txt", Folder / "out.txt");

    EXPECT_TRUE(GunzipFile(Folder / "in.gz", Folder / "out.txt", true, &Sink));
    EXPECT_FALSE(fs::is_symlink(Folder / "out.txt"));
    EXPECT_EQ(ReadBytes(Folder / "out.txt"), "new contents");
    EXPECT_EQ(ReadBytes(Folder / "target.txt"), "the link's target");
}

#endif

TEST_F(GzipFileTest, AReadOnlyDestinationIsRefusedLikeATruncationWouldBe)
{
    WriteBytes(Folder / "in.gz", ReferenceGzip("new contents"));
    WriteBytes(Folder / "out.txt", "protected");
    // Only the owner's read bit stays, so opening the file for writing must fail.
    fs::permissions(Folder / "out.txt", fs::perms::owner_read);
#ifdef _WIN32
    // Windows' read-only attribute binds administrators too, but Wine run by the superuser only
    // maps it onto permission bits that do not bind the superuser.
    if (OpenCFile(Folder / "out.txt", "ab")) {
        fs::permissions(Folder / "out.txt", fs::perms::owner_write, fs::perm_options::add);
        GTEST_SKIP() << "the read-only attribute does not bind this user";
    }
#else
    // Root bypasses permission bits, so the refusal cannot be shown when running as root.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not bind the superuser";
    }
#endif

    EXPECT_FALSE(GunzipFile(Folder / "in.gz", Folder / "out.txt", true, &Sink));
    EXPECT_EQ(Sink.Texts, std::vector<std::string>{WriteMessage(Folder / "out.txt")});
    EXPECT_EQ(ReadBytes(Folder / "out.txt"), "protected");
    EXPECT_EQ(FolderNames(Folder.Get()), (std::set<std::string>{"in.gz", "out.txt"}));
    // Windows removes no read-only file, not even with its folder.
    fs::permissions(Folder / "out.txt", fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(GzipFileTest, PathsLongerThanTheOldWindowsLimitWork)
{
    // Eight levels of 40 letters each, 'a' through 'h', add about 328 characters below the
    // temporary folder. The file names also contain spaces.
    fs::path deep = Folder.Get();
    for (int level = 0; level < 8; ++level) {
        deep /= std::string(40, static_cast<char>('a' + level));
    }
    fs::create_directories(deep);
    const std::string data = CompressibleBytes(200000);
    WriteBytes(deep / "source file.csv", data);
    ASSERT_GT((deep / "source file.csv").string().size(), 300u);

    ASSERT_TRUE(GzipFile(deep / "source file.csv", deep / "packed file.csv.gz"));
    ASSERT_TRUE(GunzipFile(deep / "packed file.csv.gz", deep / "restored file.csv", true, &Sink));
    EXPECT_EQ(Mismatch(ReadBytes(deep / "restored file.csv"), data), "");
}

// ---------------------------------------------------------------------------------------------
// Compression failures

TEST_F(GzipFileTest, CompressionFailsWithoutLeavingOutputWhenItCannotReadOrWrite)
{
    // In each case both calls must fail and name the side that failed. The folder must still hold
    // exactly "a folder" and "source.bin", with the source's text unchanged.
    WriteBytes(Folder / "source.bin", "data to keep");
    fs::create_directory(Folder / "a folder");
    // Which side failed decides what the operator is told.
    const std::vector<std::tuple<const char*, fs::path, fs::path, CGzipFailure>> cases = {
        {"missing source", Folder / "missing.bin", Folder / "out.gz", CGzipFailure::SourceUnreadable},
        {"gzip file in a missing folder", Folder / "source.bin", Folder / "missing" / "out.gz",
         CGzipFailure::GzipUnwritable},
        {"gzip file naming a folder", Folder / "source.bin", Folder / "a folder",
         CGzipFailure::GzipUnwritable},
        // Opens on some systems and fails at its first read.
        {"source is a folder", Folder / "a folder", Folder / "out.gz", CGzipFailure::SourceUnreadable},
        {"source and gzip file are one file", Folder / "source.bin", Folder / "." / "source.bin",
         CGzipFailure::GzipUnwritable},
    };
    for (const auto& [name, source, gzipPath, expected] : cases) {
        SCOPED_TRACE(name);
        // Starts as None, so a call that never sets the failure shows up as a mismatch.
        CGzipFailure failure = CGzipFailure::None;
        EXPECT_FALSE(GzipFile(source, gzipPath, &failure));
        EXPECT_EQ(failure, expected);
        EXPECT_EQ(FolderNames(Folder.Get()), (std::set<std::string>{"a folder", "source.bin"}));
        EXPECT_EQ(ReadBytes(Folder / "source.bin"), "data to keep");
    }
}

// ---------------------------------------------------------------------------------------------
// The gzip tool as the peer

#ifndef _WIN32
bool GzipToolPresent()
{
    // std::system returns zero only when the shell ran the command and gzip exited 0. The tool's
    // output is thrown away.
    return std::system("gzip --version >/dev/null 2>&1") == 0;
}

int Shell(const std::string& command)
{
    return std::system(command.c_str());
}

std::string Quoted(const fs::path& path)
{
    // Wraps the path in single quotes, so spaces in the temporary path survive the shell.
    return "'" + path.string() + "'";
}

TEST_F(GzipFileTest, TheGzipToolAcceptsWhatWeWrite)
{
    if (!GzipToolPresent()) {
        GTEST_SKIP() << "no gzip tool";
    }
    for (const auto& [name, data] : std::vector<std::pair<const char*, std::string>>{
             {"empty", ""}, {"compressible", CompressibleBytes(700000)}, {"random", RandomBytes(400000)}}) {
        SCOPED_TRACE(name);
        WriteBytes(Folder / "source", data);
        ASSERT_TRUE(GzipFile(Folder / "source", Folder / "ours.gz"));
        // gzip -t checks the whole member, checksum and length included. gzip -dc then
        // decompresses to standard output for a byte comparison.
        EXPECT_EQ(Shell("gzip -t " + Quoted(Folder / "ours.gz")), 0);
        EXPECT_EQ(Shell("gzip -dc " + Quoted(Folder / "ours.gz") + " > " + Quoted(Folder / "theirs")), 0);
        EXPECT_EQ(Mismatch(ReadBytes(Folder / "theirs"), data), "");
    }
}

TEST_F(GzipFileTest, WeReadWhatTheGzipToolWrites)
{
    if (!GzipToolPresent()) {
        GTEST_SKIP() << "no gzip tool";
    }
    const std::string data = CompressibleBytes(900000);
    WriteBytes(Folder / "source", data);
    WriteBytes(Folder / "empty", "");
    // The tool, unlike zlib's writer, stores the name and time by default.
    const std::vector<std::tuple<const char*, std::string, const char*>> cases = {
        {"default, with name and time", "gzip -c", "source"},
        {"best compression, no name", "gzip -9 -n -c", "source"},
        {"fastest", "gzip -1 -c", "source"},
        {"empty file", "gzip -c", "empty"},
    };
    for (const auto& [name, tool, input] : cases) {
        SCOPED_TRACE(name);
        // Plain gzip -c stores a name and a time in the header, so GunzipFile must skip the name
        // field to reach the data.
        ASSERT_EQ(Shell(tool + " " + Quoted(Folder / input) + " > " + Quoted(Folder / "tool.gz")), 0);
        EXPECT_TRUE(GunzipFile(Folder / "tool.gz", Folder / "restored", true, &Sink));
        // The "empty" input must come back as an empty file, and every other input as the shared
        // data.
        EXPECT_EQ(Mismatch(ReadBytes(Folder / "restored"), std::string(input) == "empty" ? "" : data), "");
    }
    EXPECT_EQ(Sink.Texts, std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Resource limits, in a child process so the limit binds only the code under test

struct COutcome
{
    // Finished is true only when the child exited with 0 after writing at least the result byte.
    // Result and Messages are filled in only then.
    bool Finished = false;
    bool Result = false;
    std::vector<std::string> Messages;
};

// Forks and runs limit() and then body() in the child only. The child reports back over a pipe:
// one byte, '1' or '0', for the result, then each message followed by a NUL. It ends with _exit,
// so gtest's teardown does not run a second time. Exit 2 (a failed write) or 3 (a failed limit)
// leaves Finished false.
COutcome RunInChild(const std::function<void()>& limit, const std::function<bool(CMessageSink&)>& body)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        limit();
        CRecordingSink sink;
        std::string report(1, body(sink) ? '1' : '0');
        for (const std::string& text : sink.Texts) {
            report += text;
            report += '\0';
        }
        const char* at = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t written = ::write(channel[1], at, left);
            // Loops over short writes. A write that fails or writes nothing ends the child with
            // status 2.
            if (written <= 0) {
                ::_exit(2);
            }
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;) {
        report.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    COutcome outcome;
    // For example, the report "0WM\0" gives Result false and Messages {"WM"}. Each message ends at
    // its NUL.
    outcome.Finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !report.empty();
    if (outcome.Finished) {
        outcome.Result = report[0] == '1';
        for (std::size_t start = 1, end; (end = report.find('\0', start)) != std::string::npos;
             start = end + 1) {
            outcome.Messages.push_back(report.substr(start, end - start));
        }
    }
    return outcome;
}

// A full disk as the process sees it: writes past the limit fail with EFBIG.
std::function<void()> FileSizeLimit(rlim_t bytes)
{
    return [bytes] {
        // Ignoring SIGXFSZ keeps a write past RLIMIT_FSIZE from killing the child, so that write
        // fails with EFBIG instead. The soft and hard limits are both set to bytes.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(3);
        }
    };
}

TEST_F(GzipFileTest, CompressionOntoAFullDiskFailsAndRemovesItsOutput)
{
    struct CCase
    {
        const char* Name;
        std::string Data;
        rlim_t Limit;
        bool Fits;
    };
    // Random data barely compresses, so 1,000,000 bytes overrun 256 KiB while streaming. 100,000
    // bytes overrun 50,000 at the close, and 1,000,000 bytes fit under 4 MiB.
    const std::vector<CCase> cases = {
        {"fails while streaming", RandomBytes(1000000), 256 * 1024, false},
        // All of it sits in zlib's buffers until the close writes it out.
        {"fails at the close", RandomBytes(100000), 50000, false},
        {"fits under the limit", RandomBytes(1000000), 4 * 1024 * 1024, true},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.Name);
        WriteBytes(Folder / "source", test.Data);
        fs::remove(Folder / "out.gz");
        // The lambda runs only in the forked child. Its references to test and Folder point into
        // the child's copy of this frame.
        const COutcome outcome = RunInChild(FileSizeLimit(test.Limit), [&](CMessageSink&) {
            return GzipFile(Folder / "source", Folder / "out.gz");
        });
        // Stops the case if the child crashed, could not set its limit, or wrote no report.
        ASSERT_TRUE(outcome.Finished);
        EXPECT_EQ(outcome.Result, test.Fits);
        // After a failure, out.gz must not exist at all, not even as a partial file.
        EXPECT_EQ(fs::exists(Folder / "out.gz"), test.Fits);
        if (test.Fits) {
            // The check runs in the parent, where no file-size limit applies.
            EXPECT_TRUE(GunzipFile(Folder / "out.gz", Folder / "restored", true, &Sink));
            EXPECT_EQ(Mismatch(ReadBytes(Folder / "restored"), test.Data), "");
        }
    }
}

TEST_F(GzipFileTest, DecompressionOntoAFullDiskGivesTheWriteMessageAndKeepsTheDestination)
{
    const std::string data = CompressibleBytes(1000000);
    WriteBytes(Folder / "in.gz", ReferenceGzip(data));
    // Under 256 KiB the 1,000,000-byte output cannot be written. 2,000,000 bytes leave room for
    // it.
    for (const auto& [limit, fits] :
         std::vector<std::pair<rlim_t, bool>>{{256 * 1024, false}, {2000000, true}}) {
        SCOPED_TRACE(limit);
        WriteBytes(Folder / "out.csv", "yesterday's report");
        const COutcome outcome = RunInChild(FileSizeLimit(limit), [&](CMessageSink& sink) {
            return GunzipFile(Folder / "in.gz", Folder / "out.csv", true, &sink);
        });
        ASSERT_TRUE(outcome.Finished);
        EXPECT_EQ(outcome.Result, fits);
        EXPECT_EQ(outcome.Messages, fits ? std::vector<std::string>{}
                                         : std::vector<std::string>{WriteMessage(Folder / "out.csv")});
        // On failure the old text must survive whole, and on success the full data must replace
        // it.
        EXPECT_EQ(Mismatch(ReadBytes(Folder / "out.csv"), fits ? data : "yesterday's report"), "");
        EXPECT_EQ(FolderNames(Folder.Get()), (std::set<std::string>{"in.gz", "out.csv"}));
    }
}

// The sanitizer reserves far more address space than any limit worth setting.
#if defined(__linux__) && !defined(QUORRAL_ASAN)
// Allows the child only this much address space beyond what it already has.
std::function<void()> AddressSpaceHeadroom(rlim_t bytes)
{
    return [bytes] {
        // The first field of /proc/self/statm is the program's total size in pages. Multiplied by
        // the page size, that gives the bytes already in use.
        std::ifstream statm("/proc/self/statm");
        unsigned long long pages = 0;
        statm >> pages;
        const rlim_t current = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const rlimit limit{current + bytes, current + bytes};
        // Zero pages means the read failed. Either that or a refused setrlimit ends the child with
        // 3, which leaves Finished false.
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
            ::_exit(3);
        }
    };
}

TEST_F(GzipFileTest, MemoryStaysFlatForAFileFarLargerThanTheAllowance)
{
    // 128 MiB against 48 MiB of headroom, so neither direction can hold the whole file in memory.
    constexpr std::uintmax_t Size = 128u * 1024 * 1024;
    {
        // The scope closes the stream, so the empty file exists before it is resized.
        std::ofstream create(Folder / "big.bin", std::ios::binary);
    }
    // Sparse: costs no disk, reads as zeros.
    fs::resize_file(Folder / "big.bin", Size);

    // The && runs GunzipFile only after GzipFile succeeds, and a failure in either gives Result
    // false.
    const COutcome outcome = RunInChild(AddressSpaceHeadroom(48u * 1024 * 1024), [&](CMessageSink& sink) {
        return GzipFile(Folder / "big.bin", Folder / "big.gz") &&
               GunzipFile(Folder / "big.gz", Folder / "restored.bin", true, &sink);
    });
    ASSERT_TRUE(outcome.Finished);
    EXPECT_TRUE(outcome.Result);
    EXPECT_EQ(outcome.Messages, std::vector<std::string>{});
    ASSERT_EQ(fs::file_size(Folder / "restored.bin"), Size);
    std::ifstream restored(Folder / "restored.bin", std::ios::binary);
    std::vector<char> chunk(1 << 20);
    std::uintmax_t nonZero = 0;
    // The last read fills the chunk only partly and sets failbit, but gcount is above zero, so
    // that piece is still counted. The loop ends when a read returns nothing.
    while (restored.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || restored.gcount() > 0) {
        nonZero += static_cast<std::uintmax_t>(
            std::count_if(chunk.begin(), chunk.begin() + restored.gcount(), [](char c) { return c != 0; }));
    }
    EXPECT_EQ(nonZero, 0u);
}
#endif
#endif // _WIN32

} // namespace
} // namespace quorral::testing

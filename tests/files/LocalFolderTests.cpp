/*
 * Tests the local-folder layer: path helpers that trim or extend native paths, ListLocalFolder's
 * folders-first listing in NTFS-like order with hidden entries shown, and FindRowByCaption's
 * case-blind whole-caption search, which checks row 0 last. Off Windows it also tests the
 * regular-file check, reserved temporary files and their cleanup, discarding temporary files piece
 * by piece, and opening a file to write with truncation. Fixture tests work in a scratch folder
 * from CScratchFolder and expect it to start empty, so a listing sees only what the test made.
 * Path tables are written with '/' and passed through Native, so one table serves both platforms.
 */
#include "files/FileNames.h"
#include "files/FolderRow.h"
#include "files/LocalFolder.h"
#include "files/LocalPath.h"
#include "text/Utf8Path.h"

#include "ScratchFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#ifndef _WIN32
#include "files/NativeFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace quorral {
namespace {

// Replaces every '/' with NativeSeparator, so a table written once with forward slashes can be
// compared against native output.
std::string Native(std::string path)
{
    for (char& c : path) {
        if (c == '/') {
            c = NativeSeparator;
        }
    }
    return path;
}

TEST(LocalPathUp, CutsTheLastComponentButNeverTheRoot)
{
    // Each pair is an input and its expected result. The last component goes along with its
    // trailing separator. A root (a drive, a server, or "/") maps to itself, a relative path keeps
    // its leading part, and the empty path stays empty.
    const std::pair<std::string, std::string> cases[] = {
#ifdef _WIN32
        {"C:/Data/Sub/", "C:/Data/"},
        {"C:/Data/", "C:/"},
        {"C:/Data", "C:/"},
        {"C:/", "C:/"},
        {"//server/share/", "//server/"},
        {"//server/", "//server/"},
#else
        {"/home/data/sub/", "/home/data/"},
        {"/home/data", "/home/"},
        {"/home/", "/"},
        {"/", "/"},
        {"relative/sub/", "relative/"},
#endif
        {"", ""},
    };
    for (const auto& [path, up] : cases) {
        // Both sides go through Native, and the streamed input names the failing case.
        EXPECT_EQ(LocalPathUp(Native(path)), Native(up)) << path;
    }
}

TEST(EnsureTrailingSeparator, AddsOneSeparatorToAnyNonEmptyPath)
{
    // A separator is added only when one is missing, and the empty string gets none, so "" never
    // turns into a root.
    EXPECT_EQ(EnsureTrailingSeparator(Native("/a/b")), Native("/a/b/"));
    EXPECT_EQ(EnsureTrailingSeparator(Native("/a/b/")), Native("/a/b/"));
    EXPECT_EQ(EnsureTrailingSeparator(""), "");
}

TEST(CurrentFolderWithSeparator, IsTheWorkingFolderInTheNativeSpellingWithOneSeparatorAtItsEnd)
{
    const std::string folder = CurrentFolderWithSeparator();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), NativeSeparator);
    // fs::path equality compares component by component, so this checks the same folder with an
    // empty last element whatever the separators are spelled as.
    EXPECT_EQ(fs::path(folder), fs::current_path() / "");
#ifdef _WIN32
    // On Windows, path comparison accepts '/' as a separator, so the native spelling is checked
    // directly on the string.
    EXPECT_EQ(folder.find('/'), std::string::npos) << folder;
#endif
}

class LocalFolderTest : public ::testing::Test
{
protected:
    // Writes a single byte to a file under the scratch root, creating or replacing it. No test
    // here reads the content.
    void File(const std::string& name) { std::ofstream(FRoot / name) << "x"; }

    test::CScratchFolder FScratch{"local"};
    // Members are initialised in declaration order, so FScratch already exists when FRoot binds to
    // the path it owns.
    const fs::path& FRoot = FScratch.Path();
};

TEST_F(LocalFolderTest, FoldersComeFirstThenFilesAndHiddenEntriesAreListed)
{
    File("b.txt");
    fs::create_directory(FRoot / "Data");
    File(".hidden");
    fs::create_directory(FRoot / ".config");
    File("a.txt");
    // Both dot-named entries must appear among the five rows, so the listing does not hide them.
    const CFolderRows rows = ListLocalFolder(EnsureTrailingSeparator(FRoot.string()));
    ASSERT_EQ(rows.size(), 5u);
    std::size_t folders = 0;
    // Counts the leading run of folder rows. Every row after that run must be a file, which shows
    // the two groups are not interleaved.
    while (folders < rows.size() && rows[folders].IsFolder) {
        ++folders;
    }
    EXPECT_EQ(folders, 2u);
    for (std::size_t i = folders; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].IsFolder) << rows[i].Caption;
    }
    for (const char* name : {"Data", ".config"}) {
        // Each folder row must sit at index 0 or 1, and each file row at index 2 or later.
        EXPECT_GE(FindRowByCaption(rows, name), 0) << name;
        EXPECT_LT(FindRowByCaption(rows, name), 2) << name;
    }
    for (const char* name : {"a.txt", "b.txt", ".hidden"}) {
        EXPECT_GE(FindRowByCaption(rows, name), 2) << name;
    }
}

TEST_F(LocalFolderTest, EachGroupIsInTheOrderOfAnNtfsFolder)
{
    // Made in an order of no rule, which is how many file systems enumerate.
    for (const char* folder : {"Zfolder", "_x", "Beta", "apples"}) {
        // Names go in through PathFromUtf8 and the root comes out through Utf8FromPath, so
        // captions are compared as UTF-8 bytes.
        fs::create_directory(FRoot / PathFromUtf8(folder));
    }
    const char* const files[] = {
        "Mango.csv",        "b.txt", "\xEF\xBF\xBD", "b2",       "\xD0\x91", "z",
        "\xF0\x9F\x98\x80", "b10",   "\xD0\xB0",     "\xC3\xA9",
    };
    for (const char* file : files) {
        std::ofstream(FRoot / PathFromUtf8(file)) << "x";
    }
    // Folders come first, then files, each group in the order the test name attributes to NTFS.
    // Case is ignored, so "apples" comes before "Beta", and '_' sorts after the letters. Digits
    // compare one character at a time, so "b10" precedes "b2", and "b.txt" precedes both because
    // '.' sorts before '1'. Non-ASCII names follow all ASCII ones.
    const CFolderRows expected = {
        {"apples", true},
        {"Beta", true},
        {"Zfolder", true},
        {"_x", true},
        {"b.txt", false},
        {"b10", false},
        {"b2", false},
        {"Mango.csv", false},
        {"z", false},
        {"\xC3\xA9", false},         // e acute
        {"\xD0\xB0", false},         // Cyrillic a
        {"\xD0\x91", false},         // Cyrillic Be
        {"\xF0\x9F\x98\x80", false}, // U+1F600, as its surrogates
        {"\xEF\xBF\xBD", false},     // U+FFFD
    };
    EXPECT_EQ(ListLocalFolder(EnsureTrailingSeparator(Utf8FromPath(FRoot))), expected);
}

TEST_F(LocalFolderTest, MissingFolderGivesNoRows)
{
    // A missing folder yields an empty list rather than an error.
    EXPECT_TRUE(ListLocalFolder((FRoot / "missing").string()).empty());
    // An empty folder lists no rows either, so the listing adds no entries of its own.
    EXPECT_TRUE(ListLocalFolder(EnsureTrailingSeparator(FRoot.string())).empty());
}

#ifndef _WIN32
// Other entries are listed like files, but only these can be read to their end without blocking.
TEST_F(LocalFolderTest, OnlyRegularFilesAndLinksToThemAreRegularFiles)
{
    File("plain.txt");
    fs::create_directory(FRoot / "Data");
    // Reading a named pipe blocks until a writer appears, so it must not count as a regular file.
    ASSERT_EQ(::mkfifo((FRoot / "pipe").c_str(), 0600), 0);
    fs::create_symlink(FRoot / "plain.txt", FRoot / "to-plain");
    fs::create_symlink("/dev/zero", FRoot / "to-zero");
    fs::create_symlink(FRoot / "missing", FRoot / "dangling");
    fs::create_symlink(FRoot / "Data", FRoot / "to-data");
    // Links are followed. A link to a regular file counts as regular, while links to a device, a
    // folder or nothing do not. A name that does not exist gives false rather than an error.
    const std::pair<const char*, bool> cases[] = {
        {"plain.txt", true}, {"to-plain", true}, {"pipe", false},    {"to-zero", false},
        {"dangling", false}, {"Data", false},    {"to-data", false}, {"missing", false},
    };
    for (const auto& [name, regular] : cases) {
        EXPECT_EQ(IsRegularFile(FRoot / name), regular) << name;
    }
    // /dev/null is a character device, so it is not regular, even though reads from it end at
    // once.
    EXPECT_FALSE(IsRegularFile("/dev/null"));
    // Listed all the same: the pipe and the device link are file rows.
    const CFolderRows rows = ListLocalFolder(EnsureTrailingSeparator(FRoot.string()));
    for (const char* name : {"pipe", "to-zero"}) {
        const int row = FindRowByCaption(rows, name);
        ASSERT_GE(row, 0) << name;
        // The cast to size_t is reached only after ASSERT_GE has confirmed the index is not
        // negative.
        EXPECT_FALSE(rows[static_cast<std::size_t>(row)].IsFolder) << name;
    }
}
#endif

// The list view's search from index 0 wraps round: row 0 is checked last.
TEST(FolderRows, LookupStartsAfterRowZeroAndChecksItLast)
{
    struct CCase
    {
        CFolderRows Rows;
        const char* Caption;
        int Found;
    };
    // Worked cases: in {"A.TXT","a.txt"}, searching for "A.TXT" starts at row 1, which already
    // matches without regard to case, so 1 wins over the exact row 0. In {"x","y"}, "X" matches
    // nothing from row 1 on and then matches row 0. The folder flag plays no part, as the
    // "Data"/"DATA" case shows.
    const CCase cases[] = {
        {{{"A.TXT", false}, {"a.txt", false}}, "a.txt", 1},
        {{{"A.TXT", false}, {"a.txt", false}}, "A.TXT", 1},
        {{{"a.txt", false}, {"b", false}, {"A.txt", false}, {"A.TXT", false}}, "a.TXT", 2},
        {{{"Data", true}, {"DATA", false}}, "data", 1},
        {{{"only", false}}, "ONLY", 0},
        {{{"x", false}, {"y", false}, {"X", false}}, "y", 1},
        {{{"x", false}, {"y", false}}, "X", 0},
        {{{"x", false}, {"y", false}}, "z", -1},
    };
    for (const CCase& row : cases) {
        EXPECT_EQ(FindRowByCaption(row.Rows, row.Caption), row.Found) << row.Caption;
    }
}

TEST(FolderRows, LookupMatchesWholeCaptionsWithoutRegardToCase)
{
    const CFolderRows rows = {{"REPORT", true}, {"report.txt", false}, {"New Folder", false}};
    // Only whole captions match: the prefixes "New" and "report.tx" give -1, as does an empty
    // list.
    EXPECT_EQ(FindRowByCaption(rows, "report"), 0);
    EXPECT_EQ(FindRowByCaption(rows, "Report.TXT"), 1);
    EXPECT_EQ(FindRowByCaption(rows, "new folder"), 2);
    EXPECT_EQ(FindRowByCaption(rows, "New"), -1);
    EXPECT_EQ(FindRowByCaption(rows, "report.tx"), -1);
    EXPECT_EQ(FindRowByCaption({}, "x"), -1);
}

#ifndef _WIN32
// Where a file system has no anonymous files, a transfer's file has a reserved name. A panel never
// shows it; it stays while its owner runs and goes once the owner is gone: at once when the owner
// ends on SIGTERM, and at the next listing after a kill that no handler sees.
TEST(ReservedTemporaryFiles, HiddenWhileTheOwnerRunsAndRemovedOnceItIsGone)
{
    test::CScratchFolder scratch("reserved");
    const fs::path folder = scratch.Path();
    test::WriteFile(folder / "real.txt", "x");
    // The same sequence runs twice: once with SIGKILL, which no handler sees, and once with
    // SIGTERM, which the installed handlers see.
    for (const int signalNumber : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        int ready[2];
        // The pipe makes the parent wait until the child has created and written its temporary
        // file before it inspects the folder.
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t owner = ::fork();
        // In the child, the signal handlers are installed before the file is made. The child
        // reports '1' on success or '0' on failure, then pauses forever, so only the signal ends
        // it.
        if (owner == 0) {
            RemoveTemporaryFilesOnSignals();
            CTempFile file(folder, CTempFile::CKind::Named);
            const bool written = file.IsOpen() && file.Write("partial", 7);
            const char byte = written ? '1' : '0';
            (void)::write(ready[1], &byte, 1);
            for (;;) {
                ::pause();
            }
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ASSERT_EQ(byte, '1');

        // Exactly one entry on disk has a reserved name, yet the listing shows only real.txt, and
        // cleanup removes nothing while the owner is alive.
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            entries += IsReservedName(entry.path().filename().string()) ? 1 : 0;
        }
        EXPECT_EQ(entries, 1u);
        const CFolderRows rows = ListLocalFolder(folder.string());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Caption, "real.txt");
        EXPECT_EQ(RemoveAbandonedTemporaryFiles(folder), 0) << "its owner still runs";

        ::kill(owner, signalNumber);
        int status = 0;
        ::waitpid(owner, &status, 0);
        // The child must have died from the signal that was sent, not exited normally.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);
        // After SIGKILL the file is still there, so cleanup removes exactly one. After SIGTERM the
        // handler has already removed it, so nothing is left to remove. Either way only real.txt
        // remains.
        EXPECT_EQ(RemoveAbandonedTemporaryFiles(folder), signalNumber == SIGKILL ? 1 : 0);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

// A reserved name that nobody holds is what a killed transfer leaves: listing the folder removes it.
// A large temporary file goes a piece at a time, with the caller told between pieces, and is gone
// at the end like one discarded at once.
TEST(TemporaryFile, DiscardedPieceByPieceIsGoneAfterwards)
{
    test::CScratchFolder scratch("discard");
    for (const CTempFile::CKind kind : {CTempFile::CKind::Named, CTempFile::CKind::Anonymous}) {
        CTempFile file(scratch.Path(), kind);
        ASSERT_TRUE(file.IsOpen());
        ASSERT_TRUE(file.Write(std::string(10000, 'x').data(), 10000));
        int pieces = 0;
        // 10000 bytes discarded in pieces of 1000 make 10 pieces. The callback runs only between
        // pieces, so it is called 9 times, for both kinds.
        file.Discard([&pieces] { ++pieces; }, 1000);
        EXPECT_EQ(pieces, 9) << "the last piece goes with the file";
        EXPECT_FALSE(file.IsOpen());
        EXPECT_TRUE(fs::is_empty(scratch.Path()));
    }
}

// Opened to be written, a file holds exactly what was written: made when missing, emptied when it
// held more, and an empty one (such as a transfer's temporary file) taken as it is.
TEST(OpenCFileToWrite, TheFileHoldsOnlyWhatWasWritten)
{
    test::CScratchFolder scratch("write");
    const struct
    {
        const char* Name;
        std::optional<std::string> Before;
    } cases[] = {{"missing", std::nullopt}, {"empty", ""}, {"longer", std::string(5000, 'o')}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        const fs::path path = scratch.Path() / row.Name;
        if (row.Before) {
            test::WriteFile(path, *row.Before);
        }
        {
            const CFilePtr file = OpenCFileToWrite(path);
            ASSERT_TRUE(file);
            ASSERT_EQ(std::fwrite("new", 1, 3, file.get()), 3u);
        }
        // Three bytes remain even where 5000 were before, so opening the file truncates it.
        EXPECT_EQ(test::ReadFile(path), "new");
    }
    // A path under folders that do not exist gives a null pointer; no folders are created.
    EXPECT_FALSE(OpenCFileToWrite(scratch.Path() / "no" / "such" / "folder"));
}

TEST(ReservedTemporaryFiles, ListingRemovesOneWhoseOwnerIsGone)
{
    test::CScratchFolder scratch("abandoned");
    const fs::path folder = scratch.Path();
    test::WriteFile(folder / "real.txt", "x");
    // A reserved name with no running owner stands for a killed transfer's leftover.
    test::WriteFile(folder / ".quorral-left.tmp", "partial");
    ASSERT_TRUE(IsReservedName(".quorral-left.tmp"));

    // A single listing both hides the file from the rows and deletes it from disk.
    const CFolderRows rows = ListLocalFolder(folder.string());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Caption, "real.txt");
    EXPECT_FALSE(fs::exists(folder / ".quorral-left.tmp"));
}
#endif

} // namespace
} // namespace quorral

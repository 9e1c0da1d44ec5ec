// The till's command handling without sockets: paths, names, reply texts and the raw-byte hook.

#include "TillDemo.h"
#include "TillListing.h"
#include "TillReplyPieces.h"
#include "TillSession.h"
#include "TillTestSupport.h"

#include "gzip/GzipFile.h"
#include "link/CommandChannel.h"
#include "link/Scrambler.h"
#include "link/TillCommands.h"
#include "text/Utf8Path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <thread>

namespace quorral {
namespace {

namespace fs = std::filesystem;
using test::CScratchFolder;
using test::PiecesOf;
using test::ReadFile;
using test::TreeOf;
using test::WriteFile;

// Raw bytes from a string; short when the string runs out, as a client that went away.
class CStringSource : public CRawSource
{
public:
    explicit CStringSource(std::string bytes) : FBytes(std::move(bytes)) {}
    bool ReadExactly(char* destination, std::size_t size) override
    {
        const std::size_t count = std::min(size, FBytes.size() - FAt);
        std::memcpy(destination, FBytes.data() + FAt, count);
        FAt += count;
        return count == size;
    }
    std::string Rest() const { return FBytes.substr(FAt); }

private:
    std::string FBytes;
    std::size_t FAt = 0;
};

// A client whose connection is known to have closed.
class CGoneSource : public CStringSource
{
public:
    CGoneSource() : CStringSource("") {}
    bool ClientGone() override { return true; }
};

// A client that is there, and runs `onLook` each time the till looks whether it has gone: the till
// looks while it reads a folder for it and while its request waits for a reading or for memory.
class CWatchedSource : public CStringSource
{
public:
    explicit CWatchedSource(std::function<void()> onLook) : CStringSource(""), FOnLook(std::move(onLook)) {}
    bool ClientGone() override
    {
        FOnLook();
        return false;
    }

private:
    std::function<void()> FOnLook;
};

// Runs on the first call only: the first look of the till says the step has been reached.
std::function<void()> OnFirstCall(std::function<void()> step)
{
    return
        [step = std::move(step), done = std::make_shared<std::once_flag>()] { std::call_once(*done, step); };
}

// The whole listing text a client would be sent from `snapshot`.
std::string ListingText(std::shared_ptr<const CListingSnapshot> snapshot)
{
    CFolderListing listing(std::move(snapshot));
    std::string text;
    while (listing.AppendTo(text, std::numeric_limits<std::size_t>::max())) {
    }
    return text;
}

class TillSessionTest : public ::testing::Test
{
protected:
    TillSessionTest()
    {
        fs::create_directories(Root());
        fs::create_directories(Staging());
    }
    fs::path Root() const { return FScratch.Path() / "root"; }
    fs::path Staging() const { return FScratch.Path() / "staging"; }

    CTillSession& Session()
    {
        if (!FSession) {
            FSession = std::make_unique<CTillSession>(std::make_shared<const CTillJail>(Root()),
                                                      CTillLimits{DefaultMaxUpload, Staging()}, FCodePage);
        }
        return *FSession;
    }
    // A command as the PC sends it: the marker and the scrambled text, without CR LF.
    CTillReply Handle(const std::string& command, const std::string& raw = {})
    {
        CStringSource source(raw);
        return Handle(command, source);
    }
    CTillReply Handle(const std::string& command, CStringSource& source)
    {
        std::string text = command.substr(0, command.find("\r\n"));
        ScrambleLine(text.data(), 0);
        return Session().HandleCommandLine(std::string(ScrambleMarker, ScrambleMarkerLength) + text, source);
    }

    // The whole text of a listing of the current folder.
    std::string Listing()
    {
        CTillReply reply = Handle(GetDirListCommand());
        return WholeText(reply);
    }

    CScratchFolder FScratch{"session"};
    CCodePage FCodePage;
    std::unique_ptr<CTillSession> FSession;
};

TEST(TillPathTest, SpellingAndParsing)
{
    EXPECT_EQ(SpellTillPath({}), "C:\\TILL");
    EXPECT_EQ(SpellTillPath({"Data", "Sub"}), "C:\\TILL\\Data\\Sub");

    using CParts = std::vector<std::string>;
    const struct
    {
        const char* Text;
        bool Absolute;
        bool Outside;
        CParts Components;
    } cases[] = {
        {"C:\\TILL\\Data\\Sub", true, false, {"Data", "Sub"}},
        {"c:/till/", true, false, {}},
        {"\\TILL\\Data", true, false, {"Data"}},
        {"Data\\\\Sub/", false, false, {"Data", "Sub"}},
        {"..", false, false, {".."}},
        {"", false, false, {}},
        {"C:\\", true, true, {}},
        {"C:\\TILLX\\Data", true, true, {"TILLX", "Data"}},
        {"D:\\TILL", true, true, {"TILL"}},
        {"C:TILL", true, true, {"TILL"}},
        {"\\\\server\\TILL", true, true, {"server", "TILL"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Text);
        const CTillPathParts parts = ParseTillPath(test.Text);
        EXPECT_EQ(parts.Absolute, test.Absolute);
        EXPECT_EQ(parts.OutsideRoot, test.Outside);
        if (!test.Outside) {
            EXPECT_EQ(parts.Components, test.Components);
        }
    }
}

TEST_F(TillSessionTest, AnyNameSurvivesTheListingAndThePcsReader)
{
    const std::string names[] = {
#ifdef _WIN32
        // Windows allows no control characters and none of <>:"/\|?* in a name.
        "R&D [draft] 'v2' final.txt",
        "a]]b&amp;",
        "semi;colon",
        "100% {odd} #name",
#else
        "R&D <draft> \"v2\" 'final'.txt",
        "tab\there",
        "line\nbreak",
        "caf\xC3\xA9.csv",
        "semi;colon",
        "a]]>b",
#endif
    };
    for (const std::string& name : names) {
        WriteFile(Root() / name, "x");
    }
    const std::string listing = Listing();
    // The reply must also survive the line framing: one line, no CR LF inside.
    EXPECT_EQ(listing.find_first_of("\r\n"), std::string::npos);
    CFolderRows expected;
    for (const std::string& name : names) {
        // On the wire in the till's code page.
        expected.push_back({CCodePage().FromUtf8(name).value(), false});
    }
    CFolderRows rows = ReadListing(listing);
    std::sort(rows.begin(), rows.end(),
              [](const CFolderRow& a, const CFolderRow& b) { return a.Caption < b.Caption; });
    std::sort(expected.begin(), expected.end(),
              [](const CFolderRow& a, const CFolderRow& b) { return a.Caption < b.Caption; });
    EXPECT_EQ(rows, expected);
}

struct CTillName
{
    std::string OnDisk; // UTF-8
    std::string OnWire; // Windows-1252
};

// Names as a PC sends them and as they lie on the till's disk; none of them may lose a byte.
const CTillName TillNames[] = {
    {"plain.txt", "plain.txt"},
    {"caf\xC3\xA9.txt", "caf\xE9.txt"},
    {"Stra\xC3\x9F"
     "e.csv",
     "Stra\xDF"
     "e.csv"},
    {"\xE2\x82\xAC 5.csv", "\x80 5.csv"},
    {"odd & \xC3\xA9.txt", "odd & \xE9.txt"},
    {"Caf\xC3\xA9 & Cr\xC3\xA8me \xE2\x82\xAC.csv", "Caf\xE9 & Cr\xE8me \x80.csv"},
    {"R&amp;D 'q'.txt", "R&amp;D 'q'.txt"},
    {"[x] {y} #1; 100%", "[x] {y} #1; 100%"},
};

std::string GzipOf(const fs::path& scratch, const std::string& bytes)
{
    WriteFile(scratch / "plain", bytes);
    EXPECT_TRUE(GzipFile(scratch / "plain", scratch / "plain.gz"));
    return ReadFile(scratch / "plain.gz");
}

TEST_F(TillSessionTest, NamesTravelInTheCodePageAndLieOnTheDiskInItsOwnEncoding)
{
    const std::string gzip = GzipOf(FScratch.Path(), "content");
    CFolderRows expected;
    for (const auto& [onDisk, onWire] : TillNames) {
        SCOPED_TRACE(onDisk);
        CStringSource source(gzip);
        EXPECT_EQ(Handle(SendFileCommand(onWire, static_cast<std::int64_t>(gzip.size())), source).Text,
                  OkReplyText);
        EXPECT_EQ(ReadFile(Root() / PathFromUtf8(onDisk)), "content");
        EXPECT_EQ(Handle(MoveFileCommand(onWire, onWire + "2")).Text, OkReplyText);
        EXPECT_EQ(ReadFile(Root() / PathFromUtf8(onDisk + "2")), "content");
        EXPECT_TRUE(ReadFileReplySize(Handle(GetFileCommand(onWire + "2")).Text).has_value());
        EXPECT_EQ(Handle(NewFolderCommand(onWire + " dir")).Text, OkReplyText);
        EXPECT_TRUE(fs::is_directory(Root() / PathFromUtf8(onDisk + " dir")));
        EXPECT_EQ(Handle(ChangeDirCommand(onWire + " dir")).Text, OkReplyText);
        EXPECT_EQ(ReadCurrentFolder(Handle(GetCurDirCommand()).Text), "C:\\TILL\\" + onWire + " dir");
        // The folder the till reports is taken back as it stands.
        EXPECT_EQ(Handle(ChangeDirCommand("C:\\TILL\\" + onWire + " dir")).Text, OkReplyText);
        EXPECT_EQ(Handle(ChangeDirUpCommand()).Text, OkReplyText);
        expected.push_back({onWire + " dir", true});
        expected.push_back({onWire + "2", false});
    }
    // A name the code page cannot spell is not listed: it could only be refused.
    WriteFile(Root() / PathFromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.csv"), "x");
    CFolderRows rows = ReadListing(Listing());
    const auto byName = [](const CFolderRow& a, const CFolderRow& b) { return a.Caption < b.Caption; };
    std::sort(rows.begin(), rows.end(), byName);
    std::sort(expected.begin(), expected.end(), byName);
    EXPECT_EQ(rows, expected);
    for (const auto& [onDisk, onWire] : TillNames) {
        EXPECT_EQ(Handle(DeleteFileCommand(onWire + "2")).Text, OkReplyText) << onDisk;
        EXPECT_EQ(Handle(DeleteFolderCommand(onWire + " dir")).Text, OkReplyText) << onDisk;
    }
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(Root())) {
        left.push_back(Utf8FromPath(entry.path().filename()));
    }
    EXPECT_EQ(left, std::vector<std::string>{"\xE6\x97\xA5\xE6\x9C\xAC.csv"});
}

// A till is a Windows machine: on whatever system quorral-till runs, it creates no name Windows would
// change or take for a device, and says why in the words the PC uses. What its disk already holds
// under such a name is listed, served, renamed and deleted as any other entry.
TEST_F(TillSessionTest, NamesWindowsWouldChangeAreNotCreatedButExistingOnesAreServed)
{
    const std::string gzip = GzipOf(FScratch.Path(), "content");
    const auto size = static_cast<std::int64_t>(gzip.size());
    WriteFile(Root() / "a.txt", "a");
    const std::string dropped =
        "The till cannot use this name, as a till drops a dot or space at the end of a name: ";
    const std::string device =
        "The till cannot use this name, as a till keeps it for a device (CON, PRN, AUX, NUL, "
        "COM1, LPT1 and the like, with any extension): ";
    const std::string reserved =
        "The till cannot use this name, as a till takes none of : * ? \" < > | in a name: ";
    const std::pair<std::string, std::string> refused[] = {
        {SendFileCommand("report.txt.", size), dropped + "report.txt."},
        {SendFileCommand("report.txt ", size), dropped + "report.txt "},
        {SendFileCommand("CON", size), device + "CON"},
        {SendFileCommand("nul.txt", size), device + "nul.txt"},
        {SendFileCommand("a<b>c.txt", size), reserved + "a<b>c.txt"},
        {NewFolderCommand("COM\xB9.txt"), device + "COM\xB9.txt"},
        {NewFolderCommand("Data."), dropped + "Data."},
        {MoveFileCommand("a.txt", "a:b"), reserved + "a:b"},
        {MoveFileCommand("a.txt", "lpt1"), device + "lpt1"},
    };
    for (const auto& [command, text] : refused) {
        SCOPED_TRACE(command);
        CStringSource source(gzip + "NEXT");
        const CTillReply reply = Handle(command, source);
        EXPECT_TRUE(reply.Refused);
        EXPECT_FALSE(reply.Close);
        EXPECT_EQ(FailedReplyText(reply.Text), text);
        EXPECT_EQ(source.Rest(), command.find("SENDFILE") != std::string::npos ? "NEXT" : gzip + "NEXT");
    }
    EXPECT_EQ(TreeOf(Root()), "a.txt\n");
#ifndef _WIN32
    // Made on the disk itself, as no PC could have.
    WriteFile(Root() / "CON", "console");
    fs::create_directory(Root() / "NUL.");
    EXPECT_EQ(ReadListing(Listing()), (CFolderRows{{"NUL.", true}, {"a.txt", false}, {"CON", false}}));
    EXPECT_TRUE(ReadFileReplySize(Handle(GetFileCommand("CON")).Text).has_value());
    EXPECT_EQ(Handle(MoveFileCommand("CON", "console.txt")).Text, OkReplyText);
    EXPECT_EQ(Handle(DeleteFileCommand("console.txt")).Text, OkReplyText);
    EXPECT_EQ(Handle(DeleteFolderCommand("NUL.")).Text, OkReplyText);
    EXPECT_EQ(TreeOf(Root()), "a.txt\n");
#endif
}

TEST_F(TillSessionTest, AnotherCodePageSpellsTheSameBytesOtherwise)
{
    FCodePage = CCodePage(1251);
    const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    EXPECT_EQ(Handle(NewFolderCommand("\xCF\xF0\xE8\xE2\xE5\xF2")).Text, OkReplyText);
    EXPECT_TRUE(fs::is_directory(Root() / PathFromUtf8(cyrillic)));
    EXPECT_EQ(ReadListing(Listing()), (CFolderRows{{"\xCF\xF0\xE8\xE2\xE5\xF2", true}}));
    // An e acute of Windows-1252 is a short i here.
    EXPECT_EQ(Handle(NewFolderCommand("caf\xE9")).Text, OkReplyText);
    EXPECT_TRUE(fs::is_directory(Root() / PathFromUtf8("caf\xD0\xB9")));
    // 0xB9 is a numero sign here, not the superscript one that would make COM a device.
    EXPECT_EQ(Handle(NewFolderCommand("COM\xB9")).Text, OkReplyText);
    EXPECT_TRUE(fs::is_directory(Root() / PathFromUtf8("COM\xE2\x84\x96")));
#ifndef _WIN32
    // 0x98 stands for nothing in Windows-1251: such a name is refused, never stored under a guess.
    const CTillReply refused = Handle(NewFolderCommand("a\x98"));
    EXPECT_TRUE(refused.Refused);
    EXPECT_EQ(FailedReplyText(refused.Text), std::string(NoSpellingText) + " a\x98");
#endif
}

// Names on the disk as the till keeps them, sorted.
std::vector<std::string> NamesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(Utf8FromPath(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(TillSessionTest, NamesAreOneEntryWhateverTheirCaseAsOnWindows)
{
    FCodePage = CCodePage(1251);
    // ЁЛКА.TXT and the folder ДАННЫЕ lie on the disk; the client names them in small letters.
    const std::string upperFile = "\xD0\x81\xD0\x9B\xD0\x9A\xD0\x90.TXT";
    const std::string upperFolder = "\xD0\x94\xD0\x90\xD0\x9D\xD0\x9D\xD0\xAB\xD0\x95";
    WriteFile(Root() / PathFromUtf8(upperFile), "old");
    fs::create_directory(Root() / PathFromUtf8(upperFolder));
    const std::string lowerFile = "\xB8\xEB\xEA\xE0.txt"; // ёлка.txt in 1251
    const std::string lowerFolder = "\xE4\xE0\xED\xED\xFB\xE5";

    EXPECT_TRUE(ReadFileReplySize(Handle(GetFileCommand(lowerFile)).Text).has_value());
    EXPECT_EQ(Handle(ChangeDirCommand(lowerFolder)).Text, OkReplyText);
    EXPECT_EQ(ReadCurrentFolder(Handle(GetCurDirCommand()).Text), "C:\\TILL\\\xC4\xC0\xCD\xCD\xDB\xC5");
    EXPECT_EQ(Handle(ChangeDirUpCommand()).Text, OkReplyText);

    // An upload replaces the entry it matches and keeps its spelling; a new folder of the same name
    // in another case is refused; nothing ever gets a twin.
    const std::string gzip = GzipOf(FScratch.Path(), "new");
    CStringSource source(gzip);
    EXPECT_EQ(Handle(SendFileCommand(lowerFile, static_cast<std::int64_t>(gzip.size())), source).Text,
              OkReplyText);
    EXPECT_EQ(ReadFile(Root() / PathFromUtf8(upperFile)), "new");
    EXPECT_TRUE(Handle(NewFolderCommand(lowerFolder)).Refused);
    EXPECT_EQ(NamesIn(Root()), (std::vector<std::string>{upperFile, upperFolder}));

    // A rename onto another entry in another case is refused; a change of case renames.
    EXPECT_TRUE(Handle(MoveFileCommand(lowerFolder, lowerFile)).Refused);
    EXPECT_EQ(Handle(MoveFileCommand(lowerFile, lowerFile)).Text, OkReplyText);
#ifndef _WIN32
    // Where the file system ignores case itself, the spelling a rename in case leaves is its own.
    EXPECT_EQ(NamesIn(Root()),
              (std::vector<std::string>{upperFolder, "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0.txt"}));
#endif
    EXPECT_EQ(Handle(DeleteFileCommand("\xA8\xCB\xCA\xC0.TXT")).Text, OkReplyText);
    EXPECT_EQ(Handle(DeleteFolderCommand(lowerFolder)).Text, OkReplyText);
    EXPECT_TRUE(NamesIn(Root()).empty());
}

TEST_F(TillSessionTest, ScrambledAndPlainLinesAreTheSameCommand)
{
    fs::create_directories(Root() / "Data");
    CStringSource none("");
    EXPECT_EQ(Session().HandleCommandLine("<CHANGEDIR PATH=\"Data\"/>", none).Text, OkReplyText);
    EXPECT_EQ(Handle(GetCurDirCommand()).Text, "<CURDIR>C:\\TILL\\Data</CURDIR>");
    // The reply line the PC unscrambles back to the same text, in one piece.
    CTillReply reply = Handle(GetCurDirCommand());
    std::vector<std::string> pieces = PiecesOf(reply, true, ReplyPieceSize);
    ASSERT_EQ(pieces.size(), 1u);
    std::string& line = pieces.front();
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    line.resize(line.size() - 2);
    UnscrambleLine(line.data() + ScrambleMarkerLength, 0);
    EXPECT_EQ(line.substr(ScrambleMarkerLength), "<CURDIR>C:\\TILL\\Data</CURDIR>");
    reply = Handle(GetCurDirCommand());
    EXPECT_EQ(PiecesOf(reply, false, ReplyPieceSize),
              std::vector<std::string>{"<CURDIR>C:\\TILL\\Data</CURDIR>\r\n"});
}

// The MODIFIED element a listing should give `path`, written out here with printf.
std::string ModifiedElement(const fs::path& path)
{
    using namespace std::chrono;
    const auto stamp = floor<seconds>(file_clock::to_sys(fs::last_write_time(path)));
    const auto day = floor<days>(stamp);
    const year_month_day date{day};
    const hh_mm_ss clock{stamp - day};
    char text[64];
    std::snprintf(text, sizeof text, "<MODIFIED>%04d-%02u-%02u %02ld:%02ld:%02ld</MODIFIED>",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                  static_cast<long>(clock.minutes().count()), static_cast<long>(clock.seconds().count()));
    return text;
}

TEST_F(TillSessionTest, AListingHasFoldersFirstThenFilesByNameWithoutRegardToCase)
{
    const auto stamp = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + std::chrono::hours(6) +
                       std::chrono::minutes(7) + std::chrono::seconds(8);
    const auto dated = [&](const fs::path& path) {
        fs::last_write_time(path, std::chrono::file_clock::from_sys(stamp));
    };
    for (const char* folder : {"Zeta", "alpha"}) {
        fs::create_directories(Root() / folder);
#ifndef _WIN32
        // The C runtime on Windows cannot set a folder's time; there the folders keep their own.
        dated(Root() / folder);
#endif
    }
    std::vector<std::pair<std::string, std::string>> files = {
        {"b.txt", "bbb"}, {"_last.txt", ""}, {"R&D 'x'.txt", "r"}};
    const std::string modified = "<MODIFIED>2024-03-05 06:07:08</MODIFIED>";
    std::string caseTwin;
#ifndef _WIN32
    // Names that differ only in case are one file on Windows.
    files.emplace_back("B.txt", "B");
    caseTwin = "<FILE><NAME>B.txt</NAME><SIZE>1</SIZE>" + modified + "</FILE>";
#endif
    for (const auto& [name, bytes] : files) {
        WriteFile(Root() / name, bytes);
        dated(Root() / name);
    }
    WriteFile(Root() / ".quorral-0123456789abcdef.tmp", "staged");
    EXPECT_EQ(Listing(), "<DIRLIST><FOLDER><NAME>.</NAME></FOLDER><FOLDER><NAME>..</NAME></FOLDER>"
                         "<FOLDER><NAME>alpha</NAME>" +
                             ModifiedElement(Root() / "alpha") +
                             "</FOLDER>"
                             "<FOLDER><NAME>Zeta</NAME>" +
                             ModifiedElement(Root() / "Zeta") + "</FOLDER>" + caseTwin +
                             "<FILE><NAME>b.txt</NAME><SIZE>3</SIZE>" + modified +
                             "</FILE>"
                             "<FILE><NAME>R&amp;D &apos;x&apos;.txt</NAME><SIZE>1</SIZE>" +
                             modified +
                             "</FILE>"
                             "<FILE><NAME>_last.txt</NAME><SIZE>0</SIZE>" +
                             modified +
                             "</FILE>"
                             "</DIRLIST>");
}

TEST_F(TillSessionTest, AListingIsInTheOrderOfAnNtfsFolderByTheNamesOnDisk)
{
    // Names on disk, made in an order of no rule, and their Windows-1252 bytes. By those bytes the
    // euro sign would come first and the letters with accents in another order.
    const std::pair<std::string, std::string> files[] = {
        {"\xE2\x82\xAC", "\x80"},
        {"\xC3\xA9g", "\xE9g"},
        {"_x", "_x"},
        {"\xC5\xB8h", "\x9Fh"},
        {"b2", "b2"},
        {"\xC3\x89h", "\xC9h"},
        {"Zx", "Zx"},
        {"\xC3\xBFg", "\xFFg"},
        {"b10", "b10"},
        {"z", "z"},
    };
    for (const char* folder : {"Zfolder", "apples"}) {
        fs::create_directories(Root() / folder);
    }
    for (const auto& [onDisk, onWire] : files) {
        WriteFile(Root() / PathFromUtf8(onDisk), onWire);
    }
    const CFolderRows expected = {
        {"apples", true}, {"Zfolder", true}, {"b10", false},   {"b2", false},
        {"z", false},     {"Zx", false},     {"_x", false},    {"\xE9g", false},
        {"\xC9h", false}, {"\xFFg", false},  {"\x9Fh", false}, {"\x80", false},
    };
    EXPECT_EQ(ReadListing(Listing()), expected);
}

TEST_F(TillSessionTest, AListingSentInPiecesIsTheLineSentWhole)
{
    for (int n = 0; n < 3000; ++n) {
        WriteFile(Root() / ("entry " + std::to_string(n) + " R&D 'q'.txt"), std::string(n % 7, 'x'));
    }
#ifdef _WIN32
    fs::create_directories(Root() / "Folder &");
#else
    fs::create_directories(Root() / "Folder &<>");
#endif
#ifndef _WIN32
    WriteFile(Root() / "tab\there <x>.txt", "x");
#endif
    const std::string whole = Listing();
    ASSERT_GT(whole.size(), 2 * ReplyPieceSize);
    for (const bool scrambled : {false, true}) {
        // As the line went out when it was made whole: scrambled from its first byte, in one buffer.
        std::string text = whole;
        if (scrambled) {
            ScrambleLine(text.data(), 0);
            text.insert(0, ScrambleMarker, ScrambleMarkerLength);
        }
        const std::string expected = text + "\r\n";
        for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, ReplyPieceSize,
                                            std::numeric_limits<std::size_t>::max()}) {
            SCOPED_TRACE(std::to_string(pieceSize) + (scrambled ? " scrambled" : " plain"));
            CTillReply reply = Handle(GetDirListCommand());
            const std::vector<std::string> pieces = PiecesOf(reply, scrambled, pieceSize);
            std::string joined;
            for (const std::string& piece : pieces) {
                // A piece holds what was asked for and at most one entry more.
                EXPECT_LE(piece.size(), std::max(std::min(pieceSize, whole.size()),
                                                 ListingHead.size() + ScrambleMarkerLength) +
                                            200);
                joined += piece;
            }
            EXPECT_EQ(joined, expected);
            EXPECT_EQ(pieces.size() > 1, pieceSize < whole.size());
        }
    }
}

TEST_F(TillSessionTest, AListingForAClientThatHasGoneIsDroppedUnfinished)
{
    for (int n = 0; n < 2100; ++n) {
        WriteFile(Root() / ("f" + std::to_string(n)), "");
    }
    CGoneSource gone;
    std::string text = GetDirListCommand();
    text.resize(text.find("\r\n"));
    const CTillReply reply = Session().HandleCommandLine(text, gone);
    EXPECT_TRUE(reply.Close);
    EXPECT_TRUE(reply.Text.empty());
    EXPECT_FALSE(reply.Rest);
    EXPECT_EQ(reply.Summary, "GETDIRLIST: dropped: the client has gone");
}

TEST_F(TillSessionTest, RequestsThatComeWhileAFolderIsReadShareTheNextReading)
{
    // Enough entries for the reader to look at its client once, midway.
    for (int n = 0; n < 1500; ++n) {
        WriteFile(Root() / ("f" + std::to_string(n)), "");
    }
    CListingStore store;
    const CTillJail jail(Root());
    std::promise<void> midway;
    std::promise<void> goOn;
    std::shared_future<void> goOnSaid = goOn.get_future().share();
    CWatchedSource firstClient(OnFirstCall([&] {
        midway.set_value();
        goOnSaid.wait();
    }));
    CListingStore::CResult first;
    std::thread reader([&] { first = store.Acquire(jail, {}, FCodePage, firstClient); });
    midway.get_future().wait();
    // Made after the reading began: that reading may miss it, so it may not answer later requests.
    WriteFile(Root() / "late.txt", "late");
    std::promise<void> waiting[2];
    CListingStore::CResult later[2];
    std::vector<std::thread> requests;
    for (int n = 0; n < 2; ++n) {
        requests.emplace_back([&, n] {
            CWatchedSource client(OnFirstCall([&waiting, n] { waiting[n].set_value(); }));
            later[n] = store.Acquire(jail, {}, FCodePage, client);
        });
    }
    for (std::promise<void>& request : waiting) {
        request.get_future().wait();
    }
    goOn.set_value();
    reader.join();
    for (std::thread& request : requests) {
        request.join();
    }
    ASSERT_EQ(first.Status, CListingSnapshot::CRead::Done);
    for (const CListingStore::CResult& result : later) {
        ASSERT_EQ(result.Status, CListingSnapshot::CRead::Done);
        EXPECT_NE(ListingText(result.Snapshot).find("<FILE><NAME>late.txt</NAME><SIZE>4</SIZE>"),
                  std::string::npos);
    }
    // The two that came during the first reading shared the one after it.
    EXPECT_EQ(later[0].Snapshot, later[1].Snapshot);
    EXPECT_NE(first.Snapshot, later[0].Snapshot);
    EXPECT_EQ(later[0].Snapshot->Size(), 1501u);
    first = {};
    later[0] = {};
    EXPECT_GT(store.Charged(), 1501u * 2);
    later[1] = {};
    EXPECT_EQ(store.Charged(), 0u);
}

TEST_F(TillSessionTest, AReadingWaitsForMemoryThatListingsBeingSentHold)
{
    for (const char* folder : {"A", "B"}) {
        for (int n = 0; n < 3; ++n) {
            WriteFile(Root() / folder / ("f" + std::to_string(n)), "");
        }
    }
    CListingStore store(1); // no listing fits
    const CTillJail jail(Root());
    CStringSource quiet("");
    // Alone, a listing larger than the budget is still read.
    CListingStore::CResult a = store.Acquire(jail, {"A"}, FCodePage, quiet);
    ASSERT_EQ(a.Status, CListingSnapshot::CRead::Done);
    const std::uint64_t held = store.Charged();
    EXPECT_GT(held, 1u);
    // Another waits while A is being sent, and is read once A has gone out.
    std::promise<void> waiting;
    CWatchedSource client(OnFirstCall([&] { waiting.set_value(); }));
    CListingStore::CResult b;
    std::thread other([&] { b = store.Acquire(jail, {"B"}, FCodePage, client); });
    EXPECT_EQ(waiting.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(store.Charged(), held);
    a = {};
    other.join();
    ASSERT_EQ(b.Status, CListingSnapshot::CRead::Done);
    EXPECT_EQ(ListingText(b.Snapshot),
              "<FILE><NAME>f0</NAME><SIZE>0</SIZE>" + ModifiedElement(Root() / "B" / "f0") +
                  "</FILE><FILE><NAME>f1</NAME><SIZE>0</SIZE>" + ModifiedElement(Root() / "B" / "f1") +
                  "</FILE><FILE><NAME>f2</NAME><SIZE>0</SIZE>" + ModifiedElement(Root() / "B" / "f2") +
                  "</FILE></DIRLIST>");
    // A client that goes while its reading waits for memory is let go.
    CGoneSource gone;
    EXPECT_EQ(store.Acquire(jail, {"A"}, FCodePage, gone).Status, CListingSnapshot::CRead::Abandoned);
    b = {};
    EXPECT_EQ(store.Charged(), 0u);
}

TEST_F(TillSessionTest, NameCutShortByTheReaderNeverReachesItsNamesake)
{
    // The reader keeps 100 bytes of a value; acting on the cut name would hit this file.
    const std::string kept(100, 'n');
    WriteFile(Root() / kept, "keep me");
    const std::string sent = kept + "-and-more.txt";
    for (const std::string& command : {DeleteFileCommand(sent), GetFileCommand(sent),
                                       MoveFileCommand(sent, "x"), DeleteFolderCommand(sent)}) {
        SCOPED_TRACE(command.substr(0, 12));
        EXPECT_TRUE(Handle(command).Refused);
    }
    EXPECT_EQ(ReadFile(Root() / kept), "keep me");
    EXPECT_FALSE(fs::exists(Root() / "x"));
}

TEST_F(TillSessionTest, RefusedUploadStillTakesExactlyItsBytes)
{
    WriteFile(Root() / "Data" / "keep.txt", "k");
    for (const char* name : {"Data", "../up.txt", ".quorral-0000000000000000.tmp", "CON", "keep.txt."}) {
        SCOPED_TRACE(name);
        CStringSource source(std::string(700, 'z') + "NEXT");
        const CTillReply reply = Handle(SendFileCommand(name, 700), source);
        EXPECT_TRUE(reply.Refused);
        EXPECT_FALSE(reply.Close);
        EXPECT_EQ(source.Rest(), "NEXT");
    }
    // A source that runs dry is a client gone: dropped, with nothing stored.
    CStringSource shortSource(std::string(10, 'z'));
    const CTillReply dropped = Handle(SendFileCommand("short.txt", 700), shortSource);
    EXPECT_TRUE(dropped.Close);
    EXPECT_TRUE(dropped.Text.empty());
    EXPECT_EQ(TreeOf(Root()), "Data/\nData/keep.txt\n");
    EXPECT_TRUE(fs::is_empty(Staging()));
}

TEST_F(TillSessionTest, StagingFilesOfTheCodecAreNeitherListedNorTouched)
{
    const std::string staged = ".quorral-0123456789abcdef.tmp";
    WriteFile(Root() / staged, "half an upload");
    WriteFile(Root() / "a.txt", "a");
    EXPECT_EQ(ReadListing(Listing()), (CFolderRows{{"a.txt", false}}));
    for (const std::string& command : {GetFileCommand(staged), DeleteFileCommand(staged),
                                       MoveFileCommand(staged, "b"), MoveFileCommand("a.txt", staged)}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(Handle(command).Refused);
    }
    EXPECT_EQ(ReadFile(Root() / staged), "half an upload");
    EXPECT_EQ(ReadFile(Root() / "a.txt"), "a");
}

TEST_F(TillSessionTest, CurrentFolderSwappedForALinkIsNoWayOut)
{
    fs::create_directories(Root() / "Data");
    const fs::path outside = FScratch.Path() / "outside";
    WriteFile(outside / "victim.txt", "still here");
    EXPECT_EQ(Handle(ChangeDirCommand("Data")).Text, OkReplyText);
    // Someone with access to the served folder replaces it behind the client's back.
    fs::rename(Root() / "Data", Root() / "Old");
    if (!test::MakeFolderLink(outside, Root() / "Data")) {
        GTEST_SKIP() << "this system lets the test make no symbolic links";
    }

    for (const std::string& command :
         {GetDirListCommand(), GetFileCommand("victim.txt"), DeleteFileCommand("victim.txt"),
          MoveFileCommand("victim.txt", "v"), NewFolderCommand("planted"), ChangeDirCommand(".")}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(Handle(command).Refused);
    }
    CStringSource source("0123456789");
    EXPECT_TRUE(Handle(SendFileCommand("planted.txt", 10), source).Refused);
    EXPECT_EQ(TreeOf(outside), "victim.txt\n");
    EXPECT_EQ(ReadFile(outside / "victim.txt"), "still here");
    // The way back up still works.
    EXPECT_EQ(Handle(ChangeDirUpCommand()).Text, OkReplyText);
    EXPECT_EQ(Handle(GetCurDirCommand()).Text, "<CURDIR>C:\\TILL</CURDIR>");
}

TEST_F(TillSessionTest, HostileLinesAreRefusedWithoutHarm)
{
    WriteFile(Root() / "a.txt", "a");
    const std::string before = TreeOf(Root());
    const std::string lines[] = {
        std::string(ScrambleMarker, ScrambleMarkerLength),
        std::string("<DELETEFILE\0 filename=\"a.txt\"/>", 31),
        "<<<<<<<<",
        "</GETDIRLIST>",
        "<!DOCTYPE x [<!ENTITY a \"&a;&a;\">]><DELETEFILE filename=\"&a;\"/>",
        std::string(5000, '<') + "DELETEFILE/>",
        "<MOVEFILE from=\"a.txt\"/>",
        "<NEWFOLDER path=''/>",
        "<CHANGEDIR PATH=\"" + std::string(99, '\\') + "\"/>",
        "\xFF\xFE<GETFILE FILENAME=\"\x01\x02\"/>",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 40));
        CStringSource none("");
        const CTillReply reply = Session().HandleCommandLine(line, none);
        EXPECT_TRUE(reply.Refused) << reply.Text;
        EXPECT_TRUE(IsFailedReply(reply.Text)) << reply.Text;
    }
    EXPECT_EQ(TreeOf(Root()), before);
    EXPECT_EQ(Handle(GetCurDirCommand()).Text, "<CURDIR>C:\\TILL</CURDIR>");
}

TEST(TillDemoTest, FillsAnEmptyFolderOnlyOnce)
{
    CScratchFolder scratch("demo");
    const fs::path demo = scratch.Path() / "demo-till";
    EXPECT_TRUE(FillDemoFolder(demo));
    for (const char* folder : {"Data", "Prices", "Reports"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(fs::is_directory(demo / folder));
        EXPECT_FALSE(fs::is_empty(demo / folder));
    }
    const std::string filled = TreeOf(demo);
    fs::remove(demo / "Readme.txt");
    WriteFile(demo / "Data" / "Items.csv", "edited");
    EXPECT_FALSE(FillDemoFolder(demo));
    EXPECT_FALSE(fs::exists(demo / "Readme.txt"));
    EXPECT_EQ(ReadFile(demo / "Data" / "Items.csv"), "edited");
    EXPECT_NE(TreeOf(demo), filled);
}

} // namespace
} // namespace quorral

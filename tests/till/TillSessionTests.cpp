// The till's command handling without sockets: paths, names, reply texts and the raw-byte hook.

#include "TillDemo.h"
#include "TillSession.h"
#include "TillTestSupport.h"

#include "gzip/GzipFile.h"
#include "link/CommandChannel.h"
#include "link/Scrambler.h"
#include "link/TillCommands.h"
#include "text/Utf8Path.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorral {
namespace {

namespace fs = std::filesystem;
using test::CScratchFolder;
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
    const CTillReply reply = Handle(GetDirListCommand());
    // The reply must also survive the line framing: one line, no CR LF inside.
    EXPECT_EQ(reply.Text.find_first_of("\r\n"), std::string::npos);
    CFolderRows expected;
    for (const std::string& name : names) {
        // On the wire in the till's code page.
        expected.push_back({CCodePage().FromUtf8(name).value(), false});
    }
    CFolderRows rows = ReadListing(reply.Text);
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
#ifndef _WIN32
    {"a<b>c.txt", "a<b>c.txt"},
#endif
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
    CFolderRows rows = ReadListing(Handle(GetDirListCommand()).Text);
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

TEST_F(TillSessionTest, AnotherCodePageSpellsTheSameBytesOtherwise)
{
    FCodePage = CCodePage(1251);
    const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    EXPECT_EQ(Handle(NewFolderCommand("\xCF\xF0\xE8\xE2\xE5\xF2")).Text, OkReplyText);
    EXPECT_TRUE(fs::is_directory(Root() / PathFromUtf8(cyrillic)));
    EXPECT_EQ(ReadListing(Handle(GetDirListCommand()).Text),
              (CFolderRows{{"\xCF\xF0\xE8\xE2\xE5\xF2", true}}));
    // An e acute of Windows-1252 is a short i here.
    EXPECT_EQ(Handle(NewFolderCommand("caf\xE9")).Text, OkReplyText);
    EXPECT_TRUE(fs::is_directory(Root() / PathFromUtf8("caf\xD0\xB9")));
#ifndef _WIN32
    // 0x98 stands for nothing in Windows-1251: such a name is refused, never stored under a guess.
    const CTillReply refused = Handle(NewFolderCommand("a\x98"));
    EXPECT_TRUE(refused.Refused);
    EXPECT_EQ(FailedReplyText(refused.Text), std::string(NoSpellingText) + " a\x98");
#endif
}

TEST_F(TillSessionTest, ScrambledAndPlainLinesAreTheSameCommand)
{
    fs::create_directories(Root() / "Data");
    CStringSource none("");
    EXPECT_EQ(Session().HandleCommandLine("<CHANGEDIR PATH=\"Data\"/>", none).Text, OkReplyText);
    EXPECT_EQ(Handle(GetCurDirCommand()).Text, "<CURDIR>C:\\TILL\\Data</CURDIR>");
    // The reply line the PC unscrambles back to the same text.
    std::string line = ReplyLine("<CURDIR>C:\\TILL</CURDIR>", true);
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    line.resize(line.size() - 2);
    UnscrambleLine(line.data() + ScrambleMarkerLength, 0);
    EXPECT_EQ(line.substr(ScrambleMarkerLength), "<CURDIR>C:\\TILL</CURDIR>");
    EXPECT_EQ(ReplyLine("<A/>", false), "<A/>\r\n");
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
    for (const char* name : {"Data", "../up.txt", ".quorral-0000000000000000.tmp"}) {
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
    EXPECT_EQ(ReadListing(Handle(GetDirListCommand()).Text), (CFolderRows{{"a.txt", false}}));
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

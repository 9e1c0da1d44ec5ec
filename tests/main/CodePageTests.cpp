// Till text in the window: names shown exactly, sent back as the till's own bytes, typed names
// spelt in the till's code page or refused, and names on both disks as the disks spell them.

#include "ConnectedWindow.h"
#include "TillTestSupport.h"

#include "text/Utf8Path.h"

#include <QLineEdit>

namespace fs = std::filesystem;

namespace quorral {
namespace {

using test::CFakeTillSession;

const std::string Ok = "<RESPONSE>OK</RESPONSE>";
// A UTF-8 name that the window's code page has no spelling for, so each use of it below ends in
// the refusal dialog and sends no command.
const QString Japanese = QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC");

// The text of the refusal dialog for `name`: the fixed NoSpellingText, a blank line, then the name
// as typed, so NoSpellingBox("C:\\TILL\\" + Japanese) is the third dialog expected at the end of
// the test.
QString NoSpellingBox(const QString& name)
{
    return QString::fromStdString(std::string(NoSpellingText)) + "\n\n" + name;
}

using CodePageWindowTest = test::CConnectedWindowTest;

TEST_F(CodePageWindowTest, TillNamesShowExactlyAndGoBackAsTheTillsOwnBytes)
{
    // Three entries whose names are raw till bytes, not UTF-8: a folder, a file, and a file whose
    // 0x81 byte has no character, which the window shows as U+FFFD.
    const std::string listing =
        "<DIR><FOLDER><NAME>Pr\xE9paration</NAME></FOLDER>"
        "<FILE><NAME>caf\xE9.txt</NAME></FILE><FILE><NAME>a\x81.txt</NAME></FILE></DIR>";
    // Like ExpectRefresh, but the till reports `folder` with an empty listing, so after each
    // folder change only the path field matters.
    const auto refresh = [](CFakeTillSession& till, const std::string& folder) {
        till.ExpectCommand("<GETCURDIR/>\r\n");
        till.SendReply("<CURDIR>" + folder + "</CURDIR>");
        till.ExpectCommand("<GETDIRLIST/>\r\n");
        till.SendReply("<DIR></DIR>");
    };
    Connect(
        [&](CFakeTillSession& till) {
            // The rename of the café row arrives with both names in the till's own bytes, the new
            // name being the old one plus "2".
            till.ExpectCommand("<MOVEFILE from=\"caf\xE9.txt\" to=\"caf\xE9.txt2\"/>\r\n");
            // The refusal carries its message in till bytes; the window shows it as the first
            // dialog, in UTF-8, and the row keeps its old name.
            till.SendReply("<FAILEDERROR>d\xE9j\xE0 vu \x80</FAILEDERROR>");
            // 0x81 stands for no character: left unchanged, the name is not sent at all.
            till.ExpectCommand("<CHANGEDIR PATH=\"Pr\xE9paration\"/>\r\n");
            till.SendReply(Ok);
            // OpenFolder2 sends the bare entry name, then refreshes; the till reports the full
            // path, which fills the path field.
            refresh(till, "C:\\TILL\\Pr\xE9paration");
            // Enter on the unchanged path field sends the whole path back, byte for byte as the
            // till wrote it.
            till.ExpectCommand("<CHANGEDIR PATH=\"C:\\TILL\\Pr\xE9paration\"/>\r\n");
            till.SendReply(Ok);
            refresh(till, "C:\\TILL\\Pr\xE9paration");
            // The typed path goes out in the till's code page, with & and < > passed through as
            // they are rather than written as XML entities.
            till.ExpectCommand("<CHANGEDIR PATH=\"C:\\TILL\\\xDC"
                               "ber \x80 & <x>\"/>\r\n");
            till.SendReply(Ok);
            refresh(till, "C:\\TILL");
        },
        listing);
    // Captions joins columns 0 and 1, which is why the folder row ends in "+".
    EXPECT_EQ(Captions("RemoteDirList"),
              QStringList({QString::fromUtf8("Pr\xC3\xA9paration+"), QString::fromUtf8("caf\xC3\xA9.txt"),
                           QString::fromUtf8("a\xEF\xBF\xBD.txt")}));
    auto* list = Get<QTreeView>("RemoteDirList");
    // Edits the current row's name through the model, as an in-place rename would, which is what
    // sends MOVEFILE.
    const auto rename = [&](const QString& from, const QString& to) {
        Select("RemoteDirList", from);
        list->model()->setData(list->currentIndex(), to);
    };
    // Refused by the till: the row keeps its name.
    rename(QString::fromUtf8("caf\xC3\xA9.txt"), QString::fromUtf8("caf\xC3\xA9.txt2"));
    rename(QString::fromUtf8("a\xEF\xBF\xBD.txt"), QString::fromUtf8("a\xEF\xBF\xBD.txt"));
    // No spelling in Windows-1252: refused before anything is sent, and the row keeps its name.
    rename(QString::fromUtf8("caf\xC3\xA9.txt"), Japanese + ".txt");
    EXPECT_EQ(Captions("RemoteDirList")[1], QString::fromUtf8("caf\xC3\xA9.txt"));

    // Select matches column 0 only, so the folder is found without its "+".
    Select("RemoteDirList", QString::fromUtf8("Pr\xC3\xA9paration"));
    FWindow.OpenFolder2->trigger();
    auto* path = Get<QLineEdit>("RemotePath");
    EXPECT_EQ(path->text(), QString::fromUtf8("C:\\TILL\\Pr\xC3\xA9paration"));
    PressEnter("RemotePath");
    path->setText(QString::fromUtf8("C:\\TILL\\\xC3\x9C"
                                    "ber \xE2\x82\xAC & <x>"));
    PressEnter("RemotePath");
    // Refused before sending: the script expects no command for it, only the third dialog.
    path->setText("C:\\TILL\\" + Japanese);
    PressEnter("RemotePath");
    // Disconnecting lets the script's WaitForClientClose return and Join waits for that, so every
    // expected command has been checked before the dialogs are.
    FWindow.DisconnectFromTill();
    FTill.Join();
    EXPECT_EQ(FDialogs.Texts(),
              QStringList({QString::fromUtf8("d\xC3\xA9j\xC3\xA0 vu \xE2\x82\xAC"),
                           NoSpellingBox(Japanese + ".txt"), NoSpellingBox("C:\\TILL\\" + Japanese)}));
}

// The window against quorral-till: names go up, come back and are renamed with every character,
// and lie on both disks as those disks spell them.
class RealTillWindowTest : public test::CConnectedWindowTest
{
protected:
    fs::path TillRoot() const { return FRoot / "till"; }

    // Starts a real till on a free port serving TillRoot in `codePage` with discovery off, then
    // connects `window`; taking the window lets a test connect one built with its own options.
    void ConnectToRealTill(TfmMain& window, const CCodePage& codePage)
    {
        fs::create_directories(TillRoot());
        CTillServerOptions options;
        options.Root = TillRoot();
        options.DiscoveryPort = NoDiscovery;
        options.CodePage = codePage;
        FRealTill = std::make_unique<test::CRunningTill>(options);
        window.findChild<QComboBox*>("Port")->setEditText(QString::number(FRealTill->Port()));
        ASSERT_TRUE(window.ConnectToTill()) << FDialogs.Texts().join('|').toStdString();
    }

    std::unique_ptr<test::CRunningTill> FRealTill;
};

TEST_F(RealTillWindowTest, NamesGoUpComeBackAndAreRenamedWithEveryCharacter)
{
    // Names with accents, &, brackets, quotes and braces, every one of which goes up, is renamed
    // and comes back below.
    const std::string names[] = {"plain.csv", "Caf\xC3\xA9 & Cr\xC3\xA8me \xE2\x82\xAC.csv",
                                 "odd & \xC3\xA9.txt",
                                 "Stra\xC3\x9F"
                                 "e.csv",
                                 "R&D [q] 'v2' {1}.txt"};
    for (const std::string& name : names) {
        // Each file holds its own name, so a copy found under another name shows which file it
        // came from.
        test::WriteFile(FWork / PathFromUtf8(name), "bytes of " + name);
    }
    test::WriteFile(FWork / PathFromUtf8(Japanese.toStdString() + ".csv"), "x");
    test::WriteFile(FWork / "a<b>.txt", "x");
    ConnectToRealTill(FWindow, CCodePage());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const QString caption = QString::fromStdString(name);
        Select("LocalDirList", caption);
        FWindow.Transfer1->trigger();
        // The till wrote the file under the name's UTF-8 spelling on this disk.
        EXPECT_EQ(test::ReadFile(TillRoot() / PathFromUtf8(name)), "bytes of " + name);
        EXPECT_TRUE(Captions("RemoteDirList").contains(caption));

        auto* remote = Get<QTreeView>("RemoteDirList");
        Select("RemoteDirList", caption);
        // Renames on the till; the renamed file keeps the original bytes.
        remote->model()->setData(remote->currentIndex(), caption + "2");
        EXPECT_EQ(test::ReadFile(TillRoot() / PathFromUtf8(name + "2")), "bytes of " + name);

        FWindow.Refresh1->trigger();
        Select("RemoteDirList", caption + "2");
        FWindow.Transfer2->trigger();
        EXPECT_EQ(test::ReadFile(FWork / PathFromUtf8(name + "2")), "bytes of " + name);
        EXPECT_TRUE(Captions("LocalDirList").contains(caption + "2"));
    }
    Select("LocalDirList", Japanese + ".csv");
    FWindow.Transfer1->trigger();
    // The name has no spelling, so nothing reaches the till's disk.
    EXPECT_FALSE(fs::exists(TillRoot() / PathFromUtf8(Japanese.toStdString() + ".csv")));
    // A name this PC keeps but a till (a Windows machine) cannot.
    Select("LocalDirList", QStringLiteral("a<b>.txt"));
    FWindow.Transfer1->trigger();
    EXPECT_FALSE(fs::exists(TillRoot() / "a<b>.txt"));
    // Exactly two refusals, in the order tried: the spelling one, then the one about characters a
    // till forbids.
    EXPECT_EQ(FDialogs.Texts(),
              QStringList({NoSpellingBox(Japanese + ".csv"),
                           QStringLiteral("The till cannot use this name, as a till takes none "
                                          "of : * ? \" < > | in a name:\n\na<b>.txt")}));
}

TEST_F(RealTillWindowTest, ACyrillicTillWithCodePage1251)
{
    // UTF-8 names for a folder made directly on the till's disk and a report to send from the work
    // folder.
    const std::string folder = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const std::string report = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.csv";
    fs::create_directories(TillRoot() / PathFromUtf8(folder));
    test::WriteFile(FWork / PathFromUtf8(report), "1251");
    CMainOptions options = test::QuickOptions();
    // The window and the till both use 1251, so names the window sends and reads agree with what
    // the till writes to disk.
    options.CodePage = CCodePage(1251);
    // A window of its own, since FWindow is built before a test can set options; TearDown
    // disconnects only FWindow, hence the explicit disconnect at the end.
    TfmMain window(&FDialogs, options);
    ConnectToRealTill(window, CCodePage(1251));
    const auto* remote = window.findChild<QTreeView*>("RemoteDirList");
    // The till root holds only the folder, so the listing has a single row.
    ASSERT_EQ(remote->model()->rowCount(), 1);
    EXPECT_EQ(remote->model()->index(0, 0).data().toString(), QString::fromStdString(folder));
    // A relative name, found because SetUp made the work folder current.
    window.SendFileToTill(report);
    EXPECT_EQ(test::ReadFile(TillRoot() / PathFromUtf8(report)), "1251");
    EXPECT_TRUE(FDialogs.Texts().isEmpty()) << FDialogs.Texts().join('|').toStdString();
    window.DisconnectFromTill();
}

} // namespace
} // namespace quorral

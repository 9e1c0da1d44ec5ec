#include "files/FileNames.h"
#include "files/FolderOperations.h"
#include "files/MountIdentity.h"
#include "text/CodePage.h"
#include "text/Utf8Path.h"

#include "ScratchFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace quorral {
namespace {

// A symbolic link to a folder or a file. False where links cannot be made: Windows grants them to
// administrators and in Developer Mode only, and Wine makes none.
bool MakeLink(const fs::path& target, const fs::path& link, bool toFolder)
{
#ifdef _WIN32
    const DWORD flags =
        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        return false;
    }
    // Wine reports success without making anything.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    if (toFolder) {
        fs::create_directory_symlink(target, link);
    } else {
        fs::create_symlink(target, link);
    }
    return true;
#endif
}

constexpr const char* NoLinksHere = "this system lets the test make no symbolic links";

TEST(NewFolderName, FirstFreeNameNeverNumberOne)
{
    struct Case
    {
        CFolderRows rows;
        std::string name;
    };
    const Case cases[] = {
        {{}, "New Folder"},
        {{{"New Folder", true}, {"New Folder 3", true}}, "New Folder 2"},
        {{{"New Folder", true}, {"New Folder 2", true}}, "New Folder 3"},
        {{{"new folder", false}}, "New Folder 2"},
        {{{"New Folder (old)", true}, {"New Folder 1", true}}, "New Folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NewFolderName(c.rows), c.name);
    }
}

struct NameCase
{
    std::string Name;
    bool Posix;   // a plain name under the POSIX rule
    bool Windows; // a plain name under the Windows rule
};

// One rule for the window, quorral-cli and quorral-till; both platforms' forms are judged on every
// platform, so a name that Windows would reach differently is caught on the build machine too.
TEST(PlainFileName, OneRuleForEveryProgramOnBothPlatforms)
{
    const NameCase cases[] = {
        {"a.txt", true, true},
        {"report 2024.csv", true, true},
        {".hidden", true, true},
        {"a..b", true, true},
        {"COM10", true, true},
        {"CONSOLE.txt", true, true},
        {"nul-a.txt", true, true},
        {"LPT", true, true},
        {"COM\xB9"
         "4",
         true, true},
        {"R&D", true, true},
        {" lead", true, true},
        {"", false, false},
        {" ", false, false},
        {"   ", false, false},
        {".", false, false},
        {"..", false, false},
        {"../x", false, false},
        {"a/b", false, false},
        {"a\\b", false, false},
        {"/etc/passwd", false, false},
        {std::string("a\0b", 3), false, false},
        // Windows drops a trailing dot or space: "report.txt." would replace "report.txt".
        {"...", true, false},
        {"report.txt.", true, false},
        {"report.txt ", true, false},
        {"C:x", true, false},
        {"a:stream", true, false},
        // Wildcards, redirections and control characters have no place in a Windows name; DEL has.
        {"a*b", true, false},
        {"what?.txt", true, false},
        {"a\"b", true, false},
        {"<a>", true, false},
        {"a|b", true, false},
        {"tab\there", true, false},
        {"a\x1F", true, false},
        {"a\x7F", true, true},
        // Devices, whatever the case, extension or spaces before it.
        {"CON", true, false},
        {"nul.txt", true, false},
        {"Aux.tar.gz", true, false},
        {"PRN", true, false},
        {"CON .txt", true, false},
        {"CONIN$", true, false},
        {"conout$.log", true, false},
        {"com1", true, false},
        {"LPT9.log", true, false},
        {"COM0", true, false},
        {"LPT0", true, false},
        // The superscript digits (the code page's bytes are judged by TillNameFault).
        {"COM\xC2\xB9", true, false},
        {"LPT\xC2\xB2", true, false},
        {"LPT\xC2\xB3.dat", true, false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Name));
        EXPECT_EQ(IsPlainFileName(c.Name, CNameRules::Posix), c.Posix);
        EXPECT_EQ(IsPlainFileName(c.Name, CNameRules::Windows), c.Windows);
        EXPECT_EQ(IsPlainFileName(c.Name), NativeNameRules == CNameRules::Windows ? c.Windows : c.Posix);
    }
}

struct TillNameCase
{
    std::string Bytes;
    int CodePage;
    CNameFault Fault;
};

// What a till (a Windows machine) is asked to create is judged by the Windows rule on every PC, in
// what the bytes mean in the till's code page: 0xB9 is a superscript one in 1252 and 1257, and a
// numero sign in 1251, which makes no device of COM.
TEST(TillNameFault, TheWindowsRuleInTheTillsCodePage)
{
    const TillNameCase cases[] = {
        {"report.txt", 1252, CNameFault::None},
        {"Caf\xE9 & Cr\xE8me \x80.csv", 1252, CNameFault::None},
        {"\xCF\xF0\xE8\xE2\xE5\xF2.txt", 1251, CNameFault::None},
        {"COM\xB9.txt", 1251, CNameFault::None},
        {"LPT\xB3", 1250, CNameFault::None},  // a small l with stroke
        {"\x81.csv", 1252, CNameFault::None}, // undefined in 1252, shown as U+FFFD
        {"COM10.txt", 1252, CNameFault::None},
        {"report.txt.", 1252, CNameFault::TrailingDotOrSpace},
        {"report.txt ", 1252, CNameFault::TrailingDotOrSpace},
        {"CON", 1252, CNameFault::DeviceName},
        {"nul.txt", 1251, CNameFault::DeviceName},
        {"COM\xB9.txt", 1252, CNameFault::DeviceName},
        {"com\xB9", 1257, CNameFault::DeviceName},
        {"LPT\xB2", 1253, CNameFault::DeviceName},
        {"lpt\xB3.log", 1254, CNameFault::DeviceName},
        {"a:b", 1252, CNameFault::ReservedCharacter},
        {"a?b", 1252, CNameFault::ReservedCharacter},
        {"a\tb", 1252, CNameFault::ControlCharacter},
        {"a\\b", 1252, CNameFault::Separator},
        {"a/b", 1252, CNameFault::Separator},
        {"..", 1252, CNameFault::NoEntry},
        {" ", 1252, CNameFault::NoEntry},
    };
    for (const TillNameCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Bytes) + " in " + std::to_string(c.CodePage));
        EXPECT_EQ(TillNameFault(c.Bytes, CCodePage(c.CodePage)), c.Fault);
        EXPECT_EQ(TillNameRefusal(c.Fault).empty(), c.Fault == CNameFault::None);
    }
}

TEST(ReservedName, TheTemporaryFilesOfTransfers)
{
    EXPECT_TRUE(IsReservedName(".quorral-0123456789abcdef.tmp"));
    EXPECT_TRUE(IsReservedName(".quorral-1234-0123456789abcdef.tmp"));
    EXPECT_FALSE(IsReservedName(".quorral-.tm"));
    EXPECT_FALSE(IsReservedName("quorral-1.tmp"));
    EXPECT_FALSE(IsReservedName(".quorral-1.tmp.txt"));
}

class FolderOperationsTest : public ::testing::Test
{
protected:
    void File(const fs::path& path, const std::string& text = "x")
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    test::CScratchFolder FScratch{"ops"};
    const fs::path& FRoot = FScratch.Path();
};

TEST_F(FolderOperationsTest, DeleteTreeRemovesEverythingButNeverFollowsALink)
{
    const fs::path victim = FRoot / "victim";
    const fs::path outside = FRoot / "outside";
    File(outside / "keep.txt", "keep");
    File(victim / "a.txt");
    File(victim / ".config");
    File(victim / "sub" / "deeper" / "b.txt");
    if (!MakeLink(outside, victim / "link-to-folder", true) ||
        !MakeLink(outside / "keep.txt", victim / "sub" / "link-to-file", false) ||
        !MakeLink(FRoot / "nowhere", victim / "dangling", false)) {
        GTEST_SKIP() << NoLinksHere;
    }

    EXPECT_TRUE(DeleteLocalFolderTree((victim / "").string())) << "a trailing separator names the folder";
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_EQ(fs::file_size(outside / "keep.txt"), 4u);
}

TEST_F(FolderOperationsTest, DeleteTreeOfALinkRemovesOnlyTheLink)
{
    File(FRoot / "target" / "keep.txt");
    if (!MakeLink(FRoot / "target", FRoot / "link", true)) {
        GTEST_SKIP() << NoLinksHere;
    }
    EXPECT_TRUE(DeleteLocalFolderTree((FRoot / "link").string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(FRoot / "link")));
    EXPECT_TRUE(fs::exists(FRoot / "target" / "keep.txt"));
}

TEST_F(FolderOperationsTest, DeleteTreeRefusesWhatIsNoFolder)
{
    File(FRoot / "plain.txt");
    EXPECT_FALSE(DeleteLocalFolderTree((FRoot / "plain.txt").string()));
    EXPECT_TRUE(fs::exists(FRoot / "plain.txt"));
    EXPECT_FALSE(DeleteLocalFolderTree((FRoot / "missing").string()));
    EXPECT_FALSE(DeleteLocalFolderTree(""));
}

TEST_F(FolderOperationsTest, DeleteTreeNamesTheSameEntryForEverySpelling)
{
    File(FRoot / "target" / "keep.txt");
    File(FRoot / "tree" / "sub" / "a.txt");
    if (!MakeLink(FRoot / "target", FRoot / "link", true)) {
        GTEST_SKIP() << NoLinksHere;
    }
    const std::string sep(1, fs::path::preferred_separator);
    const std::string link = (FRoot / "link").string();
    // "link/." and "link/./" are the link itself: it goes and its target keeps everything.
    for (const std::string& spelling : {link + sep + ".", link + sep + "." + sep, link + sep}) {
        SCOPED_TRACE(spelling);
        ASSERT_TRUE(fs::is_symlink(FRoot / "link") || MakeLink(FRoot / "target", FRoot / "link", true));
        EXPECT_TRUE(DeleteLocalFolderTree(spelling));
        EXPECT_FALSE(fs::exists(fs::symlink_status(FRoot / "link")));
        EXPECT_TRUE(fs::exists(FRoot / "target" / "keep.txt"));
    }
    // What ".." names depends on the links on the way: refused, nothing touched.
    EXPECT_FALSE(DeleteLocalFolderTree((FRoot / "tree" / "sub" / "..").string()));
    EXPECT_TRUE(fs::exists(FRoot / "tree" / "sub" / "a.txt"));
}

TEST_F(FolderOperationsTest, DeleteTreeRefusesRootsAndTheHomeFolder)
{
    EXPECT_FALSE(DeleteLocalFolderTree(fs::path("/").root_path().string()));
    EXPECT_FALSE(DeleteLocalFolderTree(fs::current_path().root_path().string()));
#ifdef _WIN32
    const char* HomeVariable = "USERPROFILE";
#else
    const char* HomeVariable = "HOME";
#endif
    // A scratch home of the test's own, reached by its own path, with "." and through a link to
    // the folder above it: refused every time, and its contents stay.
    const fs::path home = FRoot / "home" / "user";
    File(home / "notes.txt");
    const char* saved = std::getenv(HomeVariable);
    const std::string savedHome = saved != nullptr ? saved : "";
#ifdef _WIN32
    _putenv_s(HomeVariable, home.string().c_str());
#else
    ::setenv(HomeVariable, home.c_str(), 1);
#endif
    std::vector<std::string> spellings = {home.string(), (home / ".").string(), (home / "").string()};
    if (MakeLink(FRoot / "home", FRoot / "homes", true)) {
        spellings.push_back((FRoot / "homes" / "user").string());
    }
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        EXPECT_FALSE(DeleteLocalFolderTree(spelling));
        EXPECT_TRUE(fs::exists(home / "notes.txt"));
    }
#ifdef _WIN32
    _putenv_s(HomeVariable, savedHome.c_str());
#else
    if (saved != nullptr) {
        ::setenv(HomeVariable, savedHome.c_str(), 1);
    } else {
        ::unsetenv(HomeVariable);
    }
#endif
    EXPECT_TRUE(DeleteLocalFolderTree((FRoot / "home").string())) << "the folder above it is no home";
}

#ifndef _WIN32
// Someone swaps a sub-folder for a link to a folder outside while the delete runs. Whichever moment
// the swap lands at, the delete removes the link, never what it points at.
TEST_F(FolderOperationsTest, DeleteTreeSurvivesAFolderSwappedForALinkMidWalk)
{
    const fs::path outside = FRoot / "outside";
    constexpr int CanaryFiles = 50;
    for (int i = 0; i < CanaryFiles; ++i) {
        File(outside / ("canary" + std::to_string(i)));
    }
    constexpr int Rounds = 200;
    for (int round = 0; round < Rounds; ++round) {
        const fs::path victim = FRoot / "victim";
        for (int i = 0; i < 20; ++i) {
            File(victim / "sub" / ("f" + std::to_string(i)));
        }
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            const std::string sub = (victim / "sub").string();
            const std::string aside = (victim / "aside").string();
            while (!stop) {
                ::rename(sub.c_str(), aside.c_str());
                ::symlink(outside.c_str(), sub.c_str());
                ::unlink(sub.c_str());
                ::rename(aside.c_str(), sub.c_str());
            }
        });
        DeleteLocalFolderTree(victim.string());
        stop = true;
        swapper.join();
        std::error_code ignored;
        fs::remove_all(victim, ignored);
        int left = 0;
        for (int i = 0; i < CanaryFiles; ++i) {
            left += fs::exists(outside / ("canary" + std::to_string(i))) ? 1 : 0;
        }
        ASSERT_EQ(left, CanaryFiles) << "round " << round;
    }
}
#endif

// The form of an absolute path that Windows takes past 260 characters.
fs::path LongPathForm(const fs::path& path)
{
#ifdef _WIN32
    return fs::path(L"\\\\?\\" + fs::absolute(path).lexically_normal().wstring());
#else
    return path;
#endif
}

// A chain of `depth` folders below `top`, with a file in each: the innermost folder.
fs::path MakeDeepTree(const fs::path& top, int depth)
{
    fs::path folder = LongPathForm(top);
    fs::create_directory(folder);
    for (int level = 0; level < depth; ++level) {
        folder /= "d";
        fs::create_directory(folder);
        std::ofstream(folder / "f.txt") << level;
    }
    return folder;
}

#ifndef _WIN32
// Lines "key=value" that a child process wrote, read back.
using CReport = std::map<std::string, std::string>;

// Runs `body` in a child process of its own (a mount namespace or a descriptor limit stays there)
// and returns the lines it reported.
CReport RunInChild(const std::function<CReport()>& body)
{
    int ends[2];
    if (::pipe(ends) != 0) {
        return {{"failed", "pipe"}};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string text;
        for (const auto& [key, value] : body()) {
            text += key + "=" + value + "\n";
        }
        const bool written = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    CReport report;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        report[line.substr(0, equals)] = equals == std::string::npos ? "" : line.substr(equals + 1);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report["failed"] = "the child process ended with status " + std::to_string(status);
    }
    return report;
}

std::string MountText(const std::optional<std::uint64_t>& mount)
{
    return mount ? std::to_string(*mount) : "unknown";
}

// A folder of the same file system bind-mounted inside the tree shares its device number; only the
// mount tells it apart. The mounts are made in a mount namespace of the test's own, which needs the
// privilege to make one: where the environment says it is CI, a missing privilege fails the test.
TEST_F(FolderOperationsTest, DeleteTreeNeverEntersAFolderBindMountedInside)
{
    const fs::path canaries = FRoot / "canaries";
    constexpr int Canaries = 50;
    for (int i = 0; i < Canaries; ++i) {
        File(canaries / ("canary" + std::to_string(i)));
    }
    File(canaries / "inner" / "deeper.txt"); // 51 entries at the top
    const fs::path tree = FRoot / "tree";
    const fs::path mountPoint = tree / "sub" / "mnt";
    File(tree / "a.txt");
    File(tree / "sub" / "other" / "b.txt");
    fs::create_directories(mountPoint);
    const fs::path boundRoot = FRoot / "bound-root";
    fs::create_directories(boundRoot);

    const CReport report = RunInChild([&]() -> CReport {
        if (::unshare(CLONE_NEWNS) != 0) {
            return {{"unprivileged", std::strerror(errno)}};
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(canaries.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(canaries.c_str(), boundRoot.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return {{"failed", std::string("mount: ") + std::strerror(errno)}};
        }
        CReport result;
        const int treeFolder = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int mounted = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        result["tree.statx"] = MountText(MountIdFromStatx(treeFolder));
        result["tree.proc"] = MountText(MountIdFromProc(treeFolder));
        result["mounted.statx"] = MountText(MountIdFromStatx(mounted));
        result["mounted.proc"] = MountText(MountIdFromProc(mounted));
        ::close(treeFolder);
        ::close(mounted);

        std::error_code reason;
        std::string stayed;
        result["deleted"] = DeleteLocalFolderTree(tree.string(), &reason, &stayed) ? "yes" : "no";
        result["reason"] = std::to_string(reason.value());
        result["stayed"] = stayed;
        result["root.deleted"] = DeleteLocalFolderTree(boundRoot.string(), &reason, &stayed) ? "yes" : "no";
        result["root.reason"] = std::to_string(reason.value());
        result["root.stayed"] = stayed;
        return result;
    });
    if (report.count("unprivileged") != 0) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") {
            FAIL() << "no mount namespace can be made here: " << report.at("unprivileged");
        }
        GTEST_SKIP() << "no mount namespace can be made here: " << report.at("unprivileged");
    }
    ASSERT_EQ(report.count("failed"), 0u) << report.at("failed");

    // Both sources of the mount agree, and tell the bind mount from the tree around it.
    EXPECT_EQ(report.at("tree.statx"), report.at("tree.proc"));
    EXPECT_EQ(report.at("mounted.statx"), report.at("mounted.proc"));
    EXPECT_NE(report.at("tree.proc"), report.at("mounted.proc"));
    EXPECT_NE(report.at("tree.proc"), "unknown");

    EXPECT_EQ(report.at("deleted"), "no");
    EXPECT_EQ(report.at("reason"), std::to_string(EBUSY));
    EXPECT_EQ(report.at("stayed"), mountPoint.string()) << "the delete names what stayed";
    // Everything around the mount point went; the mount point itself stayed, empty.
    EXPECT_FALSE(fs::exists(tree / "a.txt"));
    EXPECT_FALSE(fs::exists(tree / "sub" / "other"));
    EXPECT_TRUE(fs::is_directory(mountPoint));
    EXPECT_TRUE(fs::is_empty(mountPoint));

    // A folder that is itself a bind mount is the root of a mount: refused whole.
    EXPECT_EQ(report.at("root.deleted"), "no");
    EXPECT_EQ(report.at("root.reason"), std::to_string(EPERM));
    EXPECT_EQ(report.at("root.stayed"), "");

    int left = 0;
    for (int i = 0; i < Canaries; ++i) {
        left += fs::exists(canaries / ("canary" + std::to_string(i))) ? 1 : 0;
    }
    EXPECT_EQ(left, Canaries);
    EXPECT_TRUE(fs::exists(canaries / "inner" / "deeper.txt"));
}
#endif

// A tree deeper than a descriptor or a stack buffer per level allows. On POSIX it is deleted under
// a limit of 64 open descriptors; on Windows its paths run past 260 characters.
TEST_F(FolderOperationsTest, DeleteTreeThreeHundredLevelsDeep)
{
    constexpr int Depth = 300;
    const fs::path top = FRoot / "deep";
    const fs::path innermost = MakeDeepTree(top, Depth);
    ASSERT_TRUE(fs::exists(innermost / "f.txt"));
    ASSERT_GT(innermost.native().size(), 600u);
#ifdef _WIN32
    std::error_code reason;
    std::string stayed;
    EXPECT_TRUE(DeleteLocalFolderTree(Utf8FromPath(top), &reason, &stayed))
        << reason.message() << " " << stayed;
#else
    const CReport report = RunInChild([&]() -> CReport {
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return {{"failed", std::strerror(errno)}};
        }
        std::error_code reason;
        std::string stayed;
        const bool deleted = DeleteLocalFolderTree(top.string(), &reason, &stayed);
        return {{"deleted", deleted ? "yes" : "no"}, {"reason", reason.message()}, {"stayed", stayed}};
    });
    ASSERT_EQ(report.count("failed"), 0u) << report.at("failed");
    EXPECT_EQ(report.at("deleted"), "yes") << report.at("reason") << ": " << report.at("stayed");
#endif
    EXPECT_FALSE(fs::exists(LongPathForm(top)));
}

TEST_F(FolderOperationsTest, RenameNeverReplacesAnExistingEntry)
{
    File(FRoot / "a.txt", "a");
    File(FRoot / "b.txt", "b");
    EXPECT_FALSE(RenameLocalEntry((FRoot / "a.txt").string(), (FRoot / "b.txt").string()));
    EXPECT_EQ(fs::file_size(FRoot / "b.txt"), 1u);
    EXPECT_TRUE(fs::exists(FRoot / "a.txt"));
    EXPECT_TRUE(RenameLocalEntry((FRoot / "a.txt").string(), (FRoot / "c.txt").string()));
    EXPECT_TRUE(fs::exists(FRoot / "c.txt"));
    EXPECT_FALSE(fs::exists(FRoot / "a.txt"));
    EXPECT_TRUE(RenameLocalEntry((FRoot / "c.txt").string(), (FRoot / "c.txt").string()));
    EXPECT_TRUE(fs::exists(FRoot / "c.txt"));
}

} // namespace
} // namespace quorral

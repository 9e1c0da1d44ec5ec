// quorral-cli killed in the middle of a download, at each phase and by each signal: nothing it
// was writing may be left where a panel shows it or survive the next start.
#include "FakeTill.h"
#include "ScratchFiles.h"
#include "files/LocalFolder.h"
#include "gzip/GzipFile.h"
#include "link/TillCommands.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True while the process holds a file open inside `folder` (an anonymous one shows there too).
bool HoldsFileIn(pid_t pid, const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(it->path(), linkError).string();
        if (!linkError && target.rfind(folder.string() + "/", 0) == 0) {
            return true;
        }
    }
    return false;
}

class CliKillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(Temporary());
        fs::create_directories(Local());
    }
    fs::path Temporary() const { return FScratch.Path() / "tmp"; }
    fs::path Local() const { return FScratch.Path() / "local"; }

    // quorral-cli get big.bin into the local folder, with its own temporary folder.
    pid_t StartGet(int port)
    {
        const std::vector<std::string> texts = {QUORRAL_CLI_PATH,
                                                "--port",
                                                std::to_string(port),
                                                "get",
                                                "big.bin",
                                                (Local() / "big.bin").string()};
        std::vector<char*> argv;
        for (const std::string& text : texts) {
            argv.push_back(const_cast<char*>(text.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<std::string> variables = {"TMPDIR=" + Temporary().string()};
        for (char** at = environ; *at != nullptr; ++at) {
            if (std::string(*at).rfind("TMPDIR=", 0) != 0) {
                variables.emplace_back(*at);
            }
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        EXPECT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }

    // Waits (bounded) until the child holds a file in `folder`; false when it ended first.
    static bool WaitUntilWriting(pid_t child, const fs::path& folder)
    {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (HoldsFileIn(child, folder)) {
                return true;
            }
            if (::waitpid(child, nullptr, WNOHANG) == child) {
                return false;
            }
        }
        return false;
    }

    // What the next start sees: the panel's rows of the local folder, and whatever is left on disk.
    void ExpectNothingLeft(const std::string& what)
    {
        SCOPED_TRACE(what);
        const CFolderRows rows = ListLocalFolder(Local().string());
        // Either nothing, or the finished file (the kill came after its last step).
        if (!rows.empty()) {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].Caption, "big.bin");
            EXPECT_EQ(fs::file_size(Local() / "big.bin"), FPlainSize);
            fs::remove(Local() / "big.bin");
        }
        EXPECT_TRUE(fs::is_empty(Local())) << "a file the panel hides is still on disk";
        EXPECT_TRUE(fs::is_empty(Temporary()));
    }

    test::CScratchFolder FScratch{"cli-kill"};
    std::uintmax_t FPlainSize = 0;
};

TEST_F(CliKillTest, KilledWhileReceivingOrDecodingLeavesNothing)
{
    // 96 MiB of zeros: under 100 KB on the wire, long enough to decode that a kill lands inside.
    FPlainSize = std::uintmax_t{96} << 20;
    test::WriteFile(FScratch.Path() / "plain", std::string(FPlainSize, '\0'));
    ASSERT_TRUE(GzipFile(FScratch.Path() / "plain", FScratch.Path() / "packed"));
    const std::string packed = test::ReadFile(FScratch.Path() / "packed");
    fs::remove(FScratch.Path() / "plain");

    int decodesCaught = 0;
    for (const int signalNumber : {SIGKILL, SIGINT, SIGTERM}) {
        for (const bool decoding : {false, true}) {
            const std::string what =
                std::string(decoding ? "decoding" : "receiving") + ", signal " + std::to_string(signalNumber);
            test::CFakeTill till;
            till.Play([&](test::CFakeTillSession& session) {
                session.ReadCommand();
                session.SendReply("<FILE size=\"" + std::to_string(packed.size()) + "\"/>");
                // Receiving: half the bytes, then nothing until the PC is gone.
                session.SendUntilClosed(decoding ? std::string_view(packed)
                                                 : std::string_view(packed).substr(0, packed.size() / 2));
                session.WaitForClientClose(30s);
            });
            const pid_t child = StartGet(till.Port());
            ASSERT_GT(child, 0);
            const bool caught = WaitUntilWriting(child, Local());
            int status = 0;
            if (caught) {
                ::kill(child, signalNumber);
                ::waitpid(child, &status, 0);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber)
                    << what << ": ended the way the signal ends it";
            }
            decodesCaught += caught && decoding ? 1 : 0;
            EXPECT_TRUE(caught || decoding) << what << ": the download never started";
            till.Join();
            ExpectNothingLeft(what);
        }
    }
    EXPECT_GT(decodesCaught, 0) << "no kill landed inside the decoding";
}

} // namespace
} // namespace quorral

// quorral-cli killed or interrupted in the middle of a download, at each phase and by each signal:
// nothing it was writing may be left where a panel shows it or survive the next start. SIGKILL ends
// it where it stands; SIGINT and SIGTERM stop the operation, which cleans up and exits with 130.
#include "CliTestSupport.h"
#include "FakeTill.h"
#include "Latch.h"
#include "ScratchFiles.h"
#include "files/LocalFolder.h"
#include "gzip/GzipFile.h"
#include "link/TillCommands.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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
    std::string Out() const { return test::ReadFile(FScratch.Path() / "stdout.txt"); }
    std::string Err() const { return test::ReadFile(FScratch.Path() / "stderr.txt"); }

    // quorral-cli with these arguments and its own temporary folder; its output goes to files.
    pid_t Start(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> texts = {QUORRAL_CLI_PATH};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : texts) {
            argv.push_back(text.data());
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
        const std::string out = (FScratch.Path() / "stdout.txt").string();
        const std::string err = (FScratch.Path() / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
            std::this_thread::sleep_for(1ms);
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

TEST_F(CliKillTest, KilledOrInterruptedWhileReceivingOrDecodingLeavesNothing)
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
            const pid_t child = Start(
                {"--port", std::to_string(till.Port()), "get", "big.bin", (Local() / "big.bin").string()});
            ASSERT_GT(child, 0);
            const bool caught = WaitUntilWriting(child, Local());
            int status = 0;
            if (caught) {
                ::kill(child, signalNumber);
                ::waitpid(child, &status, 0);
                if (signalNumber == SIGKILL) {
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;
                } else if (!(decoding && WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
                    // The operation stopped, unless the signal came after the file was whole.
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130)
                        << what << ": status " << status;
                    EXPECT_EQ(Err(), "quorral-cli: Interrupted.\n") << what;
                }
            }
            decodesCaught += caught && decoding ? 1 : 0;
            EXPECT_TRUE(caught || decoding) << what << ": the download never started";
            till.Join();
            ExpectNothingLeft(what);
        }
    }
    EXPECT_GT(decodesCaught, 0) << "no kill landed inside the decoding";
}

// An interrupt in the middle of a fleet's first download: it stops there, leaves nothing, and no
// till after it is begun.
TEST_F(CliKillTest, AnInterruptedFleetBeginsNoFurtherTill)
{
    // Not packed: a till may send a file as it is. Half of it comes, then nothing.
    const std::string packed(1 << 20, 'q');
    test::CLatch sending;
    test::CFakeTill first;
    first.Play([&](test::CFakeTillSession& session) {
        session.ExpectCommand(GetFileCommand("big.bin"));
        session.SendReply("<FILE size=\"" + std::to_string(packed.size()) + "\"/>");
        session.Send(std::string_view(packed).substr(0, packed.size() / 2));
        session.WaitUntilReceived();
        sending.Release();
        EXPECT_TRUE(session.WaitForClientClose(30s));
    });
    test::CUnservedTill second;
    test::CUnservedTill third;
    const std::vector<int> ports = {first.Port(), second.Port(), third.Port()};
    std::string list;
    for (const int port : ports) {
        list += "127.0.0.1:" + std::to_string(port) + "\n";
    }
    test::WriteFile(FScratch.Path() / "tills.txt", list);

    const pid_t child = Start({"--hosts", (FScratch.Path() / "tills.txt").string(), "--jobs", "1", "get",
                               "big.bin", Local().string()});
    ASSERT_GT(child, 0);
    const bool began = sending.Wait(20s) && WaitUntilWriting(child, Local());
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);
    first.Join();
    ASSERT_TRUE(began) << "the download never began";

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << "status " << status;
    EXPECT_EQ(Err(), "quorral-cli: Interrupted.\n");
    std::istringstream table(Out());
    std::string line;
    std::getline(table, line); // the heading
    const std::string results[] = {" Interrupted. ", " Not started: interrupted. 0 ",
                                   " Not started: interrupted. 0 "};
    for (std::size_t n = 0; n < ports.size(); ++n) {
        ASSERT_TRUE(std::getline(table, line)) << Out();
        EXPECT_EQ(std::regex_replace(line, std::regex(" +"), " ")
                      .rfind("127.0.0.1:" + std::to_string(ports[n]) + results[n], 0),
                  0u)
            << line;
    }
    ASSERT_TRUE(std::getline(table, line));
    EXPECT_EQ(line, "0 of 3 tills succeeded");
    EXPECT_FALSE(second.WasConnected());
    EXPECT_FALSE(third.WasConnected());
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Local())) {
        EXPECT_TRUE(entry.is_directory()) << entry.path() << " is left";
    }
    EXPECT_TRUE(fs::is_empty(Temporary()));
}

} // namespace
} // namespace quorral

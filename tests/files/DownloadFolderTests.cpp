// A download against the till simulator whose destination folder is moved away, or swapped for a
// link, while the bytes arrive: the file lands in the folder the download started in.

#include "../till/TillTestSupport.h"

#include "link/CommandChannel.h"
#include "link/TillCommands.h"
#include "link/Transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quorral {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::CRunningTill;
using test::CScratchFolder;
using test::ReadFile;
using test::TreeOf;
using test::WriteFile;

class DownloadFolderTest : public ::testing::Test
{
protected:
    DownloadFolderTest()
    {
        WriteFile(Root() / "f.bin", FContent);
        fs::create_directories(Local() / "dir");
        fs::create_directories(Local() / "other");
        CTillServerOptions options;
        options.Root = Root();
        options.DiscoveryPort = NoDiscovery;
        options.Limits.TemporaryFolder = FScratch.Path() / "staging";
        fs::create_directories(options.Limits.TemporaryFolder);
        FTill = std::make_unique<CRunningTill>(std::move(options));
    }

    fs::path Root() const { return FScratch.Path() / "root"; }
    fs::path Local() const { return FScratch.Path() / "local"; }

    // Downloads f.bin into local/dir/f.bin; `midway` runs once, when half the bytes are in: the
    // transfer itself is the latch, as the progress call comes between two pieces.
    CDownloadStatus Download(const std::function<void()>& midway)
    {
        CCommandChannel channel(5000ms);
        channel.Connect("127.0.0.1", FTill->Port());
        const std::optional<std::int32_t> size = ReadFileReplySize(RequestFile(channel, "f.bin", 5000ms));
        EXPECT_TRUE(size.has_value());
        bool done = false;
        const CProgress progress = [&](std::int64_t moved, std::int64_t total) {
            if (!done && moved >= total / 2 && moved < total) {
                done = true;
                midway();
            }
        };
        const CDownloadStatus status =
            DownloadFile(channel, size.value_or(0), Local() / "dir" / "f.bin", nullptr, progress);
        EXPECT_TRUE(done) << "the swap happened before the last piece";
        return status;
    }

    // Incompressible, so that it travels as many pieces.
    const std::string FContent = test::RandomBytes(1 << 20, 31);
    CScratchFolder FScratch{"download"};
    std::unique_ptr<CRunningTill> FTill;
};

#ifndef _WIN32
TEST_F(DownloadFolderTest, TheFileLandsInTheFolderItStartedInWhateverTakesItsName)
{
    struct Case
    {
        const char* What;
        std::function<void(const fs::path& name, const fs::path& other)> PutInPlace;
    };
    const Case cases[] = {
        {"a link to another folder",
         [](const fs::path& name, const fs::path& other) { fs::create_directory_symlink(other, name); }},
        {"a dangling link",
         [](const fs::path& name, const fs::path&) { fs::create_symlink("nowhere", name); }},
        {"another folder", [](const fs::path& name, const fs::path&) { fs::create_directory(name); }},
        {"nothing", [](const fs::path&, const fs::path&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const fs::path dir = Local() / "dir";
        const fs::path moved = Local() / "moved";
        const CDownloadStatus status = Download([&] {
            fs::rename(dir, moved);
            c.PutInPlace(dir, Local() / "other");
        });
        EXPECT_EQ(status, CDownloadStatus::Written);
        EXPECT_EQ(ReadFile(moved / "f.bin"), FContent);
        EXPECT_EQ(TreeOf(moved), "f.bin\n") << "no temporary file is left";
        EXPECT_EQ(TreeOf(Local() / "other"), "");
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "f.bin")));
        fs::remove_all(moved);
        fs::remove(dir);
        fs::create_directory(dir);
    }
}
#else
// A folder held by a download cannot be moved or deleted until it ends.
TEST_F(DownloadFolderTest, TheFolderCannotBeMovedWhileTheFileArrives)
{
    const fs::path dir = Local() / "dir";
    std::error_code moved;
    const CDownloadStatus status = Download([&] { fs::rename(dir, Local() / "moved", moved); });
    EXPECT_TRUE(moved) << "the folder was moved while it was held";
    EXPECT_EQ(status, CDownloadStatus::Written);
    EXPECT_EQ(ReadFile(dir / "f.bin"), FContent);
    EXPECT_EQ(TreeOf(dir), "f.bin\n");
}
#endif

} // namespace
} // namespace quorral

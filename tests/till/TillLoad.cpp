// Many clients at once against a quorral-till process on loopback, each listing, uploading and
// downloading back its own files for a bounded time. Every transfer must come back byte for byte;
// the till must end with the descriptors and threads it started with. Then an idle flood: more
// silent connections than the till has places (all from one address, so more than it may hold),
// during which one more client from that address must still be served its round trip. Prints what
// it saw.
//
// quorral_till_load QUORRAL_TILL [SECONDS=3] [CLIENTS=50]
#include "link/CommandChannel.h"
#include "link/SocketError.h"
#include "link/TillCommands.h"
#include "link/Transfer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts the entries of a folder, stopping quietly at the first error, so a folder that cannot be
// opened counts as 0. Pointed at /proc/<pid>/fd and /proc/<pid>/task, it gives a process's open
// descriptors and threads; pointed at the served root, it gives the files left there.
std::size_t CountEntries(const fs::path& folder)
{
    std::error_code error;
    std::size_t count = 0;
    // increment(error) is used instead of ++ so that an error during the walk ends the loop rather
    // than throwing. Entries in /proc can vanish mid-walk.
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        ++count;
    }
    return count;
}

// Returns the number on the VmRSS line of /proc/<pid>/status, which the kernel gives in kB.
// Returns -1 if the file or the line is missing.
long RssKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // strtol skips the blanks after the 6-character "VmRSS:" prefix and stops at " kB".
            // For example, "VmRSS:   5120 kB" gives 5120.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// One snapshot of a process: open descriptors, threads and resident memory in kB. Rss is -1 when
// it could not be read.
struct CTillFigures
{
    std::size_t Descriptors = 0;
    std::size_t Threads = 0;
    long Rss = 0;
};

CTillFigures Measure(pid_t pid)
{
    const fs::path proc = "/proc/" + std::to_string(pid);
    return {CountEntries(proc / "fd"), CountEntries(proc / "task"), RssKb(pid)};
}

// Binds port 0 on loopback so the kernel picks a free port, reads it back and closes the probe so
// the till can bind it. Returns 0 if bind or getsockname fails.
int FreeLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads and rewrites this length.
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(probe);
    return port;
}

// Reads the whole file as raw bytes in binary mode. A file that cannot be opened gives an empty
// string.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Shared by every client thread. The fields are atomics so the threads can increment them
// concurrently without a lock.
struct CClientCounts
{
    std::atomic<long> Listings{0};
    std::atomic<long> Uploads{0};
    std::atomic<long> Downloads{0};
    std::atomic<long> Bytes{0};
    std::atomic<long> Failures{0};
};

// RunClient returns right after each call here, so one RunClient call adds at most one failure.
void Fail(CClientCounts& counts, int client, const std::string& what)
{
    ++counts.Failures;
    std::fprintf(stderr, "client %d: %s\n", client, what.c_str());
}

// One operator: its own files, a mix of sizes, every one checked on the way back; rounds until
// `end`, and one at least, however late the connection came.
void RunClient(int client, int port, const fs::path& local, std::chrono::steady_clock::time_point end,
               CClientCounts& counts)
{
    // Seeding from the client number makes each client's sizes and contents repeat from run to run
    // while differing between clients.
    std::mt19937 random(static_cast<unsigned>(client) * 7919u + 1u);
    const fs::path folder = local / ("client" + std::to_string(client));
    // The flood's client, numbered -1, gets the folder "client-1".
    fs::create_directories(folder);
    try {
        // Any exception from here on ends this client with a single failure, recorded by the catch
        // below.
        quorral::CCommandChannel channel(10s);
        channel.Connect("127.0.0.1", port, 10s);
        const auto noProgress = [](std::int64_t, std::int64_t) {};
        // The round == 0 test forces one full round even when end has already passed. RunIdleFlood
        // relies on this by passing its own start time as end.
        for (int round = 0; round == 0 || std::chrono::steady_clock::now() < end; ++round) {
            channel.SendCommand(quorral::GetDirListCommand());
            const std::string listing = channel.ReadReply();
            // The client stops at its first bad reply. The reply is cut to 200 characters to keep
            // stderr readable.
            if (quorral::IsFailedReply(listing) || listing.find("<DIRLIST>") == std::string::npos) {
                Fail(counts, client, "listing: " + listing.substr(0, 200));
                return;
            }
            (void)quorral::ReadListing(listing);
            ++counts.Listings;

            // Names cycle through round % 4, so each client overwrites at most 4 files on the
            // till. main checks that bound through leftInRoot.
            const std::string name = "c" + std::to_string(client) + "-" + std::to_string(round % 4) + ".bin";
            // Mostly small files, now and then one of a few hundred kilobytes; half of them incompressible.
            const std::size_t size = random() % 8 == 0 ? 100000 + random() % 300000 : random() % 20000;
            std::string content(size, '\0');
            const bool noisy = random() % 2 == 0;
            for (std::size_t i = 0; i < size; ++i) {
                // Noisy content is random bytes. Otherwise the content is runs of 64 equal letters
                // cycling a to z: bytes 0-63 are 'a', 64-127 are 'b', and byte 1664 is 'a' again.
                content[i] = noisy ? static_cast<char>(random()) : static_cast<char>('a' + (i / 64) % 26);
            }
            // The temporary stream is flushed and closed at the end of this statement, before
            // UploadFile reads the file.
            std::ofstream(folder / name, std::ios::binary)
                .write(content.data(), static_cast<std::streamsize>(size));
            const quorral::CUploadResult sent = quorral::UploadFile(channel, folder / name, name, noProgress);
            // A round passes the upload step only if the file was sent and the till's reply is OK.
            if (sent.Status != quorral::CUploadStatus::Sent || !quorral::IsOkReply(sent.Reply)) {
                Fail(counts, client, "upload of " + name + ": " + sent.Reply.substr(0, 200));
                return;
            }
            ++counts.Uploads;

            channel.SendCommand(quorral::GetFileCommand(name));
            const std::optional<std::int32_t> announced = quorral::ReadFileReplySize(channel.ReadReply());
            const fs::path back = folder / (name + ".back");
            // Short-circuit order matters: DownloadFile runs only when a size was announced, and
            // the bytes are compared only after the file was written.
            if (!announced ||
                quorral::DownloadFile(channel, *announced, back, nullptr, noProgress, 10s) !=
                    quorral::CDownloadStatus::Written ||
                ReadAll(back) != content) {
                Fail(counts, client, "download of " + name + " did not come back byte for byte");
                return;
            }
            ++counts.Downloads;
            // Counts the upload plus the download, size bytes each.
            counts.Bytes += static_cast<long>(2 * size);
            // Only the downloaded copy is removed. The local original is overwritten in a later
            // round or removed with the work folder.
            fs::remove(back);
        }
    } catch (const std::exception& error) {
        Fail(counts, client, std::string("socket error: ") + error.what());
    }
}

// Silent connections, more than the till's 256 places and its 64 for one address, held open while
// one real client lists, uploads and downloads back. False when that client was not served.
bool RunIdleFlood(int port, const fs::path& local, int floodCount)
{
    // Stops at the first socket that cannot be opened or connected, so flood.size() is the number
    // that actually connected.
    std::vector<int> flood;
    for (int i = 0; i < floodCount; ++i) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket < 0 ||
            ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (socket >= 0) {
                ::close(socket);
            }
            break;
        }
        flood.push_back(socket);
    }
    // Let the till take them all in before the real client comes.
    std::this_thread::sleep_for(500ms);
    CClientCounts counts;
    const auto start = std::chrono::steady_clock::now();
    // This client's counts are separate from main's totals.
    RunClient(-1, port, local, start, counts); // one round: its end has come already
    const double served = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The flood connections the till has let go of read as closed.
    int dropped = 0;
    for (const int socket : flood) {
        char byte = 0;
        // With MSG_DONTWAIT, recv returns 0 only when the till has closed the connection. A
        // connection still open and silent gives -1 and is not counted. Any received byte also
        // leaves it uncounted.
        dropped += ::recv(socket, &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
        ::close(socket);
    }
    std::printf("idle flood: %zu silent connections; the real client's round trip %s in %.2f s; %d of the "
                "flood dropped to make room\n",
                flood.size(), counts.Downloads == 1 ? "served" : "NOT served", served, dropped);
    // The real client counts as served only if it completed exactly one download with no failure.
    return counts.Failures == 0 && counts.Downloads == 1;
}

} // namespace

// Forks the till, waits until it answers and drops the probe's session, then runs the clients
// while sampling the till each second. After that it runs the idle flood and waits for the till to
// return to its starting descriptors and threads. Exits 2 when setup fails, 1 when a check fails,
// and 0 when all pass.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s QUORRAL_TILL [SECONDS=3] [CLIENTS=50]\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that is not a number. With 0 seconds each client still runs one round;
    // with 0 clients no downloads happen and the run fails.
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 50;
    // With SIGPIPE ignored, writing to a socket the till has closed raises an error in the writer
    // instead of killing this process.
    std::signal(SIGPIPE, SIG_IGN);

    // mkdtemp replaces the XXXXXX in place, so pattern then names the directory it created.
    char pattern[] = "/tmp/quorral-load-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path work = pattern;
    const fs::path root = work / "till";
    const fs::path local = work / "pc";
    fs::create_directories(root);
    fs::create_directories(local);
    const int port = FreeLoopbackPort();

    const pid_t till = ::fork();
    // The child execs the till. If exec fails, _Exit(127) leaves without running the parent's
    // cleanup.
    if (till == 0) {
        const std::string portText = std::to_string(port);
        ::execl(argv[1], argv[1], "--root", root.c_str(), "--port", portText.c_str(), "--no-discovery",
                "--quiet", static_cast<char*>(nullptr));
        std::perror("exec quorral-till");
        std::_Exit(127);
    }
    // Ready once it answers a command; what it holds meanwhile is what it holds at rest plus the
    // probe's session, a thread and a socket.
    std::optional<CTillFigures> serving;
    // Each attempt that hits a socket error sleeps 50 ms before the next. There are at most 200
    // attempts.
    for (int attempt = 0; attempt < 200 && !serving; ++attempt) {
        try {
            quorral::CCommandChannel probe(1s);
            probe.Connect("127.0.0.1", port, 1s);
            probe.SendCommand(quorral::GetCurDirCommand());
            if (!probe.ReadReply().empty()) {
                // The measurement is taken while the probe is still connected, so serving includes
                // the probe's session.
                serving = Measure(till);
            }
        } catch (const quorral::CSocketError&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    // The till is at rest when it has exactly one descriptor and one thread fewer than it had
    // while serving the probe.
    const auto atRest = [&serving](const CTillFigures& now) {
        return now.Descriptors + 1 == serving->Descriptors && now.Threads + 1 == serving->Threads;
    };
    CTillFigures before;
    if (serving) {
        before = Measure(till);
        // Waits up to 100 × 50 ms for the till to release the probe's session.
        for (int wait = 0; wait < 100 && !atRest(before); ++wait) {
            std::this_thread::sleep_for(50ms);
            before = Measure(till);
        }
    }
    int status = 0;
    // On setup failure the till is stopped and reaped, and the work folder is removed.
    if (!serving || !atRest(before)) {
        std::fprintf(stderr,
                     serving ? "quorral-till kept the probe's session\n" : "quorral-till did not start\n");
        ::kill(till, SIGTERM);
        ::waitpid(till, &status, 0);
        fs::remove_all(work);
        return 2;
    }

    CClientCounts counts;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        // counts goes by std::ref because std::thread copies its arguments; port, local and end
        // are copied.
        threads.emplace_back(RunClient, client, port, local, end, std::ref(counts));
    }
    std::vector<long> rss;
    std::size_t peakThreads = 0;
    std::size_t peakDescriptors = 0;
    // Samples the till about once a second, shortening the last sleep to the time left. The peaks
    // come only from these samples.
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(1s, end - std::chrono::steady_clock::now()));
        const CTillFigures now = Measure(till);
        rss.push_back(now.Rss);
        peakThreads = std::max(peakThreads, now.Threads);
        peakDescriptors = std::max(peakDescriptors, now.Descriptors);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 300 silent connections is more than the 256 places and the 64 per address named above
    // RunIdleFlood.
    const bool servedInFlood = RunIdleFlood(port, local, 300);
    // The till notices each hang-up on its own schedule: give it a moment to let go.
    CTillFigures after = Measure(till);
    // Waits up to 50 × 100 ms for descriptors and threads to return to the at-rest figures.
    for (int wait = 0;
         wait < 50 && (after.Descriptors != before.Descriptors || after.Threads != before.Threads); ++wait) {
        std::this_thread::sleep_for(100ms);
        after = Measure(till);
    }
    // Counted before the till is stopped and the work folder removed.
    const std::size_t leftInRoot = CountEntries(root);

    ::kill(till, SIGINT);
    ::waitpid(till, &status, 0);
    fs::remove_all(work);

    std::printf("clients %d, %.1f s: %ld listings, %ld uploads, %ld downloads, %.1f MB moved, %ld failures\n",
                clients, elapsed, counts.Listings.load(), counts.Uploads.load(), counts.Downloads.load(),
                static_cast<double>(counts.Bytes.load()) / 1e6, counts.Failures.load());
    std::printf("till descriptors: %zu before, %zu peak, %zu after\n", before.Descriptors, peakDescriptors,
                after.Descriptors);
    std::printf("till threads: %zu before, %zu peak, %zu after\n", before.Threads, peakThreads,
                after.Threads);
    std::printf("till RSS (kB): %ld before, each second:", before.Rss);
    for (const long sample : rss) {
        std::printf(" %ld", sample);
    }
    std::printf(", %ld after\n", after.Rss);
    std::printf("files left in the served folder: %zu (each client, the flood's included, keeps at most 4)\n",
                leftInRoot);
    std::printf("quorral-till exit: %s %d\n", WIFEXITED(status) ? "status" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));

    bool ok = counts.Failures == 0 && counts.Downloads > 0 && servedInFlood;
    ok = ok && after.Descriptors == before.Descriptors && after.Threads == before.Threads;
    // The clients + 1 allows for the flood's client -1, which keeps up to 4 files of its own.
    ok = ok && leftInRoot <= static_cast<std::size_t>(4 * (clients + 1));
    // The till must answer SIGINT by exiting with status 0. Death by a signal fails the run.
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("%s\n", ok ? "PASSED" : "FAILED");
    return ok ? 0 : 1;
}

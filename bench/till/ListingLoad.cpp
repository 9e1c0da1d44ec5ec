// Clients that list a till's current folder over and over, each on a connection of its own:
//   quorral_listing_load PORT CLIENTS SECONDS
// Prints the listings per second that all clients got together. Every reply must be a whole listing.
#include "link/CommandChannel.h"
#include "link/TillCommands.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

using namespace quorral;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT CLIENTS SECONDS\n", argv[0]);
        return 2;
    }
    const int port = PortFromText(argv[1]);
    const int clients = std::atoi(argv[2]);
    const auto length = std::chrono::duration<double>(std::atof(argv[3]));
    std::atomic<long> listings{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int n = 0; n < clients; ++n) {
        threads.emplace_back([&] {
            try {
                CCommandChannel channel(std::chrono::seconds(60));
                channel.Connect("127.0.0.1", port);
                while (std::chrono::steady_clock::now() - start < length) {
                    channel.SendCommand(GetDirListCommand());
                    if (channel.ReadReply().rfind("</DIRLIST>") == std::string::npos) {
                        failed = true;
                        return;
                    }
                    ++listings;
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                failed = true;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.2f\n", static_cast<double>(listings) / seconds);
    return failed ? 1 : 0;
}

#pragma once

#include "TillSession.h"
#include "TillShared.h"
#include "link/CommandChannel.h"
#include "link/Pace.h"
#include "link/SocketApi.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

namespace quorral {

inline constexpr int DefaultDiscoveryPort = 5555;
// A connection that sends no command for this long is dropped: idle connections would otherwise
// hold every place of --max-clients.
inline constexpr std::chrono::milliseconds DefaultIdleLimit{300000};
// A command line that has begun must have ended by then.
inline constexpr std::chrono::milliseconds DefaultLineDeadline{30000};
inline constexpr int NoDiscovery = -1;
// Connections from one address served at once: room for a shop's PCs behind one router, and for
// tests and benchmarks that open many clients on loopback, while one address alone cannot take
// every place.
inline constexpr std::size_t DefaultMaxPerAddress = 64;
// A connection that has been answered keeps its place against newcomers while it waits this long
// for its next command: an operator who pauses is not a silent flood.
inline constexpr std::chrono::milliseconds DefaultIdleGrace{30000};

// What the discovery responder tells a PC about this till.
struct CTillIdentity
{
    std::string HostName; // empty: the machine's own name
    std::string McName = "Quorral demo till";
    std::string McId = "1";
    std::string VersionString; // empty: "quorral-till" and the version
};

struct CTillServerOptions
{
    std::filesystem::path Root;
    CCodePage CodePage; // of every name and message on the wire
    std::string Host = "127.0.0.1";
    int Port = DefaultTillPort;               // 0: any free port
    int DiscoveryPort = DefaultDiscoveryPort; // 0: any free port; NoDiscovery: no responder
    bool PlainReplies = false;
    CTillLimits Limits;
    // Also the window in which a transfer must move MinimumBytes.
    std::chrono::milliseconds UploadStallLimit = DefaultUploadStallLimit;
    std::uint64_t MinimumBytes = DefaultMinimumBytesPerWindow;
    std::chrono::milliseconds IdleLimit = DefaultIdleLimit;
    std::chrono::milliseconds LineDeadline = DefaultLineDeadline;
    // When every place is taken (or every place of the newcomer's address), a new connection takes
    // the place of one that has not had a command answered yet, else of the one idle longest if it
    // has waited longer than IdleGrace; else it is refused.
    std::size_t MaxClients = 256;
    std::size_t MaxPerAddress = DefaultMaxPerAddress;
    std::chrono::milliseconds IdleGrace = DefaultIdleGrace;
    // What all listings in flight may hold together.
    std::uint64_t ListingMemory = DefaultListingMemory;
    CTillIdentity Identity;
    std::ostream* Log = nullptr; // one line per command; null: quiet
};

// The 1012-byte datagram a PC broadcasts to find tills.
bool IsDiscoveryProbe(const char* data, std::size_t size);

// The till: serves one folder over TCP to any number of clients, each with its own session on a
// thread of its own, and answers discovery probes over UDP on the same host.
class CTillServer
{
public:
    explicit CTillServer(CTillServerOptions options);
    ~CTillServer();
    CTillServer(const CTillServer&) = delete;
    CTillServer& operator=(const CTillServer&) = delete;

    // Opens the root and binds both sockets. Throws std::runtime_error with a text for the
    // operator when the root or the TCP port cannot be had; a discovery port that cannot be bound
    // only leaves the responder off (DiscoveryProblem says why).
    void Listen();
    int Port() const { return FPort; }
    int DiscoveryPort() const { return FDiscoveryPort; } // NoDiscovery when off
    const std::string& DiscoveryProblem() const { return FDiscoveryProblem; }
    std::string RootSpelling() const;

    // Serves until `stop` becomes true (a signal handler may set it), then closes every
    // connection and returns once all client threads have ended.
    void Serve(const std::atomic<bool>& stop);

    // The reply datagram to a probe.
    std::string DiscoveryReply() const;

    void LogLine(const std::string& line);

private:
    class CClient;
    struct CClientState;

    void RunResponder(const std::atomic<bool>& stop);

    CTillServerOptions FOptions;
    std::shared_ptr<const CTillJail> FJail;
    std::shared_ptr<CTillShared> FShared;
    CSocketHandle FListener;
    CSocketHandle FDiscovery;
    int FPort = 0;
    int FDiscoveryPort = NoDiscovery;
    std::string FDiscoveryProblem;
    std::chrono::steady_clock::time_point FStarted;
    std::atomic<std::size_t> FClients{0};
    std::mutex FLogLock;
};

} // namespace quorral

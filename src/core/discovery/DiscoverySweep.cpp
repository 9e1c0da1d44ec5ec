/*
 * Sends the discovery probe to each target over one or more rounds, and gathers replies on a
 * single non-blocking UDP socket until a deadline. Targets become socket addresses, each staggered
 * by its own offset within a round. Each pass of the main loop sends every probe whose time has
 * come. It then waits for the socket until the next probe time or the deadline, and drains every
 * waiting datagram. Copies of the probe, senders other than OnlyFrom, and tills already heard from
 * are dropped. CSocketError is thrown for a target that is not an IPv4 address, for socket or bind
 * failures, and when no probe of the first round could be sent.
 */
#include "discovery/DiscoverySweep.h"

#include "link/SocketApi.h"
#include "link/SocketError.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <memory>
#include <system_error>

namespace quorral {
namespace {

using Clock = std::chrono::steady_clock;

// The operating system's message for a socket error code.
std::string SystemText(int code)
{
    return std::system_category().message(code);
}

// Empty when inet_ntop fails.
std::string Dotted(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

struct CProbeTarget
{
    sockaddr_in Address{};
    Clock::duration Offset{}; // after the start of its round
};

struct CAddressListDeleter
{
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// A wait of 2.3 ms counts as 2 and returns 3; a moment already past gives 0, so the wait only
// polls.
int MillisecondsUntil(Clock::time_point when)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    // Rounded up, so that a wait never ends just before the moment it waits for and spins.
    return left > 0 ? static_cast<int>(left) + 1 : 0;
}

} // namespace

// Only the first MaxProbedAdapters adapters are looked at, and those without an address are
// skipped, so fewer targets than adapters may come back.
std::vector<std::string> BroadcastTargets(const std::vector<CAdapterAddress>& adapters)
{
    std::vector<std::string> targets;
    for (int n = 1; n <= MaxProbedAdapters; ++n) {
        std::string address = AdapterBroadcastAddress(adapters, n);
        if (!address.empty()) {
            targets.push_back(std::move(address));
        }
    }
    return targets;
}

// The first IPv4 address getaddrinfo finds, in dotted form; an empty host or a failed lookup gives
// an empty string.
std::string ResolveIpv4(const std::string& host)
{
    EnsureSocketsStarted();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return {};
    }
    const std::unique_ptr<addrinfo, CAddressListDeleter> list(found);
    return Dotted(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr);
}

std::vector<CDiscoveredTill> RunDiscoverySweep(const CDiscoverySweepOptions& options)
{
    EnsureSocketsStarted();
    std::vector<CProbeTarget> targets;
    for (const std::string& text : options.Targets) {
        CProbeTarget target;
        target.Address.sin_family = AF_INET;
        target.Address.sin_port = htons(options.ProbePort);
        if (inet_pton(AF_INET, text.c_str(), &target.Address.sin_addr) != 1) {
            throw CSocketError("Not an IPv4 address: " + text);
        }
        // Staggers targets within a round: with PauseAfterProbe 20 ms, three targets go at 0, 20
        // and 40 ms after each round's start.
        target.Offset = options.PauseAfterProbe * static_cast<int>(targets.size());
        targets.push_back(target);
    }
    std::vector<CDiscoveredTill> found;
    // With no targets, no socket is opened and no port is bound.
    if (targets.empty()) {
        return found;
    }

    CSocketHandle socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!socket.Valid()) {
        throw CSocketError("Cannot open a UDP socket: " + SystemText(LastSocketErrorCode()));
    }
    int on = 1;
    // Needed before sending to a broadcast address; a failure here is not checked and would only
    // show as failed sends.
    setsockopt(socket.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(options.ListenPort);
    // Bound on all interfaces at ListenPort, so replies sent to that port arrive here; a port
    // already in use ends the sweep.
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        throw CSocketError("Cannot receive discovery replies on UDP port " +
                           std::to_string(options.ListenPort) + ": " + SystemText(LastSocketErrorCode()));
    }
    // Non-blocking, so the drain loop below stops once the queue is empty instead of blocking.
    SetNonBlocking(socket.Get(), true);

    const std::vector<std::uint8_t> probe = DiscoveryProbe();
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + options.Timeout;
    // Rounds below 1 count as one.
    const int rounds = std::max(options.Rounds, 1);
    // Counts the probes over all rounds: probe i goes to target i % targets in round i / targets.
    std::size_t nextProbe = 0;
    const std::size_t probes = static_cast<std::size_t>(rounds) * targets.size();
    std::size_t sent = 0;
    int lastSendError = 0;
    // With RoundInterval 1 s, two targets and offsets 0 and 20 ms, probe 3 is round 1, target 1,
    // due at start + 1 s + 20 ms.
    const auto probeTime = [&](std::size_t index) {
        return start + options.RoundInterval * static_cast<int>(index / targets.size()) +
               targets[index % targets.size()].Offset;
    };
    std::vector<char> datagram(MaxDiscoveryDatagram);

    // Each pass sends what is due, stops at the deadline, waits, then reads.
    for (;;) {
        const Clock::time_point now = Clock::now();
        // The first round goes out whatever the time-out, so that even a zero wait probes once.
        while (nextProbe < probes && probeTime(nextProbe) <= now &&
               (now < deadline || nextProbe < targets.size())) {
            const CProbeTarget& target = targets[nextProbe % targets.size()];
            if (::sendto(socket.Get(), reinterpret_cast<const char*>(probe.data()),
                         static_cast<int>(probe.size()), SendFlags(),
                         reinterpret_cast<const sockaddr*>(&target.Address),
                         sizeof target.Address) == static_cast<int>(probe.size())) {
                ++sent;
            } else {
                lastSendError = LastSocketErrorCode();
            }
            ++nextProbe;
            // Checked once the whole first round has been tried: if not one send succeeded, the
            // last error is reported.
            if (nextProbe == targets.size() && sent == 0) {
                throw CSocketError("Cannot send the discovery probe: " + SystemText(lastSendError));
            }
        }
        // Checked only after sending, so the first round still goes out with a zero time-out.
        if (now >= deadline) {
            return found;
        }
        // Wakes at whichever comes first, the next probe due or the deadline.
        Clock::time_point wake = deadline;
        if (nextProbe < probes) {
            wake = std::min(wake, probeTime(nextProbe));
        }
        // A wait that times out or fails goes back to send what is due and to check the deadline.
        if (WaitForSocket(socket.Get(), false, MillisecondsUntil(wake)) != CWaitResult::Ready) {
            continue;
        }
        for (;;) {
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            // Datagrams longer than MaxDiscoveryDatagram are cut to that size.
            const auto received = ::recvfrom(socket.Get(), datagram.data(), static_cast<int>(datagram.size()),
                                             0, reinterpret_cast<sockaddr*>(&sender), &length);
            std::size_t size = 0;
            if (received >= 0) {
                size = static_cast<std::size_t>(received);
            } else {
                const int code = LastSocketErrorCode();
#ifdef _WIN32
                // Windows reports an oversized datagram as an error, with its first bytes delivered.
                if (code == WSAEMSGSIZE) {
                    size = datagram.size();
                }
#endif
                // An interrupted call is simply made again.
                if (IsInterrupted(code)) {
                    continue;
                }
                if (size == 0) {
                    // Nothing more waiting, or the echo of an earlier send's failure: neither is a
                    // reply, and the next wait tells whether more has come.
                    break;
                }
            }
            // Senders whose address is shorter than a sockaddr_in or is not IPv4 are dropped.
            if (length < static_cast<socklen_t>(sizeof sender) || sender.sin_family != AF_INET) {
                continue;
            }
            // A sweep from another PC on the same ports is not a till answering.
            if (size == probe.size() &&
                std::equal(probe.begin(), probe.end(), datagram.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
                continue;
            }
            // Compared as dotted text, so OnlyFrom must be written the same way, as ResolveIpv4
            // returns it.
            const std::string address = Dotted(sender.sin_addr);
            if (!options.OnlyFrom.empty() && address != options.OnlyFrom) {
                continue;
            }
            // Only the first reply from each address is kept; later ones are ignored.
            const bool known = std::any_of(found.begin(), found.end(), [&](const CDiscoveredTill& till) {
                return till.Address == address;
            });
            if (known) {
                continue;
            }
            found.push_back({address, ReadDiscoveryReply(datagram.data(), size)});
            // When waiting for one till, its first accepted reply ends the sweep at once.
            if (!options.OnlyFrom.empty()) {
                return found;
            }
        }
    }
}

} // namespace quorral

/*
 * Lists the PC's IPv4 adapters for a discovery sweep, with one version per platform. On Windows,
 * GetAdaptersAddresses is asked for IPv4 only, with the buffer regrown when it is too small.
 * Elsewhere, getifaddrs entries are reduced to the first per interface name. Both skip adapters
 * that are down or loopback, keep address and netmask in host byte order, and return an empty list
 * when the system list cannot be read.
 */
#include "discovery/Adapters.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the socket headers first.
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

#include <memory>
#include <string>

namespace quorral {

#ifdef _WIN32
std::vector<CAdapterAddress> NetworkAdapters()
{
    std::vector<CAdapterAddress> adapters;
    constexpr ULONG Flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // A first guess; on ERROR_BUFFER_OVERFLOW the call stores the size it needs in size, and the
    // next attempt allocates that.
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the call that sizes it and the one that fills it.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<unsigned char[]>(size);
        result = GetAdaptersAddresses(AF_INET, Flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    // Four overflows in a row, or any other error, give an empty list.
    if (result != NO_ERROR) {
        return adapters;
    }
    for (const IP_ADAPTER_ADDRESSES* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get());
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
            continue;
        }
        for (const IP_ADAPTER_UNICAST_ADDRESS* entry = adapter->FirstUnicastAddress; entry != nullptr;
             entry = entry->Next) {
            const sockaddr* address = entry->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) {
                continue;
            }
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
            // The prefix is clamped to 32, and 0 is handled apart because shifting a 32-bit value
            // by 32 is undefined. For prefix 24, ~0 << 8 gives 0xFFFFFF00, that is 255.255.255.0.
            const unsigned prefix = entry->OnLinkPrefixLength > 32 ? 32 : entry->OnLinkPrefixLength;
            const std::uint32_t netmask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
            adapters.push_back({ntohl(ipv4->sin_addr.s_addr), netmask});
            // Only the adapter's first IPv4 address is kept.
            break;
        }
    }
    return adapters;
}
#else
std::vector<CAdapterAddress> NetworkAdapters()
{
    std::vector<CAdapterAddress> adapters;
    ifaddrs* found = nullptr;
    if (getifaddrs(&found) != 0) {
        return adapters;
    }
    // Frees the list on every return path, including when a push_back throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(found, freeifaddrs);
    // getifaddrs gives one entry per address; an adapter counts once, with its first IPv4 address.
    std::vector<std::string> seen;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        // A missing name counts as empty, so all nameless entries share one slot.
        const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        bool known = false;
        for (const std::string& other : seen) {
            known = known || other == name;
        }
        if (known) {
            continue;
        }
        seen.push_back(name);
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const auto* netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
        // A missing netmask gives 0, which makes the broadcast address 255.255.255.255.
        adapters.push_back(
            {ntohl(address->sin_addr.s_addr), netmask != nullptr ? ntohl(netmask->sin_addr.s_addr) : 0u});
    }
    return adapters;
}
#endif

} // namespace quorral

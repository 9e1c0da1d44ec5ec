/*
 * Turns raw command-line text into checked values: the arguments as UTF-8, option names with an
 * inline or a following value, seconds as milliseconds, code pages and till addresses.
 * COptionArgument shares the caller's argument list and index, so each Value() call can move that
 * index past the argument it takes. Each parser takes the whole text or throws.
 */
#include "ToolOptions.h"

#include "text/Utf8Path.h"

#include <algorithm>
#include <cmath>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// shellapi.h needs what windows.h defines.
#include <shellapi.h>
#endif

namespace quorral {
namespace {

bool HasSpaceOrControl(std::string_view text)
{
    // Each byte at or below the space, plus DEL, is refused; UTF-8 bytes above 0x7F count as
    // unsigned and pass.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7F'; });
}

} // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
#ifdef _WIN32
    int count = 0;
    if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        std::vector<std::string> arguments;
        // Index 0 is the program's name, as argv[0] is in the narrow path below.
        for (int i = 1; i < count; ++i) {
            arguments.push_back(Utf8FromPath(std::filesystem::path(wide[i])));
        }
        ::LocalFree(wide);
        return arguments;
    }
#endif
    // With argc 0, min gives an empty range rather than a start past the end.
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

COptionArgument::COptionArgument(const std::vector<std::string_view>& arguments, std::size_t& at)
    : FArguments(arguments), FAt(at)
{
    std::string_view option = arguments[at];
    // Only a "--" option splits at '='. "--port=8080" gives the name "--port" and the inline value
    // "8080". "--name=" gives an empty inline value, which Value returns instead of taking the
    // next argument.
    if (const std::size_t equals = option.find('=');
        option.substr(0, 2) == "--" && equals != std::string_view::npos) {
        FInline = option.substr(equals + 1);
        option = option.substr(0, equals);
    }
    FName = option;
}

std::string_view COptionArgument::Value()
{
    if (FInline) {
        return *FInline;
    }
    if (FAt + 1 >= FArguments.size()) {
        throw COptionError(FName + " needs a value");
    }
    // This moves the caller's index too, so its loop does not read the value again as an option.
    return FArguments[++FAt];
}

bool COptionArgument::Flag() const
{
    // Even an empty inline value, as in "--verbose=", is refused.
    if (FInline) {
        throw COptionError(FName + " takes no value");
    }
    return true;
}

CCodePage ParseCodePageOption(std::string_view option, std::string_view text)
{
    std::optional<CCodePage> codePage = ParseCodePage(text);
    if (!codePage) {
        throw COptionError(std::string(option) + ": " + CodePageProblem(text));
    }
    return *codePage;
}

std::chrono::milliseconds ParseSeconds(std::string_view option, std::string_view text)
{
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // A week is more than any transfer or sweep needs, and keeps the milliseconds far from overflow.
    constexpr double Longest = 7 * 24 * 3600;
    // from_chars refuses a leading '+' and takes "inf" and "nan", which isfinite then refuses;
    // "1e3" passes as 1000 seconds.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds < 0 || seconds > Longest) {
        throw COptionError(std::string(option) + ": not a number of seconds: " + std::string(text));
    }
    // "1.5" gives 1500 ms; 0.0004 rounds to 0 ms.
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

std::string CTillAddress::Label() const
{
    // Any colon marks IPv6: host "::1" with port 22 gives "[::1]:22".
    const bool ipv6 = Host.find(':') != std::string::npos;
    return (ipv6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

CTillAddress ParseTillAddress(std::string_view text, int defaultPort)
{
    const auto notAnAddress = [text] { return COptionError("not a till address: " + std::string(text)); };
    std::string_view host = text;
    std::optional<std::string_view> port;
    // "[fe80::1]:9000" gives host "fe80::1" and port "9000"; any text after ']' that does not
    // begin with ':' is refused.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            throw notAnAddress();
        }
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                throw notAnAddress();
            }
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        // One colon separates the port; more than one is an IPv6 address without one.
        host = text.substr(0, colon);
        // "till:" gives an empty port, which ParseWholeNumber refuses.
        port = text.substr(colon + 1);
    }
    // ":80" and "[]" leave an empty host.
    if (host.empty() || HasSpaceOrControl(host)) {
        throw notAnAddress();
    }
    return {std::string(host),
            port ? ParseWholeNumber("port of " + std::string(text), *port, 1, 65535) : defaultPort};
}

} // namespace quorral

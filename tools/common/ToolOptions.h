#pragma once

// The command-line pieces quorral-till and quorral-cli share: the arguments as UTF-8, options with
// values, ranged whole numbers, seconds, till addresses and the till's code page. Every malformed value
// throws COptionError with a text fit for the usage message.

#include "text/CodePage.h"

#include <charconv>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorral {

class COptionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The arguments after the program's name, as UTF-8. On Windows they are read from the wide command
// line: the narrow one has lost every character outside the ANSI code page.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// One "--name" or "--name=value" argument at arguments[at]; Value() takes the inline value or the
// argument after it (moving at past it).
class COptionArgument
{
public:
    COptionArgument(const std::vector<std::string_view>& arguments, std::size_t& at);

    const std::string& Name() const { return FName; }
    std::string_view Value();
    // For an option that takes no value; always true, so that it can stand in a condition.
    bool Flag() const;

private:
    const std::vector<std::string_view>& FArguments;
    std::size_t& FAt;
    std::string FName;
    std::optional<std::string_view> FInline;
};

// The whole of text as a decimal number from low to high.
template <class T>
T ParseWholeNumber(std::string_view option, std::string_view text, T low, T high)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        throw COptionError(std::string(option) + ": not a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high) + ": " + std::string(text));
    }
    return value;
}

// The value of --codepage, the same choices as the window's.
CCodePage ParseCodePageOption(std::string_view option, std::string_view text);

// A number of seconds, fractions allowed, up to a week.
std::chrono::milliseconds ParseSeconds(std::string_view option, std::string_view text);

struct CTillAddress
{
    std::string Host;
    int Port = 0;

    // "host:port", with an IPv6 address in brackets.
    std::string Label() const;
    bool operator==(const CTillAddress&) const = default;
};

// One HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; defaultPort when none is given.
CTillAddress ParseTillAddress(std::string_view text, int defaultPort);

} // namespace quorral

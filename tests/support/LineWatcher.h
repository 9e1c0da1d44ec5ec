#pragma once

#include <functional>
#include <streambuf>
#include <string>

namespace quorral::test {

// A stream buffer that hands every whole line to a function: a till's log, watched as it is
// written (the till writes its log under a lock of its own, so calls never overlap).
class CLineWatcher : public std::streambuf
{
public:
    explicit CLineWatcher(std::function<void(const std::string&)> onLine) : FOnLine(std::move(onLine)) {}

protected:
    int overflow(int c) override
    {
        if (c == '\n') {
            FOnLine(FLine);
            FLine.clear();
        } else if (c != traits_type::eof()) {
            FLine += static_cast<char>(c);
        }
        return traits_type::not_eof(c);
    }

private:
    std::function<void(const std::string&)> FOnLine;
    std::string FLine;
};

} // namespace quorral::test

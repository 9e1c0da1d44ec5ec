#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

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

// A till's log that the test reads while the till still writes it: the lines are kept under a
// lock, and a test waits for the line that tells it a step happened instead of sleeping past it.
class CWatchedLog
{
public:
    CWatchedLog() = default;
    CWatchedLog(const CWatchedLog&) = delete;
    CWatchedLog& operator=(const CWatchedLog&) = delete;

    std::ostream& Stream() { return FStream; }

    // Every line written so far, each ended by "\n".
    std::string Text() const
    {
        const std::lock_guard<std::mutex> lock(FLock);
        std::string text;
        for (const std::string& line : FLines) {
            text += line + "\n";
        }
        return text;
    }

    // True once a line holding `text` has been written, however long ago; a failure of the test when
    // the limit passes first.
    bool WaitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        std::unique_lock<std::mutex> lock(FLock);
        const auto said = [&] {
            return std::any_of(FLines.begin(), FLines.end(),
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
        };
        if (!FWake.wait_for(lock, limit, said)) {
            ADD_FAILURE() << "the log never said \"" << text << "\"";
            return false;
        }
        return true;
    }

private:
    void Add(const std::string& line)
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FLines.push_back(line);
        }
        FWake.notify_all();
    }

    mutable std::mutex FLock;
    mutable std::condition_variable FWake;
    std::vector<std::string> FLines;
    CLineWatcher FWatcher{[this](const std::string& line) { Add(line); }};
    std::ostream FStream{&FWatcher};
};

} // namespace quorral::test

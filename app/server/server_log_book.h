// The server program's log: every entry appended as one line to a text
// file, and the newest entries kept in memory, where the admin server reads
// them back through the engine's log-count and log-record hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "engine/core/data_engine.h"

namespace korvex::server_app {

class TServerLogBook {
public:
    static constexpr std::size_t DefaultKeep = 10000;

    explicit TServerLogBook(std::size_t Keep = DefaultKeep) : Keep(Keep) {}
    ~TServerLogBook();
    TServerLogBook(const TServerLogBook&) = delete;
    TServerLogBook& operator=(const TServerLogBook&) = delete;

    // Opens FileName for appending; false with the system's reason in Error.
    bool Open(const std::string& FileName, std::string& Error);
    // Sets the engine's three log hooks to this book; Remove clears them.
    void Install(rezezo::TDataEngine& Engine);
    static void Remove(rezezo::TDataEngine& Engine);

    void Add(const rezezo::TServerLogRecord& Record);
    std::int32_t Count();
    // Number 1 is the oldest entry kept; any other number gives a cleared
    // record.
    void Get(std::uint32_t Number, rezezo::TServerLogRecord& Record);
    // The message of the newest error entry, empty when none.
    std::string LastError();

    // date-time, type, category, user, address, request name and message,
    // tab-separated, in UTF-8, without the line end.
    static std::string FormatLine(const rezezo::TServerLogRecord& Record);

private:
    const std::size_t Keep;
    std::mutex Lock;
    std::FILE* File = nullptr;
    std::deque<rezezo::TServerLogRecord> Kept;
    std::string LastError_;
};

}  // namespace korvex::server_app

// What the soak's clients know of their transactions, and the check of the
// shop's folder against it while no server runs: every answered commit is
// there, every other transaction is whole or absent, an open transaction
// of a killed client is absent, the counters add up to the transactions,
// and both tables verify clean.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace korvex::soak {

struct TCheckFigures {
    std::int64_t Records = 0;
    std::int64_t Transactions = 0;
};

class TSoakLedger {
public:
    // Tag is about to be used by Client: no record of a higher tag may exist.
    void Taken(int Client, int Tag);
    // The commit of Tag was answered.
    void Noted(int Client, int Tag);
    // Tag was open, never committed, when its client was killed.
    void MustBeAbsent(int Client, int Tag);
    std::int64_t NotedCount() const;

    // Checks the shop's folder through a local session of the installed
    // engine; what is wrong, one line each.
    std::vector<std::string> Check(const std::string& Folder, TCheckFigures& Figures) const;

private:
    struct TClient {
        int Highest = -1;
        std::set<int> Noted;
        std::set<int> Absent;
    };
    mutable std::mutex Lock;
    std::map<int, TClient> Clients;
    std::int64_t Notes = 0;
};

}  // namespace korvex::soak

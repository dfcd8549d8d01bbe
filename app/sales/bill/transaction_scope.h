// A transaction of the sales screen's writes, unless the caller already runs
// one: committed by Potrdi, rolled back when the scope ends without it. A
// scope inside the caller's transaction neither commits nor rolls back:
// that is the caller's.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/dataset/rezezo_database.h"

namespace korvex::sales {

class TTransakcija {
public:
    TTransakcija(rezezo::dataset::TREZEZODatabase& Baza, std::vector<std::string> Tabele)
        : Baza_(Baza), Lastna_(!Baza.InTransaction())
    {
        if (Lastna_) Baza_.StartTransaction(Tabele);
    }
    ~TTransakcija()
    {
        if (!Lastna_ || Potrjena_) return;
        try {
            Baza_.Rollback();
        } catch (...) {
            // The error that ended the writes is the one that matters.
        }
    }
    TTransakcija(const TTransakcija&) = delete;
    TTransakcija& operator=(const TTransakcija&) = delete;
    void Potrdi()
    {
        if (!Lastna_) return;
        Baza_.Commit(true);
        Potrjena_ = true;
    }

private:
    rezezo::dataset::TREZEZODatabase& Baza_;
    const bool Lastna_;
    bool Potrjena_ = false;
};

}  // namespace korvex::sales

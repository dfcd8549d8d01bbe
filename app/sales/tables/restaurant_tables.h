// Bills parked on restaurant tables: the current bill's lines put on a
// table (mize, one row per line, status 0 while open) with the table's open
// amount raised (mizenazivi.cena), and everything open on a table taken back
// into the current bill. It works on the bill's in-memory datasets and needs
// no window, so a till without one (a test's forked child) parks and takes
// through it too.
//
// Tills that share one data folder park and take one after another: each of
// DajNaMizo and PrepisiVseVRacun reads and writes inside one transaction over
// mize and mizenazivi, so a table's open lines are billed exactly once and
// its amount always matches them. A failure rolls the tables back and
// removes what it had added to the bill, then passes on.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "engine/core/values/date_time.h"

namespace rezezo::dataset {
class TREZEZODatabase;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::sales {

class TRestaurantTables {
public:
    // The bill and what parking writes, named as on the main window.
    struct TViri {
        rezezo::dataset::TREZEZODatabase& Baza;
        rezezo::dataset::TREZEZOQuery& Glava;     // DokMemDokument
        rezezo::dataset::TREZEZOQuery& Pozicije;  // MemPozicije
        rezezo::dataset::TREZEZOQuery& Ukaz;      // the statements' query
    };

    explicit TRestaurantTables(TViri Viri);
    ~TRestaurantTables();
    TRestaurantTables(const TRestaurantTables&) = delete;
    TRestaurantTables& operator=(const TRestaurantTables&) = delete;

    // Puts every line of the bill on the table Miza (its number as text),
    // created and closed at Cas, without the lines' discounts, and raises
    // the table's amount by the sum of price × quantity. A table without a
    // row, or one switched off, takes nothing: false, nothing written. The
    // bill itself stays as it is; emptying it is the caller's.
    bool DajNaMizo(const QString& Miza, rezezo::TDateTime Cas);

    // Opens Mize (inactive first) on the table's open lines of a quantity
    // other than 0.
    static void NapolniTabelo(rezezo::dataset::TREZEZOQuery& Mize, const QString& Miza);

    // Appends the table's open lines of a quantity other than 0 to the bill
    // (code, name, prices, quantity, VAT rate, type and note; no discount),
    // marks every open line of the table taken and sets its amount to 0.
    // The bill's total is then recomputed into the header's Znesek and
    // returned: the caller's running total and label.
    double PrepisiVseVRacun(const QString& Miza);

    // The naming mode's writes on a table's row. Naziv is at most a name's
    // 20 characters (the caller's entry admits no more).
    void PoimenujMizo(const QString& Miza, const QString& Naziv);
    // Switches Miza on, named by its number.
    void VklopiMizo(const QString& Miza);
    // Switches Miza off, named "NEAKTIVNA", when nothing is open on it: its
    // amount is read inside the transaction that writes, so a table another
    // till has just occupied stays on (false, nothing written).
    bool IzklopiMizo(const QString& Miza);

    // Raises (Za +1) or lowers (Za −1) the quantity of the parked line
    // Zapst of table Miza by one and the table's amount by the line's
    // price, both or neither. The line is read inside the transaction: one
    // taken meanwhile, of another table, or (lowering) of a quantity of 0
    // or below changes nothing (false).
    bool SpremeniKolicino(const QString& Miza, int Zapst, int Za);

    // Test support only: called while a taking holds the table's lines,
    // read and appended, before it marks them taken, so that a test can
    // stop a till there.
    static inline std::function<void()> PredOznako;
    // Test support only: called while a switching off holds the table's
    // row, read with its amount 0, before it writes.
    static inline std::function<void()> PredIzklopom;

private:
    // True when Miza has a row and is in use, read inside the transaction.
    bool VUporabi(const QString& Miza);
    // Removes the bill's lines beyond the first Ostane.
    void OdstraniDodane(int Ostane);

    TViri Viri_;
    // The table's open lines while they are taken.
    std::unique_ptr<rezezo::dataset::TREZEZOQuery> Mize_;
};

}  // namespace korvex::sales

// The sales screen of the closing benchmarks: the main window offscreen
// over a shop's data folder that holds a year of retail bills, each with
// three lines and its fiscal record (seeded once, outside the timing), and
// five articles. The display is "Brez", the receipt layout only counts, and
// the login is answered at once; any other window means a refused closing
// and stops the program.
#pragma once

#include <memory>
#include <string>

#include "bench/shop_template.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::shell {
class TdZentavo;
}
namespace korvex::sales {
class TSalesOperations;
}

namespace korvex::bench {

// The whole number of the environment's Name when it is at least Least,
// else Default.
int CountFromEnvironment(const char* Name, int Least, int Default);

[[noreturn]] void Fail(const char* Program, const char* What);

// The values the shop and its peers seed: bill N of this year, the
// articles' codes and prices.
std::string ThisYear();
std::string BillKey(int N);
std::string ArticleCode(int I);
double ArticlePrice(int I);

class TClosingShop {
public:
    static constexpr int BillLines = 5;

    // Seeds HeldBills bills and starts the main window over a fresh copy.
    explicit TClosingShop(int HeldBills);
    ~TClosingShop();
    TClosingShop(const TClosingShop&) = delete;
    TClosingShop& operator=(const TClosingShop&) = delete;

    // Sets Field of the settings row of Table ("podatkimaticni" or
    // "podatkimaticnifurs") in the data folder and in the main window's copy.
    void SetText(const std::string& Table, const std::string& Field, const std::string& Value);
    void SetFlag(const std::string& Table, const std::string& Field, bool Value);
    // Rings a bill of the five articles through the bill's entry.
    void RingBill();
    // Presses "GOT"; the milliseconds the closing took.
    double PressCash();
    int Documents();
    int Receipts() const { return *Receipts_; }

    korvex::testing::TempDir Program;
    std::unique_ptr<shell::TdZentavo> Main;
    sales::TSalesOperations* Prodaja = nullptr;

private:
    TShopTemplate Shop_;
    std::shared_ptr<int> Receipts_;
};

}  // namespace korvex::bench

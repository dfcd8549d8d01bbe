/*
 * Seeds a shop's tables, starts the main window over a copy of them and drives that window to time
 * the closing of a bill. The constructor leaves the window logged in and shown; after that
 * RingBill fills the open bill and PressCash closes it, in that order. Settings changes and the
 * document count run through the window's own Ukaz query, so they act on the data the window uses.
 * A failed check ends the program through Fail, so PressCash returns no time for a closing that
 * failed its checks.
 */
#include "bench/closing_shop.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/sales/bill/current_bill.h"
#include "app/sales/receipt_layouts.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
// rezezo_table.h uses the table definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::bench {

namespace {

using rezezo::dataset::TREZEZOQuery;
using rezezo::dataset::TREZEZOTable;

// Receipts counted, never printed.
struct TStetje : sales::TReceiptLayouts {
    // Shared, because the layouts are moved into the sales operations while the bench still has to
    // read the count.
    std::shared_ptr<int> Izpisov = std::make_shared<int>(0);
    void NatisniMPRacun(shell::TdZentavo&, bool, int) override { ++*Izpisov; }
};

void Stop(const char* What) { Fail("closing shop", What); }

}  // namespace

// Text without leading digits reads as 0, so with Least 1 and Default 365 both "abc" and "0" give
// 365, while "12" gives 12.
int CountFromEnvironment(const char* Name, int Least, int Default)
{
    const char* Set = std::getenv(Name);
    return Set != nullptr && std::atoi(Set) >= Least ? std::atoi(Set) : Default;
}

void Fail(const char* Program, const char* What)
{
    std::fprintf(stderr, "%s: %s\n", Program, What);
    std::abort();
}

std::string ThisYear()
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(rezezo::LocalNow(), Year, Month, Day);
    return std::to_string(Year);
}

// Bill 7 in 2024 gets "MP7202401PE1"; bills, lines and fiscal records all store this key, which
// ties them together.
std::string BillKey(int N) { return "MP" + std::to_string(N) + ThisYear() + "01PE1"; }
std::string ArticleCode(int I) { return "A" + std::to_string(I); }
double ArticlePrice(int I) { return 1.5 + I; }

TClosingShop::TClosingShop(int HeldBills)
{
    OffscreenApplication();
    const std::string Letos = ThisYear();
    // The bill counter starts at the number of the last seeded bill, in step with the bills 1 to
    // HeldBills below.
    Shop_.MakeSchema("update podatkimaticni set posdisplay = 'Brez', leto = '" + Letos +
                     "', stevilkakase = '01', kodaenote = 'PE1', stevilkamp = " + std::to_string(HeldBills));
    const auto Datum = rezezo::LocalNow();
    if (Shop_.Fill("Artikli.dat", BillLines, [](TREZEZOTable& Row, int I) {
            Row.FieldByName("Sifra")->SetAsString(ArticleCode(I));
            Row.FieldByName("Opis1")->SetAsString("Artikel " + std::to_string(I));
            Row.FieldByName("Pc")->SetAsFloat(ArticlePrice(I));
            // Odd articles carry 22 and even ones 9.5, so a bill of all five mixes both rates.
            Row.FieldByName("DDV")->SetAsFloat(I % 2 ? 22 : 9.5);
            Row.FieldByName("Status")->SetAsString("B");
        }) != BillLines)
        Stop("the articles were not seeded");
    if (Shop_.Fill("Dokumenti.dat", HeldBills, [&](TREZEZOTable& Row, int N) {
            Row.FieldByName("Dokument")->SetAsString("MP");
            Row.FieldByName("Stevilka")->SetAsString(std::to_string(N));
            Row.FieldByName("Leto")->SetAsString(Letos);
            Row.FieldByName("Status")->SetAsInteger(4);
            Row.FieldByName("Datum")->SetAsDateTime(Datum);
            // Equals the bill's three lines of quantity 1 at price 4; change these together, and
            // the fiscal amount too.
            Row.FieldByName("Znesek")->SetAsFloat(12);
            Row.FieldByName("Gotovina")->SetAsFloat(12);
            Row.FieldByName("Poslovalnica")->SetAsString("PE1");
            Row.FieldByName("Kljuc")->SetAsString(BillKey(N));
        }) != HeldBills)
        Stop("the bills were not seeded");
    if (Shop_.Fill("Pozicije.dat", 3 * HeldBills, [&](TREZEZOTable& Row, int I) {
            // Row numbers start at 1, so rows 1 to 3 belong to bill 1 and rows 4 to 6 to bill 2;
            // the article code below cycles through A1, A2 and A3 in the same step.
            const int N = (I - 1) / 3 + 1;
            Row.FieldByName("Dokument")->SetAsString("MP");
            Row.FieldByName("Stevilka")->SetAsString(std::to_string(N));
            Row.FieldByName("Sifra")->SetAsString(ArticleCode((I - 1) % 3 + 1));
            Row.FieldByName("Kolicina")->SetAsFloat(1);
            Row.FieldByName("Pc")->SetAsFloat(4);
            Row.FieldByName("DDV")->SetAsFloat(22);
            Row.FieldByName("Leto")->SetAsString(Letos);
            Row.FieldByName("Poslovalnica")->SetAsString("01PE1");
            Row.FieldByName("Kljuc")->SetAsString(BillKey(N));
        }) != 3 * HeldBills)
        Stop("the lines were not seeded");
    if (Shop_.Fill("FURS.dat", HeldBills, [&](TREZEZOTable& Row, int N) {
            Row.FieldByName("Kljuc")->SetAsString(BillKey(N));
            Row.FieldByName("StevilkaRacuna")->SetAsString(std::to_string(N));
            Row.FieldByName("DatumUraRacuna")->SetAsDateTime(Datum);
            Row.FieldByName("ZnesekRacuna")->SetAsFloat(12);
        }) != HeldBills)
        Stop("the fiscal records were not seeded");
    WriteArrowPictures(Program.path());

    // The login answered at once (test mode logs the first administrator
    // in); any notice would mean a refused closing.
    ui::SetModalHook([](ui::TForm& Form) {
        // The hook has to be in place before the main window is created, since the login is
        // expected to be over by the check that follows the creation.
        if (auto* Dialog = dynamic_cast<shell::TPrijava*>(&Form))
            Dialog->TipkaVpisClick(nullptr);
        else
            Stop("a window other than the login showed");
    });
    // Taken after all the seeding, so that the copy holds every table.
    const std::filesystem::path Folder = Shop_.FreshCopy();
    shell::TShellServices Services;
    auto Racuni = std::make_unique<TStetje>();
    // Both this and the plain pointer Prodaja are picked up before ownership moves on: Racuni goes
    // into the operations, the operations into Services, and Services into the window.
    Receipts_ = Racuni->Izpisov;
    auto Operations = std::make_unique<sales::TSalesOperations>(std::move(Racuni));
    Prodaja = Operations.get();
    Services.Prodaja = std::move(Operations);
    Main.reset(ui::Create<shell::TdZentavo>(shell::TShellFolders{Program.path().string() + "/", Folder.string()},
                                            std::move(Services)));
    if (!Main->Started() || !Main->Uporabniki->Active()) Stop("the start did not log anybody in");
    Main->Show();
    // Lets the events queued by showing the window run now, ahead of any timed closing.
    QCoreApplication::processEvents();
}

TClosingShop::~TClosingShop()
{
    // Members are destroyed in reverse order of declaration, so without this reset Shop_ would go
    // before the window. The hook stays until the window is gone, then is cleared because it is
    // set outside this object.
    Main.reset();
    ui::SetModalHook(nullptr);
}

namespace {

TREZEZOQuery& SettingsCopy(shell::TdZentavo& Main, const std::string& Table)
{
    return Table == "podatkimaticnifurs" ? *Main.MaticniPodatkiFURS : *Main.MaticniPodatki;
}

}  // namespace

// Writes the value twice, first to the table by SQL and then to the window's already loaded copy,
// which the update alone does not touch. Value travels as a parameter and may hold quotes; Table
// and Field are pasted into the statement and must be plain names.
void TClosingShop::SetText(const std::string& Table, const std::string& Field, const std::string& Value)
{
    TREZEZOQuery& Ukaz = *Main->Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("update " + Table + " set " + Field + " = :v");
    Ukaz.ParamAt(0)->SetParamText(Value);
    Ukaz.ExecSQL();
    TREZEZOQuery& Copy = SettingsCopy(*Main, Table);
    Copy.Edit();
    Copy.FieldByName(Field)->SetAsString(Value);
    Copy.Post();
}

// Works like SetText, but writes the boolean as a literal, so there is no parameter to fill.
void TClosingShop::SetFlag(const std::string& Table, const std::string& Field, bool Value)
{
    TREZEZOQuery& Ukaz = *Main->Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("update " + Table + " set " + Field + (Value ? " = true" : " = false"));
    Ukaz.ExecSQL();
    TREZEZOQuery& Copy = SettingsCopy(*Main, Table);
    Copy.Edit();
    Copy.FieldByName(Field)->SetAsBoolean(Value);
    Copy.Post();
}

void TClosingShop::RingBill()
{
    // A stand-alone label plays the article button: its hint carries the code of the article to
    // enter.
    ui::TLabel Nosilec(Main.get());
    for (int I = 1; I <= BillLines; ++I) {
        Nosilec.SetHint(QString::fromStdString(ArticleCode(I)));
        Prodaja->Racun().VpisVrstice(Nosilec, 1);
    }
    // The count is exact, so the bill must be empty when the ringing starts.
    if (Main->MemPozicije->RecordCount() != BillLines) Stop("the bill was not rung up");
}

double TClosingShop::PressCash()
{
    // Read before the click, because the closing moves the form on to the next bill.
    const std::string Stevilka = Main->DokMemDokument->FieldByName("Stevilka")->AsString();
    const auto Start = std::chrono::steady_clock::now();
    Main->GumbGotovina->OnClick(Main->GumbGotovina);
    const double Time = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    // A stored bill shows in two ways: the line list is empty and the number has grown by one, say
    // from 365 to 366. The checks come after the clock has stopped.
    if (Main->MemPozicije->RecordCount() != 0 ||
        Main->DokMemDokument->FieldByName("Stevilka")->AsString() != std::to_string(std::stoi(Stevilka) + 1))
        Stop("the closing did not store the bill");
    return Time;
}

// Counts the seeded bills as well, so compare two calls to learn how many were added.
int TClosingShop::Documents()
{
    TREZEZOQuery& Ukaz = *Main->Ukaz;
    sales::NastaviBesedilo(Ukaz, {"select count(*) as n from dokumenti"});
    Ukaz.Open();
    const int N = Ukaz.FieldByName("n")->AsInteger();
    Ukaz.Close();
    return N;
}

}  // namespace korvex::bench

/*
 * Starts the main window over small made-up tables, enters bills into it and reads the prepared
 * page back as texts with their places. Zacni comes first, since Nastavi, NastaviFURS, Racun and
 * Kljuc all work on the window it starts. Pripravi then turns a report into a TStran, whose
 * lookups go by exact text and exact top. TearDown puts back the clock and the print server
 * setting, which are not part of the window.
 */
#include "app/sales/receipts/receipt_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "app/sales/bill/document_key.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/print/cups_printers.h"

namespace korvex::sales {

// The flags for the delivery note, nutrition and logo are off, so a case sees those parts only
// when it asks for them. The list is built at program start, so another file's global initializer
// must not read it.
const TPolja OsnovneNastavitve = {
    {"Naziv1", "Trgovina Lipa"}, {"Naziv2", "Lipa d.o.o."},  {"Naslov1", "Glavna 1"},
    {"Naslov2", "Poslovalnica Center"}, {"Posta", "1000"}, {"Kraj", "Ljubljana"},
    {"ID", "SI12345678"},       {"Zavezanec", "Da"},       {"OsnovaNaParagonu", "False"},
    {"NegotovinaJeDobavnica", "False"}, {"SestavaHrane", "False"}, {"AliIzpisLogotipa", "False"},
    {"BarvaRacuna", "Siva"},    {"POSTekst1", "Hvala za nakup!"}, {"POSTekst2", ""},
};

void ReceiptLayoutTest::TearDown()
{
    // Without NastaviUro there is no saved clock, and StaraUra_ would put an empty one in place.
    if (Ura_) rezezo::SetLocalClock(std::move(StaraUra_));
    print::SetPrintServer("");
    Stop();
    ShellTest::TearDown();
}

shell::TdZentavo& ReceiptLayoutTest::Zacni(const std::string& Maticni)
{
    // Maticni is joined directly to the end of the row, so it has to begin with a semicolon, as in
    // ";Zavezanec=Ne"; otherwise its text would run into PE1.
    MakeTables({{"podatkimaticni", {VersionStamp() + ";Leto=2026;StevilkaKase=1;KodaEnote=PE1" + Maticni}},
                {"podatkimaticnifurs",
                 {"Davcna=12345678;OznakaPoslovnegaProstora=PP1;OznakaElektronskeNaprave=BL1;"
                  "CertifikatFURS=blagajna.p12;Produkcija=0"}},
                {"uporabniki", {"SifraUporabnika=1;Geslo=1234;Naziv1=Ana"}},
                {"stranke",
                 {"Stranka=S1;Naziv1=Novak d.o.o.;Naslov1=Cesta 5;Posta=2000;Kraj=Maribor;ID=SI999;"
                  "AliZavezanec=Ne",
                  "Stranka=S2;Naziv1=Kos;AliZavezanec=Da"}},
                {"artikli", {"Sifra=K1;Opis1=Kava;Proteini=1.5;Hidrati=2;Mascobe=0.3;Kalorije=1200"}}});
    // The name matches CertifikatFURS above. The temporary stream closes at the end of this
    // statement, so the file is complete before the window starts.
    std::ofstream(Program.file("blagajna.p12")) << "certifikat";
    shell::TShellServices Services;
    auto Operacije = std::make_unique<TSalesOperations>();
    // Taken before the move, which leaves Operacije empty. Services owns the object from then on,
    // and Prodaja only points to it.
    Prodaja = Operacije.get();
    Services.Prodaja = std::move(Operacije);
    // Stands in for the login by reopening the users' query on one row; the receipt's seller name
    // is read from that row.
    Services.Seams.Prijava = [](shell::TdZentavo& Okno) {
        Okno.Uporabniki->Close();
        Okno.Uporabniki->SQL().Clear();
        Okno.Uporabniki->SQL().Add("select * from uporabniki where sifrauporabnika = '1'");
        Okno.Uporabniki->Open();
    };
    shell::TdZentavo& Okno = Start(std::move(Services));
    // An ASSERT cannot be used in a function that returns a value, so a failed start is reported
    // and the test goes on.
    EXPECT_TRUE(Okno.Started());
    return Okno;
}

void ReceiptLayoutTest::Nastavi(const char* Polje, const std::string& Vrednost)
{
    // The change stays in the row for later cases of the same window, so a case has to set each
    // field it depends on.
    Main->MaticniPodatki->Edit();
    Main->MaticniPodatki->FieldByName(Polje)->SetAsString(Vrednost);
    Main->MaticniPodatki->Post();
}

void ReceiptLayoutTest::NastaviFURS(const char* Polje, const std::string& Vrednost)
{
    Main->MaticniPodatkiFURS->Edit();
    Main->MaticniPodatkiFURS->FieldByName(Polje)->SetAsString(Vrednost);
    Main->MaticniPodatkiFURS->Post();
}

void ReceiptLayoutTest::Racun(const std::vector<TLine>& Lines, const TPolja& Glava, const QString& Kupec,
                              const QString& Dokument)
{
    // Comes before the lines, which are appended to the document it prepares.
    Prodaja->PripraviPrazenDokument(*Main, Dokument);
    auto& Pozicije = *Main->MemPozicije;
    for (const TLine& Line : Lines) {
        Pozicije.Append();
        Pozicije.FieldByName("sifra")->SetAsString(Line.sifra);
        Pozicije.FieldByName("opis1")->SetAsString(Line.opis1);
        Pozicije.FieldByName("kolicina")->SetAsFloat(Line.kolicina);
        Pozicije.FieldByName("pc")->SetAsFloat(Line.pc);
        Pozicije.FieldByName("rabat")->SetAsFloat(Line.rabat);
        Pozicije.FieldByName("ddv")->SetAsFloat(Line.ddv);
        Pozicije.FieldByName("tip")->SetAsString(Line.tip);
        Pozicije.FieldByName("drugiopis")->SetAsString(Line.drugiopis);
        Pozicije.Post();
    }
    auto& Header = *Main->DokMemDokument;
    Header.Edit();
    for (const auto& [Polje, Vrednost] : Glava) {
        auto* Field = Header.FieldByName(Polje);
        // A field that is not a string, a date included, must be given as a number: "12.50" is
        // stored as 12.5, while an empty text makes std::stod throw.
        if (Field->DataType() == rezezo::dataset::ftString)
            Field->SetAsString(Vrednost);
        else
            Field->SetAsFloat(std::stod(Vrednost));
    }
    Header.Post();
    if (!Kupec.isEmpty()) Prodaja->DolociStranko(*Main, Kupec);
}

std::string ReceiptLayoutTest::Kljuc()
{
    const auto Polje = [this](const char* Ime) {
        return QString::fromStdString(Main->DokMemDokument->FieldByName(Ime)->AsString());
    };
    // The last two values repeat StevilkaKase and KodaEnote from the row in Zacni and have to
    // change together with them.
    return KljucDokumenta(Polje("Dokument"), Polje("Stevilka"), Polje("Leto"), "1", "PE1").toStdString();
}

void ReceiptLayoutTest::NastaviUro()
{
    // A date-time counts days, so the time is added as a fraction: 10:20:30 is 37230 of 86400
    // seconds, about 0.431. Call this once in a test, as a second call would save the fixed clock
    // as the old one.
    const rezezo::TDateTime Trenutek = *rezezo::TryEncodeDate(2026, 12, 16) + *rezezo::TryEncodeTime(10, 20, 30, 0);
    StaraUra_ = rezezo::SetLocalClock([Trenutek] { return Trenutek; });
    Ura_ = true;
}

const report::TPlacedItem* TStran::Najdi(const std::string& Text) const
{
    // The whole text must match, and the first of several equal ones wins. The pointer leads into
    // Items and is good only as long as this page is.
    for (const auto& Item : Items)
        if (Item.Kind == report::TPlacedItem::ikText && Item.Text == Text) return &Item;
    return nullptr;
}

int TStran::Vrh(const std::string& Text) const
{
    const auto* Item = Najdi(Text);
    // Naslov and Povzetek subtract from this, so a missing text gives them -1024 and -1002.
    return Item ? Item->Rect.top() : -1000;
}

std::string TStran::Vrstica(int Top) const
{
    std::vector<const report::TPlacedItem*> Row;
    // The top must be equal to the pixel. Texts at lefts 0 and 200 give "Kava|1,20" in whatever
    // order the report placed them.
    for (const auto& Item : Items)
        if (Item.Kind == report::TPlacedItem::ikText && Item.Rect.top() == Top && !Item.Text.empty())
            Row.push_back(&Item);
    std::sort(Row.begin(), Row.end(), [](auto* A, auto* B) { return A->Rect.left() < B->Rect.left(); });
    std::string Result;
    for (const auto* Item : Row) Result += (Result.empty() ? "" : "|") + Item->Text;
    return Result;
}

std::vector<std::string> TStran::Vrstice(int Od, int Do) const
{
    // The map keeps each top once and in rising order, so several texts of one row give one entry.
    // A top that has only empty texts still counts and gives an empty string.
    std::map<int, bool> Vrhovi;
    for (const auto& Item : Items)
        if (Item.Kind == report::TPlacedItem::ikText && Item.Rect.top() >= Od && Item.Rect.top() < Do)
            Vrhovi[Item.Rect.top()] = true;
    std::vector<std::string> Result;
    for (const auto& Vrh : Vrhovi) Result.push_back(Vrstica(Vrh.first));
    return Result;
}

TStran Pripravi(report::TReport& Izpis)
{
    const auto Pripravljen = Izpis.Prepare();
    // More than one page is reported without stopping; the items are then copied from the first
    // page, because the prepared report ends with this function.
    EXPECT_EQ(Pripravljen.PageCount(), 1);
    return {Pripravljen.Page(0).Items};
}

}  // namespace korvex::sales

#include "app/sales/sales_screen_testsupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "app/sales/bill/current_bill.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/obvestilo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/serial/com_port.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::testing {

namespace {

// Seventeen digits bring every double back unchanged when the text is read. The stream's usual six
// would turn 1234567.5 into 1.23457e+06.
std::string Stevilo(double Vrednost)
{
    std::ostringstream Besedilo;
    Besedilo.precision(17);
    Besedilo << Vrednost;
    return Besedilo.str();
}

}  // namespace

// Throws where DisplayBytes would put a "?", so a test row with an unsuitable character fails at
// once instead of being stored altered.
std::string V1250(const std::string& Utf8)
{
    const auto Bajti = os::Utf8ToCp1250(Utf8);
    if (!Bajti) throw std::invalid_argument("no Windows-1250 form: " + Utf8);
    return *Bajti;
}

void TZapisRacunov::NatisniMPRacun(shell::TdZentavo& Main, bool Ozek, int PrinterIndex)
{
    // Thrown before anything is noted, so a failed print leaves no entry in Klici.
    if (*Napaka) throw std::runtime_error("Tiskalnik ni pripravljen");
    QStringList Vrstice;
    auto& Pozicije = *Main.MemPozicije;
    for (Pozicije.First(); !Pozicije.Eof(); Pozicije.Next()) {
        QStringList Polja;
        for (const char* Ime : {"sifra", "opis1", "kolicina", "pc", "ddv"})
            Polja << QString::fromStdString(Pozicije.FieldByName(Ime)->AsString());
        Vrstice << Polja.join('|');
    }
    Klici->push_back({Ozek, PrinterIndex, Vrstice});
}

// Noted before the real layout runs, so the entry stays even if that throws. Table "5" on narrow
// paper and printer 2 gives "5|1|2".
void TZapisRacunov::NatisniKuhinjo(shell::TdZentavo& Main, const QString& Miza, bool Ozek, int PrinterIndex)
{
    Kuhinje->append(QStringLiteral("%1|%2|%3").arg(Miza).arg(Ozek ? 1 : 0).arg(PrinterIndex));
    TReceiptLayouts::NatisniKuhinjo(Main, Miza, Ozek, PrinterIndex);
}

// Kuhinja lists each request, also one that then fails by KuhinjaNapaka. The real method decides
// afterwards whether the bill holds a kitchen article, so the list of kitchen prints can be
// shorter.
void TProdajaTesta::TiskajKuhinjo(shell::TdZentavo& Main, const QString& Miza)
{
    Kuhinja->append(Miza);
    if (*KuhinjaNapaka) throw std::runtime_error("Kuhinjski tiskalnik ni pripravljen");
    TSalesOperations::TiskajKuhinjo(Main, Miza);
}

void SalesScreenTest::TearDown()
{
    // The window stops first, while the test's ports and clock are still in place; only then are
    // the process-wide settings put back.
    Stop();
    serial::SetComPortDevices(serial::DefaultComPortDevices());
    if (Ura_) rezezo::SetLocalClock(StaraUra_);
    ShellTest::TearDown();
}

shell::TdZentavo& SalesScreenTest::ZacniProdajo(
    const std::string& Maticni, const std::vector<std::pair<std::string, std::vector<std::string>>>& Rows,
    std::unique_ptr<shell::TBackOfficeWindows> Zaledje)
{
    auto Tabele = Rows;
    Tabele.push_back({"podatkimaticni", {VersionStamp() + (Maticni.empty() ? "" : ";" + Maticni)}});
    Tabele.push_back({"uporabniki", {"SifraUporabnika=1;Geslo=1234;Naziv1=" + V1250(Prodajalec)}});
    MakeTables(Tabele);

    shell::TShellServices Services;
    auto Zapis = std::make_unique<TZapisRacunov>();
    Racuni = Zapis->Klici;
    KuhinjskiIzpisi = Zapis->Kuhinje;
    auto Operacije = std::make_unique<TProdajaTesta>(std::move(Zapis));
    Prodaja = Operacije.get();
    Kuhinja = Operacije->Kuhinja;
    KuhinjaNapaka = Operacije->KuhinjaNapaka;
    Services.Prodaja = std::move(Operacije);
    if (Zaledje) Services.Zaledje = std::move(Zaledje);
    // Logs in as user "1", the row added to uporabniki above; the two codes must stay equal.
    Services.Seams.Prijava = [](shell::TdZentavo& Okno) { LogIn(Okno, "1"); };
    shell::TdZentavo& Okno = Start(std::move(Services));
    EXPECT_TRUE(Okno.Started());
    Nosilec_ = new ui::TLabel(&Okno);
    Nosilec_->SetVisible(false);
    return Okno;
}

std::string SalesScreenTest::Artikel(const std::string& Sifra, const std::string& Naziv, double Cena, double DDV,
                                     const std::string& Status)
{
    return "Sifra=" + V1250(Sifra) + ";Opis1=" + V1250(Naziv) + ";Kratko=" + V1250(Naziv) + ";Pc=" + Stevilo(Cena) +
           ";DDV=" + Stevilo(DDV) + ";Status=" + Status;
}

std::string SalesScreenTest::Kupec(const std::string& Stranka, const std::string& Naziv)
{
    return "Stranka=" + V1250(Stranka) + ";Naziv1=" + V1250(Naziv);
}

void SalesScreenTest::DodajArtikel(const std::string& Sifra, const std::string& Naziv, double Cena, double DDV,
                                   const std::string& Status)
{
    AddRows("artikli", {Artikel(Sifra, Naziv, Cena, DDV, Status)});
}

void SalesScreenTest::DodajStranko(const std::string& Stranka, const std::string& Naziv)
{
    AddRows("stranke", {Kupec(Stranka, Naziv)});
}

void SalesScreenTest::Nastavi(const char* Polje, const std::string& Vrednost)
{
    Main->MaticniPodatki->Edit();
    Main->MaticniPodatki->FieldByName(Polje)->SetAsString(Vrednost);
    Main->MaticniPodatki->Post();
}

// The hidden label made in ZacniProdajo carries the article code in its hint, which is how
// VpisVrstice is given the article.
void SalesScreenTest::VpisiVrstico(const QString& Sifra, double Kolicina)
{
    Nosilec_->SetHint(Sifra);
    Prodaja->Racun().VpisVrstice(*Nosilec_, Kolicina);
}

std::vector<std::string> SalesScreenTest::Vrstice(const std::vector<std::string>& Polja)
{
    auto& Pozicije = *Main->MemPozicije;
    std::vector<std::string> Rezultat;
    for (int Vrstica = 1; Vrstica <= Pozicije.RecordCount(); ++Vrstica)
        Pozicije.ReadRecordAt(Vrstica, [&] {
            std::string Besedilo;
            for (std::size_t Indeks = 0; Indeks < Polja.size(); ++Indeks)
                Besedilo += (Indeks > 0 ? "|" : "") + Pozicije.FieldByName(Polja[Indeks])->DisplayText();
            Rezultat.push_back(Besedilo);
        });
    return Rezultat;
}

void SalesScreenTest::VnesiKodo(const QString& Koda)
{
    if (!Main->AdvPanel14->Visible()) Click(*Main->Gumbisci);
    ASSERT_TRUE(Main->AdvPanel14->Visible());
    // A failed ASSERT above leaves only this method; the calling test runs on, marked as failed.
    TypeKeys(*Main->Edit1, Koda);
    PressKey(*Main->Edit1, Qt::Key_Return);
}

void SalesScreenTest::OdgovoriTipkovnici(const QString& Tipke, bool Potrdi)
{
    auto Videna = Tipkovnica;
    AnswerModal([Tipke, Potrdi, Videna](ui::TForm& Form) {
        auto& Dialog = dynamic_cast<shell::TPrijava&>(Form);
        *Videna = {Dialog.NaslovSporocila->Caption(), Dialog.LabelVerzija->Caption(), Dialog.VnosGeslo->Font().Size,
                   Dialog.VnosGeslo->PasswordChar().isNull(), Dialog.TipkaPika->Visible()};
        // A digit is its own index, so '7' presses Tipka[7], and a comma presses TipkaPika. Tipke
        // may hold nothing else, since another character would give an index outside the keys.
        for (const QChar Tipka : Tipke)
            Click(Tipka == ',' ? *Dialog.TipkaPika : *Dialog.Tipka[std::size_t(Tipka.unicode() - '0')]);
        Click(Potrdi ? *Dialog.TipkaVpis : *Dialog.AdvGlowButton1);
    });
}

void SalesScreenTest::OdgovoriObvestilu(std::function<void()> Ob)
{
    auto Videno = Obvestilo;
    AnswerModal([Videno, Ob](ui::TForm& Form) {
        // Ob runs while the notice is still open, before its texts are read and the button closes
        // it.
        if (Ob) Ob();
        auto& Okno = dynamic_cast<shell::TObvestilo&>(Form);
        *Videno = Okno.NaslovSporocila->Caption() + "|" + Okno.PrvaVrstica->Caption() + "|" +
                  Okno.DrugaVrstica->Caption();
        Click(*Okno.GumbNadaljuj);
    });
}

int SalesScreenTest::TrenutnaVrstica() { return Main->MemPozicije->RecNo(); }

void SalesScreenTest::NastaviDan(int Leto, int Mesec, int Dan)
{
    // Half a day is added, so the clock stands still at noon of that day. The date must exist: 31
    // April gives no value to take.
    const rezezo::TDateTime Trenutek = *rezezo::TryEncodeDate(Leto, Mesec, Dan) + 0.5;
    rezezo::TLocalClock Stara = rezezo::SetLocalClock([Trenutek] { return Trenutek; });
    // Only the first call keeps the clock it replaced. A second call gets back the fixed clock of
    // the first, and saving that would lose the real one for TearDown.
    if (!Ura_) StaraUra_ = std::move(Stara);
    Ura_ = true;
}

}  // namespace korvex::testing

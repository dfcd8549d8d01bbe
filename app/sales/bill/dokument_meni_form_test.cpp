// The document menu on the started main window over real tables, opened as
// the document list opens it on bills that the closing stored: the storno
// with its cancelling bill and fiscal request, the copy and the log of
// copies, the customer's change and removal, and the change of payment in
// the payment dialog. Questions are answered on the notice window; stored
// rows are read back with fresh queries.
#include "app/sales/bill/dokument_meni_form.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/seznam_kopij_racunov_form.h"
#include "app/sales/payment/zakljucek_racuna_form.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/obvestilo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/fiscal/testing/fiscal_test_service.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/grid_data_source.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::sales {
namespace {

using Rows = std::vector<std::string>;
using testing::AnswerModal;
using testing::Click;

// A payment line the closing is given: kind, form, amount.
struct TPlacilo {
    const char* Vrsta;
    const char* Oblika;
    double Znesek;
};

// The back office's customer list as the menu opens it: where the choice
// goes, the bill's key and number, and whether the menu's clock rests.
struct TStrankeMenija : shell::TBackOfficeWindows {
    std::shared_ptr<QStringList> Klici = std::make_shared<QStringList>();
    void SeznamStrank(shell::TdZentavo&, const QString& Kam, const QString& Kljuc, const QString& Stevilka) override
    {
        Klici->append(Kam + "|" + Kljuc + "|" + Stevilka + "|" +
                      (DokumentMeni && !DokumentMeni->Timer1->Enabled() ? "ura miruje" : "ura tece"));
    }
};

class DokumentMeniTest : public testing::SalesScreenTest {
protected:
    void TearDown() override
    {
        rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
        SalesScreenTest::TearDown();
    }
    // The shop: bills numbered from 57 in the clock's year, a catalogue of
    // payment kinds without forms "N" and "O", two customers.
    shell::TdZentavo& Zacni(std::unique_ptr<shell::TBackOfficeWindows> Zaledje = nullptr, const std::string& Furs = "")
    {
        int Leto = 0, Mesec = 0, Dan = 0;
        rezezo::DecodeDate(rezezo::LocalNow(), Leto, Mesec, Dan);
        const std::string L = std::to_string(Leto);
        shell::TdZentavo& Okno = ZacniProdajo(
            "POSDisplay=Brez;StevilkaKase=01;KodaEnote=PE1",
            {{"podatkimaticnifurs",
              {"Davcna=12345678;OznakaPoslovnegaProstora=PP1;OznakaElektronskeNaprave=BL1" + Furs}},
             {"dokumenti", {"Dokument=MP;Stevilka=56;Leto=" + L + ";Status=4;Kljuc=MP56" + L + "01PE1"}},
             {"nacinplacila",
              {"VrstaPlacila=GOTOVINA;OpisKartice=Gotovina;Oblika=G;Aktiven=1",
               "VrstaPlacila=VISA;OpisKartice=Visa;Oblika=K;Aktiven=1",
               "VrstaPlacila=BON1;OpisKartice=Darilni bon;Oblika=B;Aktiven=1",
               "VrstaPlacila=BON2;OpisKartice=Drugi bon;Oblika=B;Aktiven=1"}},
             {"stranke", {Kupec("S1", "Kupec d.o.o."), "Stranka=S2;Naziv1=Zavezanec;ID=SI999;AliZavezanec=Da"}}},
            std::move(Zaledje));
        DodajArtikel("101", "Kava", 10);
        DodajArtikel("102", "Sok", 5, 9.5);
        Okno.Show();
        return Okno;
    }
    // The logged-in operator's storno right, as a login would read it.
    void LahkoStorno(bool Lahko)
    {
        Main->Uporabniki->Edit();
        Main->Uporabniki->FieldByName("LahkoStorno")->SetAsBoolean(Lahko);
        Main->Uporabniki->Post();
    }
    // A bill of the articles Sifre closed through the closing with the
    // payment lines Placila; its key.
    std::string Shrani(std::initializer_list<const char*> Sifre, const std::vector<TPlacilo>& Placila,
                       const QString& Stranka = {})
    {
        const Rows Prej = Select("select kljuc from dokumenti");
        Prodaja->PripraviPrazenDokument(*Main, "MP");
        for (const char* Sifra : Sifre) VpisiVrstico(Sifra);
        if (!Stranka.isEmpty()) Prodaja->DolociStranko(*Main, Stranka);
        for (const TPlacilo& P : Placila) {
            Main->NacinPlacila->Append();
            Main->NacinPlacila->FieldByName("VrstaPlacila")->SetAsString(P.Vrsta);
            Main->NacinPlacila->FieldByName("Oblika")->SetAsString(P.Oblika);
            Main->NacinPlacila->FieldByName("Znesek")->SetAsFloat(P.Znesek);
            Main->NacinPlacila->Post();
        }
        Prodaja->ZakljuciRacun(*Main, "MESANO");
        return NoviKljuc(Prej);
    }
    // The key of the one document stored since the keys Prej.
    std::string NoviKljuc(const Rows& Prej)
    {
        std::string Nov;
        for (const std::string& Kljuc : Select("select kljuc from dokumenti"))
            if (std::find(Prej.begin(), Prej.end(), Kljuc) == Prej.end()) {
                EXPECT_TRUE(Nov.empty()) << "two new documents";
                Nov = Kljuc;
            }
        return Nov;
    }
    // A date-time read with a fresh query.
    rezezo::TDateTime Cas(const std::string& Stolpec, const std::string& Tabela, const std::string& Kljuc)
    {
        rezezo::dataset::TREZEZOQuery& Ukaz = *Main->Ukaz;
        NastaviBesedilo(Ukaz, {});
        Ukaz.SQL().Add("select " + Stolpec + " from " + Tabela + " where kljuc = '" + Kljuc + "'");
        Ukaz.Open();
        EXPECT_EQ(Ukaz.RecordCount(), 1) << Tabela << " " << Kljuc;
        const rezezo::TDateTime Vrednost = Ukaz.FieldByName(Stolpec)->AsDateTime();
        Ukaz.Close();
        return Vrednost;
    }
    // Opens the menu as the document list does on the bill of key Kljuc,
    // number PP1-BL1-<Stevilka>, and runs Body in it; the menu is closed
    // afterwards unless Body closed it.
    void VMeniju(const std::string& Kljuc, const std::string& Stevilka, std::function<void(TDokumentMeni&)> Body)
    {
        const bool Shranjen = Select("select count(*) from dokumenti where kljuc = '" + Kljuc + "'") == Rows{"1"};
        const rezezo::TDateTime Kreirano = Shranjen ? Cas("kreirano", "dokumenti", Kljuc) : 0;
        auto Odprto = std::make_shared<bool>(false);
        AnswerModal([Body, Odprto](ui::TForm& Form) {
            *Odprto = true;
            auto& Meni = dynamic_cast<TDokumentMeni&>(Form);
            Body(Meni);
            if (Meni.Modal() && Meni.ModalResult() == ui::mrNone) Meni.Close();
        });
        OdpriDokumentMeni(*Main, QString::fromStdString(Kljuc), "PP1", "BL1", QString::fromStdString(Stevilka),
                          Kreirano);
        EXPECT_TRUE(*Odprto) << "the menu did not open";
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_EQ(*UraTekla, 0) << "the menu's clock ran while its question or notice was up";
    }
    // Questions and notices the menu showed while its clock ran.
    std::shared_ptr<int> UraTekla = std::make_shared<int>(0);
    std::function<void()> PreveriUro()
    {
        return [Tekla = UraTekla] {
            if (DokumentMeni && DokumentMeni->Timer1->Enabled()) ++*Tekla;
        };
    }
    void OdgovoriObvestilu() { SalesScreenTest::OdgovoriObvestilu(PreveriUro()); }
    // The next question answered yes or no, recorded in Obvestilo.
    void Odgovori(bool Da)
    {
        AnswerModal([Videno = Obvestilo, Da, Ura = PreveriUro()](ui::TForm& Form) {
            Ura();
            auto& Okno = dynamic_cast<shell::TObvestilo&>(Form);
            *Videno = Okno.NaslovSporocila->Caption() + "|" + Okno.PrvaVrstica->Caption() + "|" +
                      Okno.DrugaVrstica->Caption();
            Click(Da ? *Okno.GumbYES : *Okno.GumbNO);
        });
    }
    static bool OstajaOdprt(const TDokumentMeni& Meni) { return Meni.Modal() && Meni.ModalResult() == ui::mrNone; }
    // The payment lines the closing has when it stores the header, as
    // "kind|amount|form".
    std::shared_ptr<Rows> BeleziPlacila()
    {
        auto Placila = std::make_shared<Rows>();
        rezezo::dataset::GlobalEngine().BeforeInsertTrigger =
            [this, Placila](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&,
                            rezezo::dataset::TREZEZODatabase&, const std::string& Tabela,
                            rezezo::dataset::TREZEZORecord&) {
                const QString Ime = QString::fromStdString(Tabela);
                if (!Ime.contains("dokumenti", Qt::CaseInsensitive) || Ime.contains("kopije", Qt::CaseInsensitive))
                    return;
                auto& Vrstice = *Main->NacinPlacila;
                for (int Vrstica = 1; Vrstica <= Vrstice.RecordCount(); ++Vrstica)
                    Vrstice.ReadRecordAt(Vrstica, [&] {
                        Placila->push_back(Vrstice.FieldByName("VrstaPlacila")->AsString() + "|" +
                                           Vrstice.FieldByName("Znesek")->AsString() + "|" +
                                           Vrstice.FieldByName("Oblika")->AsString());
                    });
            };
        return Placila;
    }
    // Every stored row of the bill Kljuc.
    std::string Racun(const std::string& Kljuc)
    {
        std::string Besedilo;
        for (const char* Tabela : {"dokumenti", "pozicije", "furs"})
            for (const std::string& Vrstica :
                 Select(std::string("select * from ") + Tabela + " where kljuc = '" + Kljuc + "'"))
                Besedilo += Vrstica + "\n";
        return Besedilo;
    }
};

rezezo::TDateTime DatumUra(int Leto, int Mesec, int Dan, int Ura, int Minuta, int Sekunda)
{
    return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(Leto, Mesec, Dan),
                                   *rezezo::TryEncodeTime(Ura, Minuta, Sekunda, 0));
}

// A clock standing at Trenutek.
void Ura(rezezo::TDateTime Trenutek)
{
    rezezo::SetLocalClock([Trenutek] { return Trenutek; });
}

// The storno of a bill of 3 March 2016, closed under the next number of
// today's year with every line and amount negated and the cancelled bill
// named; then a table of stornos: a card-only bill, the other amounts, an
// operator without the right, and a "no".
TEST_F(DokumentMeniTest, AStornoCancelsTheBillInANewOne)
{
    NastaviDan(2016, 3, 3);
    const rezezo::TDateTime Izdan = DatumUra(2016, 3, 3, 14, 5, 9);
    Ura(Izdan);
    Zacni();
    const std::string Preklican = Shrani({"101", "102"}, {{"GOTOVINA", "G", 10}, {"VISA", "K", 5}});
    ASSERT_EQ(Preklican, "MP57201601PE1");
    const std::string Prej = Racun(Preklican);
    NastaviDan(2026, 12, 16);
    LahkoStorno(true);
    // A bill open on the main window, for a customer of its own.
    Prodaja->PripraviPrazenDokument(*Main, "MP");
    VpisiVrstico("102");
    Prodaja->DolociStranko(*Main, "S2");
    auto Placila = BeleziPlacila();
    Racuni->clear();
    const Rows Kljuci = Select("select kljuc from dokumenti");
    VMeniju(Preklican, "57", [&](TDokumentMeni& Meni) {
        Odgovori(true);
        Click(*Meni.Gumb[2]);
        EXPECT_FALSE(OstajaOdprt(Meni));
    });
    EXPECT_EQ(*Obvestilo, "RAČUN - PP1-BL1-57|Račun bo storniran.|Za nadaljevanje klikniti \"potrditev\"!");
    const std::string Kljuc = NoviKljuc(Kljuci);
    ASSERT_EQ(Kljuc, "MP1202601PE1");
    EXPECT_EQ(*Placila, (Rows{"GOTOVINA|-10|G", "KARTICA|-5|K"}));
    EXPECT_EQ(Select("select dokument, status, znesek, gotovina, kartice, kartica1, vrstakartice1, ostalo, obroki, "
                     "boni, negotovina, stornoracun, stranka from dokumenti where kljuc = '" + Kljuc + "'"),
              Rows{"MP|4|-15|-10|-5|-5|KARTICA|0|0|0|0|PP1-BL1-57|"});
    EXPECT_EQ(Cas("stornodatumura", "dokumenti", Kljuc), Izdan);
    EXPECT_EQ(Cas("datum", "dokumenti", Kljuc), *rezezo::TryEncodeDate(2026, 12, 16));
    EXPECT_EQ(Select("select sifra, kolicina from pozicije where kljuc = '" + Kljuc + "'"), (Rows{"101|-1", "102|-1"}));
    // The fiscal record names the cancelled bill, and not the customer of
    // the bill the storno replaced.
    EXPECT_EQ(Select("select poslovniprostorstorna, elektronskanapravastorna, stevilkaracunastorna, znesekracuna, "
                     "idkupca from furs where kljuc = '" + Kljuc + "'"),
              Rows{"PP1|BL1|57|-15|"});
    EXPECT_EQ(Cas("datumuraracunastorna", "furs", Kljuc), Izdan);
    EXPECT_EQ(Racun(Preklican), Prej);
    EXPECT_EQ(Racuni->size(), 1u);
    EXPECT_EQ(Main->MemPozicije->RecordCount(), 0);

    struct TPrimer {
        const char* Ime;
        std::vector<TPlacilo> Placila;  // none: the bill of 3 March 2016
        bool Pravica;
        bool Da;
        const char* Obvestilo;
        Rows PlacilaStorna;  // none: nothing is stored
        const char* Stolpci;  // the cancelling bill's gotovina, kartice, ostalo, obroki
        bool OstaneOdprt;
    };
    const char* const Storno = "RAČUN - PP1-BL1-%1|Račun bo storniran.|Za nadaljevanje klikniti \"potrditev\"!";
    const TPrimer Primeri[] = {
        {"card only", {{"VISA", "K", 15}}, true, true, Storno, {"GOTOVINA|0|G", "KARTICA|-15|K"}, "0|-15|0|0", false},
        {"other amounts", {{"GOTOVINA", "G", 12}, {"DRUGO", "D", 3}}, true, true, Storno,
         {"GOTOVINA|-12|G", "DRUGO|-3|D"}, "-12|0|-3|0", false},
        {"no right", {}, false, true, "OBVESTILO|Uporabnik nima dovoljenja za|storniranje računa!", {}, "", true},
        {"no", {}, true, false, Storno, {}, "", false},
    };
    for (const TPrimer& P : Primeri) {
        SCOPED_TRACE(P.Ime);
        rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
        const std::string Original = P.Placila.empty() ? Preklican : Shrani({"101", "102"}, P.Placila);
        const std::string Stevilka = Select("select stevilka from dokumenti where kljuc = '" + Original + "'").at(0);
        const std::string Stanje = Racun(Original);
        const Rows Pred = Select("select kljuc from dokumenti");
        LahkoStorno(P.Pravica);
        Placila = BeleziPlacila();
        VMeniju(Original, Stevilka, [&](TDokumentMeni& Meni) {
            if (P.Pravica)
                Odgovori(P.Da);
            else
                OdgovoriObvestilu();
            Click(*Meni.Gumb[2]);
            EXPECT_EQ(OstajaOdprt(Meni), P.OstaneOdprt);
        });
        QString Vprasanje = QString::fromUtf8(P.Obvestilo);
        if (Vprasanje.contains("%1")) Vprasanje = Vprasanje.arg(QString::fromStdString(Stevilka));
        EXPECT_EQ(*Obvestilo, Vprasanje);
        EXPECT_EQ(*Placila, P.PlacilaStorna);
        EXPECT_EQ(Racun(Original), Stanje);
        if (P.PlacilaStorna.empty()) {
            EXPECT_EQ(Select("select kljuc from dokumenti"), Pred);
        } else {
            EXPECT_EQ(Select("select gotovina, kartice, ostalo, obroki from dokumenti where kljuc = '" +
                             NoviKljuc(Pred) + "'"),
                      Rows{P.Stolpci});
        }
    }

    // A closing that fails before it stores: nothing is stored, and the
    // main window is left an empty bill, not the loaded one with its
    // payment lines given; the menu stays for another try.
    LahkoStorno(true);
    const Rows Pred = Select("select kljuc from dokumenti");
    rezezo::dataset::GlobalEngine().BeforeInsertTrigger =
        [](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&, rezezo::dataset::TREZEZODatabase&,
           const std::string& Tabela, rezezo::dataset::TREZEZORecord&) {
            if (QString::fromStdString(Tabela).contains("furs", Qt::CaseInsensitive))
                throw std::runtime_error("Sprozilec zavrne furs");
        };
    auto Napaka = std::make_shared<QString>();
    VMeniju(Preklican, "57", [&](TDokumentMeni& Meni) {
        Odgovori(true);
        AnswerModal([Napaka](ui::TForm& Okno) {
            auto* Sporocilo = Okno.findChild<QLabel*>(QStringLiteral("Message"));
            *Napaka = Sporocilo != nullptr ? Sporocilo->text() : QStringLiteral("?");
            Click(*Okno.findChild<ui::TTouchButton*>(QStringLiteral("GumbOK")));
        });
        Click(*Meni.Gumb[2]);
        EXPECT_TRUE(OstajaOdprt(Meni));
    });
    rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
    EXPECT_TRUE(Napaka->contains("Sprozilec zavrne furs")) << Napaka->toStdString();
    EXPECT_EQ(Select("select kljuc from dokumenti"), Pred);
    EXPECT_EQ(Main->MemPozicije->RecordCount(), 0);
    EXPECT_EQ(Main->NacinPlacila->RecordCount(), 0);
    EXPECT_EQ(Main->DokMemDokument->FieldByName("Status")->AsInteger(), 0);
    EXPECT_EQ(Prodaja->ZnesekRacuna, 0);

    // A bill no longer stored: a notice, and the bill open on the main
    // window stays.
    VpisiVrstico("102");
    VMeniju("MP99202601PE1", "99", [&](TDokumentMeni& Meni) {
        Odgovori(true);
        OdgovoriObvestilu();
        Click(*Meni.Gumb[2]);
        EXPECT_FALSE(OstajaOdprt(Meni));
    });
    EXPECT_EQ(*Obvestilo, "OBVESTILO|Račun ni več shranjen.|Osveži seznam dokumentov!");
    EXPECT_EQ(Vrstice({"sifra", "kolicina"}), Rows{"102|1,00"});
    EXPECT_EQ(Prodaja->ZnesekRacuna, 5);
}

// The customer's change from the button, the panel and the label and its
// removal; the menu itself, the empty log of a bill never copied, and the
// copy of a delivery note, which is a reprint and stores nothing.
TEST_F(DokumentMeniTest, TheCustomerEntriesAndTheCopyOfADeliveryNote)
{
    NastaviDan(2026, 3, 3);
    auto Zaledje = std::make_unique<TStrankeMenija>();
    const auto Klici = Zaledje->Klici;
    Zacni(std::move(Zaledje));
    const std::string Kljuc = Shrani({"101"}, {{"GOTOVINA", "G", 10}}, "S1");
    ASSERT_EQ(Kljuc, "MP57202601PE1");

    const std::function<ui::TControl&(TDokumentMeni&)> Gradniki[] = {
        [](TDokumentMeni& M) -> ui::TControl& { return *M.Gumb[0]; },
        [](TDokumentMeni& M) -> ui::TControl& { return *M.Panel[0]; },
        [](TDokumentMeni& M) -> ui::TControl& { return *M.Napis[0]; },
    };
    for (const auto& Gradnik : Gradniki)
        VMeniju(Kljuc, "57", [&](TDokumentMeni& Meni) {
            Click(Gradnik(Meni));
            EXPECT_FALSE(OstajaOdprt(Meni));
            EXPECT_TRUE(Meni.Timer1->Enabled());
        });
    EXPECT_EQ(*Klici, (QStringList{"DOKUMENTMENI|MP57202601PE1|PP1-BL1-57|ura miruje",
                                   "SPREMENISTRANKO|MP57202601PE1|PP1-BL1-57|ura miruje",
                                   "SPREMENISTRANKO|MP57202601PE1|PP1-BL1-57|ura miruje"}));

    const std::string Brez = "select count(*) from dokumenti where stranka is null and kljuc = '" + Kljuc + "'";
    for (const bool Da : {false, true}) {
        SCOPED_TRACE(Da ? "yes" : "no");
        VMeniju(Kljuc, "57", [&](TDokumentMeni& Meni) {
            Odgovori(Da);
            Click(*Meni.Gumb[1]);
            EXPECT_FALSE(OstajaOdprt(Meni));
        });
        EXPECT_EQ(*Obvestilo,
                  "RAČUN - PP1-BL1-57|Z računa bo odstranjen kupec.|Za nadaljevanje klikniti \"potrditev\"!");
        EXPECT_EQ(Select(Brez), Rows{Da ? "1" : "0"});
    }

    VMeniju(Kljuc, "57", [&](TDokumentMeni& Meni) {
        EXPECT_EQ(Meni.NaslovMeniDokument->Caption(), "Račun PP1-BL1-57");
        EXPECT_EQ(Meni.KateriDokument->Text(), "MP57202601PE1");
        EXPECT_EQ(Meni.DatumUraRacuna->Text(), "03.03.2026 12:00:00");
        EXPECT_EQ(Meni.Napis[3]->Caption(), "SPREMEMBA NAČINA PLAČILA");
        EXPECT_FALSE(Meni.Gumb[6]->isVisible());
        EXPECT_TRUE(Meni.Gumb[5]->isVisible());
        testing::ExpectNotBlank(testing::Grab(Meni, "dokument_meni"), QSize(1920, 1080));
        AnswerModal([](ui::TForm& Form) {
            auto& Seznam = dynamic_cast<TSeznamKopijRacunov&>(Form);
            EXPECT_EQ(Seznam.NaslovSeznama->Caption(), "KOPIJE RAČUNA PP1-BL1-57");
            EXPECT_EQ(Seznam.DBAdvGrid1->DataSource()->RecordCount(), 0);
            EXPECT_EQ(Seznam.DBAdvGrid1->FixedRowHeight(), 0);
            EXPECT_EQ(Seznam.DBAdvGrid1->DefaultRowHeight(), 40);
            testing::ExpectNotBlank(testing::Grab(Seznam, "seznam_kopij_racunov"), QSize(1920, 1080));
            Click(*Seznam.GumbZapri);
        });
        Click(*Meni.Gumb[5]);
        EXPECT_TRUE(OstajaOdprt(Meni));
        EXPECT_TRUE(Meni.Timer1->Enabled());
    });

    // A delivery note (status 1) copied: printed once, nothing stored.
    const Rows Prej = Select("select kljuc from dokumenti");
    Prodaja->PripraviPrazenDokument(*Main, "MP");
    VpisiVrstico("102");
    Prodaja->DolociStranko(*Main, "S1");
    Main->DokMemDokument->Edit();
    Main->DokMemDokument->FieldByName("Dokument")->SetAsString("IP");
    Main->DokMemDokument->Post();
    Prodaja->ZakljuciRacun(*Main, "DOBAVNICA");
    const std::string Dobavnica = NoviKljuc(Prej);
    ASSERT_EQ(Select("select dokument, status, negotovina from dokumenti where kljuc = '" + Dobavnica + "'"),
              Rows{"IP|1|5"});
    const std::string Stanje = Racun(Dobavnica);
    const Rows Kljuci = Select("select kljuc from dokumenti");
    Racuni->clear();
    VMeniju(Dobavnica, "1", [&](TDokumentMeni& Meni) {
        Odgovori(true);
        Click(*Meni.Gumb[4]);
        EXPECT_FALSE(OstajaOdprt(Meni));
    });
    EXPECT_EQ(*Obvestilo, "RAČUN - PP1-BL1-1|Račun bo ponovno natisnjen.|Za nadaljevanje klikniti \"potrditev\"!");
    EXPECT_EQ(Racuni->size(), 1u);
    EXPECT_EQ(Racun(Dobavnica), Stanje);
    EXPECT_EQ(Select("select kljuc from dokumenti"), Kljuci);
    EXPECT_EQ(Select("select count(*) from dokumentikopije"), Rows{"0"});
    EXPECT_EQ(Main->DokMemDokument->FieldByName("Status")->AsInteger(), 0);
}

// The change of payment pre-fills the stored amounts, the first kind of each
// form or a stand-in where the catalogue has none, and writes them back
// unchanged; a bill open on the main window keeps its total.
TEST_F(DokumentMeniTest, AChangeOfPaymentKeepsEveryStoredAmount)
{
    NastaviDan(2026, 3, 3);
    Zacni();
    struct TPrimer {
        const char* Ime;
        std::vector<TPlacilo> Placila;
        Rows Izbrani;
        const char* Stolpci;  // gotovina, kartice, negotovina, ostalo, boni
    };
    const TPrimer Primeri[] = {
        {"cash and a voucher", {{"GOTOVINA", "G", 12}, {"BON2", "B", 3}}, {"GOTOVINA|12,00", "BON1|3,00"},
         "12|0|0|0|3"},
        {"no kind of form N", {{"GOTOVINA", "G", 8}, {"NEGOTOVINA", "N", 7}}, {"GOTOVINA|8,00", "NEGOTOVINA|7,00"},
         "8|0|7|0|0"},
        {"card", {{"VISA", "K", 15}}, {"VISA|15,00"}, "0|15|0|0|0"},
    };
    std::map<std::string, std::string> Kljuci;
    for (const TPrimer& P : Primeri) Kljuci[P.Ime] = Shrani({"101", "102"}, P.Placila);
    Prodaja->PripraviPrazenDokument(*Main, "MP");
    VpisiVrstico("102");
    ASSERT_EQ(Main->LabelZnesekRacuna->Caption(), "5,00 €");
    for (const TPrimer& P : Primeri) {
        SCOPED_TRACE(P.Ime);
        const std::string& Kljuc = Kljuci[P.Ime];
        const std::string Stevilka = Select("select stevilka from dokumenti where kljuc = '" + Kljuc + "'").at(0);
        VMeniju(Kljuc, Stevilka, [&](TDokumentMeni& Meni) {
            AnswerModal([&](ui::TForm& Form) {
                auto& Z = dynamic_cast<TZakljucekRacuna&>(Form);
                Rows Izbrani;
                auto& Vrstice = *Z.IzbranNacinPlacila;
                for (int Vrstica = 1; Vrstica <= Vrstice.RecordCount(); ++Vrstica)
                    Vrstice.ReadRecordAt(Vrstica, [&] {
                        Izbrani.push_back(Vrstice.FieldByName("VrstaPlacila")->AsString() + "|" +
                                          Vrstice.FieldByName("Znesek")->DisplayText());
                    });
                EXPECT_EQ(Izbrani, P.Izbrani);
                EXPECT_EQ(Z.VnosMode->Text(), "SPREMEMBAPLACILA");
                EXPECT_EQ(Z.KateriDokument->Text().toStdString(), Kljuc);
                EXPECT_EQ(Z.LabelZnesekRacuna->Caption().toStdString(), "Račun PP1-BL1-" + Stevilka);
                EXPECT_FALSE(Z.LabelSkupajVrednost->isVisible());
                EXPECT_EQ(Z.GumbTiskanje->Caption(), "Potrdi\\nspremembo\\nplačila");
                for (ui::TTouchButton* Gumb : {Z.GumbDobavnica, Z.GumbLastnaRaba, Z.GumbKupec, Z.GumbPopustZnesek,
                                               Z.GumbPopustProcent, Z.GumbOpomba})
                    EXPECT_FALSE(Gumb->Enabled()) << Gumb->Name().toStdString();
                EXPECT_EQ(Prodaja->ZnesekRacuna, 15);
                EXPECT_FALSE(Meni.Timer1->Enabled());
                Click(*Z.GumbTiskanje);
            });
            Click(*Meni.Gumb[3]);
            EXPECT_TRUE(OstajaOdprt(Meni));
        });
        EXPECT_EQ(Select("select gotovina, kartice, negotovina, ostalo, boni from dokumenti where kljuc = '" + Kljuc +
                         "'"),
                  Rows{P.Stolpci});
        EXPECT_EQ(Main->LabelZnesekRacuna->Caption(), "5,00 €");
        EXPECT_EQ(Prodaja->ZnesekRacuna, 5);
    }
    EXPECT_EQ(Vrstice({"sifra"}), Rows{"102"});
}

// In fiscal mode with the built library and the test service: the
// cancelling bill's request carries the negated VAT and refers to the
// cancelled invoice; a copy asks nothing of the service, keeps the mark and
// the EOR, and shows in the log of copies.
TEST_F(DokumentMeniTest, AFiscalStornoAndACopy)
{
    namespace fs = std::filesystem;
    using fiscal::testing::TTestCertificates;
    fiscal::testing::TFiscalTestService Service;
    fs::copy_file(KORVEX_FISCAL_LIBRARY, Program.path() / "tqFurs.dll");
    fs::copy_file(TTestCertificates::File("client.p12"), Program.path() / "client.p12");
    NastaviDan(2024, 3, 5);
    Ura(DatumUra(2024, 3, 5, 9, 7, 3));
    Zacni(nullptr, testing::V1250(";CertifikatFURS=client.p12;Produkcija=1;CertifikatGeslo=" +
                                  std::string(TTestCertificates::kPassword) + ";URLFURS=" + Service.Url("ok")));
    ASSERT_TRUE(Main->AliZaresFURS());
    const std::string Original = Shrani({"101", "102"}, {{"GOTOVINA", "G", 15}});
    ASSERT_EQ(Original, "MP57202401PE1");
    ASSERT_EQ(Service.Journal().size(), 1u);

    Ura(DatumUra(2024, 3, 6, 10, 0, 0));
    LahkoStorno(true);
    VMeniju(Original, "57", [&](TDokumentMeni& Meni) {
        Odgovori(true);
        Click(*Meni.Gumb[2]);
    });
    const auto Dnevnik = Service.Journal();
    ASSERT_EQ(Dnevnik.size(), 2u);
    const auto Element = [](const std::string& Besedilo, const QString& Vzorec) {
        return QRegularExpression(Vzorec, QRegularExpression::DotMatchesEverythingOption)
            .match(QString::fromStdString(Besedilo))
            .captured(1)
            .toStdString();
    };
    const std::string Izdan = Element(Dnevnik[0].Body, "<fu:IssueDateTime>([^<]*)<");
    ASSERT_EQ(Izdan.substr(0, 19), "2024-03-05T09:07:03");
    const std::string& Storno = Dnevnik[1].Body;
    EXPECT_EQ(Element(Storno, "<fu:InvoiceAmount>([^<]*)<"), "-15.00");
    // 10,00 at 22 % and 5,00 at 9,5 %, negated.
    EXPECT_EQ(Element(Storno, "<fu:VAT>.*?<fu:TaxableAmount>([^<]*)<"), "-8.20");
    EXPECT_EQ(Element(Storno, "<fu:VAT>.*?<fu:TaxAmount>([^<]*)<"), "-1.80");
    EXPECT_EQ(Element(Storno, "</fu:VAT>\\s*<fu:VAT>.*?<fu:TaxableAmount>([^<]*)<"), "-4.57");
    EXPECT_EQ(Element(Storno, "<fu:ReferenceInvoice>.*?<fu:InvoiceNumber>([^<]*)<"), "57");
    EXPECT_EQ(Element(Storno, "<fu:ReferenceInvoice>.*?<fu:BusinessPremiseID>([^<]*)<"), "PP1");
    EXPECT_EQ(Element(Storno, "<fu:ReferenceInvoiceIssueDateTime>([^<]*)<"), Izdan);

    const std::string Oznaka = "select zoi, orgzoi, eor, idsporocila from furs where kljuc = '" + Original + "'";
    const Rows Potrjen = Select(Oznaka);
    ASSERT_EQ(Potrjen.size(), 1u);
    ASSERT_FALSE(QString::fromStdString(Potrjen[0]).split('|')[2].isEmpty());
    const Rows Kljuci = Select("select kljuc from dokumenti");
    Racuni->clear();
    VMeniju(Original, "57", [&](TDokumentMeni& Meni) {
        Odgovori(true);
        Click(*Meni.Gumb[4]);
    });
    EXPECT_EQ(Service.Journal().size(), 2u);
    EXPECT_EQ(Select(Oznaka), Potrjen);
    EXPECT_EQ(Select("select kljuc from dokumenti"), Kljuci);
    EXPECT_EQ(Select("select kopija, kljuc from dokumentikopije"), Rows{"1|" + Original});
    EXPECT_EQ(Select("select kopija from dokumenti where kljuc = '" + Original + "'"), Rows{"1"});
    ASSERT_EQ(Racuni->size(), 1u);
    EXPECT_EQ((*Racuni)[0].Vrstice.join('\n').toStdString(), "101|Kava|1|10|22\n102|Sok|1|5|9,5");

    VMeniju(Original, "57", [&](TDokumentMeni& Meni) {
        AnswerModal([](ui::TForm& Form) {
            auto& Seznam = dynamic_cast<TSeznamKopijRacunov&>(Form);
            EXPECT_EQ(Seznam.NaslovSeznama->Caption(), "KOPIJE RAČUNA PP1-BL1-57");
            const ui::TGridDataSource& Vrstice = *Seznam.DBAdvGrid1->DataSource();
            ASSERT_EQ(Vrstice.RecordCount(), 1);
            EXPECT_EQ(Vrstice.DisplayText(1, "kopija"), "1");
            EXPECT_FALSE(Vrstice.DisplayText(1, "izpisano").isEmpty());
            Click(*Seznam.GumbZapri);
        });
        Click(*Meni.Gumb[5]);
    });
}

}  // namespace
}  // namespace korvex::sales

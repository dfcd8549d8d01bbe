/*
 * Turns the open bill into database rows. ShraniDokument posts the pending header, settles the
 * description, opens the transaction and hands over to Shrani, which takes the number, writes the
 * lines and ends with the header row. The in-memory header carries number and year from step to
 * step, so lines and header arrive at the same key through Kljuc. The numbering and both inserts
 * are handed the one command query Ukaz, so their order matters and none may count on its text
 * afterwards. An exception leaves through ShraniDokument, which puts the settings copy's counter
 * back.
 */
#include "app/sales/bill/document_storage.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/document_key.h"
#include "app/sales/bill/document_number.h"
#include "app/sales/bill/rounding.h"
#include "app/sales/bill/statement_parameters.h"
#include "app/sales/bill/transaction_scope.h"
#include "app/shell/obrezano.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_params.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::sales {

namespace {

using rezezo::dataset::TDataSet;
using rezezo::dataset::TREZEZOQuery;

// Reads the row under the cursor at the moment of the call, so a value needed after the cursor
// moves or the field is set must be taken beforehand.
QString PoljeBesedilo(const TDataSet& Podatki, const char* Polje)
{
    return QString::fromStdString(Podatki.FieldByName(Polje)->AsString());
}

double PoljeStevilo(const TDataSet& Podatki, const char* Polje) { return Podatki.FieldByName(Polje)->AsFloat(); }

// Konec of the progress, however the storing ends.
class TKonecNapredka {
public:
    // Keeps a reference, not a copy: the function passed in must outlive this object, so a
    // temporary would dangle. ShraniDokument passes a member of the storage.
    explicit TKonecNapredka(const std::function<void()>& Konec) : Konec_(Konec) {}
    ~TKonecNapredka()
    {
        // Runs during unwinding too, so the callback must not throw: an exception leaving a
        // destructor ends the program.
        if (Konec_) Konec_();
    }
    // A copy would call Konec a second time.
    TKonecNapredka(const TKonecNapredka&) = delete;
    TKonecNapredka& operator=(const TKonecNapredka&) = delete;

private:
    const std::function<void()>& Konec_;
};

}  // namespace

// Viri holds references to the datasets, so they must outlive the storage; TrenutnoLeto is held by
// value and keeps the year it had here.
TDocumentStorage::TDocumentStorage(TViri Viri, QString SifraUporabnika, rezezo::TDateTime Cas, TNapredek Napredek)
    : Viri_(std::move(Viri)), SifraUporabnika_(std::move(SifraUporabnika)), Cas_(Cas), Napredek_(std::move(Napredek))
{
}

QString TDocumentStorage::Kljuc(const QString& Dokument, const QString& Stevilka, const QString& Leto) const
{
    // The parts are joined without separators and lose their outer blanks: MP, 17, 2024, register
    // 01 and unit " PE1" give MP17202401PE1.
    return KljucDokumenta(Dokument, Stevilka, Leto, PoljeBesedilo(Viri_.Maticni, "StevilkaKase"),
                          PoljeBesedilo(Viri_.Maticni, "KodaEnote"));
}

QString TDocumentStorage::LetoAliNastavljeno(const QString& Leto) const
{
    // A year of blanks alone counts as missing. Any other comes back as given, outer blanks
    // included; the key drops those itself.
    return shell::Obrezano(Leto).isEmpty() ? PoljeBesedilo(Viri_.Maticni, "Leto") : Leto;
}

void TDocumentStorage::ShraniDokument(const QString& Dokument, double ZnesekRacuna,
                                      const std::function<void()>& VTransakciji)
{
    TREZEZOQuery& Glava = Viri_.Glava;
    // A header still being edited is posted first, so that what the cashier typed last is part of
    // the bill before Shrani opens its own edit.
    if (Glava.State() == rezezo::dataset::dsEdit || Glava.State() == rezezo::dataset::dsInsert) Glava.Post();

    // Taken before the bill gets its number: a delivery note made from a
    // retail bill names the number the bill showed.
    QString Opis = PoljeBesedilo(Glava, "Opis");
    // The header's own kind decides here, not the parameter Dokument. A header of kind IP showing
    // 58 in 2024 with no description gets "58/2024"; an MP header keeps an empty one, and a
    // description already entered stays.
    if (shell::Obrezano(Opis).isEmpty())
        Opis = PoljeBesedilo(Glava, "Dokument") != "MP"
                   ? PoljeBesedilo(Glava, "Stevilka") + "/" + PoljeBesedilo(Glava, "Leto")
                   : QString();

    // Declared outside the try block, so Konec runs last: after the commit, or after the
    // transaction scope has ended and the counter is restored.
    TKonecNapredka Konec(Napredek_.Konec);
    // The copy's counter goes back with the rows, so the provisional number
    // of the next bill is not one ahead.
    TREZEZOQuery& Maticni = Viri_.Maticni;
    // Must be read before Shrani, since taking the number may move this counter.
    const std::int32_t Stevec = Maticni.FieldByName("StevilkaMP")->AsInteger();
    try {
        // The tables are named up front. furs joins them when the caller adds its own writes, so
        // that the fiscal record stands or falls with the bill.
        TTransakcija Transakcija(Viri_.Baza, VTransakciji
                                                 ? std::vector<std::string>{"dokumenti", "pozicije", "podatkimaticni",
                                                                            "furs"}
                                                 : std::vector<std::string>{"dokumenti", "pozicije", "podatkimaticni"});
        Shrani(Dokument, Opis, ZnesekRacuna);
        // By now the header holds its final number and year, so the callback can use them; if it
        // throws, Potrdi is not reached.
        if (VTransakciji) VTransakciji();
        Transakcija.Potrdi();
    } catch (...) {
        // Transakcija has already been destroyed when this handler runs. If the counter stood at
        // 17 and the numbering moved the copy to 18, it returns to 17; an unchanged counter needs
        // no edit.
        if (Maticni.FieldByName("StevilkaMP")->AsInteger() != Stevec) {
            Maticni.Edit();
            Maticni.FieldByName("StevilkaMP")->SetAsInteger(Stevec);
            Maticni.Post();
        }
        // Rethrows the original exception, so the caller still sees the engine's error with its
        // type and code.
        throw;
    }
}

void TDocumentStorage::Shrani(const QString& Dokument, const QString& Opis, double ZnesekRacuna)
{
    TREZEZOQuery& Glava = Viri_.Glava;
    const QString Vrsta = PoljeBesedilo(Glava, "Dokument");
    // Number and lines belong together: a header with status 4 or above, or of another kind, skips
    // both and gets just its dokumenti row, under the number it already has.
    if (Glava.FieldByName("Status")->AsInteger() < 4 && (Vrsta == "MP" || Vrsta == "IP" || Vrsta == "LR")) {
        // The number is counted in the settings' year, so the document
        // takes that year too: a bill opened before New Year and closed
        // after it, or a storno of last year's bill, would otherwise get a
        // key of the old year under the new year's number.
        const QString Leto = PoljeBesedilo(Viri_.Maticni, "Leto");
        // The last argument reserves the number: for MP the stored counter and its copy move on
        // too, so a last number of 41 leaves both at 42. Kind IP is counted apart and leaves the
        // counter alone.
        const std::int32_t Zadnja = ZadnjaStevilkaDokumenta(
            {Viri_.PoisciStevilko, Viri_.Ukaz, Viri_.Maticni, Viri_.TrenutnoLeto}, Dokument, Leto, true);
        Glava.Edit();
        Glava.FieldByName("Stevilka")->SetAsString(std::to_string(Zadnja + 1));
        Glava.FieldByName("Leto")->SetAsString(Leto.toStdString());
        Glava.FieldByName("SifraUporabnika")->SetAsString(SifraUporabnika_.toStdString());
        // The amount stays unrounded in the header; VpisDokumenta rounds it for the table.
        Glava.FieldByName("Znesek")->SetAsFloat(ZnesekRacuna);
        Glava.Post();

        TREZEZOQuery& Pozicije = Viri_.Pozicije;
        // RecordCount includes lines without a code, matching Vrstica below, which is also called
        // for those; otherwise the bar would stop short.
        if (Napredek_.Zacetek) Napredek_.Zacetek(Pozicije.RecordCount());
        // Read back from the header, so the lines' key is built from the same text VpisDokumenta
        // reads later.
        const QString Stevilka = PoljeBesedilo(Glava, "Stevilka");
        for (Pozicije.First(); !Pozicije.Eof(); Pozicije.Next()) {
            const QString Opomba = PoljeBesedilo(Pozicije, "dodatentekst");
            const QString Sifra = PoljeBesedilo(Pozicije, "sifra");
            if (!shell::Obrezano(Sifra).isEmpty())
                VpisVrsticePozicije(Dokument, Sifra, Stevilka, Leto, Pozicije, Opomba);
            if (Napredek_.Vrstica) Napredek_.Vrstica(Opomba);
        }
        // The loop leaves the cursor past the end; the bill is shown from its first line again.
        Pozicije.First();
    }
    if (PredGlavo) PredGlavo();
    VpisDokumenta(Dokument, Opis, Glava);
}

void TDocumentStorage::VpisVrsticePozicije(const QString& Dokument, const QString& Sifra, const QString& Stevilka,
                                           const QString& Leto, const TDataSet& Vrstica, const QString& Opomba)
{
    const QString LetoDokumenta = LetoAliNastavljeno(Leto);
    // A line of tip "G" carries its whole amount in pc: one piece, or one
    // returned, with the weighed quantity kept as the stock figure.
    const double Kolicina = PoljeStevilo(Vrstica, "kolicina");
    const bool Tehtana = PoljeBesedilo(Vrstica, "tip") == "G";
    TREZEZOQuery& Ukaz = Viri_.Ukaz;
    // The values below are passed without names, in the order of the placeholders. A column added
    // here needs its placeholder and its call at the same position.
    NastaviBesedilo(Ukaz,
             {"insert into pozicije",
              "(dokument, sifra, opis1, kolicina, vhcena, rabat, cena, pc, ddv, marza, staracena, leto, status,  "
              "kreirano, zakljuceno, kljuc, stevilka,",
              "  povracilo, inventura, stanje, poslovalnica, tip, superrabat, drugiopis, vpc1, vpc2, tujiddv, "
              "kalkrazlika, paket, dodatentekst ) ",
              "values (:dokument, :sifra, :opis1, :kolicina, :vhcena, :rabat, :cena, :pc, :ddv, :marza, :staracena, "
              ":leto, 1, :kre, :zak, :kljuc1, :stevilka,",
              " :povracilo, :inventura, :stanje, :poslovalnica, :tip, :supr1, :drug2, :vppc1, :vppc2, :tujddv1, "
              ":kalkraz1, :paket1, :dodatentekst1) "});
    TParametri P(Ukaz);
    P.Tekst(Dokument).Tekst(Sifra).Tekst(Vrstica, "opis1");
    // A weighed 2.5 is stored as 1 and -2.5 as -1, with the weight going into stanje below; zero
    // counts as 1. Other lines keep their quantity and get 0 in stanje.
    P.Float(Tehtana ? (Kolicina >= 0 ? 1 : -1) : Kolicina);
    for (const char* Polje : {"vhcena", "rabat", "cena", "pc", "ddv", "marza", "staracena"}) P.Float(Vrstica, Polje);
    P.Tekst(LetoDokumenta).DatumCas(Cas_).DatumCas(Cas_).Tekst(Kljuc(Dokument, Stevilka, LetoDokumenta));
    // The column povracilo is filled from the line's naknada, and inventura is always 0.
    P.Tekst(Stevilka).Float(Vrstica, "naknada").Float(0).Float(Tehtana ? Kolicina : 0);
    // Joined untrimmed, unlike the key: 01 and " PE1" give "01 PE1".
    P.Tekst(PoljeBesedilo(Viri_.Maticni, "StevilkaKase") + PoljeBesedilo(Viri_.Maticni, "KodaEnote"));
    P.Tekst(Vrstica, "tip").Float(Vrstica, "superrabat").Tekst(Vrstica, "drugiopis");
    for (const char* Polje : {"vpc1", "vpc2", "tujiddv", "kalkrazlika"}) P.Float(Vrstica, Polje);
    P.Tekst(Vrstica, "paket").Memo(Opomba);
    P.Preveri();
    Ukaz.ExecSQL();
}

void TDocumentStorage::VpisDokumenta(const QString& Dokument, const QString& Opis, const TDataSet& Glava)
{
    // Shrani has set the year of a bill it numbered; the fallback serves headers that come here
    // without one.
    const QString Leto = LetoAliNastavljeno(PoljeBesedilo(Glava, "Leto"));
    const QString Stevilka = PoljeBesedilo(Glava, "Stevilka");
    TREZEZOQuery& Ukaz = Viri_.Ukaz;
    NastaviBesedilo(Ukaz,
             {"insert into dokumenti",
              "(dokument, datum, datumdok, znesek, nabznesek, gotovina, kartice, negotovina, ostalo, boni, stranka, "
              "opis, status, stevilka, leto, zaporednastevilka, kreirano, zakljuceno, sifrauporabnika, kartica1, "
              "kartica2, ",
              "vrstakartice1, vrstakartice2, poslovalnica, kljuc, tekst1, tekst2, strankabon, strankaostalo, "
              "datumdob, tekst3, tekst4, vrstalastnerabe, naslovnik, vrstacene, odprema, placilo, skladisce, potnik,",
              "lkw, pariteta, bruto, neto, narocilo, vrstakupona, stevilkakupona, obroki, stornoracun, "
              "stornodatumura, poslovniprostor, elektronskanaprava)  ",
              "values (:dokument, :datum, :datumdok, :znesek, :nabznesek, :gotovina, :kartice, :negotovina, "
              ":ostalo, :boni, :stranka, :opis, :status, :stevilka, :leto, :zaporednastevilka, :kre, :zak, "
              ":sifrauporabnika, :kartica1, :kartica2, ",
              ":vrstakartice1, :vrstakartice2, :poslovalnica, :kljuc1, :tekst11, :tekst21, :strankabon1, "
              ":strankaostalo1, :datumdob1, :tekst31, :tekst41, :vrstalastnerabe, :naslovnik, :vrstacene, "
              ":odprema, :placilo, :skladisce, :potnik,",
              ":lkw, :pariteta, :bruto, :neto, :narocilo, :vrstakupona, :stevilkakupona, :obroki, :stornoracun, "
              ":stornodatumura, :poslovniprostor1, :ekeltronskanaprava1) "});
    TParametri P(Ukaz);
    P.Tekst(Dokument).Datum(Glava, "Datum").Datum(Glava, "DatumDok");
    // Just the total is rounded: 10.005 is stored as 10.01, while Gotovina below keeps 10.005.
    P.Float(ZaokroziDecimalkeStevila(2, PoljeStevilo(Glava, "Znesek")));
    for (const char* Polje : {"NabZnesek", "Gotovina", "Kartice", "Negotovina", "Ostalo", "Boni"})
        P.Float(Glava, Polje);
    // A retail bill is stored with status 4, other kinds with 1. The kind is the one being stored,
    // which may differ from the header's.
    P.Tekst(Glava, "Stranka").Tekst(Opis).Integer(Dokument == "MP" ? 4 : 1).Tekst(Stevilka).Tekst(Leto);
    P.Integer(Glava, "ZaporednaStevilka").DatumCas(Cas_).DatumCas(Cas_).Tekst(SifraUporabnika_);
    P.Float(Glava, "Kartica1").Float(Glava, "Kartica2");
    P.Tekst(Glava, "VrstaKartice1").Tekst(Glava, "VrstaKartice2").Tekst(Glava, "Poslovalnica");
    // Same number, year, register and unit as for the lines, which is what ties them to this row.
    P.Tekst(Kljuc(Dokument, Stevilka, Leto));
    for (const char* Polje : {"Tekst1", "Tekst2", "StrankaBon", "StrankaOstalo"}) P.Tekst(Glava, Polje);
    P.Datum(Glava, "DatumDob").Tekst(Glava, "Tekst3").Tekst(Glava, "Tekst4");
    // The kind of own use is not chosen when a bill is stored.
    P.Integer(0);
    // This follows the placeholders, not the alphabet or the header's fields; Bruto and Neto go in
    // as text.
    for (const char* Polje : {"Naslovnik", "VrstaCene", "Odprema", "Placilo", "Skladisce", "Potnik", "LKW",
                              "Pariteta", "Bruto", "Neto", "Narocilo", "VrstaKupona", "StevilkaKupona"})
        P.Tekst(Glava, Polje);
    P.Float(Glava, "Obroki").Tekst(Glava, "StornoRacun").DatumCas(Glava, "StornoDatumUra");
    // Premises and device come from the separate fiscal settings row, not from the bill or
    // Maticni.
    P.Tekst(Viri_.MaticniFURS, "OznakaPoslovnegaProstora").Tekst(Viri_.MaticniFURS, "OznakaElektronskeNaprave");
    P.Preveri();
    Ukaz.ExecSQL();
}

}  // namespace korvex::sales

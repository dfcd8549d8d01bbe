/*
 * Turns the main window's current bill into the pieces a receipt prints: title, number, customer,
 * VAT rows, fiscal codes and footer. Each line is copied by TPostavkaRacuna::Iz from the dataset's
 * current row and added to TZneskiRacuna, so VrsticeDDV and ZaPlacilo are meant to be read after
 * the last line. Functions that take TdZentavo collect fields and settings; others, such as
 * DavcniBlok and VrsticeNoge, work on plain values and need no window. The queries passed in are
 * closed again after each lookup, which lets one query serve many.
 */
#include "app/sales/receipts/receipt_common.h"

#include <QString>
#include <QStringDecoder>

#include <fstream>

#include "app/sales/bill/document_key.h"
#include "app/sales/bill/rounding.h"
#include "app/sales/qr_payload.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"

namespace korvex::sales {
namespace {

// The rates share totals by group, and they compare exactly because each of these values has an
// exact binary form. A new rate has to be entered in one of the two tests, since ZaPlacilo adds up
// just these groups and the 0 % lines.
bool SplosnaStopnja(double DDV) { return DDV == 20 || DDV == 22; }
bool ZnizanaStopnja(double DDV) { return DDV == 8.5 || DDV == 9 || DDV == 9.5; }

// A line of the receipt text file: UTF-8 as it stands, anything else read
// as the Windows code page the shop's files are written in.
std::string VrsticaDatoteke(const std::string& Bajti)
{
    // Each line is judged on its own, so one line in the Windows code page does not affect how the
    // others are read. Plain ASCII gives the same text either way.
    QStringDecoder Utf8(QStringDecoder::Utf8);
    const QString Besedilo = Utf8(QByteArray::fromStdString(Bajti));
    return Utf8.hasError() ? os::Cp1250ToUtf8(Bajti) : Besedilo.toStdString();
}

}  // namespace

std::string Obrezi(const std::string& Besedilo)
{
    const auto Zacetek = Besedilo.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, as the length below is counted from a character that exists.
    // For "  AB " the start is 2 and the last character 3, so 3 - 2 + 1 = 2 are kept.
    if (Zacetek == std::string::npos) return {};
    return Besedilo.substr(Zacetek, Besedilo.find_last_not_of(" \t\r\n") - Zacetek + 1);
}

bool PraznoBesedilo(const std::string& Besedilo) { return Obrezi(Besedilo).empty(); }

std::string RacunBesedilo(const rezezo::dataset::TDataSet& Podatki, const char* Ime)
{
    // A closed dataset reads as empty text, so a caller can ask for a customer or setting that is
    // not loaded. The two readers below make no such check and need an open dataset.
    return Podatki.Active() ? Podatki.FieldByName(Ime)->AsString() : std::string();
}

double RacunStevilo(const rezezo::dataset::TDataSet& Podatki, const char* Ime)
{
    const auto* Field = Podatki.FieldByName(Ime);
    return Field->IsNull() ? 0 : Field->AsFloat();
}

bool RacunZastavica(const rezezo::dataset::TDataSet& Podatki, const char* Ime)
{
    const auto* Field = Podatki.FieldByName(Ime);
    return !Field->IsNull() && Field->AsBoolean();
}

// Copies the current row and leaves the cursor alone; the caller does the stepping through the
// lines.
TPostavkaRacuna TPostavkaRacuna::Iz(const rezezo::dataset::TDataSet& Pozicije)
{
    TPostavkaRacuna Postavka;
    Postavka.sifra = RacunBesedilo(Pozicije, "sifra");
    Postavka.tip = RacunBesedilo(Pozicije, "tip");
    Postavka.kolicina = RacunStevilo(Pozicije, "kolicina");
    Postavka.pc = RacunStevilo(Pozicije, "pc");
    Postavka.rabat = RacunStevilo(Pozicije, "rabat");
    Postavka.ddv = RacunStevilo(Pozicije, "ddv");
    return Postavka;
}

bool TPostavkaRacuna::Natisni() const { return q() != 0 && !PraznoBesedilo(sifra); }

void TZneskiRacuna::Dodaj(const TPostavkaRacuna& Postavka)
{
    const double q = Postavka.q();
    const double v = Postavka.v();
    Skupaj += q * Postavka.pc;
    // Each line's discount is rounded before it is added, unlike the other sums: 10 less 10 % adds
    // 1.00.
    Popusti += ZaokroziDecimalkeStevila(2, Postavka.pc * q * Postavka.rabat / 100);
    // Splits the VAT out of a price that contains it. With v() = 9.5 and 22 % the base is 9.5 /
    // 1.22 = 7.787 and the tax 22 x 9.5 / 122 = 1.713; together they give 9.5 again.
    const double Osnova = v / (Postavka.ddv / 100 + 1);
    const double DDV = Postavka.ddv * v / (Postavka.ddv + 100);
    if (SplosnaStopnja(Postavka.ddv)) {
        OsnovaSplosna += Osnova;
        DDVSplosna += DDV;
    } else if (ZnizanaStopnja(Postavka.ddv)) {
        OsnovaZnizana += Osnova;
        DDVZnizana += DDV;
    } else if (Postavka.ddv == 0) {
        Nicelna += v;
    }
}

void TZneskiRacuna::DodajSestavo(double Kolicina, double P, double H, double M, double K)
{
    Proteini += Kolicina * P;
    Hidrati += Kolicina * H;
    Mascobe += Kolicina * M;
    Kalorije += Kolicina * K;
}

// Adds the unrounded bases and taxes, so the sum is that of the lines' v() and does not gather the
// rounding of the printed VAT rows.
double TZneskiRacuna::ZaPlacilo() const
{
    return OsnovaSplosna + OsnovaZnizana + Nicelna + DDVSplosna + DDVZnizana;
}

std::string ZnesekBesedilo(double Znesek) { return os::FloatToStrF(Znesek, os::ffNumber, 15, 2); }

void DodajSestavoHrane(rezezo::dataset::TREZEZOQuery& SestavaHrane, const TPostavkaRacuna& Postavka,
                       TZneskiRacuna& Zneski)
{
    // Closed first so that Open runs the query again with this line's code. An article without a
    // composition row leaves the totals as they are.
    SestavaHrane.Close();
    SestavaHrane.ParamByName("sif1")->SetParamText(Postavka.sifra);
    SestavaHrane.Open();
    if (!SestavaHrane.IsEmpty())
        Zneski.DodajSestavo(Postavka.kolicina, RacunStevilo(SestavaHrane, "proteini"), RacunStevilo(SestavaHrane, "hidrati"),
                            RacunStevilo(SestavaHrane, "mascobe"), RacunStevilo(SestavaHrane, "kalorije"));
    SestavaHrane.Close();
}

std::vector<TVrsticaDDV> VrsticeDDV(const TZneskiRacuna& Zneski, const TPogojiDDV& Pogoji)
{
    std::vector<TVrsticaDDV> Vrstice;
    // A seller who is no VAT payer gets no VAT rows at all. A customer who is none suppresses them
    // too, unless OsnovaNaParagonu asks for them.
    if (Pogoji.ProdajalecNeZavezanec || (Pogoji.KupecNeZavezanec && !Pogoji.OsnovaNaParagonu)) return Vrstice;
    // The base decides whether a rate is shown, so a negative total, as after a return, is printed
    // and one that cancels out to zero is not.
    if (Zneski.OsnovaSplosna != 0)
        Vrstice.push_back({"DDV 22 %", ZnesekBesedilo(Zneski.OsnovaSplosna), ZnesekBesedilo(Zneski.DDVSplosna)});
    if (Zneski.OsnovaZnizana != 0)
        Vrstice.push_back({"DDV 9.5%", ZnesekBesedilo(Zneski.OsnovaZnizana), ZnesekBesedilo(Zneski.DDVZnizana)});
    if (Zneski.Nicelna != 0) Vrstice.push_back({"DDV 0 %", ZnesekBesedilo(Zneski.Nicelna), "0,00"});
    return Vrstice;
}

TPodatkiFURS PreberiPodatkeFURS(rezezo::dataset::TREZEZOQuery& FURSPodatki, const std::string& Kljuc)
{
    FURSPodatki.Close();
    FURSPodatki.ParamByName("kl1")->SetParamText(Kljuc);
    FURSPodatki.Open();
    TPodatkiFURS Podatki;
    // Without a matching row the result keeps Najden false. The fields are copied out before the
    // query is closed, so the result does not depend on it.
    if (!FURSPodatki.IsEmpty()) {
        Podatki.Najden = true;
        Podatki.zoi = RacunBesedilo(FURSPodatki, "zoi");
        Podatki.eor = RacunBesedilo(FURSPodatki, "eor");
        const auto* Datum = FURSPodatki.FieldByName("datumuraracuna");
        Podatki.datumuraracuna = Datum->IsNull() ? 0 : Datum->AsDateTime();
    }
    FURSPodatki.Close();
    return Podatki;
}

TDavcniBlok DavcniBlok(bool ZaresFURS, const TPodatkiFURS& Podatki, const std::string& Davcna)
{
    // Outside production the texts and the QR code are fixed and the record is not looked at, so a
    // trial print cannot pass for a fiscal receipt.
    if (!ZaresFURS) return {"EOR: TESTNI IZPIS RAČUNA", "ZOI: TESTNI IZPIS RAČUNA", TestnaQRKoda};
    return {"EOR:" + Podatki.eor, "ZOI:" + Podatki.zoi,
            QRKoda(ZOIDec(Podatki.zoi), Davcna, OblikujDatumQRKode(Podatki.datumuraracuna))};
}

std::vector<std::string> VrsticeNoge(const TNogaRacuna& Noga, const TZneskiRacuna& Zneski)
{
    std::vector<std::string> Vrstice;
    // Drops blank texts, so unused settings leave no gaps. Blocks whose empty rows are wanted as
    // spacing, such as the legal notes, are inserted directly instead.
    const auto Dodaj = [&Vrstice](const std::string& Vrstica) {
        if (!PraznoBesedilo(Vrstica)) Vrstice.push_back(Vrstica);
    };
    for (const auto& Tekst : Noga.Teksti) Dodaj(Tekst);
    Vrstice.insert(Vrstice.end(), Noga.Opombe.begin(), Noga.Opombe.end());
    // Needs both the setting and some composition in the totals, so a bill of articles without
    // such data prints no table of zeros.
    if (Noga.SestavaHrane && Zneski.ImaSestavo()) {
        const std::string Crta(76, '-');
        const auto Celo = [](double Vrednost) { return os::FloatToStrF(Vrednost, os::ffNumber, 15, 0); };
        Vrstice.insert(Vrstice.end(), {"Sestava hrane", Crta, "Proteini(g)   :  " + Celo(Zneski.Proteini),
                                       "Hidrati (g)   :  " + Celo(Zneski.Hidrati),
                                       "Maščobe (g)   :  " + Celo(Zneski.Mascobe),
                                       "Kalorije(kcal):  " + Celo(Zneski.Kalorije), Crta, "", ""});
    }
    for (const auto& Tekst : Noga.POSTeksti) Dodaj(Tekst);
    if (Noga.Dobavnica) {
        Vrstice.insert(Vrstice.end(), 3, "");
        Vrstice.push_back(Noga.Podpis);
        Vrstice.insert(Vrstice.end(), 4, "");
    }
    if (!PraznoBesedilo(Noga.StornoRacun)) Vrstice.insert(Vrstice.end(), {"", "Storno računa:" + Noga.StornoRacun, ""});
    // A file that cannot be opened adds nothing, not even the three closing blank rows, which
    // makes the text optional.
    if (std::ifstream Datoteka{Noga.DatotekaTeksta}; !Noga.DatotekaTeksta.empty() && Datoteka) {
        std::string Vrstica;
        while (std::getline(Datoteka, Vrstica)) {
            // getline removes the line feed alone, so a file with Windows line ends would
            // otherwise carry a carriage return into the print.
            if (!Vrstica.empty() && Vrstica.back() == '\r') Vrstica.pop_back();
            Dodaj(VrsticaDatoteke(Vrstica));
        }
        Vrstice.insert(Vrstice.end(), 3, "");
    }
    if (Noga.PraznaNaKoncu) Vrstice.push_back("");
    return Vrstice;
}

double VelikostStevilke(const std::string& Stevilka, double Obicajna, int Srednja, double Manjsa, int Dolga,
                        double Najmanjsa)
{
    // Counts characters, not UTF-8 bytes, so a "Č" in the premise's mark counts once. The limits
    // are inclusive: with 15 and 19, a length of 15 keeps the usual size, 16 to 19 get the smaller
    // and 20 the smallest.
    const std::size_t Dolzina = QString::fromStdString(Obrezi(Stevilka)).size();
    if (Dolzina > std::size_t(Dolga)) return Najmanjsa;
    if (Dolzina > std::size_t(Srednja)) return Manjsa;
    return Obicajna;
}

bool NiZavezanec(const std::string& Besedilo)
{
    // Just "ne", in upper or lower case, means no VAT payer; a blank or missing entry counts as a
    // payer.
    return QString::fromStdString(Obrezi(Besedilo)).toUpper() == QLatin1String("NE");
}

bool JeDobavnica(const shell::TdZentavo& Main)
{
    // Needs both the setting and an amount in "Negotovina"; a negative amount, as on a reversal,
    // counts as well.
    return RacunZastavica(*Main.MaticniPodatki, "NegotovinaJeDobavnica") &&
           RacunStevilo(*Main.DokMemDokument, "Negotovina") != 0;
}

TNapisRacuna NapisRacuna(const shell::TdZentavo& Main)
{
    const auto& Glava = *Main.DokMemDokument;
    const std::string StevilkaLeto = RacunBesedilo(Glava, "Stevilka") + "-" + RacunBesedilo(Glava, "Leto");
    // Own use is tested first and so wins over a delivery note. Both carry number and year in the
    // text and return false; the ordinary receipt returns true, as its number comes separately
    // from StevilkaRacuna.
    if (RacunBesedilo(Glava, "Dokument") == "LR") return {"Lastna raba:" + StevilkaLeto, false};
    if (JeDobavnica(Main)) return {"Dobavnica:" + StevilkaLeto, false};
    return {"Račun št.:", true};
}

std::string StevilkaRacuna(const shell::TdZentavo& Main)
{
    const auto& Davcni = *Main.MaticniPodatkiFURS;
    return RacunBesedilo(Davcni, "OznakaPoslovnegaProstora") + "-" + RacunBesedilo(Davcni, "OznakaElektronskeNaprave") +
           "-" + RacunBesedilo(*Main.DokMemDokument, "Stevilka");
}

std::string OznakaKopije(const shell::TdZentavo& Main)
{
    const auto& Glava = *Main.DokMemDokument;
    // The test mark comes before the copy mark, so a copy made outside production is still marked
    // as a test.
    if (!Main.AliZaresFURS()) return "TESTNI RAČUN";
    // "Kopija" holds the copies made so far, hence the + 1: with 0 the print is marked as copy 1.
    if (Glava.FieldByName("Status")->AsInteger() > 1)
        return "KOPIJA ŠT. " + std::to_string(Glava.FieldByName("Kopija")->AsInteger() + 1);
    return {};
}

std::vector<std::string> VrsticeKupca(const rezezo::dataset::TDataSet& Stranka)
{
    std::vector<std::string> Kupec;
    if (!Stranka.Active() || Stranka.IsEmpty()) return Kupec;
    const auto Dodaj = [&Kupec](const std::string& Vrsta) {
        if (!PraznoBesedilo(Vrsta)) Kupec.push_back(Vrsta);
    };
    Dodaj(RacunBesedilo(Stranka, "Naziv1"));
    Dodaj(RacunBesedilo(Stranka, "Naziv2"));
    Dodaj(RacunBesedilo(Stranka, "Naslov1"));
    const std::string Kraj = RacunBesedilo(Stranka, "Kraj");
    // The town decides: a postal code without one is left out and does not stand alone in a row.
    if (!PraznoBesedilo(Kraj)) Dodaj(RacunBesedilo(Stranka, "Posta") + " " + Kraj);
    const std::string ID = RacunBesedilo(Stranka, "ID");
    if (!PraznoBesedilo(ID)) Kupec.push_back("ID za DDV: " + ID);
    return Kupec;
}

TPogojiDDV PogojiDDV(const shell::TdZentavo& Main)
{
    const auto& Maticni = *Main.MaticniPodatki;
    const auto& Stranka = *Main.Stranka;
    TPogojiDDV Pogoji;
    Pogoji.ProdajalecNeZavezanec = NiZavezanec(RacunBesedilo(Maticni, "Zavezanec"));
    Pogoji.OsnovaNaParagonu = RacunZastavica(Maticni, "OsnovaNaParagonu");
    // With no customer loaded this stays false, so an anonymous sale keeps its VAT rows.
    Pogoji.KupecNeZavezanec = Stranka.Active() && !Stranka.IsEmpty() && NiZavezanec(RacunBesedilo(Stranka, "AliZavezanec"));
    return Pogoji;
}

TDavcniBlok DavcniBlokRacuna(const shell::TdZentavo& Main, rezezo::dataset::TREZEZOQuery& FURSPodatki)
{
    const auto& Glava = *Main.DokMemDokument;
    const auto& Maticni = *Main.MaticniPodatki;
    const auto Polje = [](const rezezo::dataset::TDataSet& Podatki, const char* Ime) {
        return QString::fromStdString(RacunBesedilo(Podatki, Ime));
    };
    // The five parts and their order form the key under which the fiscal record is looked up, so
    // they must agree with the side that stores it. The lookup also runs outside production, where
    // DavcniBlok then ignores its result.
    const std::string Kljuc = KljucDokumenta(Polje(Glava, "Dokument"), Polje(Glava, "Stevilka"), Polje(Glava, "Leto"),
                                             Polje(Maticni, "StevilkaKase"), Polje(Maticni, "KodaEnote"))
                                  .toStdString();
    return DavcniBlok(Main.AliZaresFURS(), PreberiPodatkeFURS(FURSPodatki, Kljuc),
                      RacunBesedilo(*Main.MaticniPodatkiFURS, "Davcna"));
}

TNogaRacuna NogaRacuna(const shell::TdZentavo& Main)
{
    const auto& Glava = *Main.DokMemDokument;
    const auto& Maticni = *Main.MaticniPodatki;
    TNogaRacuna Noga;
    // The field names count from 1 and the array from 0, so Teksti[0] comes from "Tekst1". The
    // notes, the signature row and PraznaNaKoncu are not set here and remain for the calling
    // layout.
    for (int i = 0; i < 4; ++i) Noga.Teksti[i] = RacunBesedilo(Glava, ("Tekst" + std::to_string(i + 1)).c_str());
    Noga.SestavaHrane = RacunZastavica(Maticni, "SestavaHrane");
    for (int i = 0; i < 6; ++i) Noga.POSTeksti[i] = RacunBesedilo(Maticni, ("POSTekst" + std::to_string(i + 1)).c_str());
    Noga.Dobavnica = JeDobavnica(Main);
    Noga.StornoRacun = RacunBesedilo(Glava, "StornoRacun");
    Noga.DatotekaTeksta = Main.Folders().InProgram("MpRacunText.txt");
    return Noga;
}

}  // namespace korvex::sales

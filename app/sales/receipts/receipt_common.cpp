#include "app/sales/receipts/receipt_common.h"

#include <QString>
#include <QStringDecoder>

#include <fstream>

#include "app/sales/bill/rounding.h"
#include "app/sales/qr_payload.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"

namespace korvex::sales {
namespace {

bool SplosnaStopnja(double DDV) { return DDV == 20 || DDV == 22; }
bool ZnizanaStopnja(double DDV) { return DDV == 8.5 || DDV == 9 || DDV == 9.5; }

// A line of the receipt text file: UTF-8 as it stands, anything else read
// as the Windows code page the shop's files are written in.
std::string VrsticaDatoteke(const std::string& Bajti)
{
    QStringDecoder Utf8(QStringDecoder::Utf8);
    const QString Besedilo = Utf8(QByteArray::fromStdString(Bajti));
    return Utf8.hasError() ? os::Cp1250ToUtf8(Bajti) : Besedilo.toStdString();
}

}  // namespace

std::string Obrezi(const std::string& Besedilo)
{
    const auto Zacetek = Besedilo.find_first_not_of(" \t\r\n");
    if (Zacetek == std::string::npos) return {};
    return Besedilo.substr(Zacetek, Besedilo.find_last_not_of(" \t\r\n") - Zacetek + 1);
}

bool PraznoBesedilo(const std::string& Besedilo) { return Obrezi(Besedilo).empty(); }

std::string RacunBesedilo(const rezezo::dataset::TDataSet& Podatki, const char* Ime)
{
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
    Popusti += ZaokroziDecimalkeStevila(2, Postavka.pc * q * Postavka.rabat / 100);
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

double TZneskiRacuna::ZaPlacilo() const
{
    return OsnovaSplosna + OsnovaZnizana + Nicelna + DDVSplosna + DDVZnizana;
}

std::string ZnesekBesedilo(double Znesek) { return os::FloatToStrF(Znesek, os::ffNumber, 15, 2); }

void DodajSestavoHrane(rezezo::dataset::TREZEZOQuery& SestavaHrane, const TPostavkaRacuna& Postavka,
                       TZneskiRacuna& Zneski)
{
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
    if (Pogoji.ProdajalecNeZavezanec || (Pogoji.KupecNeZavezanec && !Pogoji.OsnovaNaParagonu)) return Vrstice;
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
    if (!ZaresFURS) return {"EOR: TESTNI IZPIS RAČUNA", "ZOI: TESTNI IZPIS RAČUNA", TestnaQRKoda};
    return {"EOR:" + Podatki.eor, "ZOI:" + Podatki.zoi,
            QRKoda(ZOIDec(Podatki.zoi), Davcna, OblikujDatumQRKode(Podatki.datumuraracuna))};
}

std::vector<std::string> VrsticeNoge(const TNogaRacuna& Noga, const TZneskiRacuna& Zneski)
{
    std::vector<std::string> Vrstice;
    const auto Dodaj = [&Vrstice](const std::string& Vrstica) {
        if (!PraznoBesedilo(Vrstica)) Vrstice.push_back(Vrstica);
    };
    for (const auto& Tekst : Noga.Teksti) Dodaj(Tekst);
    Vrstice.insert(Vrstice.end(), Noga.Opombe.begin(), Noga.Opombe.end());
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
    if (std::ifstream Datoteka{Noga.DatotekaTeksta}; !Noga.DatotekaTeksta.empty() && Datoteka) {
        std::string Vrstica;
        while (std::getline(Datoteka, Vrstica)) {
            if (!Vrstica.empty() && Vrstica.back() == '\r') Vrstica.pop_back();
            Dodaj(VrsticaDatoteke(Vrstica));
        }
        Vrstice.insert(Vrstice.end(), 3, "");
    }
    Vrstice.push_back("");
    return Vrstice;
}

double VelikostStevilke(const std::string& Stevilka, double Obicajna, int Srednja, double Manjsa, int Dolga,
                        double Najmanjsa)
{
    const std::size_t Dolzina = QString::fromStdString(Obrezi(Stevilka)).size();
    if (Dolzina > std::size_t(Dolga)) return Najmanjsa;
    if (Dolzina > std::size_t(Srednja)) return Manjsa;
    return Obicajna;
}

}  // namespace korvex::sales

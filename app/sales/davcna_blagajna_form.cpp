#include "app/sales/davcna_blagajna_form.h"

#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "app/sales/bill/rounding.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_downloads.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/obrezano.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/fiscal/fiscal_library.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"
#include "platform/os/replace_file.h"
#include "platform/ui/std_controls.h"

namespace korvex::sales {
namespace {

using shell::Obrezano;

QString Polje(const shell::TdZentavo& Main, const char* Name)
{
    return QString::fromStdString(Main.MaticniPodatkiFURS->FieldByName(Name)->AsString());
}

std::string V1250(const QString& Text)
{
    std::optional<std::string> Converted = os::Utf8ToCp1250(Text.toStdString());
    if (!Converted) throw std::runtime_error("Besedilo nima zapisa v kodni strani 1250: " + Text.toStdString());
    return *Converted;
}

QString DatumXML(rezezo::TDateTime Value)
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Value, Year, Month, Day);
    return QStringLiteral("%1-%2-%3").arg(Year).arg(Month, 2, 10, QChar('0')).arg(Day, 2, 10, QChar('0'));
}

// A library result: read as UTF-8 and brought to Windows-1250, where a
// character without a form there becomes "?".
QString IzKnjiznice(const std::string& Utf8)
{
    return QString::fromStdString(os::Cp1250ToUtf8(os::Utf8ToCp1250Substituted(Utf8)));
}

rezezo::TDateTime Danes()
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(rezezo::LocalNow(), Year, Month, Day);
    return *rezezo::TryEncodeDate(Year, Month, Day);
}

}  // namespace

QString Vrstica(const QString& Name, const QString& Value)
{
    QString Escaped;
    for (const QChar C : Obrezano(Value)) {
        if (C == '&')
            Escaped += QStringLiteral("&amp;");
        else if (C == '<')
            Escaped += QStringLiteral("&lt;");
        else if (C == '>')
            Escaped += QStringLiteral("&gt;");
        else
            Escaped += C;
    }
    const QString Ime = Obrezano(Name);
    return "<fu:" + Ime + ">" + Escaped + "</fu:" + Ime + ">";
}

QString OblikujDatum(rezezo::TDateTime Value)
{
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
    rezezo::DecodeTime(Value, Hour, Minute, Second, MSec);
    return DatumXML(Value) + QStringLiteral("T%1:%2:%3")
                                 .arg(Hour, 2, 10, QChar('0'))
                                 .arg(Minute, 2, 10, QChar('0'))
                                 .arg(Second, 2, 10, QChar('0'));
}

QString OblikujStevilo(const QString& Text)
{
    QString Result = Text;
    Result.remove('.');
    Result.replace(',', '.');
    return Result;
}

QString ZnesekXML(double Value)
{
    const double Zaokrozeno = ZaokroziDecimalkeStevila(2, Value);
    return OblikujStevilo(QString::fromStdString(os::FloatToStrF(Zaokrozeno, os::ffNumber, 15, 2)));
}

void ZapisiDavcniDokument(const QStringList& Lines, const std::string& Target)
{
    std::string Besedilo;
    for (const QString& Vrsta : Lines) Besedilo += V1250(Vrsta) + "\r\n";
    const std::filesystem::path Datoteka(Target);
    std::filesystem::create_directories(Datoteka.parent_path());
    const std::string Zacasna = Target + ".tmp";
    {
        std::ofstream Out(Zacasna, std::ios::binary | std::ios::trunc);
        Out << Besedilo;
        Out.close();
        if (!Out) {
            std::error_code Ignored;
            std::filesystem::remove(Zacasna, Ignored);
            throw std::runtime_error("Ni mogoče zapisati " + Zacasna);
        }
    }
    if (!os::OSReplaceFile(Zacasna, Target)) {
        const std::string Why = std::strerror(errno);
        std::error_code Ignored;
        std::filesystem::remove(Zacasna, Ignored);
        throw std::runtime_error("Ni mogoče zamenjati " + Target + ": " + Why);
    }
}

TOdgovorFURS RazberiOdgovorFURS(const QString& Odgovor)
{
    TOdgovorFURS Razbran;
    if (Odgovor.startsWith(QStringLiteral("ERR:"))) return Razbran;
    ui::TStrings Vrstice;
    Vrstice.SetText(Odgovor);
    if (Vrstice.Count() < 3) return Razbran;
    const QString EOR = Obrezano(Vrstice[0].mid(6, 50));
    const QString IDSporocila = Vrstice[2].mid(5, 50);
    // A value cut by its column would be a partial result: none is stored.
    if (EOR.isEmpty() || EOR.size() > 40 || IDSporocila.size() > 36) return Razbran;
    Razbran.Potrjen = true;
    Razbran.EOR = EOR;
    Razbran.IDSporocila = IDSporocila;
    return Razbran;
}

TDavcnaBlagajna::TDavcnaBlagajna(shell::TdZentavo& Main)
    : Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr)), Main_(Main)
{
    SetCaption("Davčna blagajna");
    Memo1 = new ui::TMemo(this);
    Memo1->setObjectName("Memo1");
    Memo1->SetVisible(false);
    for (auto [Query, Name] : {std::pair{&FiskRacun, "FiskRacun"}, std::pair{&Ukaz, "Ukaz"}}) {
        *Query = new rezezo::dataset::TREZEZOQuery(Komponente_.get());
        (*Query)->SetName(Name);
        (*Query)->SetDatabaseName("BAZA");
        (*Query)->SetSessionName("POS");
    }
    FiskRacun->SQL().Add("select * from furs where kljuc = :kl1");
}

TDavcnaBlagajna::~TDavcnaBlagajna()
{
    // The queries go before the window's controls.
    Komponente_.reset();
}

TDavcneVrednosti TDavcnaBlagajna::DavcneVrednosti() const
{
    TDavcneVrednosti Vrednosti;
    Vrednosti.Certifikat = Main_.Folders().InProgram(Polje(Main_, "CertifikatFURS").toStdString());
    Vrednosti.Geslo = V1250(Polje(Main_, "CertifikatGeslo"));
    const bool Testna = Polje(Main_, "Davcna") == shell::TMakerServices::TestnaDavcna;
    Vrednosti.Naslov = Polje(Main_, Testna ? "URLFURSTest" : "URLFURS").toStdString();
    return Vrednosti;
}

std::string TDavcnaBlagajna::DatotekaProstora() const
{
    return Main_.Folders().InProgram("Prenosi/TempProstor.xml");
}

void TDavcnaBlagajna::DatotekaXMLProstor()
{
    const auto P = [this](const char* Name) { return Polje(Main_, Name); };
    const bool Stavba = P("PremicniProstor") == "N";
    QStringList Vrstice{"<fu:BusinessPremise>", Vrstica("TaxNumber", P("Davcna")),
                        Vrstica("BusinessPremiseID", P("OznakaPoslovnegaProstora")), "<fu:BPIdentifier>"};
    if (!Stavba) Vrstice << Vrstica("PremiseType", P("PremicniProstor"));
    if (Stavba) {
        Vrstice << "<fu:RealEstateBP>" << "<fu:PropertyID>" << Vrstica("CadastralNumber", P("KatastrskaObcine"))
                << Vrstica("BuildingNumber", P("StevilkaStavbe"))
                << Vrstica("BuildingSectionNumber", P("StevilkaDelaStavbe")) << "</fu:PropertyID>" << "<fu:Address>"
                << Vrstica("Street", P("Ulica")) << Vrstica("HouseNumber", P("HisnaStevilka"));
        if (!Obrezano(P("DodatekStevilki")).isEmpty())
            Vrstice << Vrstica("HouseNumberAdditional", P("DodatekStevilki"));
        if (!Obrezano(P("Naselje")).isEmpty()) Vrstice << Vrstica("Community", P("Naselje"));
        Vrstice << Vrstica("City", P("Posta")) << Vrstica("PostalCode", P("PostnaStevilka")) << "</fu:Address>"
                << "</fu:RealEstateBP>";
    }
    Vrstice << "</fu:BPIdentifier>"
            << Vrstica("ValidityDate", DatumXML(Main_.MaticniPodatkiFURS->FieldByName("DatumZacetka")->AsDateTime()));
    if (P("Zaprtje") == "Z") Vrstice << Vrstica("ClosingTag", "Z");
    Vrstice << "<fu:SoftwareSupplier>" << "<fu:TaxNumber>20486395</fu:TaxNumber>" << "</fu:SoftwareSupplier>"
            << "</fu:BusinessPremise>";

    ZapisiDavcniDokument(Vrstice, DatotekaProstora());
}

bool TDavcnaBlagajna::RegistrirajPoslovniProstor()
{
    const TDavcneVrednosti Vrednosti = DavcneVrednosti();
    PreveriKnjiznico(false);
    DatotekaXMLProstor();
    const std::string Dokument = DokumentZaPodpis(DatotekaProstora());
    // The library's own copy is freed when this goes, on every path.
    fiscal::TFiscalLibrary Knjiznica;
    if (!Knjiznica.Load(Main_.Folders().ProgramFolder)) return false;
    const std::string Podpisan = Knjiznica.tqPodpisiXMLpp(Dokument, Vrednosti.Certifikat, Vrednosti.Geslo);
    const QString Odgovor =
        IzKnjiznice(Knjiznica.tqPosljiXMLpp(Podpisan, Vrednosti.Naslov, Vrednosti.Certifikat, Vrednosti.Geslo));
    if (Odgovor.startsWith(QStringLiteral("ERR:"))) {
        PokaziOdgovor(Odgovor);
        return false;
    }

    const bool Zapiranje = Polje(Main_, "Zaprtje") == "Z";
    const rezezo::TDateTime Datum = Danes();
    auto& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("update podatkimaticnifurs");
    Ukaz.SQL().Add(Zapiranje ? "set prijavljen = false, datumprijave = :dat1" : "set prijavljen = true, datumprijave = :dat1");
    Ukaz.ParamAt(0)->SetParamDate(Datum);
    Ukaz.ExecSQL();
    auto& Furs = *Main_.MaticniPodatkiFURS;
    Furs.Edit();
    Furs.FieldByName("Prijavljen")->SetAsBoolean(!Zapiranje);
    Furs.FieldByName("DatumPrijave")->SetAsDateTime(Datum);
    Furs.Post();

    Main_.AliSeStrinja("SPOROČILO FURS", "Poslovni prostor " + Polje(Main_, "OznakaPoslovnegaProstora"),
                       Zapiranje ? "je bil uspešno odjavljen!" : "je bil uspešno registiran!", {}, 1);
    return true;
}

void TDavcnaBlagajna::PreveriOdzivFURS()
{
    const TDavcneVrednosti Vrednosti = DavcneVrednosti();
    PreveriKnjiznico(false);
    QString Besedilo = QStringLiteral("Povezava na FURS ne deluje!");
    {
        fiscal::TFiscalLibrary Knjiznica;
        if (Knjiznica.Load(Main_.Folders().ProgramFolder)) {
            const std::string Odgovor = Knjiznica.tqPosljiEcho(QStringLiteral("Povezava na FURS deluje!").toStdString(),
                                                               Vrednosti.Naslov, Vrednosti.Certifikat, Vrednosti.Geslo);
            Besedilo = IzKnjiznice(Odgovor);
        }
    }
    Memo1->Lines().SetText(Besedilo);
    Main_.AliSeStrinja("SPOROČILO FURS", "", "", Memo1->Lines().ToStringList(), 1);
}

std::string TDavcnaBlagajna::DokumentZaPodpis(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) throw std::runtime_error("Ni mogoče brati " + Path);
    const std::string Prebrano((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (In.bad()) throw std::runtime_error("Ni mogoče brati " + Path);
    Memo1->Lines().SetText(QString::fromStdString(os::Cp1250ToUtf8(Prebrano)));
    return Memo1->Lines().Text().toStdString();
}

void TDavcnaBlagajna::PokaziOdgovor(const QString& Odgovor)
{
    Memo1->Lines().SetText(Odgovor);
    Main_.AliSeStrinja("SPOROČILO FURS", "", "", Memo1->Lines().ToStringList(), 1);
}

std::string TDavcnaBlagajna::DatotekaRacuna() const { return Main_.Folders().InProgram("Prenosi/Temp.xml"); }

QString TDavcnaBlagajna::KodirajZOI(const QString& Source)
{
    const TDavcneVrednosti Vrednosti = DavcneVrednosti();
    fiscal::TFiscalLibrary Knjiznica;
    if (!Knjiznica.Load(Main_.Folders().ProgramFolder)) return QStringLiteral("ERR");
    return IzKnjiznice(Knjiznica.tqKodirajZOI(V1250(Source), Vrednosti.Certifikat, Vrednosti.Geslo));
}

bool TDavcnaBlagajna::DatotekaXML(const QString& Kljuc)
{
    auto& R = *FiskRacun;
    R.Close();
    R.ParamAt(0)->SetParamText(Kljuc.toStdString());
    R.Open();
    if (R.IsEmpty()) {
        R.Close();
        return false;
    }
    const auto T = [&R](const char* Name) { return QString::fromStdString(R.FieldByName(Name)->AsString()); };
    const auto Z = [&R](const char* Name) { return ZnesekXML(R.FieldByName(Name)->AsFloat()); };
    // "Not zero" on the magnitude: a cancelling bill's negative amounts
    // are written too.
    const auto NiNic = [&R](const char* Name) { return std::fabs(R.FieldByName(Name)->AsFloat()) > 0; };
    const auto Datum = [&R](const char* Name) { return OblikujDatum(R.FieldByName(Name)->AsDateTime()); };

    QStringList Vrstice{"<fu:Invoice>",
                        Vrstica("TaxNumber", T("Davcna")),
                        Vrstica("IssueDateTime", Datum("DatumUraRacuna")),
                        Vrstica("NumberingStructure", "B"),
                        "<fu:InvoiceIdentifier>",
                        Vrstica("BusinessPremiseID", T("PoslovniProstor")),
                        Vrstica("ElectronicDeviceID", T("ElektronskaNaprava")),
                        Vrstica("InvoiceNumber", T("StevilkaRacuna")),
                        "</fu:InvoiceIdentifier>",
                        Vrstica("InvoiceAmount", Z("ZnesekRacuna")),
                        Vrstica("PaymentAmount", Z("ZnesekRacuna")),
                        "<fu:TaxesPerSeller>"};
    for (const char* Skupina : {"S", "Z"}) {
        const std::string S(Skupina);
        if (!NiNic((S + "OsnovaDDV").c_str())) continue;
        Vrstice << "<fu:VAT>" << Vrstica("TaxRate", Z((S + "StopnjaDDV").c_str()))
                << Vrstica("TaxableAmount", Z((S + "OsnovaDDV").c_str()))
                << Vrstica("TaxAmount", Z((S + "ZnesekDDV").c_str())) << "</fu:VAT>";
    }
    if (NiNic("POsnovaDDV"))
        Vrstice << "<fu:FlatRateCompensation>" << Vrstica("FlatRateRate", Z("PStopnjaDDV"))
                << Vrstica("FlatRateTaxableAmount", Z("POsnovaDDV")) << Vrstica("FlatRateAmount", Z("PZnesekDDV"))
                << "</fu:FlatRateCompensation>";
    const std::pair<const char*, const char*> Ostali[] = {{"OtherTaxesAmount", "DrugiDavki"},
                                                          {"ExemptVATTaxableAmount", "OprosceneDobave"},
                                                          {"ReverseVATTaxableAmount", "Dobave76Clen"},
                                                          {"NontaxableAmount", "NeobdavcljiveDobave"},
                                                          {"SpecialTaxRulesAmount", "PosebnaUreditev"}};
    for (const auto& [Ime, Stolpec] : Ostali)
        if (NiNic(Stolpec)) Vrstice << Vrstica(Ime, Z(Stolpec));
    Vrstice << "</fu:TaxesPerSeller>" << Vrstica("OperatorTaxNumber", T("Prodajalec"));
    if (R.FieldByName("Neslovenec")->AsBoolean()) Vrstice << Vrstica("ForeignOperator", "1");
    Vrstice << Vrstica("ProtectedID", T("ZOI"));
    if (R.FieldByName("NaknadnoPosiljanje")->AsBoolean()) Vrstice << Vrstica("SubsequentSubmit", "1");
    if (!Obrezano(T("StevilkaRacunaStorna")).isEmpty())
        Vrstice << "<fu:ReferenceInvoice>" << "<fu:ReferenceInvoiceIdentifier>"
                << Vrstica("BusinessPremiseID", T("PoslovniProstorStorna"))
                << Vrstica("ElectronicDeviceID", T("ElektronskaNapravaStorna"))
                << Vrstica("InvoiceNumber", T("StevilkaRacunaStorna")) << "</fu:ReferenceInvoiceIdentifier>"
                << Vrstica("ReferenceInvoiceIssueDateTime", Datum("DatumUraRacunaStorna")) << "</fu:ReferenceInvoice>";
    Vrstice << "</fu:Invoice>";
    R.Close();
    ZapisiDavcniDokument(Vrstice, DatotekaRacuna());
    return true;
}

void TDavcnaBlagajna::DavcnoPotrdiRacun(const QString& Kljuc, const QString& ZOIVir, QString& Odgovor)
{
    Odgovor = QStringLiteral("NE");
    // The endpoint is chosen anew for every bill.
    const TDavcneVrednosti Vrednosti = DavcneVrednosti();
    // Without a row nothing is read or sent: an earlier bill's document
    // left in the file must never go out in its place.
    if (!DatotekaXML(Kljuc)) return;
    const std::string Dokument = DokumentZaPodpis(DatotekaRacuna());
    // Freed when this goes, on every path.
    fiscal::TFiscalLibrary Knjiznica;
    if (!Knjiznica.Load(Main_.Folders().ProgramFolder)) return;
    const std::string Vir = V1250(ZOIVir);
    const std::string Podpisan = Knjiznica.tqPodpisiXML(Dokument, Vir, Vrednosti.Certifikat, Vrednosti.Geslo);
    const QString Besedilo = IzKnjiznice(
        Knjiznica.tqPosljiXML(Podpisan, "", Vrednosti.Naslov, Vrednosti.Certifikat, Vrednosti.Geslo));
    const TOdgovorFURS Razbran = RazberiOdgovorFURS(Besedilo);
    if (!Razbran.Potrjen) {
        PokaziOdgovor(Besedilo);
        return;
    }
    Memo1->Lines().SetText(Besedilo);
    auto& U = *Ukaz;
    U.Close();
    U.SQL().Clear();
    U.SQL().Add("update furs");
    U.SQL().Add("set eor = :jir1,");
    U.SQL().Add("    idsporocila = :por1");
    U.SQL().Add("where kljuc = :kl1");
    U.ParamAt(0)->SetParamText(Razbran.EOR.toStdString());
    U.ParamAt(1)->SetParamText(Razbran.IDSporocila.toStdString());
    U.ParamAt(2)->SetParamText(Kljuc.toStdString());
    U.ExecSQL();
    Odgovor = QStringLiteral("DA");
}

std::string TDavcnaBlagajna::PotKnjiznice() const
{
    return fiscal::TFiscalLibrary::Find(Main_.Folders().ProgramFolder);
}

void TDavcnaBlagajna::PreveriKnjiznico(bool Force)
{
    if (!Force && !PotKnjiznice().empty()) return;
    // Nothing is told: a missing library shows itself where it is needed.
    try {
        shell::WithHiddenTransferWindow(Main_, [](shell::TPrenosNaFTP& Prenos) {
            Prenos.Fajli->Close();
            if (Prenos.VzpostaviPovezavo("Tamberic")) Prenos.PotegniDatoteko("tqFURS.dll", "", "");
        });
    } catch (const std::exception&) {
    }
}

QString TDavcnaBlagajna::PreveriCAPICOMDLL() const { return QString::fromStdString(PotKnjiznice()); }

namespace {

template <class Call>
auto ZDavcnoBlagajno(shell::TdZentavo& Main, Call&& Job)
{
    std::unique_ptr<TDavcnaBlagajna> Okno(ui::Create<TDavcnaBlagajna>(Main));
    return Job(*Okno);
}

}  // namespace

bool TDavcnaBlagajnaStoritve::RegistrirajPoslovniProstor(shell::TdZentavo& Main)
{
    return ZDavcnoBlagajno(Main, [](TDavcnaBlagajna& Okno) { return Okno.RegistrirajPoslovniProstor(); });
}

void TDavcnaBlagajnaStoritve::PreveriOdzivFURS(shell::TdZentavo& Main)
{
    ZDavcnoBlagajno(Main, [](TDavcnaBlagajna& Okno) { Okno.PreveriOdzivFURS(); });
}

void TDavcnaBlagajnaStoritve::PreveriKnjiznico(shell::TdZentavo& Main, bool Force)
{
    ZDavcnoBlagajno(Main, [Force](TDavcnaBlagajna& Okno) { Okno.PreveriKnjiznico(Force); });
}

QString TDavcnaBlagajnaStoritve::PreveriCAPICOMDLL(shell::TdZentavo& Main)
{
    return ZDavcnoBlagajno(Main, [](TDavcnaBlagajna& Okno) { return Okno.PreveriCAPICOMDLL(); });
}

}  // namespace korvex::sales

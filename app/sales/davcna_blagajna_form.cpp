#include "app/sales/davcna_blagajna_form.h"

#include <QStringList>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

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

TDavcnaBlagajna::TDavcnaBlagajna(shell::TdZentavo& Main) : Main_(Main)
{
    SetCaption("Davčna blagajna");
    Memo1 = new ui::TMemo(this);
    Memo1->setObjectName("Memo1");
    Memo1->SetVisible(false);
}

TDavcnaBlagajna::~TDavcnaBlagajna() = default;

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

    std::string Besedilo;
    for (const QString& Vrsta : Vrstice) Besedilo += V1250(Vrsta) + "\r\n";
    // Written aside and renamed, so that a failed write leaves no half
    // document where the next call reads it.
    const std::filesystem::path Datoteka(DatotekaProstora());
    std::filesystem::create_directories(Datoteka.parent_path());
    const std::filesystem::path Zacasna = Datoteka.string() + ".tmp";
    {
        std::ofstream Out(Zacasna, std::ios::binary | std::ios::trunc);
        Out << Besedilo;
        Out.close();
        if (!Out) throw std::runtime_error("Ni mogoče zapisati " + Zacasna.string());
    }
    std::filesystem::rename(Zacasna, Datoteka);
}

bool TDavcnaBlagajna::RegistrirajPoslovniProstor()
{
    const TDavcneVrednosti Vrednosti = DavcneVrednosti();
    PreveriKnjiznico(false);
    DatotekaXMLProstor();
    {
        std::ifstream In(DatotekaProstora(), std::ios::binary);
        const std::string Prebrano((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        Memo1->Lines().SetText(QString::fromStdString(os::Cp1250ToUtf8(Prebrano)));
    }
    // The library's own copy is freed when this goes, on every path.
    fiscal::TFiscalLibrary Knjiznica;
    if (!Knjiznica.Load(Main_.Folders().ProgramFolder)) return false;
    const std::string Podpisan =
        Knjiznica.tqPodpisiXMLpp(Memo1->Lines().Text().toStdString(), Vrednosti.Certifikat, Vrednosti.Geslo);
    const std::string Odgovor =
        Knjiznica.tqPosljiXMLpp(Podpisan, Vrednosti.Naslov, Vrednosti.Certifikat, Vrednosti.Geslo);
    Memo1->Lines().SetText(QString::fromUtf8(Odgovor.data(), qsizetype(Odgovor.size())));
    if (Odgovor.rfind("ERR:", 0) == 0) {
        Main_.AliSeStrinja("SPOROČILO FURS", "", "", Memo1->Lines().ToStringList(), 1);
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
            Besedilo = QString::fromUtf8(Odgovor.data(), qsizetype(Odgovor.size()));
        }
    }
    Memo1->Lines().SetText(Besedilo);
    Main_.AliSeStrinja("SPOROČILO FURS", "", "", Memo1->Lines().ToStringList(), 1);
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

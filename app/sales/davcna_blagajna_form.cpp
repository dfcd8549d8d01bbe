/*
 * Submits bills and business premises to FURS through the fiscal library and records the outcome.
 * A bill's row in furs becomes an XML file in Windows-1250, which is read back through Memo1,
 * signed, sent, and answered with a text whose EOR is stored in the row. The window lists bills of
 * a period and walks the unconfirmed ones through that path. The services at the end run single
 * jobs on a window that is never shown. The certificate, password and address come from
 * Main_.MaticniPodatkiFURS, and Memo1 is shared working space that each document or reply
 * overwrites.
 */
#include "app/sales/davcna_blagajna_form.h"

#include <QPointer>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "app/bridges/dataset_grid_source.h"
#include "app/sales/bill/rounding.h"
#include "app/sales/fiscal/pause.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/maintenance/maker_downloads.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/obrezano.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/fiscal/fiscal_library.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"
#include "platform/os/replace_file.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {
namespace {

using shell::Obrezano;

// Reads the current record of a data set that Main owns, so that set must be open on the right
// record before any of the methods that build on this are called.
QString Polje(const shell::TdZentavo& Main, const char* Name)
{
    return QString::fromStdString(Main.MaticniPodatkiFURS->FieldByName(Name)->AsString());
}

// Throws on a character that has no form in the code page, where IzKnjiznice puts a question mark:
// "č" becomes one byte, a Cyrillic letter raises the error. Text on its way out must not be
// altered silently.
std::string V1250(const QString& Text)
{
    std::optional<std::string> Converted = os::Utf8ToCp1250(Text.toStdString());
    if (!Converted) throw std::runtime_error("Besedilo nima zapisa v kodni strani 1250: " + Text.toStdString());
    return *Converted;
}

// Month and day are padded to two digits, so 5 March 2024 gives "2024-03-05". The time of day is
// ignored.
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

// The window's design: the list on the left, the buttons on the right.
constexpr int kLevo = 10;
// The list ends at 10 + 810 = 820, which leaves a gap of 10 before the buttons at 830. Changing
// one of these widths means checking the others.
constexpr int kSirinaMreze = 810;
constexpr int kDesno = 830;
constexpr int kSirinaGumba = 152;
// The prefix under which RegistrirajObdobje registers the period's controls, as in
// "TDavcnaBlagajna.DatumOd".
const char* const kSifraOkna = "TDavcnaBlagajna";
// Attempts at one bill's confirmation, and the wait after each refused one
// and after each record of a later confirmation.
constexpr int kPoskusovPotrditve = 9;
constexpr int kPremorPotrditve = 1000;
// The source a bill closed outside fiscal mode keeps in place of its own.
const char* const kBrezVira = "ORGZOI";

QDate DanDatuma(rezezo::TDateTime Value)
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Value, Year, Month, Day);
    return QDate(Year, Month, Day);
}

// Dan must be a valid date, because the encoded result is used without a test for a missing value.
rezezo::TDateTime DatumDne(const QDate& Dan) { return *rezezo::TryEncodeDate(Dan.year(), Dan.month(), Dan.day()); }

// Decoding and encoding again drops the time of day, so the result is today's midnight.
rezezo::TDateTime Danes()
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(rezezo::LocalNow(), Year, Month, Day);
    return *rezezo::TryEncodeDate(Year, Month, Day);
}

}  // namespace

// Name goes into the tags unescaped and must therefore be a plain element name. The value is
// escaped one character at a time, so the ampersand of an inserted entity is not escaped again:
// "A<B&C" becomes "A&lt;B&amp;C". Quotes need no escaping between tags.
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

// Milliseconds are dropped and not rounded: 5 March 2024 at 9:07:03.900 gives
// "2024-03-05T09:07:03".
QString OblikujDatum(rezezo::TDateTime Value)
{
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
    rezezo::DecodeTime(Value, Hour, Minute, Second, MSec);
    return DatumXML(Value) + QStringLiteral("T%1:%2:%3")
                                 .arg(Hour, 2, 10, QChar('0'))
                                 .arg(Minute, 2, 10, QChar('0'))
                                 .arg(Second, 2, 10, QChar('0'));
}

// Expects a point between thousands and a comma before decimals. The points must go first:
// "1.234,50" becomes "1234,50" and then "1234.50". In the other order the new decimal point would
// be removed too, leaving "123450".
QString OblikujStevilo(const QString& Text)
{
    QString Result = Text;
    Result.remove('.');
    Result.replace(',', '.');
    return Result;
}

// Rounds with the shared rule before formatting, so that the document agrees with the stored
// amounts: 1.115 is sent as "1.11". A number that is not finite raises std::invalid_argument. Tax
// rates pass through here as well, so a rate of 22 is written as "22.00".
QString ZnesekXML(double Value)
{
    const double Zaokrozeno = ZaokroziDecimalkeStevila(2, Value);
    return OblikujStevilo(QString::fromStdString(os::FloatToStrF(Zaokrozeno, os::ffNumber, 15, 2)));
}

// Writes the lines to a temporary file beside the target and then puts it in the target's place,
// so a failed write leaves the earlier document whole. Failures are thrown after the temporary
// file has been removed.
void ZapisiDavcniDokument(const QStringList& Lines, const std::string& Target)
{
    // The whole text is converted before any file is touched, so a character without a form in the
    // code page throws with nothing written.
    std::string Besedilo;
    for (const QString& Vrsta : Lines) Besedilo += V1250(Vrsta) + "\r\n";
    const std::filesystem::path Datoteka(Target);
    std::filesystem::create_directories(Datoteka.parent_path());
    const std::string Zacasna = Target + ".tmp";
    {
        // Binary mode keeps the line ends as they were built; text mode on Windows would turn each
        // "\r\n" into "\r\r\n".
        std::ofstream Out(Zacasna, std::ios::binary | std::ios::trunc);
        Out << Besedilo;
        // Closing flushes the buffer, and a full disk may show itself only then. The stream is
        // therefore tested after the close.
        Out.close();
        if (!Out) {
            std::error_code Ignored;
            std::filesystem::remove(Zacasna, Ignored);
            throw std::runtime_error("Ni mogoče zapisati " + Zacasna);
        }
    }
    if (!os::OSReplaceFile(Zacasna, Target)) {
        // The reason is taken at once, because removing the temporary file may change errno.
        const std::string Why = std::strerror(errno);
        std::error_code Ignored;
        std::filesystem::remove(Zacasna, Ignored);
        throw std::runtime_error("Ni mogoče zamenjati " + Target + ": " + Why);
    }
}

// Reads the reply by position: the EOR from the seventh character of the first line, the message's
// identifier from the sixth of the third. An error text, too few lines, an empty EOR or an
// overlong value returns the untouched result, whose Potrjen must therefore start as false. An
// empty identifier is accepted.
TOdgovorFURS RazberiOdgovorFURS(const QString& Odgovor)
{
    TOdgovorFURS Razbran;
    if (Odgovor.startsWith(QStringLiteral("ERR:"))) return Razbran;
    ui::TStrings Vrstice;
    Vrstice.SetText(Odgovor);
    if (Vrstice.Count() < 3) return Razbran;
    // Up to 50 characters are taken although at most 40 are accepted, so that an overlong value is
    // noticed. One of 45 characters comes out as 45 and is refused; cutting at 40 would make it
    // look whole.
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
    : TOkvirnoOkno(Main, QString::fromUtf8("DAVČNO POTRJEVANJE RAČUNOV"), QString::fromUtf8("DAVČNO POTRJEVANJE RAČUNOV"),
                   1000),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    NaslovOkna = Okvir_.Naslov;
    // Never visible: it splits replies into lines for the message dialog and carries the
    // document's text to the signing.
    Memo1 = new ui::TMemo(this);
    Memo1->setObjectName("Memo1");
    Memo1->SetVisible(false);
    // Three separate queries, so that reading a bill's row and updating it leave the list's cursor
    // in Dokumenti where it is. Komponente_ owns them all.
    for (auto [Query, Name] : {std::pair{&FiskRacun, "FiskRacun"}, std::pair{&Ukaz, "Ukaz"},
                               std::pair{&Dokumenti, "Dokumenti"}}) {
        *Query = new rezezo::dataset::TREZEZOQuery(Komponente_.get());
        (*Query)->SetName(Name);
        (*Query)->SetDatabaseName("BAZA");
        (*Query)->SetSessionName("POS");
    }
    // This text is set once; DatotekaXML only binds a new key and reopens the query.
    FiskRacun->SQL().Add("select * from furs where kljuc = :kl1");
    VirDokumentov = new rezezo::dataset::TDataSource(Komponente_.get());
    VirDokumentov->SetDataSet(Dokumenti);

    DatumOd = new ui::TDatePicker(Okvir);
    DatumOd->SetName("DatumOd");
    DatumDo = new ui::TDatePicker(Okvir);
    DatumDo->SetName("DatumDo");
    // The pickers only hold the period. The user sees it in the caption and changes it through the
    // period dialog.
    DatumOd->SetVisible(false);
    DatumDo->SetVisible(false);

    NaslovniTekstObdobja = new ui::TLabel(Okvir);
    NaslovniTekstObdobja->SetName("NaslovniTekstObdobja");
    NaslovniTekstObdobja->SetBounds(kLevo, 60, 560, 30);
    shell::OkvirFont(*NaslovniTekstObdobja, 14, true, 0x0000B2F3);

    VnosObsegRacunov = new ui::TRadioGroup(Okvir);
    VnosObsegRacunov->SetName("VnosObsegRacunov");
    VnosObsegRacunov->SetBounds(kDesno, 56, kSirinaGumba, 118);
    // The order of the choices must match orNepotrjeni and orPotrjeni, which are compared with the
    // item index. The third choice adds no condition to the list.
    for (const char* Izbira : {"NE potrjeni", "ŽE potrjeni", "VSI"})
        VnosObsegRacunov->Items().Add(QString::fromUtf8(Izbira));
    VnosObsegRacunov->SetItemIndex(orNepotrjeni);
    shell::OkvirFont(*VnosObsegRacunov, 12, true, os::clWhite);

    DBAdvGrid2 = new ui::TDataGrid(Okvir);
    DBAdvGrid2->SetName("DBAdvGrid2");
    DBAdvGrid2->SetBounds(kLevo, 96, kSirinaMreze, 590);
    DBAdvGrid2->SetDefaultRowHeight(40);
    DBAdvGrid2->SetRowSelect(true);
    DBAdvGrid2->SetScrollBarAlways(true);
    DBAdvGrid2->SetStretchLastColumn(true);
    struct TStolpec {
        const char* Polje;
        const char* Naslov;
        int Sirina;
        ui::TAlignment Poravnava;
    };
    // The first column is bound to no field and has no width. The others add up to 696 of the
    // grid's 810, and the last one, EOR, is stretched over the rest.
    const TStolpec Stolpci[] = {
        {"", "", 0, ui::taLeftJustify},
        {"DatumUraRacuna", "Datum/ura", 148, ui::taLeftJustify},
        {"PoslovniProstor", "Prostor", 98, ui::taLeftJustify},
        {"ElektronskaNaprava", "Blagajna", 98, ui::taLeftJustify},
        {"StevilkaRacuna", "Račun", 68, ui::taLeftJustify},
        {"ZnesekRacuna", "Znesek", 84, ui::taRightJustify},
        {"EOR", "EOR", 200, ui::taLeftJustify},
    };
    for (const TStolpec& S : Stolpci) {
        ui::TGridColumn* Stolpec = DBAdvGrid2->AddColumn(QString::fromLatin1(S.Polje), QString::fromUtf8(S.Naslov));
        Stolpec->SetWidth(S.Sirina);
        Stolpec->SetAlignment(S.Poravnava);
        Stolpec->SetFontSize(10);
        Stolpec->SetHeaderFontSize(10);
    }
    Mreza_ = std::make_unique<bridges::TDataSetGridSource>(VirDokumentov);
    DBAdvGrid2->SetDataSource(Mreza_.get());

    AdvProgressBar1 = new ui::TProgressBar(Okvir);
    AdvProgressBar1->SetName("AdvProgressBar1");
    // Covers the bottom 40 of the grid while it is visible: both end at 686, from 646 + 40 and 96
    // + 590.
    AdvProgressBar1->SetBounds(kLevo, 646, kSirinaMreze, 40);
    AdvProgressBar1->SetVisible(false);

    struct TGumb {
        ui::TTouchButton** Gumb;
        const char* Ime;
        const char* Napis;
        int Vrh, Visina;
        os::TColor Barva;
        void (TDavcnaBlagajna::*Klik)();
    };
    // A height of 0 marks a button that is made but hidden. An entry without a handler gets none
    // in the loop; GumbNE receives its own just after it.
    const TGumb Gumbi[] = {
        {&GumbOsvezi, "GumbOsvezi", "Osveži", 184, 62, 0x0000B977, &TDavcnaBlagajna::NapolniTabelo},
        {&GumbRocnoPotrdi, "GumbRocnoPotrdi", "Potrdi", 254, 62, 0x00605850, &TDavcnaBlagajna::RocnoPotrdiRacun},
        {&GumbTestPovezave, "GumbTestPovezave", "Test", 324, 62, 0x00605850, &TDavcnaBlagajna::GumbTestPovezaveClick},
        {&AdvGlowButton2, "AdvGlowButton2", "Od-do", 394, 62, 0x00605850, &TDavcnaBlagajna::IzberiObdobje},
        {&GumbVrsticaGor, "GumbVrsticaGor", "▲", 466, 70, 0x00605850, &TDavcnaBlagajna::GumbVrsticaGorClick},
        {&GumbVrsticaDol, "GumbVrsticaDol", "▼", 540, 70, 0x00605850, &TDavcnaBlagajna::GumbVrsticaDolClick},
        {&GumbNE, "GumbNE", "ZAPRI", 616, 70, 0x00FFAE1F, nullptr},
        {&GumbTestFURS, "GumbTestFURS", "", 0, 0, 0x00605850, &TDavcnaBlagajna::IzberiObdobje},
        {&GumbKopijeRacunov, "GumbKopijeRacunov", "", 0, 0, 0x00605850, nullptr},
        {&GumbSkupine, "GumbSkupine", "", 0, 0, 0x00605850, nullptr},
    };
    for (const TGumb& G : Gumbi) {
        *G.Gumb = shell::GumbOkvirja(Okvir, G.Ime, kDesno, G.Vrh, kSirinaGumba, G.Visina, QString::fromUtf8(G.Napis),
                                     G.Barva);
        if (G.Visina == 0) (*G.Gumb)->SetVisible(false);
        // The handler is copied into the lambda, because the table that G refers to is gone once
        // the constructor returns.
        if (G.Klik != nullptr) (*G.Gumb)->OnClick = [this, Klik = G.Klik](ui::TControl*) { (this->*Klik)(); };
    }
    GumbNE->OnClick = [this](ui::TControl*) { Close(); };
    // The rows are let go before the window is freed.
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) {
        DBAdvGrid2->SetDataSource(nullptr);
        Dokumenti->Close();
        Action = ui::caFree;
    };

    // The period starts as the year to date. OdpriDavcnoPotrjevanje narrows it to today before the
    // window is shown.
    const rezezo::TDateTime Danes = rezezo::LocalNow();
    NastaviObdobje(DanDatuma(Main_.ZacetekLeta(Danes)), DanDatuma(Danes));
}

TDavcnaBlagajna::~TDavcnaBlagajna()
{
    // Repeated here because a window made for a single job is destroyed without being closed, so
    // OnClose has not released the grid.
    DBAdvGrid2->SetDataSource(nullptr);
    Mreza_.reset();
    // The queries go before the window's controls.
    Komponente_.reset();
}

void TDavcnaBlagajna::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

// Kept out of the constructor, so that the windows made unseen for single jobs do not register
// their controls as targets.
void TDavcnaBlagajna::RegistrirajObdobje()
{
    shell::RegistrirajCilj(QString::fromLatin1(kSifraOkna) + ".DatumOd", DatumOd);
    shell::RegistrirajCilj(QString::fromLatin1(kSifraOkna) + ".DatumDo", DatumDo);
    shell::RegistrirajCilj(QString::fromLatin1(kSifraOkna) + ".NaslovniTekstObdobja", NaslovniTekstObdobja);
}

// Sets the pickers and the caption together, so that the text shown is the period the next query
// will use.
void TDavcnaBlagajna::NastaviObdobje(const QDate& Od, const QDate& Do)
{
    DatumOd->SetDate(Od);
    DatumDo->SetDate(Do);
    const QString Oblika = QStringLiteral("dd.MM.yyyy");
    NaslovniTekstObdobja->SetCaption(QStringLiteral("Obdobje od ") + Od.toString(Oblika) + QStringLiteral(" do ") +
                                     Do.toString(Oblika));
}

// Builds the statement anew from the period and the chosen group, then opens it. Changing either
// has no effect on the rows until this runs again.
void TDavcnaBlagajna::NapolniTabelo()
{
    auto& D = *Dokumenti;
    D.Close();
    D.SQL().Clear();
    D.SQL().Add("select * from furs");
    D.SQL().Add("where datumuraracuna >= :dat1 and datumuraracuna <= :dat2");
    if (VnosObsegRacunov->ItemIndex() == orNepotrjeni)
        D.SQL().Add("and EOR = null");
    else if (VnosObsegRacunov->ItemIndex() == orPotrjeni)
        D.SQL().Add("and EOR <> null");
    D.SQL().Add("order by stevilkaracuna");
    // The last day is whole: a date parameter would compare it at its
    // midnight and leave out every bill after 00:00:00 of that day.
    D.ParamAt(0)->SetParamDate(DatumDne(DatumOd->Date()));
    D.ParamAt(1)->SetParamDateTime(
        rezezo::ComposeDateTime(DatumDne(DatumDo->Date()), *rezezo::TryEncodeTime(23, 59, 59, 999)));
    D.Open();
    // The lookup tolerates a missing column, in which case no format is set.
    if (auto* Znesek = D.FindField("ZnesekRacuna")) Znesek->SetDisplayFormat("###,##0.00");
}

// Repeats the confirmation until it answers "DA" or nine attempts have been made. A missing row
// and a library that does not load also count as "NE" and are tried again. An exception ends the
// attempts and goes to the caller.
void TDavcnaBlagajna::PotrjujRacun(const QString& Kljuc, const QString& ZOIVir, QString& Odgovor)
{
    // Set here so that the loop is entered whatever text the caller's variable held.
    Odgovor = QStringLiteral("NE");
    for (int Poskus = 0; Poskus < kPoskusovPotrditve && Odgovor == "NE"; ++Poskus) {
        DavcnoPotrdiRacun(Kljuc, ZOIVir, Odgovor);
        if (Odgovor == "NE") Pause(kPremorPotrditve);
    }
}

// Submits the listed bills one after another, with a progress bar over the grid. For each bill the
// mark is computed and stored first, then the document is built from the row and sent. One bill's
// refusal does not stop the rest, but an exception does.
void TDavcnaBlagajna::RocnoPotrdiRacun()
{
    if (VnosObsegRacunov->ItemIndex() != orNepotrjeni) return;
    if (!Main_.AliZaresFURS()) {
        Main_.AliSeStrinja(QString::fromUtf8("SPOROČILO FURS"), QStringLiteral("Potrjevanje ni aktivirano! "),
                           QString::fromUtf8("Potrjevanje ni mogoče!"), {}, 1);
        return;
    }
    auto& D = *Dokumenti;
    // An open list is used as it stands, so the bills submitted are the ones on the screen and not
    // a newer selection.
    if (!D.Active()) NapolniTabelo();
    D.First();
    DBAdvGrid2->BeginUpdate();
    AdvProgressBar1->SetMin(0);
    AdvProgressBar1->SetMax(D.RecordCount());
    AdvProgressBar1->SetPosition(0);
    AdvProgressBar1->SetVisible(true);
    try {
        while (!D.Eof()) {
            const QString Kljuc = QString::fromStdString(D.FieldByName("Kljuc")->AsString());
            const QString Vir = QString::fromStdString(D.FieldByName("OrgZOI")->AsString());
            // A bill closed outside fiscal mode was printed as a test receipt
            // and has no source of a mark: it is never submitted.
            if (Obrezano(Vir) != QLatin1String(kBrezVira) && !Obrezano(Vir).isEmpty()) {
                // The new mark and the flag of a later submission must be in the row before
                // PotrjujRacun runs, because DatotekaXML reads both from there. The flag is what
                // adds SubsequentSubmit to the document.
                const QString Oznaka = KodirajZOI(Vir);
                auto& U = *Ukaz;
                U.Close();
                U.SQL().Clear();
                U.SQL().Add("update furs");
                U.SQL().Add("set ZOI = :zaskod1,");
                U.SQL().Add("    OrgZOI = :zaskod2,");
                U.SQL().Add("    naknadnoposiljanje = true");
                U.SQL().Add("where kljuc = :kl1");
                U.ParamAt(0)->SetParamText(Oznaka.toStdString());
                U.ParamAt(1)->SetParamText(Vir.toStdString());
                U.ParamAt(2)->SetParamText(Kljuc.toStdString());
                U.ExecSQL();
                QString Odgovor;
                // The answer is not examined. A bill that stays unconfirmed keeps its row without
                // an EOR and can be submitted again in a later run.
                PotrjujRacun(Kljuc, Vir, Odgovor);
                // Lets the window handle its waiting events, such as repainting, between two
                // bills.
                ui::Application.ProcessMessages();
                Pause(kPremorPotrditve);
            }
            // Skipped bills are counted too, so the bar reaches its end with the last row.
            AdvProgressBar1->SetPosition(AdvProgressBar1->Position() + 1);
            D.Next();
        }
    } catch (...) {
        // The grid's updates were suspended above and must be resumed on this path as well. Bills
        // already confirmed keep their stored EOR.
        AdvProgressBar1->SetVisible(false);
        DBAdvGrid2->EndUpdate();
        throw;
    }
    AdvProgressBar1->SetVisible(false);
    DBAdvGrid2->EndUpdate();
    // Reading the list again takes the newly confirmed bills out of it.
    NapolniTabelo();
}

void TDavcnaBlagajna::IzberiObdobje()
{
    // The window may be freed while the dialog is open. The guarded pointer then turns null, and
    // the pickers are not touched.
    const QPointer<TDavcnaBlagajna> Okno(this);
    Main_.Zaledje().IzbiraObdobja(Main_, QStringLiteral("NAKNADNIFURS"), this, {});
    // The caption follows the dates the dialog wrote; the list waits for
    // "Osveži".
    if (!Okno.isNull()) NastaviObdobje(DatumOd->Date(), DatumDo->Date());
}

// Fetches the library if it is not there before asking for an echo. The submission of bills does
// no such fetching, so this button can also supply a missing library.
void TDavcnaBlagajna::GumbTestPovezaveClick()
{
    PreveriKnjiznico(false);
    PreveriOdzivFURS();
}

void TDavcnaBlagajna::GumbVrsticaGorClick()
{
    // A closed list has no cursor to move, so the click is ignored.
    if (Dokumenti->Active()) Dokumenti->Prior();
}

void TDavcnaBlagajna::GumbVrsticaDolClick()
{
    if (Dokumenti->Active()) Dokumenti->Next();
}

// Gathers what a library call needs from the current master record. The certificate's path is
// resolved against the program folder, and a password that does not fit Windows-1250 throws.
TDavcneVrednosti TDavcnaBlagajna::DavcneVrednosti() const
{
    TDavcneVrednosti Vrednosti;
    Vrednosti.Certifikat = Main_.Folders().InProgram(Polje(Main_, "CertifikatFURS").toStdString());
    Vrednosti.Geslo = V1250(Polje(Main_, "CertifikatGeslo"));
    // The tax number alone chooses the endpoint: the test number leads to URLFURSTest, any other
    // to URLFURS.
    const bool Testna = Polje(Main_, "Davcna") == shell::TMakerServices::TestnaDavcna;
    Vrednosti.Naslov = Polje(Main_, Testna ? "URLFURSTest" : "URLFURS").toStdString();
    return Vrednosti;
}

std::string TDavcnaBlagajna::DatotekaProstora() const
{
    return Main_.Folders().InProgram("Prenosi/TempProstor.xml");
}

// Writes the document that registers or closes the business premise. "N" in PremicniProstor means
// a building, described by its cadastral numbers and address; any other value is itself sent as
// the type of movable premise.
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
        // Optional parts of the address are left out altogether when they have no text, so no
        // empty element is sent.
        if (!Obrezano(P("DodatekStevilki")).isEmpty())
            Vrstice << Vrstica("HouseNumberAdditional", P("DodatekStevilki"));
        if (!Obrezano(P("Naselje")).isEmpty()) Vrstice << Vrstica("Community", P("Naselje"));
        Vrstice << Vrstica("City", P("Posta")) << Vrstica("PostalCode", P("PostnaStevilka")) << "</fu:Address>"
                << "</fu:RealEstateBP>";
    }
    Vrstice << "</fu:BPIdentifier>"
            << Vrstica("ValidityDate", DatumXML(Main_.MaticniPodatkiFURS->FieldByName("DatumZacetka")->AsDateTime()));
    // The same document serves for closing the premise; this one element makes the difference.
    if (P("Zaprtje") == "Z") Vrstice << Vrstica("ClosingTag", "Z");
    Vrstice << "<fu:SoftwareSupplier>" << "<fu:TaxNumber>20486395</fu:TaxNumber>" << "</fu:SoftwareSupplier>"
            << "</fu:BusinessPremise>";

    ZapisiDavcniDokument(Vrstice, DatotekaProstora());
}

// Writes, signs and sends the premise's document, then stores the new state. Returns false with
// nothing stored if the library does not load or the reply starts with "ERR:"; any other reply
// counts as accepted. A file or encoding error is thrown.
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

    // One flag decides the stored state and the wording of the message: a closed premise is stored
    // as not registered, with today as the date.
    const bool Zapiranje = Polje(Main_, "Zaprtje") == "Z";
    const rezezo::TDateTime Datum = Danes();
    // This is Main's query; the local name hides the window's own Ukaz in this method.
    auto& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("update podatkimaticnifurs");
    Ukaz.SQL().Add(Zapiranje ? "set prijavljen = false, datumprijave = :dat1" : "set prijavljen = true, datumprijave = :dat1");
    Ukaz.ParamAt(0)->SetParamDate(Datum);
    Ukaz.ExecSQL();
    // The open data set gets the same values as the table, so that readers of the master record
    // see the new state without reopening it.
    auto& Furs = *Main_.MaticniPodatkiFURS;
    Furs.Edit();
    Furs.FieldByName("Prijavljen")->SetAsBoolean(!Zapiranje);
    Furs.FieldByName("DatumPrijave")->SetAsDateTime(Datum);
    Furs.Post();

    Main_.AliSeStrinja("SPOROČILO FURS", "Poslovni prostor " + Polje(Main_, "OznakaPoslovnegaProstora"),
                       Zapiranje ? "je bil uspešno odjavljen!" : "je bil uspešno registiran!", {}, 1);
    return true;
}

// Sends the sentence "Povezava na FURS deluje!" as an echo and shows what comes back, so the good
// news on the screen is the reply itself. The opposite sentence remains only if the library does
// not load.
void TDavcnaBlagajna::PreveriOdzivFURS()
{
    const TDavcneVrednosti Vrednosti = DavcneVrednosti();
    PreveriKnjiznico(false);
    QString Besedilo = QStringLiteral("Povezava na FURS ne deluje!");
    {
        // The inner block releases the library before the dialog opens and waits for the user.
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

// Reads a written document back from Windows-1250 and returns it as UTF-8, which is the form
// handed to the signing. The text passes through Memo1, so its line ends are those the memo gives.
// Whatever Memo1 held before is lost.
std::string TDavcnaBlagajna::DokumentZaPodpis(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) throw std::runtime_error("Ni mogoče brati " + Path);
    const std::string Prebrano((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // Only a failed read throws here; an empty file passes.
    if (In.bad()) throw std::runtime_error("Ni mogoče brati " + Path);
    Memo1->Lines().SetText(QString::fromStdString(os::Cp1250ToUtf8(Prebrano)));
    return Memo1->Lines().Text().toStdString();
}

void TDavcnaBlagajna::PokaziOdgovor(const QString& Odgovor)
{
    // The memo breaks the reply into the lines the dialog takes.
    Memo1->Lines().SetText(Odgovor);
    Main_.AliSeStrinja("SPOROČILO FURS", "", "", Memo1->Lines().ToStringList(), 1);
}

// One fixed path for all bills: each document replaces the one before, so a bill must be written
// and read back before the next begins.
std::string TDavcnaBlagajna::DatotekaRacuna() const { return Main_.Folders().InProgram("Prenosi/Temp.xml"); }

// Computes a bill's mark from its source with the certificate. When the library does not load, the
// caller gets the text "ERR" and no exception.
QString TDavcnaBlagajna::KodirajZOI(const QString& Source)
{
    const TDavcneVrednosti Vrednosti = DavcneVrednosti();
    fiscal::TFiscalLibrary Knjiznica;
    if (!Knjiznica.Load(Main_.Folders().ProgramFolder)) return QStringLiteral("ERR");
    return IzKnjiznice(Knjiznica.tqKodirajZOI(V1250(Source), Vrednosti.Certifikat, Vrednosti.Geslo));
}

// Builds the bill's document from its row in furs. Returns false without touching the file when
// the key has no row, which the caller must check before reading the file.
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
    // These helpers read the query's current row at the moment they are called, so all use of them
    // has to come before R.Close() below.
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
    // The letter is the prefix of the three columns of one tax rate: SOsnovaDDV, SStopnjaDDV and
    // SZnesekDDV. A base of 100 at 22 with a tax of 22 writes "22.00", "100.00" and "22.00". A
    // group whose base is zero is left out, whatever its other columns hold.
    for (const char* Skupina : {"S", "Z"}) {
        const std::string S(Skupina);
        // The joined name is a temporary string that lives to the end of the statement, so its
        // pointer must not be kept beyond it.
        if (!NiNic((S + "OsnovaDDV").c_str())) continue;
        Vrstice << "<fu:VAT>" << Vrstica("TaxRate", Z((S + "StopnjaDDV").c_str()))
                << Vrstica("TaxableAmount", Z((S + "OsnovaDDV").c_str()))
                << Vrstica("TaxAmount", Z((S + "ZnesekDDV").c_str())) << "</fu:VAT>";
    }
    if (NiNic("POsnovaDDV"))
        Vrstice << "<fu:FlatRateCompensation>" << Vrstica("FlatRateRate", Z("PStopnjaDDV"))
                << Vrstica("FlatRateTaxableAmount", Z("POsnovaDDV")) << Vrstica("FlatRateAmount", Z("PZnesekDDV"))
                << "</fu:FlatRateCompensation>";
    // Pairs each element's name with its column. The order of the pairs is the order in the
    // document, and an amount of zero writes nothing.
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
    // The cancelled bill's number decides alone whether the reference is written; its premise,
    // device and time must then be filled in the same row.
    if (!Obrezano(T("StevilkaRacunaStorna")).isEmpty())
        Vrstice << "<fu:ReferenceInvoice>" << "<fu:ReferenceInvoiceIdentifier>"
                << Vrstica("BusinessPremiseID", T("PoslovniProstorStorna"))
                << Vrstica("ElectronicDeviceID", T("ElektronskaNapravaStorna"))
                << Vrstica("InvoiceNumber", T("StevilkaRacunaStorna")) << "</fu:ReferenceInvoiceIdentifier>"
                << Vrstica("ReferenceInvoiceIssueDateTime", Datum("DatumUraRacunaStorna")) << "</fu:ReferenceInvoice>";
    Vrstice << "</fu:Invoice>";
    // Everything needed is in Vrstice by now, so the query is closed before the file is written
    // and stays closed if the writing fails.
    R.Close();
    ZapisiDavcniDokument(Vrstice, DatotekaRacuna());
    return true;
}

// Makes one attempt to confirm a bill: document, signature, sending, reading the reply, storing
// the EOR. Odgovor starts as "NE" and becomes "DA" in the last statement, so "DA" means both
// confirmed and stored. Every earlier way out, an exception included, leaves "NE".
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
    // The source of the mark goes to the library in Windows-1250, as in KodirajZOI, while the
    // document beside it is UTF-8.
    const std::string Vir = V1250(ZOIVir);
    const std::string Podpisan = Knjiznica.tqPodpisiXML(Dokument, Vir, Vrednosti.Certifikat, Vrednosti.Geslo);
    const QString Besedilo = IzKnjiznice(
        Knjiznica.tqPosljiXML(Podpisan, "", Vrednosti.Naslov, Vrednosti.Certifikat, Vrednosti.Geslo));
    const TOdgovorFURS Razbran = RazberiOdgovorFURS(Besedilo);
    if (!Razbran.Potrjen) {
        // A refused reply is shown before returning, so when PotrjujRacun repeats the attempt,
        // each refusal opens its own dialog.
        PokaziOdgovor(Besedilo);
        return;
    }
    // A good reply is only kept in the memo; no dialog interrupts a run over many bills.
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

// Fetches the fiscal library through a transfer window that stays hidden. Without Force this
// happens only when no library is found; with it, the download is tried even over an existing one.
void TDavcnaBlagajna::PreveriKnjiznico(bool Force)
{
    if (!Force && !PotKnjiznice().empty()) return;
    // Nothing is told: a missing library shows itself where it is needed.
    try {
        shell::WithHiddenTransferWindow(Main_, [](shell::TPrenosNaFTP& Prenos) {
            Prenos.Fajli->Close();
            // The file is requested only after the connection has been made; a refused connection
            // ends the job quietly.
            if (Prenos.VzpostaviPovezavo("Tamberic")) Prenos.PotegniDatoteko("tqFURS.dll", "", "");
        });
    } catch (const std::exception&) {
    }
}

// Gives the path at which the fiscal library was found, or an empty text. It neither loads nor
// downloads anything.
QString TDavcnaBlagajna::PreveriCAPICOMDLL() const { return QString::fromStdString(PotKnjiznice()); }

namespace {

// Creates the window without showing it, runs Job on it and frees it afterwards, also when Job
// throws. Job must not close the window, because OnClose asks for it to be freed and the pointer
// here would free it again. The result is returned by value, so it outlives the window.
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

// Any standard exception of the download is already swallowed by the window's method, so the
// caller learns nothing about its success from here.
void TDavcnaBlagajnaStoritve::PreveriKnjiznico(shell::TdZentavo& Main, bool Force)
{
    ZDavcnoBlagajno(Main, [Force](TDavcnaBlagajna& Okno) { Okno.PreveriKnjiznico(Force); });
}

QString TDavcnaBlagajnaStoritve::PreveriCAPICOMDLL(shell::TdZentavo& Main)
{
    return ZDavcnoBlagajno(Main, [](TDavcnaBlagajna& Okno) { return Okno.PreveriCAPICOMDLL(); });
}

void OdpriDavcnoPotrjevanje(shell::TdZentavo& Main, const ui::TForm* Opener)
{
    // A plain pointer, because OnClose frees the window when the user closes it. It must not be
    // used after ShowModal returns.
    auto* Okno = ui::Create<TDavcnaBlagajna>(Main);
    Okno->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    // Only a window that is really shown registers its period, which has to be done before the
    // user can open the period dialog.
    Okno->RegistrirajObdobje();
    const QDate Danes = DanDatuma(rezezo::LocalNow());
    Okno->NastaviObdobje(Danes, Danes);
    // Without an opener the window is arranged against the main form.
    Main.UrediOkno(*Okno, Opener != nullptr ? Opener : &Main);
    // The list is read after the period has been set to today, so the window opens with today's
    // unconfirmed bills.
    Okno->NapolniTabelo();
    Okno->ShowModal();
}

}  // namespace korvex::sales

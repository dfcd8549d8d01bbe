/*
 * Builds the settings menu, guards the entries meant for administrators and fills the settings
 * window's pages from the stored rows. An entry's number, frame, refusal text and click handler
 * share one position across parallel tables, so those tables must keep the same order. The
 * article, user, file service and maintainer entries do their work inside BrezUre, which stops the
 * menu's timer until that work returns. For the settings pages, OdpriNastavitve turns a key into a
 * title and passes PokaziNastavitve a callback that copies the company or FURS row into the
 * controls. The fill functions only read the rows; they write nothing back.
 */
#include "app/shell/settings/nastavitve_meni_form.h"

#include <QDate>
#include <QPointer>
#include <utility>

#include "app/shell/maintenance/backup_repair.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/settings/seznam_uporabnikov_form.h"
#include "app/shell/maintenance/za_vzdrzevalce_form.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/print/cups_printers.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

namespace {

using rezezo::dataset::TREZEZOQuery;

// One menu entry: the names and caption of its frame plus the refusal text. A null refusal text is
// what marks an entry as open to everyone; there is no separate flag.
struct TVnosMenija {
    TVnosOkvirja Okvir;
    // The refusal's second line, for the entries of administrators.
    const char* Zavrnitev;
};

// By the index of the entry's number in TNastavitveMeni::Stevilke.
constexpr std::array<TVnosMenija, 8> kVnosi{{
    {{"Gumb1", "Panel1", "Label1", "ARTIKLI"}, nullptr},
    {{"Gumb2", "Panel2", "Label2", "BLAGOVNE SKUPINE"}, nullptr},
    {{"Gumb3", "Panel3", "Label3", "UPORABNIKI"}, "nastavitev uporabnikov KORVEX!"},
    {{"Gumb4", "Panel4", "Label4", "MATIČNI PODATKI"}, "matičnih podatkov KORVEX!"},
    {{"Gumb5", "Panel5", "Label5", "BLAGAJNA"}, nullptr},
    {{"Gumb6", "Panel6", "Label6", "FURS"}, "nastavitev FURS KORVEX!"},
    {{"Gumb7", "Panel7", "Label7", "SERVISIRANJE DATOTEK"}, nullptr},
    {{"Gumb9", "Panel9", "Label9", "ZA VZDRŽEVALCE"}, "menija za vzdrževalce KORVEX!"},
}};

// Number and position are not interchangeable: the entry built as Gumb9 stands at index 7. An
// unknown number gives -1, which callers must test before indexing.
int IndeksVnosa(int Stevilka)
{
    for (std::size_t Index = 0; Index < TNastavitveMeni::Stevilke.size(); ++Index)
        if (TNastavitveMeni::Stevilke[Index] == Stevilka) return int(Index);
    return -1;
}

// Stored text is decoded as UTF-8, so letters such as č, š and ž survive the conversion.
QString Besedilo(const TREZEZOQuery& Query, const char* Field)
{
    return QString::fromStdString(Query.FieldByName(Field)->AsString());
}

// Keeps the calendar day only; the time part of the value is dropped.
QDate Datum(rezezo::TDateTime Value)
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Value, Year, Month, Day);
    return QDate(Year, Month, Day);
}

QString DatumInCas(rezezo::TDateTime Value)
{
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
    rezezo::DecodeTime(Value, Hour, Minute, Second, MSec);
    return Datum(Value).toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" %1:%2:%3")
                                                                     .arg(Hour, 2, 10, QChar('0'))
                                                                     .arg(Minute, 2, 10, QChar('0'))
                                                                     .arg(Second, 2, 10, QChar('0'));
}

// The item of a stored value: its position in Values, else Otherwise.
int Postavka(const QString& Value, std::initializer_list<std::pair<const char*, int>> Values, int Otherwise)
{
    // Returns the number paired with the text, not its place in the list: for {"Siva", 0},
    // {"Bela", 2}, the value "Bela" gives 2. The whole text must match, including case.
    for (const auto& Pair : Values)
        if (Value == QString::fromUtf8(Pair.first)) return Pair.second;
    return Otherwise;
}

void NapolniMaticne(TNastavitve& Okno, const TdZentavo& Main)
{
    const TREZEZOQuery& Vrstica = *Main.MaticniPodatki;
    for (auto [Field, Column] : std::initializer_list<std::pair<ui::TEdit*, const char*>>{
             {Okno.VnosNaziv1, "Naziv1"},
             {Okno.VnosNaziv2, "Naziv2"},
             {Okno.VnosNaslov1, "Naslov1"},
             {Okno.VnosNaslov2, "Naslov2"},
             {Okno.VnosPosta, "Posta"},
             {Okno.VnosKraj, "Kraj"},
             {Okno.VnosEmail, "MailKontakta"},
             {Okno.VnosTelefon, "TelefonKontakta"},
             {Okno.VnosKontakt, "ImeKontakta"},
             {Okno.VnosID, "ID"},
         })
        Field->SetText(Besedilo(Vrstica, Column));
    // Anything but the exact "Da", an empty value included, selects item 1.
    Okno.VnosZavezanec->SetItemIndex(Besedilo(Vrstica, "Zavezanec") == "Da" ? 0 : 1);
    // Only ever locks the ID. There is no branch that unlocks it, so otherwise the field keeps the
    // state it came with.
    if (Main.AliZaresFURS()) Okno.VnosID->SetReadOnly(true);
}

void NapolniBlagajno(TNastavitve& Okno, const TdZentavo& Main)
{
    // Names are appended without clearing the lists, so filling the same window twice would show
    // each printer twice.
    for (const std::string& Name : print::PrinterNames()) {
        Okno.VnosTiskalnik->Items().Add(QString::fromStdString(Name));
        Okno.VnosTiskalnikKuhinja->Items().Add(QString::fromStdString(Name));
    }
    const TREZEZOQuery& Vrstica = *Main.MaticniPodatki;
    auto Flag = [&Vrstica](const char* Field) { return Vrstica.FieldByName(Field)->AsBoolean(); };
    Okno.VnosTiskalnik->SetText(Besedilo(Vrstica, "POSTiskalnik"));
    Okno.VnosTiskalnikKuhinja->SetText(Besedilo(Vrstica, "POSTisk2"));
    Okno.VnosTipTiskalnika->SetText(Besedilo(Vrstica, "POSTipTiskalnika"));
    Okno.VnosTipTiskalnikaKuhinja->SetText(Besedilo(Vrstica, "POSTipTisk2"));
    // Only 58 selects item 1; every other stored width falls back to item 0.
    Okno.VnosSirinaPapirja->SetItemIndex(Vrstica.FieldByName("SirinaPapirja")->AsInteger() == 58 ? 1 : 0);
    // The kitchen printer's paper width is read from VrsticeNaDnu2, despite that column's name.
    // Anything that changes this field has to use the same column.
    Okno.VnosSirinaPapirjaKuhinja->SetItemIndex(Vrstica.FieldByName("VrsticeNaDnu2")->AsInteger() == 58 ? 1 : 0);
    static const char* const Teksti[] = {"POSTekst1", "POSTekst2", "POSTekst3", "POSTekst4", "POSTekst5", "POSTekst6"};
    // The bound comes from the window's array, not from Teksti, so adding a seventh text field
    // without a seventh column name would read past the table.
    for (std::size_t Line = 0; Line < Okno.VnosPOSTekst.size(); ++Line)
        Okno.VnosPOSTekst[Line]->SetText(Besedilo(Vrstica, Teksti[Line]));
    Okno.VnosLogotip->SetChecked(Flag("AliIzpisLogotipa"));
    Okno.VnosLeviRob->SetIntValue(Vrstica.FieldByName("LMarginMP")->AsInteger());
    Okno.VnosPredal->SetChecked(Besedilo(Vrstica, "POSPredal") == "Tiskalnik");
    Okno.VnosVnosSCitalcem->SetChecked(Flag("VnosSCitalcem"));
    Okno.VnosPrijavaPoMPRacunu->SetChecked(Flag("PrijavaPoMPRacunu"));
    Okno.VnosMapeArhiva->SetText(Besedilo(Vrstica, "MapaArhiva"));
    Okno.VnosMestaArhiva->SetText(Besedilo(Vrstica, "DriveArhiva"));
    Okno.VnosDnevniArhiv->SetChecked(Flag("DnevniArhiv"));
    Okno.VnosAliKuhinja->SetChecked(Flag("Kuhinja"));
    Okno.VnosKuhinjaPoRacunu->SetChecked(Flag("KuhinjaPoRacunu"));
    Okno.VnosFTPMapa->SetText(Besedilo(Vrstica, "FTPMapa"));
    Okno.VnosMapaOffline->SetText(Besedilo(Vrstica, "MapaOffLine"));
    Okno.VnosKodaEnote->SetText(Besedilo(Vrstica, "KodaEnote"));
    // An unknown or empty colour lands on the middle item, 1, which has no text of its own in the
    // list.
    Okno.VnosBarvaRacuna->SetItemIndex(Postavka(Besedilo(Vrstica, "BarvaRacuna"), {{"Siva", 0}, {"Bela", 2}}, 1));
    // Whole texts are compared, so "OffLine" does not catch "OffLineZArhivom" and the order of the
    // pairs does not matter.
    Okno.VnosOffline->SetItemIndex(
        Postavka(Besedilo(Vrstica, "OffLine"), {{"OffLineZArhivom", 2}, {"OffLine", 1}}, 0));
    Okno.VnosPOSDisplay->SetItemIndex(Postavka(Besedilo(Vrstica, "POSDisplay"),
                                               {{"COM1", 1}, {"COM2", 2}, {"COM3", 3}, {"COM4", 4}, {"COM5", 5},
                                                {"COM6", 6}},
                                               0));
}

void NapolniFURS(TNastavitve& Okno, const TdZentavo& Main)
{
    const TREZEZOQuery& Vrstica = *Main.MaticniPodatkiFURS;
    // Kept as a named list because it is walked twice: once to fill the fields and again to lock
    // them when the premise is registered. Note that VnosKrajProstora takes the column Posta,
    // while VnosPostaProstora takes PostnaStevilka.
    const std::initializer_list<std::pair<ui::TEdit*, const char*>> Polja{
        {Okno.VnosProstor, "OznakaPoslovnegaProstora"},
        {Okno.VnosNaprava, "OznakaElektronskeNaprave"},
        {Okno.VnosDavcna, "Davcna"},
        {Okno.VnosCertifikat, "CertifikatFURS"},
        {Okno.VnosGesloCert, "CertifikatGeslo"},
        {Okno.VnosOpomba, "Opomba"},
        {Okno.VnosUlica, "Ulica"},
        {Okno.VnosHisnaStevilka, "HisnaStevilka"},
        {Okno.VnosDodatekStevilki, "DodatekStevilki"},
        {Okno.VnosNaselje, "Naselje"},
        {Okno.VnosPostaProstora, "PostnaStevilka"},
        {Okno.VnosKrajProstora, "Posta"},
        {Okno.VnosObcina, "KatastrskaObcine"},
        {Okno.VnosStavba, "StevilkaStavbe"},
        {Okno.VnosDelStavbe, "StevilkaDelaStavbe"},
    };
    for (const auto& Polje : Polja) Polje.first->SetText(Besedilo(Vrstica, Polje.second));
    // With no stored start date the control keeps the date it already shows, instead of one
    // decoded from a null.
    if (const auto* Zacetek = Vrstica.FieldByName("DatumZacetka"); !Zacetek->IsNull())
        Okno.VnosZacetek->SetDate(Datum(Zacetek->AsDateTime()));

    // The certificate lies in the program folder, where the fiscal calls
    // look for it.
    Okno.FileListBox1->SetDirectory(QString::fromStdString(Main.Folders().ProgramFolder));
    // The first listed file replaces the certificate name set from the row above; the stored name
    // stays only when the list is empty. This runs before the lock below, so it also applies to a
    // registered premise.
    if (Okno.FileListBox1->Items().Count() > 0) Okno.VnosCertifikat->SetText(Okno.FileListBox1->Items()[0]);

    // N, A and B select items 0 to 2; any other value, an empty one included, selects 3.
    Okno.VnosTipProstora->SetItemIndex(Postavka(Besedilo(Vrstica, "PremicniProstor"), {{"N", 0}, {"A", 1}, {"B", 2}}, 3));
    // Repeats for a freshly opened page what the registration button does after a success. There
    // is no unlocking branch, so an unregistered premise relies on the controls starting out
    // editable.
    if (Vrstica.FieldByName("Prijavljen")->AsBoolean()) {
        Okno.NapisRegistracije->SetCaption(QStringLiteral("Registracija: ") +
                                           DatumInCas(Vrstica.FieldByName("DatumPrijave")->AsDateTime()));
        for (const auto& Polje : Polja) Polje.first->SetReadOnly(true);
        Okno.VnosTipProstora->SetEnabled(false);
        Okno.GumbRegistracijaProstora->SetCaption(QStringLiteral("ODJAVA"));
    }
}

}  // namespace

// Bof and Eof together mean an empty dataset, so a closed or empty user table counts as no
// administrator. The flag comes from the row the dataset stands on, which means that moving its
// cursor changes who passes.
bool UporabnikiAdministrator(const TdZentavo& Main)
{
    const TREZEZOQuery& Uporabniki = *Main.Uporabniki;
    if (!Uporabniki.Active() || (Uporabniki.Bof() && Uporabniki.Eof())) return false;
    return Uporabniki.FieldByName("Administrator")->AsBoolean();
}

TNastavitveMeni::TNastavitveMeni(TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Meni nastavitev"), QStringLiteral("MENI NASTAVITEV"), 60000)
{
    NaslovMenija = Okvir_.Naslov;

    // Must follow the order of Stevilke and kVnosi, since the loop below takes all three by the
    // same index; a swapped pair would open the wrong window under a correct caption.
    static constexpr std::array<void (TNastavitveMeni::*)(), 8> Kliki{
        &TNastavitveMeni::Gumb1Click, &TNastavitveMeni::Gumb2Click, &TNastavitveMeni::Gumb3Click,
        &TNastavitveMeni::Gumb4Click, &TNastavitveMeni::Gumb5Click, &TNastavitveMeni::Gumb6Click,
        &TNastavitveMeni::Gumb7Click, &TNastavitveMeni::Gumb9Click};
    constexpr int Top = 80, Step = 72, Left = 196;
    for (std::size_t Index = 0; Index < Stevilke.size(); ++Index) {
        // Entries are stacked 72 apart from 80, so index 7 lands at 80 + 7 * 72 = 584. The handler
        // is copied into the lambda, because the loop's index is gone by the time of a click.
        const TGradnikiVnosa Vnos = ZgradiVnos(Okvir, kVnosi[Index].Okvir, Left, Top + int(Index) * Step,
                                               QString::number(Stevilke[Index]),
                                               [this, Klik = Kliki[Index]](ui::TControl*) { (this->*Klik)(); });
        Gumb[Index] = Vnos.Gumb;
        Panel[Index] = Vnos.Panel;
        Napis[Index] = Vnos.Napis;
    }
    GumbNE = GumbOkvirja(Okvir, "GumbNE", DesignWidth - 170, DesignHeight - 80, 150, 62, "ZAPRI", 0x00FFAE1F);
    GumbNE->OnClick = [this](ui::TControl*) { GumbNEClick(); };
    // Comes last, after the eight entries and the close button have been added to the frame.
    RazporediOkvir(*this, Okvir_, false);
}

// Asks about the user only when the entry carries a refusal text, so unknown numbers and open
// entries pass without a notice. A refusal shows its notice here, and callers just return on
// false.
bool TNastavitveMeni::Dovoljeno(int Vnos) const
{
    const int Index = IndeksVnosa(Vnos);
    if (Index < 0 || kVnosi[std::size_t(Index)].Zavrnitev == nullptr || UporabnikiAdministrator(Main_)) return true;
    Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Uporabnik nima dostopa do"),
                       QString::fromUtf8(kVnosi[std::size_t(Index)].Zavrnitev), {}, 1);
    return false;
}

template <class F>
void TNastavitveMeni::BrezUre(F&& Open)
{
    // A local guard restarts the timer on every way out, including an exception from Open. The
    // QPointer turns null if the timer is destroyed while Open runs, for instance together with
    // the menu during a modal window, and the restart is then skipped. The timer is switched on
    // whatever its state was before, so a nested BrezUre would restart it before the outer call
    // has finished.
    struct TPonovnoUra {
        QPointer<ui::TTimer> Ura;
        ~TPonovnoUra()
        {
            if (Ura) Ura->SetEnabled(true);
        }
    } Ponovno{Timer1};
    Timer1->SetEnabled(false);
    std::forward<F>(Open)();
}

void TNastavitveMeni::Gumb1Click()
{
    BrezUre([this] { Main_.Zaledje().SeznamArtiklov(Main_); });
}

void TNastavitveMeni::Gumb2Click()
{
    BrezUre([this] { Main_.Zaledje().SeznamBlagovnihSkupin(Main_); });
}

void TNastavitveMeni::Gumb3Click()
{
    // Checked before BrezUre, so a refusal leaves the timer running.
    if (!Dovoljeno(3)) return;
    BrezUre([this] {
        // ShowModal holds this handler until the list is closed, so layout, rows and placement
        // must all be done before it.
        auto* Seznam = ui::Create<TSeznamUporabnikov>(Main_);
        Seznam->Razporedi();
        Seznam->NapolniTabelo();
        Main_.UrediOkno(*Seznam, this);
        Seznam->ShowModal();
    });
}

void TNastavitveMeni::Gumb7Click()
{
    // The order matters: the tables are closed before indexing, and the company and FURS rows are
    // reopened before the empty document is prepared. The fill functions above read those two
    // rows, so leaving out a reopening would break the settings pages.
    BrezUre([this] {
        Main_.PozapriBaze();
        IndeksiranjePodatkov(Main_);
        Main_.OdpriMaticnePodatke();
        Main_.MaticniPodatkiFURS->Open();
        Main_.Prodaja().PripraviPrazenDokument(Main_, QStringLiteral("MP"));
    });
}

void TNastavitveMeni::Gumb9Click()
{
    if (!Dovoljeno(9)) return;
    BrezUre([this] { OdpriZaVzdrzevalce(); });
}

// Makes no administrator check of its own; Gumb9Click does that first, and any other caller has to
// do the same.
void TNastavitveMeni::OdpriZaVzdrzevalce()
{
    auto* Orodja = ui::Create<TZaVzdrzevalce>(Main_);
    Main_.UrediOkno(*Orodja, this);
    Orodja->ShowModal();
}

// Vnos is the entry number to check, and 0 skips the check. The check comes before the key is
// looked at, so a refused user gets the notice even for an unknown key, while an allowed one sees
// nothing happen.
void TNastavitveMeni::OdpriNastavitve(const QString& Kljuc, int Vnos)
{
    if (Vnos != 0 && !Dovoljeno(Vnos)) return;
    QString Naslov;
    if (Kljuc == "MATICNI")
        Naslov = QStringLiteral("NASTAVITVE - MATIČNI PODATKI");
    else if (Kljuc == "BLAGAJNA")
        Naslov = QStringLiteral("NASTAVITVE - Blagajna");
    else if (Kljuc == "FURS")
        Naslov = QStringLiteral("NASTAVITVE - FURS");
    else
        return;
    // The key is copied into the callback, because the parameter is only a reference and may refer
    // to a caller's temporary.
    PokaziNastavitve(Main_, this, {Kljuc, QString(), Naslov},
                     [this, Kljuc](TNastavitve& Okno) { NapolniNastavitve(Okno, Kljuc); });
}

// The keys must match those in OdpriNastavitve. A key added there but not here would open a page
// with its title and no stored values.
void TNastavitveMeni::NapolniNastavitve(TNastavitve& Okno, const QString& Kljuc) const
{
    if (Kljuc == "MATICNI")
        NapolniMaticne(Okno, Main_);
    else if (Kljuc == "BLAGAJNA")
        NapolniBlagajno(Okno, Main_);
    else if (Kljuc == "FURS")
        NapolniFURS(Okno, Main_);
}

}  // namespace korvex::shell

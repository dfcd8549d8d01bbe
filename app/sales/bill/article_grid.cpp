/*
 * Runs the till's article buttons: a heading picks a group, a column of buttons picks a subgroup,
 * and a grid of four columns shows that subgroup's articles. NapolniPrviStolpec loads the
 * subgroups and ends in IzbiraNoveVrstice, which loads the articles. The choice is kept in
 * Prodaja_, the two page numbers in fields of the form, and must be set before either method runs.
 * A button's Hint holds its code or the word of an arrow, and the click handlers decide by it. In
 * definition mode a touch assigns an article instead of entering it on the bill.
 */
#include "app/sales/bill/article_grid.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/palette.h"
#include "app/shell/till_button_key.h"
#include "app/shell/ura_miruje.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_params.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/color.h"
#include "platform/os/os_errors.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {

using rezezo::dataset::TREZEZOQuery;

namespace {

// Kept as text because DolociGumb takes colours that way. The darker one marks the chosen heading,
// the arrows and the empty subgroup buttons.
const QString BarvaSiva = QString::fromStdString(os::ColorToString(shell::BarvaSivaColor));
const QString BarvaTemnoSiva = QString::fromStdString(os::ColorToString(shell::BarvaTemnoSivaColor));

QString PoljeGumba(const TREZEZOQuery& Query, const char* Ime)
{
    return QString::fromStdString(Query.FieldByName(Ime)->AsString());
}

// A colour text that does not convert must not stop the filling of the
// grid (start-up fills it): the button takes the default colour instead.
void Pobarvaj(shell::TdZentavo& Main, ui::TTouchButton& Gumb, const QString& Barva, const QString& Hint,
              const QString& Napis)
{
    try {
        Main.DolociGumb(Gumb, Barva, Hint, Napis);
    } catch (const os::EConvertError&) {
        Main.DolociGumb(Gumb, PrivzetaBarvaGumba, Hint, Napis);
    }
}

// One subgroup copied out of the query, so that their number is known before the buttons are laid
// out.
struct TPodskupina {
    QString Sifra, Opis, Barva;
};

}  // namespace

TArticleGrid::TArticleGrid(shell::TdZentavo& Main, TSalesOperations& Prodaja, TCurrentBill& Racun)
    : Main_(Main), Prodaja_(Prodaja), Racun_(Racun)
{
    for (int Skupina = 1; Skupina <= 5; ++Skupina)
        Main_.GumbNaslovni[std::size_t(Skupina - 1)]->OnClick = [this, Skupina](ui::TControl*) {
            GumbNaslovniClick(Skupina);
        };
    for (std::size_t Indeks = 0; Indeks < Main_.GumbSkupine.size(); ++Indeks) {
        ui::TTouchButton& Gumb = *Main_.GumbSkupine[Indeks];
        // The first button can become the GOR arrow, and the last one in use, the 7th, 8th or 9th
        // depending on the number of rows, can become DOL. Each handler knows only its own arrow,
        // hence the split after six.
        if (Indeks < 6)
            Gumb.OnClick = [this, &Gumb](ui::TControl*) { GumbSkupine1Click(Gumb); };
        else
            Gumb.OnClick = [this, &Gumb](ui::TControl*) { GumbSkupine7Click(Gumb); };
    }
    Main_.GumbMarker->OnClick = [this](ui::TControl*) { GumbSkupine1Click(*Main_.GumbMarker); };
    Main_.GumbMarker->SetTag(1);
    for (int Stolpec = 1; Stolpec <= 4; ++Stolpec)
        for (int Vrstica = 1; Vrstica <= 9; ++Vrstica) {
            ui::TTouchButton& Gumb = *Main_.Gumb[std::size_t(Stolpec - 1)][std::size_t(Vrstica - 1)];
            // Column and row in one number: column 3, row 4 is 34. Definiraj builds the key to
            // store from it, and IzbiraNoveVrstice takes a slot number apart the same way.
            Gumb.SetTag(Stolpec * 10 + Vrstica);
            Gumb.OnClick = [this, &Gumb](ui::TControl*) { Gumb11Click(Gumb); };
        }
    Main_.GumbArtikli->SetCaption(QStringLiteral("ART"));
    Main_.GumbArtikli->SetHint(QStringLiteral("SeznamArtiklov"));
    Main_.GumbArtikli->OnClick = [this](ui::TControl*) { GumbArtikliClick(); };
    Main_.GumbInfo->OnClick = [this](ui::TControl*) { GumbInfoClick(); };

    // Every page switch runs it with a new pattern only.
    NastaviBesedilo(*Main_.ArtikliNaGumbih,
                    {"select tipka, sifra, opis1, slika, barva from tipkovnicaartiklov", "where tipka like :izbira"});
}

TArticleGrid::~TArticleGrid()
{
    // The handlers hold a pointer to this object, so they are removed before it goes; a later
    // touch would otherwise call into freed memory.
    for (ui::TTouchButton* Gumb : Main_.GumbNaslovni) Gumb->OnClick = {};
    for (ui::TTouchButton* Gumb : Main_.GumbSkupine) Gumb->OnClick = {};
    for (auto& Stolpec : Main_.Gumb)
        for (ui::TTouchButton* Gumb : Stolpec) Gumb->OnClick = {};
    for (ui::TTouchButton* Gumb : {Main_.GumbMarker, Main_.GumbArtikli, Main_.GumbInfo})
        Gumb->OnClick = {};
}

int TArticleGrid::Vrstice() const
{
    // A setting outside 7 to 9 counts as 9, which keeps the indexes worked out from it inside the
    // nine rows: 8 stays 8, 0 becomes 9.
    const int R = Main_.StVrsticGumbov;
    return R >= 7 && R <= 9 ? R : 9;
}

bool TArticleGrid::ObstajaGumb(int Stolpec, int Vrstica) const
{
    // Start-up hides the third column with fewer than nine rows: its
    // buttons are the window's, not the panel's, so they hide themselves.
    return Vrstica <= Vrstice() && (Stolpec != 3 || Main_.AdvPanel12->Visible());
}

// The bottom button of the fourth column among the rows in use, Gumb[3][7] with eight rows. It is
// kept for the DESNO arrow and holds no article.
ui::TTouchButton& TArticleGrid::ZadnjiGumb() const { return *Main_.Gumb[3][std::size_t(Vrstice() - 1)]; }

ui::TTouchButton& TArticleGrid::OznacenaPodskupina() const
{
    const long long Oznaka = Main_.GumbMarker->Tag();
    return *Main_.GumbSkupine[std::size_t(Oznaka >= 1 && Oznaka <= 9 ? Oznaka - 1 : 0)];
}

QString TArticleGrid::Puscica(const char* Smer) const
{
    return QString::fromStdString(Main_.Folders().InProgram("Slike/Zentavo_ikona_puscica_" + std::string(Smer) +
                                                            "_48x48.png"));
}

// A picture that is missing or does not decode shows none.
void TArticleGrid::PokaziSliko(ui::TTouchButton& Gumb, const QString& Pot)
{
    std::error_code Napaka;
    const std::filesystem::path Datoteka = Pot.toStdString();
    if (Pot.isEmpty() || !std::filesystem::is_regular_file(Datoteka, Napaka)) {
        Gumb.Picture().Clear();
        return;
    }
    const auto Cas = std::filesystem::last_write_time(Datoteka, Napaka);
    const std::uintmax_t Velikost = std::filesystem::file_size(Datoteka, Napaka);
    auto Najdena = Slike_.find(Pot);
    // A picture is decoded once and then reused until the file's time or size changes, since each
    // page switch asks for its pictures again.
    if (Najdena == Slike_.end() || Najdena->Cas != Cas || Najdena->Velikost != Velikost) {
        QImage Slika;
        if (Napaka || !Slika.load(Pot)) {
            Slike_.remove(Pot);
            Gumb.Picture().Clear();
            return;
        }
        // Bounded: a shop's pictures, not every file ever shown.
        if (Slike_.size() >= 512) Slike_.clear();
        // The iterator is taken anew from insert, because emptying the cache leaves the old one
        // pointing nowhere.
        Najdena = Slike_.insert(Pot, {Cas, Velikost, Slika});
    }
    Gumb.Picture().Assign(Najdena->Slika);
}

void TArticleGrid::NapolniPrvoVrsto()
{
    TREZEZOQuery& Skupine = *Main_.BlagovneSkupine;
    NastaviBesedilo(Skupine,
                    {"select sifra, opis1, mesto, barva from blagovneskupine", "where tip = 'Glavna' ", "order by mesto"});
    Skupine.Open();
    for (ui::TTouchButton* Gumb : Main_.GumbNaslovni) {
        if (Skupine.Eof()) {
            // Fewer main groups than headings leave the rest blank. Their empty Hint is what tells
            // NapolniPrviStolpec that there is no group to look up.
            Main_.DolociGumb(*Gumb, BarvaSiva, QString(), QString());
            continue;
        }
        Main_.DolociGumb(*Gumb, BarvaSiva, PoljeGumba(Skupine, "sifra"), PoljeGumba(Skupine, "opis1"));
        Skupine.Next();
    }
    Skupine.Close();
}

void TArticleGrid::NapolniPrviStolpec()
{
    const int R = Vrstice();
    Main_.StranArtiklov->SetIntValue(1);
    for (ui::TTouchButton* Gumb : Main_.GumbNaslovni) Main_.DolociBarvoGumba(*Gumb, BarvaSiva);
    const int Skupina = Prodaja_.TrenutnaSkupina >= 1 && Prodaja_.TrenutnaSkupina <= 5 ? Prodaja_.TrenutnaSkupina : 1;
    ui::TTouchButton& Naslovni = *Main_.GumbNaslovni[std::size_t(Skupina - 1)];
    Main_.DolociBarvoGumba(Naslovni, BarvaTemnoSiva);

    // A heading without a main group has no code: an empty code would bind
    // as NULL and find every subgroup without a parent, so it finds none.
    std::vector<TPodskupina> Podskupine;
    if (!Naslovni.Hint().isEmpty()) {
        TREZEZOQuery& Skupine = *Main_.BlagovneSkupine;
        NastaviBesedilo(Skupine, {"select sifra, opis1, mesto, barva from blagovneskupine",
                                  "where tip = 'Podskupina' and nadrejena = :dad1", "order by mesto"});
        Skupine.ParamByName("dad1")->SetParamText(Naslovni.Hint().toStdString());
        Skupine.Open();
        for (; !Skupine.Eof(); Skupine.Next())
            Podskupine.push_back({PoljeGumba(Skupine, "sifra"), PoljeGumba(Skupine, "opis1"), PoljeGumba(Skupine, "barva")});
        Skupine.Close();
    }
    const int N = int(Podskupine.size());

    const int Stran = std::max<int>(1, int(Main_.StranPodskupin->IntValue()));
    // Page 1 shows subgroups from 1, and its last slot gives way to DOL if more follow. Later
    // pages lose the first slot to GOR as well, so each moves on by R - 2. With nine rows page 1
    // shows 1 to 8, page 2 starts at 9 and shows up to 15, and page 3 starts at 16.
    const int Prva = Stran == 1 ? 1 : R + (Stran - 2) * (R - 2);
    for (int Indeks = Stran == 1 ? 1 : 2; Indeks <= R; ++Indeks) {
        const int Podskupina = Stran == 1 ? Prva + Indeks - 1 : Prva + Indeks - 2;
        ui::TTouchButton& Gumb = *Main_.GumbSkupine[std::size_t(Indeks - 1)];
        // The subgroup's number across all pages, not its place on this one; it becomes part of
        // the article keys.
        Gumb.SetTag(Podskupina);
        if (Podskupina <= N) {
            const TPodskupina& Vrstica = Podskupine[std::size_t(Podskupina - 1)];
            Pobarvaj(Main_, Gumb, Vrstica.Barva, Vrstica.Sifra, Vrstica.Opis);
        } else {
            Main_.DolociGumb(Gumb, BarvaTemnoSiva, QString(), QString());
        }
    }
    ui::TTouchButton& Prvi = *Main_.GumbSkupine[0];
    ui::TTouchButton& Zadnji = *Main_.GumbSkupine[std::size_t(R - 1)];
    // The last slot stays a subgroup when it is the final one: with nine rows, 9 subgroups fill
    // page 1 without an arrow and 10 bring DOL. On page 2 the limit is 9 + 9 - 2 = 16.
    const bool Dol = Stran == 1 ? N > R : N > Prva + R - 2;
    if (Dol) {
        Main_.DolociGumb(Zadnji, BarvaTemnoSiva, QStringLiteral("DOL"), QString());
        PokaziSliko(Zadnji, Puscica("dol"));
    } else {
        Zadnji.Picture().Clear();
    }
    if (Stran == 1) {
        Prvi.Picture().Clear();
        Prodaja_.TrenutnaPodskupina = 1;
        IzbiraNoveVrstice(Prvi);
        return;
    }
    Main_.DolociGumb(Prvi, BarvaTemnoSiva, QStringLiteral("GOR"), QString());
    PokaziSliko(Prvi, Puscica("gor"));
    // The first button is the GOR arrow here, so the second is the first real subgroup.
    IzbiraNoveVrstice(*Main_.GumbSkupine[1]);
}

void TArticleGrid::ResetVsehGumbov(bool Visible)
{
    // Hiding covers all 36 buttons, showing only those that exist with the current number of rows
    // and columns.
    for (int Stolpec = 1; Stolpec <= 4; ++Stolpec)
        for (int Vrstica = 1; Vrstica <= 9; ++Vrstica)
            if (ObstajaGumb(Stolpec, Vrstica) || !Visible)
                Main_.Gumb[std::size_t(Stolpec - 1)][std::size_t(Vrstica - 1)]->SetVisible(Visible);
}

void TArticleGrid::IzbiraNoveVrstice(ui::TTouchButton& Sender)
{
    const int R = Vrstice();
    Main_.AdvPanel8->SetVisible(false);
    Prodaja_.TrenutnaPodskupina = int(Sender.Tag());
    for (std::size_t Indeks = 0; Indeks < Main_.GumbSkupine.size(); ++Indeks)
        if (Main_.GumbSkupine[Indeks] == &Sender) {
            Main_.GumbMarker->SetTop(Sender.Top());
            // The marker keeps the place on the page, while TrenutnaPodskupina took the number
            // across pages. With nine rows the second button on page 2 has Tag 9 and sets the
            // marker to 2.
            Main_.GumbMarker->SetTag(static_cast<long long>(Indeks + 1));
        }
    ResetVsehGumbov(false);
    // A slot this page does not define shows nothing of an earlier page,
    // also when definition mode shows it.
    for (auto& Stolpec : Main_.Gumb)
        for (ui::TTouchButton* Gumb : Stolpec) {
            Gumb->SetCaption(QString());
            Gumb->SetHint(QString());
            Gumb->Picture().Clear();
        }

    const int Skupina = Prodaja_.TrenutnaSkupina, Podskupina = Prodaja_.TrenutnaPodskupina;
    const int Stran = std::max<int>(1, int(Main_.StranArtiklov->IntValue()));
    TREZEZOQuery& Tipke = *Main_.ArtikliNaGumbih;
    Tipke.Close();
    // The key of slot 0 without its last character, followed by %, finds the keys that begin
    // alike. MestoTipke then names the slot of each row found, and rows for which it gives none
    // are skipped.
    Tipke.ParamByName("izbira")->SetParamText(
        (shell::TipkaGumba(Skupina, Podskupina, Stran, 0).chopped(1) + "%").toStdString());
    Tipke.Open();
    for (; !Tipke.Eof(); Tipke.Next()) {
        const auto Mesto = shell::MestoTipke(PoljeGumba(Tipke, "tipka"), Skupina, Podskupina, Stran);
        if (!Mesto || !ObstajaGumb(*Mesto / 10, *Mesto % 10)) continue;
        ui::TTouchButton& Gumb = *Main_.Gumb[std::size_t(*Mesto / 10 - 1)][std::size_t(*Mesto % 10 - 1)];
        const QString Sifra = PoljeGumba(Tipke, "sifra");
        Pobarvaj(Main_, Gumb, PoljeGumba(Tipke, "barva"), Sifra, PoljeGumba(Tipke, "opis1"));
        PokaziSliko(Gumb, PoljeGumba(Tipke, "slika"));
        // A stored key with an empty code stays hidden, like a slot without a key.
        Gumb.SetVisible(!Sifra.isEmpty());
    }
    Tipke.Close();

    ui::TTouchButton& Desno = ZadnjiGumb();
    // A filled slot just above the last one is the sign that another page may be needed, so with
    // nine rows DESNO appears once row 8 of the fourth column is in use. This reads what the loop
    // made visible and must come after it.
    if (Main_.Gumb[3][std::size_t(R - 2)]->Visible()) {
        Main_.DolociGumb(Desno, BarvaTemnoSiva, QStringLiteral("DESNO"), QString());
        PokaziSliko(Desno, Puscica("desno"));
        Desno.SetVisible(true);
    } else {
        Desno.SetVisible(false);
        Desno.SetHint(QString());
    }
    // From page 2 on, the way back takes the first slot, over whatever the loop put there;
    // Definiraj refuses that slot on those pages for the same reason.
    if (Stran >= 2) {
        ui::TTouchButton& Levo = *Main_.Gumb[0][0];
        Main_.DolociGumb(Levo, BarvaTemnoSiva, QStringLiteral("LEVO"), QString());
        PokaziSliko(Levo, Puscica("levo"));
        Levo.SetVisible(true);
    }
}

void TArticleGrid::GumbNaslovniClick(int Skupina)
{
    Main_.PanelKode(false);
    Prodaja_.TrenutnaSkupina = Skupina;
    NapolniPrviStolpec();
}

void TArticleGrid::GumbSkupine1Click(ui::TTouchButton& Sender)
{
    Main_.PanelKode(false);
    if (&Sender == Main_.GumbSkupine[0] && Sender.Hint() == "GOR") {
        Main_.StranPodskupin->SetIntValue(std::max<long long>(1, Main_.StranPodskupin->IntValue() - 1));
        NapolniPrviStolpec();
        return;
    }
    if (&Sender == Main_.GumbMarker) {
        // The marked button, as though it were touched.
        ui::TTouchButton& Oznacen = OznacenaPodskupina();
        // The marker stands level with the chosen button, so its touch is handed on. The same
        // three buttons as in the constructor go to GumbSkupine7Click, since one of them may be
        // DOL.
        if (Oznacen.Tag() != 0 && &Oznacen != Main_.GumbMarker) {
            if (&Oznacen == Main_.GumbSkupine[6] || &Oznacen == Main_.GumbSkupine[7] || &Oznacen == Main_.GumbSkupine[8])
                GumbSkupine7Click(Oznacen);
            else
                GumbSkupine1Click(Oznacen);
        }
        return;
    }
    // Set before the load, which reads the page number: a newly chosen subgroup starts on its
    // first page.
    Main_.StranArtiklov->SetIntValue(1);
    IzbiraNoveVrstice(Sender);
}

void TArticleGrid::GumbSkupine7Click(ui::TTouchButton& Sender)
{
    Main_.PanelKode(false);
    if (Sender.Hint() == "DOL") {
        Main_.StranPodskupin->SetIntValue(Main_.StranPodskupin->IntValue() + 1);
        NapolniPrviStolpec();
        return;
    }
    Main_.StranArtiklov->SetIntValue(1);
    IzbiraNoveVrstice(Sender);
}

void TArticleGrid::Gumb11Click(ui::TTouchButton& Sender)
{
    Main_.PanelKode(false);
    // Asked first, so that in definition mode a touch neither turns the page nor reaches the bill.
    if (Main_.DefinicijaGumbov->Checked()) {
        Definiraj(Sender);
        return;
    }
    if (&Sender == &ZadnjiGumb() && Sender.Hint() == "DESNO") {
        // The page number changes first, then the marked subgroup is loaded again, which keeps the
        // subgroup while its articles move on.
        Main_.StranArtiklov->SetIntValue(Main_.StranArtiklov->IntValue() + 1);
        IzbiraNoveVrstice(OznacenaPodskupina());
        return;
    }
    if (&Sender == Main_.Gumb[0][0] && Sender.Hint() == "LEVO") {
        Main_.StranArtiklov->SetIntValue(std::max<long long>(1, Main_.StranArtiklov->IntValue() - 1));
        IzbiraNoveVrstice(OznacenaPodskupina());
        return;
    }
    Racun_.VpisVrstice(Sender, 1);
}

void TArticleGrid::Definiraj(ui::TTouchButton& Gumb)
{
    const int Stran = std::max<int>(1, int(Main_.StranArtiklov->IntValue()));
    // The arrows' slots take no article.
    if ((&Gumb == Main_.Gumb[0][0] && Stran > 1) || &Gumb == &ZadnjiGumb()) return;
    shell::TUraMiruje Ura(*Main_.Timer1);
    // A sign that nothing was chosen: if XXX is still there when the list returns, the key stays
    // as it was. An empty code is a choice and is stored, and the button is then hidden at the
    // next load.
    Main_.SifraIzbranegaGumba->SetText(QStringLiteral("XXX"));
    const shell::TIzbiraArtikla Izbira{QStringLiteral("DOLOCANJEGUMBOV"), QStringLiteral("IZBIRA ARTIKLA GUMBA"), 2};
    Main_.Zaledje().SeznamArtiklov(Main_, &Izbira);
    const QString Sifra = Main_.SifraIzbranegaGumba->Text();
    if (Sifra == "XXX") return;
    const QString Naziv = Main_.NazivIzbranegaGumba->Text();
    // Built from group, subgroup, page and slot by the function that also makes the search pattern
    // in IzbiraNoveVrstice, so what is stored here is found there.
    const QString Tipka = shell::TipkaGumba(Prodaja_.TrenutnaSkupina, Prodaja_.TrenutnaPodskupina, Stran,
                                            int(Gumb.Tag()));
    Main_.DolociGumb(Gumb, PrivzetaBarvaGumba, Sifra, Naziv);

    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    NastaviBesedilo(Ukaz, {"select * from tipkovnicaartiklov where tipka = :tipka"});
    Ukaz.ParamByName("tipka")->SetParamText(Tipka.toStdString());
    Ukaz.Open();
    const bool Obstaja = !Ukaz.IsEmpty();
    Ukaz.Close();
    // A missing key is first inserted bare, so that one update serves both new and existing keys.
    if (!Obstaja) {
        NastaviBesedilo(Ukaz, {"insert into tipkovnicaartiklov", "(tipka)", "values(:tipka)"});
        Ukaz.ParamByName("tipka")->SetParamText(Tipka.toStdString());
        Ukaz.ExecSQL();
    }
    NastaviBesedilo(Ukaz, {"update tipkovnicaartiklov", "set sifra = :sifra,", "    opis1 = :opis1,",
                           "    slika = :slika,", "    barva = :barva", "where tipka = :tipka"});
    Ukaz.ParamByName("sifra")->SetParamText(Sifra.toStdString());
    Ukaz.ParamByName("opis1")->SetParamText(Naziv.toStdString());
    Ukaz.ParamByName("slika")->SetParamText(Main_.SlikaIzbranegaGumba->Text().toStdString());
    Ukaz.ParamByName("barva")->SetParamText(Main_.BarvaIzbranegaGumba->Text().toStdString());
    Ukaz.ParamByName("tipka")->SetParamText(Tipka.toStdString());
    Ukaz.ExecSQL();
    Pobarvaj(Main_, Gumb, Main_.BarvaIzbranegaGumba->Text(), Sifra, Naziv);
}

void TArticleGrid::GumbInfoClick()
{
    // Stays false when no user is open or the field cannot be read, so a failure denies the
    // change.
    bool Sme = false;
    try {
        Sme = Main_.Uporabniki->Active() && !Main_.Uporabniki->IsEmpty() &&
              Main_.Uporabniki->FieldByName("Brisanje")->AsBoolean();
    } catch (const std::exception&) {
        Sme = false;
    }
    if (!Sme) {
        Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Uporabnik nima dostopa do"),
                           QStringLiteral("spreminjanja gumbov Zentavo!"), {}, 1);
        return;
    }
    if (Main_.DefinicijaGumbov->Checked()) {
        Main_.DefinicijaGumbov->SetChecked(false);
        Main_.DolociGumb(*Main_.GumbInfo, QStringLiteral("$005A5A5A"), QString(), QString());
        // The grid stays empty after definition mode until a subgroup or page is loaded again.
        ResetVsehGumbov(false);
        return;
    }
    Main_.DefinicijaGumbov->SetChecked(true);
    Main_.DolociGumb(*Main_.GumbInfo, QStringLiteral("$0000FF01"), QString(), QString());
    Main_.GumbInfo->SetColor(os::TColor(0x00008000));
    // Empty slots must be visible too, or they could not be touched to receive an article.
    ResetVsehGumbov(true);
}

void TArticleGrid::GumbArtikliClick()
{
    ui::TTouchButton& Artikli = *Main_.GumbArtikli;
    // The chosen code travels to VpisVrstice in this button's Hint. The destructor puts the usual
    // text back on each way out, also when an exception passes.
    struct THint {
        ui::TTouchButton& Gumb;
        ~THint() { Gumb.SetHint(QStringLiteral("SeznamArtiklov")); }
    } Obnovi{Artikli};
    {
        // The inner block ends Ura before the article is entered on the bill.
        shell::TUraMiruje Ura(*Main_.Timer1);
        Main_.SifraIzbranegaGumba->SetText(QString());
        const shell::TIzbiraArtikla Izbira{QString(), QString(), 1};
        Main_.Zaledje().SeznamArtiklov(Main_, &Izbira);
    }
    const QString Sifra = Main_.SifraIzbranegaGumba->Text();
    // Nothing was picked if the text is still empty as set above, or if it is XXX.
    if (Sifra.isEmpty() || Sifra == "XXX") return;
    Artikli.SetHint(Sifra);
    Racun_.VpisVrstice(Artikli, 1);
}

}  // namespace korvex::sales

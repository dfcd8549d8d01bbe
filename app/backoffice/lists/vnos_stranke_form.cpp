/*
 * Builds the customer window and moves its data between the edits and the tables stranke and
 * poste. A hidden mode edit decides at the save between an insert and an update, and a hidden code
 * edit names the row. The place lookups, the free code and the save all run on the main window's
 * one shared query, so a result has to be read before the next step reuses it. The save goes to
 * the database first, then to the opening list's dataset if that is open, and closes the window
 * last.
 */
#include "app/backoffice/lists/vnos_stranke_form.h"

#include <QPalette>
#include <string>

#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/backoffice/lists/seznam_strank_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/settings/nastavitve_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TREZEZOQuery;

constexpr int kVsUra = 60000;
constexpr int kVsLabelLeft = 20;
constexpr int kVsPoljeLeft = 190;
constexpr int kVsVrsticaTop = 62;
constexpr int kVsVrstica = 42;
constexpr int kVsVisina = 34;
constexpr int kVsSirokoPolje = 430;
constexpr int kVsIzbiraLeft = 640;
constexpr int kVsGumbLeft = 806;
constexpr int kVsGumbSirina = 176;
// Measured from the bottom edge: the keyboard ends 14 units above it, so a taller keyboard grows
// upwards towards the fields. The last field, row 7, starts at 62 + 7 * 42 = 356 and ends at 390,
// which is the space to keep clear.
constexpr int kVsTipkovnicaTop = shell::TOkvirnoOkno::DesignHeight - shell::TTouchKeyboard::Height - 14;

// A labelled field on row Vrstica, as long as its column holds.
ui::TEdit* VrsticaStranke(QWidget* Okvir, const char* Name, int Row, const QString& Napis, int Width, int MaxLength)
{
    const int Top = kVsVrsticaTop + Row * kVsVrstica;
    // An empty caption makes no label, as for the second name line, which reads as a continuation
    // of the row above. A label is 190 - 20 - 6 = 164 wide, which leaves a gap of 6 before the
    // edit.
    if (!Napis.isEmpty())
        NapisVnosa(Okvir, (QByteArray("Label") + Name).constData(), kVsLabelLeft, Top, kVsPoljeLeft - kVsLabelLeft - 6,
                   kVsVisina, 12, Napis);
    ui::TEdit* Edit = PoljeVnosa(Okvir, Name, kVsPoljeLeft, Top, Width, kVsVisina, 13);
    // The save tests no lengths, so this limit is what bounds a typed value.
    Edit->SetMaxLength(MaxLength);
    return Edit;
}

// The first row of Ukaz opened with its one parameter, or false when it
// has none.
bool NajdiPosto(TREZEZOQuery& Ukaz, const char* Sql, const std::string& Vrednost)
{
    // The query is shared and may still hold another method's result, so it is closed before its
    // text changes. On true it stays open on the found row for the caller to read; the callers
    // close it after either answer.
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add(Sql);
    Ukaz.ParamAt(0)->SetParamText(Vrednost);
    Ukaz.Open();
    return !Ukaz.IsEmpty();
}

}  // namespace

TVnosStranke::TVnosStranke(shell::TdZentavo& Main, TSeznamStrank* Seznam)
    : TOkvirnoOkno(Main, QStringLiteral("Podatki o stranki"), QStringLiteral("PODATKI O STRANKI"), kVsUra),
      Seznam_(Seznam)
{
    NaslovVnosa = Okvir_.Naslov;
    // The two starting values already describe a new customer. To edit an existing one the opener
    // has to set both, since the update finds its row by the code alone.
    VnosMode = SkritoPolje(Okvir, "VnosMode", "NOV");
    VnosSifra = SkritoPolje(Okvir, "VnosSifra", "NOVA");

    VnosNaziv1 = VrsticaStranke(Okvir, "VnosNaziv1", 0, QStringLiteral("Naziv:"), kVsSirokoPolje, 40);
    VnosNaziv2 = VrsticaStranke(Okvir, "VnosNaziv2", 1, QString(), kVsSirokoPolje, 40);
    VnosID = VrsticaStranke(Okvir, "VnosID", 2, QStringLiteral("ID za DDV:"), 220, 15);
    VnosNaslov = VrsticaStranke(Okvir, "VnosNaslov", 3, QStringLiteral("Naslov:"), kVsSirokoPolje, 40);
    VnosPosta = VrsticaStranke(Okvir, "VnosPosta", 4, QStringLiteral("Pošta:"), 140, 10);
    VnosKraj = VrsticaStranke(Okvir, "VnosKraj", 5, QStringLiteral("Kraj:"), kVsSirokoPolje, 40);
    VnosEmail = VrsticaStranke(Okvir, "VnosEmail", 6, QStringLiteral("E-pošta:"), kVsSirokoPolje, 40);
    VnosTelefon = VrsticaStranke(Okvir, "VnosTelefon", 7, QStringLiteral("Telefon:"), 220, 15);

    VnosZavezanec = new ui::TRadioGroup(Okvir);
    VnosZavezanec->SetName("VnosZavezanec");
    VnosZavezanec->SetBounds(kVsIzbiraLeft, kVsVrsticaTop, 156, 84);
    shell::OkvirFont(*VnosZavezanec, 12, false, os::clWhite);
    // The dot is drawn on a white indicator: black, so that the choice shows.
    QPalette Barve = VnosZavezanec->palette();
    Barve.setColor(QPalette::Text, Qt::black);
    VnosZavezanec->setPalette(Barve);
    // The order of the two items carries meaning: the save writes index 0 as "Da" and any other
    // index as "Ne".
    VnosZavezanec->Items().Add(QStringLiteral("zavezanec"));
    VnosZavezanec->Items().Add(QStringLiteral("NE zavezanec"));
    VnosZavezanec->SetItemIndex(0);

    GumbJavnaBaza = GumbZNamigom(Okvir, "GumbJavnaBaza", kVsIzbiraLeft, kVsVrsticaTop + 100, 156, 56, "JAVNA BAZA",
                                 QStringLiteral("Iskanje stranke v javni bazi"), 0x00605850);
    GumbPotrdi = shell::GumbOkvirja(Okvir, "GumbPotrdi", kVsGumbLeft, kVsVrsticaTop, kVsGumbSirina, 56, "POTRDI",
                                    0x0000B977);
    GumbZapri = shell::GumbOkvirja(Okvir, "GumbZapri", kVsGumbLeft, kVsVrsticaTop + 66, kVsGumbSirina, 56, "ZAPRI",
                                   0x00FFAE1F);
    GumbJavnaBaza->OnClick = [this](ui::TControl*) { GumbJavnaBazaClick(); };
    GumbPotrdi->OnClick = [this](ui::TControl*) { ShraniStranko(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };

    Tipkovnica = std::make_unique<TVnosnaTipkovnica>(Okvir, (DesignWidth - shell::TTouchKeyboard::Width) / 2,
                                                     kVsTipkovnicaTop);
    Tipkovnica->BesedilnoPolje("NAZIV1", *VnosNaziv1);
    Tipkovnica->BesedilnoPolje("NAZIV2", *VnosNaziv2);
    Tipkovnica->BesedilnoPolje("ID", *VnosID);
    Tipkovnica->BesedilnoPolje("NASLOV", *VnosNaslov);
    Tipkovnica->BesedilnoPolje("POSTA", *VnosPosta);
    Tipkovnica->BesedilnoPolje("KRAJ", *VnosKraj);
    Tipkovnica->BesedilnoPolje("EMAIL", *VnosEmail);
    Tipkovnica->BesedilnoPolje("TELEFON", *VnosTelefon);
    // The lookups run on leaving the edit and not while typing, so a half-typed code or place
    // starts no search.
    VnosPosta->OnExit = [this](ui::TControl*) { VnosPostaExit(); };
    VnosKraj->OnExit = [this](ui::TControl*) { VnosKrajExit(); };

    // The register's hit is written here while the window lives.
    shell::RegistrirajCilj("TVnosStranke.VnosNaziv1", VnosNaziv1);
    shell::RegistrirajCilj("TVnosStranke.VnosNaslov", VnosNaslov);
    shell::RegistrirajCilj("TVnosStranke.VnosPosta", VnosPosta);
    shell::RegistrirajCilj("TVnosStranke.VnosKraj", VnosKraj);
    shell::RegistrirajCilj("TVnosStranke.VnosID", VnosID);
    shell::RegistrirajCilj("TVnosStranke.VnosZavezanec", VnosZavezanec);
}

void TVnosStranke::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

void TVnosStranke::PripraviNovo()
{
    VnosMode->SetText("NOV");
    VnosSifra->SetText("NOVA");
    for (ui::TEdit* Polje : {VnosNaziv1, VnosNaziv2, VnosID, VnosNaslov, VnosPosta, VnosKraj, VnosEmail, VnosTelefon})
        Polje->SetText(QString());
    VnosZavezanec->SetItemIndex(0);
}

QString TVnosStranke::ProstaSifra()
{
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    // The cast makes the comparison numeric. With the codes 9 and 10, a comparison as text would
    // put "9" on top and yield 10, which is taken; as numbers the highest is 10 and the new code
    // is 11.
    Ukaz.SQL().Add("select max(cast(stranka as int)) as zadnja from stranke");
    Ukaz.Open();
    const long long Zadnja = Ukaz.FieldByName("zadnja")->AsLargeInt();
    Ukaz.Close();
    return QString::number(Zadnja + 1);
}

void TVnosStranke::VnosPostaExit()
{
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    // The post code has to equal the stored one exactly, unlike the search by place below, which
    // also accepts a part of the name.
    if (NajdiPosto(Ukaz, "select * from poste where posta = :posta", VnosPosta->Text().toStdString()))
        VnosKraj->SetText(VelikeCrkeAscii(BesediloPolja(Ukaz, "nazivposte")));
    Ukaz.Close();
}

void TVnosStranke::VnosKrajExit()
{
    // An empty place would match every post office: nothing was typed to
    // look up.
    if (VnosKraj->Text().trimmed().isEmpty()) return;
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    // A fragment is enough: "bor" is searched as "%bor%" and so also finds "Maribor". With several
    // matches the first row returned is taken, and since the statement has no ordering, the
    // database decides which that is. Both edits are then overwritten, so the fragment gives way
    // to the full name.
    if (NajdiPosto(Ukaz, "select * from poste where nazivposte like :nazivposta",
                    "%" + VnosKraj->Text().toStdString() + "%")) {
        VnosPosta->SetText(VelikeCrkeAscii(BesediloPolja(Ukaz, "posta")));
        VnosKraj->SetText(VelikeCrkeAscii(BesediloPolja(Ukaz, "nazivposte")));
    }
    Ukaz.Close();
}

// Nothing comes back to this method. A hit reaches the edits through the target names registered
// in the constructor, so renaming one there also means changing whatever writes to it.
void TVnosStranke::GumbJavnaBazaClick()
{
    // The dialog rests this window's clock while it is up.
    shell::PokaziNastavitve(Main_, this,
                            {QStringLiteral("WEBSTRANKA"), QString(), QStringLiteral("ISKANJE STRANKE V JAVNI BAZI")},
                            [](shell::TNastavitve& Okno) { Okno.VnosDavcnaWebStranka->SetFocus(); });
}

void TVnosStranke::ShraniStranko()
{
    const bool Nova = VnosMode->Text() == "NOV";
    // The code is drawn at the save, so a window that is merely open holds no number. The mode
    // stays "NOV", so another attempt after a failed insert draws again. ProstaSifra runs on the
    // same query as the statement below and therefore has to finish before that is built.
    if (Nova) VnosSifra->SetText(ProstaSifra());
    const std::string Sifra = VnosSifra->Text().toStdString();
    const std::string Naziv1 = VnosNaziv1->Text().toStdString(), Naziv2 = VnosNaziv2->Text().toStdString();
    const std::string Naslov = VnosNaslov->Text().toStdString(), Kraj = VnosKraj->Text().toStdString();
    const std::string Posta = VnosPosta->Text().toStdString(), Telefon = VnosTelefon->Text().toStdString();
    const std::string Id = VnosID->Text().toStdString(), Email = VnosEmail->Text().toStdString();
    const std::string Zavezanec = VnosZavezanec->ItemIndex() == 0 ? "Da" : "Ne";

    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    if (Nova) {
        Ukaz.SQL().Add("insert into stranke");
        Ukaz.SQL().Add("(naziv1, naziv2, naslov1, kraj, posta, telefon, id, alizavezanec, email, stranka)");
        Ukaz.SQL().Add("values(:naziv1, :naziv2, :naslov1, :kraj, :posta, :telefon, :id, :alizavezanec, :email1, "
                       ":stranka)");
    } else {
        Ukaz.SQL().Add("update stranke");
        Ukaz.SQL().Add("set naziv1 = :opis1,");
        Ukaz.SQL().Add("    naziv2 = :enota1,");
        Ukaz.SQL().Add("    naslov1 = :ddv,");
        Ukaz.SQL().Add("    kraj = :pc1,");
        Ukaz.SQL().Add("    posta = :skupina1,");
        Ukaz.SQL().Add("    telefon = :podskupina1,");
        Ukaz.SQL().Add("    id = :status1,");
        Ukaz.SQL().Add("    alizavezanec = :zave1,");
        Ukaz.SQL().Add("    email = :email1");
        Ukaz.SQL().Add("    where stranka = :sifra1");
    }
    // Values are bound by position, so both statements must mention their parameters in exactly
    // this order, with the code last. The parameter names of the update are no guide: :ddv carries
    // the address and :status1 the tax id. Moving a column in one statement without the other and
    // this array would put values into the wrong columns.
    const std::string* const Vrednosti[] = {&Naziv1, &Naziv2, &Naslov, &Kraj,  &Posta,
                                            &Telefon, &Id,     &Zavezanec, &Email, &Sifra};
    for (int Index = 0; Index < 10; ++Index) Ukaz.ParamAt(Index)->SetParamText(*Vrednosti[Index]);
    // The database comes before the list's copy: if this throws, the list keeps its old row and
    // the window stays open with everything typed.
    Ukaz.ExecSQL();

    // The pointer turns null by itself when the list is destroyed, and a closed dataset has no
    // copy to bring in line. In both cases the database row alone is written.
    if (Seznam_ && Seznam_->Stranke->Active()) {
        TREZEZOQuery& Stranke = *Seznam_->Stranke;
        if (Nova) {
            Stranke.Append();
            Stranke.FieldByName("stranka")->SetAsString(Sifra);
        } else {
            // This changes the list's current row without looking for the code, so the list must
            // still stand on the customer being edited.
            Stranke.Edit();
        }
        Stranke.FieldByName("naziv1")->SetAsString(Naziv1);
        Stranke.FieldByName("naziv2")->SetAsString(Naziv2);
        Stranke.FieldByName("naslov1")->SetAsString(Naslov);
        Stranke.FieldByName("kraj")->SetAsString(Kraj);
        Stranke.FieldByName("posta")->SetAsString(Posta);
        Stranke.FieldByName("telefon")->SetAsString(Telefon);
        Stranke.FieldByName("email")->SetAsString(Email);
        Stranke.FieldByName("id")->SetAsString(Id);
        Stranke.FieldByName("alizavezanec")->SetAsString(Zavezanec);
        Stranke.Post();
    }
    Close();
}

void NovaStranka(shell::TdZentavo& Main)
{
    // With no list behind it, a save here ends at the database. The fields are prepared before the
    // modal showing, and the pointer must not be used after it, because the window frees itself on
    // close.
    auto* Vnos = ui::Create<TVnosStranke>(Main, nullptr);
    Vnos->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Main.UrediOkno(*Vnos, &Main);
    Vnos->PripraviNovo();
    Vnos->ShowModal();
}

}  // namespace korvex::backoffice

/*
 * Opens the article's three small windows in one pattern: create, lay out for the screen, let the
 * main window arrange it over its opener, fill it, then show it modally. Values are filled in
 * before ShowModal, which returns only once the window has closed.
 */
#include "app/backoffice/lists/okna_artikla.h"

#include <memory>

#include "app/backoffice/lists/izbira_slike_form.h"
#include "app/backoffice/lists/seznam_artiklov_form.h"
#include "app/backoffice/lists/vnos_artikla_form.h"
#include "app/backoffice/lists/vnos_drugi_podatki_artikla_form.h"
#include "app/backoffice/lists/vnos_sestave_form.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"

namespace korvex::backoffice {

void DrugiPodatkiArtikla(shell::TdZentavo& Main, TSeznamArtiklov& Seznam)
{
    // The numbers come from the list's own current row, not from a new query, so they are as old
    // as the list's last fill.
    const rezezo::dataset::TREZEZOQuery& Artikli = *Seznam.Artikli;
    std::unique_ptr<TVnosDrugiPodatkiArtikla> Okno(ui::Create<TVnosDrugiPodatkiArtikla>(Main));
    Okno->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Main.UrediOkno(*Okno, &Seznam);
    Okno->VnosSifra->SetText(QString::fromStdString(Artikli.FieldByName("sifra")->AsString()));
    Okno->NapolniVrednosti(Artikli.FieldByName("proteini")->AsFloat(), Artikli.FieldByName("hidrati")->AsFloat(),
                           Artikli.FieldByName("mascobe")->AsFloat(), Artikli.FieldByName("kalorije")->AsFloat());
    // The pointer owns the window while filling it can still throw; it lets go here because the
    // window frees itself on close.
    Okno.release()->ShowModal();
}

void SestavaArtikla(shell::TdZentavo& Main, TVnosArtikla& Vnos)
{
    std::unique_ptr<TVnosSestave> Okno(ui::Create<TVnosSestave>(Main, &Vnos));
    Okno->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Main.UrediOkno(*Okno, &Vnos);
    // Code and name come from the entry's fields as they stand, including edits not yet saved.
    Okno->VnosSifra->SetText(Vnos.VnosSifra->Text());
    Okno->NaslovSestave->SetCaption(QStringLiteral("SESTAVNICA ARTIKLA ") + Vnos.VnosOpis1->Text());
    Okno->NapolniSestavo(Vnos.VnosSifra->Text());
    Okno.release()->ShowModal();
}

void SlikaArtikla(shell::TdZentavo& Main, TVnosArtikla& Vnos)
{
    std::unique_ptr<TIzbiraSlike> Okno(ui::Create<TIzbiraSlike>(Main, &Vnos));
    Okno->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    Main.UrediOkno(*Okno, &Vnos);
    Okno.release()->ShowModal();
}

}  // namespace korvex::backoffice

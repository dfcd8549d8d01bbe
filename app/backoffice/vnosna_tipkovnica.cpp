/*
 * Sends presses of the on-screen keys to the field entered last. Entering a field writes its focus
 * key to VnosFokus, and each press looks that key up again in the two maps. Numeric fields are
 * edited here, while text fields are left to the shared touch keyboard. A focus key belongs in one
 * map only, because Target searches the text fields first and VpisCrke the numeric ones.
 */
#include "app/backoffice/vnosna_tipkovnica.h"

#include "platform/os/number_format.h"
#include "platform/os/os_errors.h"
#include "platform/ui/std_controls.h"

namespace korvex::backoffice {

namespace {

const QString TipkaBrisi = QStringLiteral("DEL");

bool StevilcnaTipka(const QString& Tipka)
{
    return Tipka.size() == 1 && (Tipka.at(0) == ',' || (Tipka.at(0) >= '0' && Tipka.at(0) <= '9'));
}

}  // namespace

TVnosnaTipkovnica::TVnosnaTipkovnica(QWidget* Parent, int Left, int Top)
    : Tipkovnica(Parent, Left, Top, shell::TKeyboardCase::AsciiOnly), VnosFokus(new ui::TEdit(Parent))
{
    VnosFokus->SetName("VnosFokus");
    VnosFokus->SetVisible(false);
    // Both callbacks capture this, so the object must stay at its address for as long as keys can
    // be pressed.
    Tipkovnica.OnKey = [this](ui::TControl* Tipka) { VpisCrke(Tipka); };
    Tipkovnica.Target = [this]() -> ui::TControl* {
        const QString Kljuc = VnosFokus->Text();
        if (auto Found = Besedila_.find(Kljuc); Found != Besedila_.end()) return Found->second;
        if (auto Found = Stevilke_.find(Kljuc); Found != Stevilke_.end()) return Found->second;
        return nullptr;
    };
}

void TVnosnaTipkovnica::BesedilnoPolje(const QString& Kljuc, ui::TEdit& Polje)
{
    // Only the address is kept, so the field must outlive its use here; registering the same key
    // again replaces the field.
    Besedila_[Kljuc] = &Polje;
    PoveziVnos(Kljuc, Polje);
}

void TVnosnaTipkovnica::StevilcnoPolje(const QString& Kljuc, ui::TEdit& Polje)
{
    Stevilke_[Kljuc] = &Polje;
    PoveziVnos(Kljuc, Polje);
}

void TVnosnaTipkovnica::PoveziVnos(const QString& Kljuc, ui::TControl& Control)
{
    // The key is captured by value because the handler runs long after this call. Assigning
    // OnEnter later replaces this link.
    Control.OnEnter = [this, Kljuc](ui::TControl*) { VnosFokus->SetText(Kljuc); };
}

void TVnosnaTipkovnica::VpisCrke(ui::TControl* Tipka)
{
    if (Tipka == nullptr) return;
    const QString Kljuc = VnosFokus->Text();
    if (auto Found = Stevilke_.find(Kljuc); Found != Stevilke_.end()) {
        ui::TEdit& Polje = *Found->second;
        if (Polje.ReadOnly()) return;
        // DEL empties a numeric field at once instead of removing one character.
        Polje.SetText(Tipka->Hint() == TipkaBrisi ? QString() : VpisStevilke(Polje, Tipka->Hint()));
        return;
    }
    if (auto Found = Besedila_.find(Kljuc); Found != Besedila_.end()) Tipkovnica.VpisCrke(Tipka, Found->second);
}

QString VpisStevilke(const ui::TEdit& Polje, const QString& Tipka)
{
    QString Besedilo = Polje.Text();
    // Commas are counted before the new key is added, so "1,2" still becomes "1,2,". Zeros are
    // stripped after every key, so a lone "0" turns into an empty text.
    if (StevilcnaTipka(Tipka) && Besedilo.count(',') <= 1 && Besedilo.size() < NajvecZnakovStevilke)
        Besedilo += Tipka;
    while (Besedilo.startsWith('0')) Besedilo.remove(0, 1);
    return Besedilo;
}

double StringVReal(const QString& Besedilo)
{
    QString Stevilka = Besedilo;
    // The error text quotes the converted form, so "1.2,3" is reported as "1,2,3". A field emptied
    // by DEL raises too, so callers must handle the empty case.
    Stevilka.replace('.', ',');
    double Vrednost = 0;
    if (!os::TextToFloat(Stevilka.toStdString(), Vrednost))
        throw os::EConvertError("'" + Stevilka.toStdString() + "' is not a valid floating point value");
    return Vrednost;
}

}  // namespace korvex::backoffice

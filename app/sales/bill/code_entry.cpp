#include "app/sales/bill/code_entry.h"

#include <QEvent>
#include <QMouseEvent>
#include <QStringList>
#include <array>
#include <utility>

#include "app/sales/bill/current_bill.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/ui/guard.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {

using rezezo::dataset::TREZEZOQuery;

namespace {

constexpr int NajvecZnakovPolja = 200;
const QString HintKode = QStringLiteral("Vnos kode");

// Thirteen digits whose last is the EAN-13 check digit of the other twelve.
bool KontrolnaStevkaEAN13(const QString& Koda)
{
    if (Koda.size() != 13) return false;
    int Vsota = 0;
    for (int I = 0; I < 13; ++I) {
        if (Koda[I] < '0' || Koda[I] > '9') return false;
        if (I < 12) Vsota += (Koda[I].unicode() - '0') * (I % 2 == 0 ? 1 : 3);
    }
    return (10 - Vsota % 10) % 10 == Koda[12].unicode() - '0';
}

// Text the tables can hold: every character has a Windows-1250 form.
bool ImaObliko1250(const QString& Besedilo) { return os::Utf8ToCp1250(Besedilo.toStdString()).has_value(); }

// Runs at the end of its scope, however the scope ends.
template <class F>
class TNaKoncu {
public:
    explicit TNaKoncu(F Dejanje) : Dejanje_(std::move(Dejanje)) {}
    ~TNaKoncu() { Dejanje_(); }
    TNaKoncu(const TNaKoncu&) = delete;
    TNaKoncu& operator=(const TNaKoncu&) = delete;

private:
    F Dejanje_;
};

}  // namespace

std::optional<TTehtanaKoda> TehtanaKoda(const QString& Koda)
{
    const QString Predpona = Koda.left(2);
    if (Predpona != "29" && Predpona != "28" && Predpona != "26") return std::nullopt;
    const QString Brez = Koda.trimmed();
    if (Brez.size() != 13) return std::nullopt;
    TTehtanaKoda Tehtana;
    Tehtana.Sifra = Koda.left(7);
    Tehtana.Kolicina = static_cast<double>(shell::CelaVrednost(Koda.mid(7, 5))) / 1000;
    Tehtana.Veljavna = KontrolnaStevkaEAN13(Brez) && Tehtana.Kolicina > 0;
    return Tehtana;
}

TKupcevaKoda RazdeliKupcevoKodo(const QString& Koda)
{
    const QStringList Deli = Koda.split(';');
    const qsizetype Locil = Deli.size() - 1;
    // Field Polje (2 .. 8) when a ";" follows it.
    auto Polje = [&](qsizetype Stevilka) {
        return Stevilka <= Locil ? Deli[Stevilka - 1].left(NajvecZnakovPolja) : QString();
    };
    TKupcevaKoda Kupec{Polje(2), Polje(3), Polje(4), Polje(5), Polje(6), Polje(7), Polje(8), QString()};
    if (Locil >= 8)
        Kupec.Stranka = Deli.mid(8).join(';').left(NajvecZnakovPolja);
    else if (Locil > 0)
        Kupec.Stranka = Deli[Locil].left(NajvecZnakovPolja);
    return Kupec;
}

TCodeEntry::TCodeEntry(shell::TdZentavo& Main, TCurrentBill& Racun) : Main_(Main), Racun_(Racun)
{
    Main_.Gumbisci->OnClick = [this](ui::TControl*) { GumbisciClick(); };
    // A double click's first click opens the keypad, which its second
    // press meets (a keypad opened on a press would leave the mouse grabbed
    // by the control). A touch on the caption is not its panel's too.
    Main_.Label1->setAttribute(Qt::WA_NoMousePropagation);
    Main_.Label1->OnClick = [this](ui::TControl*) { Label1Click(); };
    Main_.AdvPanel15->OnClick = [this](ui::TControl*) { Label1Click(); };
    Main_.Edit1->installEventFilter(this);
    Main_.Potrdi1->OnClick = [this](ui::TMenuItem*) { Potrdi1Click(); };
}

TCodeEntry::~TCodeEntry()
{
    // The window's controls outlive the sales screen's objects.
    Main_.Edit1->removeEventFilter(this);
    Main_.Gumbisci->OnClick = {};
    Main_.Label1->OnClick = {};
    Main_.AdvPanel15->OnClick = {};
    Main_.Potrdi1->OnClick = {};
}

bool TCodeEntry::eventFilter(QObject* Watched, QEvent* Event)
{
    // As the clickable controls do: a click on the release of a press, and
    // none on the release that ends a double click.
    if (Watched != Main_.Edit1) return false;
    const QEvent::Type Vrsta = Event->type();
    if (Vrsta != QEvent::MouseButtonDblClick && Vrsta != QEvent::MouseButtonRelease) return false;
    const auto& Miska = static_cast<const QMouseEvent&>(*Event);
    if (Miska.button() != Qt::LeftButton) return false;
    if (Vrsta == QEvent::MouseButtonDblClick) {
        Preskoci_ = true;
        return false;
    }
    if (Preskoci_) {
        Preskoci_ = false;
        return false;
    }
    if (Main_.Edit1->Live() && Main_.Edit1->rect().contains(Miska.position().toPoint()))
        ui::Guarded([this] { Label1Click(); });
    return false;
}

void TCodeEntry::GumbisciClick() { Main_.PanelKode(!Main_.AdvPanel14->Visible()); }

void TCodeEntry::Label1Click()
{
    shell::PokaziTipkovnico(Main_, "CRTNAKODABLAGAJNA", QStringLiteral("KODA ARTIKLA"), false, 28);
    VpisVrsticeCrtnaKoda(Main_.Edit1->Text());
}

void TCodeEntry::Potrdi1Click() { VpisVrsticeCrtnaKoda(Main_.Edit1->Text()); }

void TCodeEntry::VpisVrsticeCrtnaKoda(const QString& Vnos)
{
    TNaKoncu Pocisti([this] { Main_.Edit1->SetText(QString()); });
    QString Koda = Vnos;
    double Kolicina = 1;
    const TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    if (Maticni.FieldByName("TehtaneSifre")->AsBoolean()) {
        if (const auto Tehtana = TehtanaKoda(Koda)) {
            // A misread label would sell the article at a wrong weight.
            if (!Tehtana->Veljavna) return NiKode();
            Koda = Tehtana->Sifra;
            Kolicina = Tehtana->Kolicina;
            if (Maticni.FieldByName("VodeceNicle")->AsBoolean())
                while (Koda.trimmed().size() < 13) Koda.prepend('0');
        }
    }
    if (Koda.startsWith("99")) return Kupec(Koda);
    Artikel(Koda, Kolicina);
}

void TCodeEntry::Kupec(const QString& Koda)
{
    const TKupcevaKoda Kupec = RazdeliKupcevoKodo(Koda);
    // A blank customer code would find any customer without a code (NULL
    // equals NULL) and wipe the bill's discounts.
    if (Kupec.Stranka.trimmed().isEmpty()) return NiKode();
    for (const QString* Polje : {&Kupec.Ime, &Kupec.Priimek, &Kupec.Email, &Kupec.Naslov, &Kupec.Kraj, &Kupec.Gsm,
                                 &Kupec.Stranka})
        if (!ImaObliko1250(*Polje)) return NiKode();

    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    NastaviBesedilo(Ukaz, {"select * from stranke where stranka = :str1"});
    Ukaz.ParamAt(0)->SetParamText(Kupec.Stranka.toStdString());
    Ukaz.Open();
    const bool Nova = Ukaz.IsEmpty();
    // The table would cut a longer text: a cut code is never found again
    // (each scan would insert the customer anew), a cut name is not the
    // card's. Such a code is refused whole.
    const QString Naziv = Kupec.Ime + " " + Kupec.Priimek;
    const std::pair<const char*, const QString*> Stolpci[] = {{"Stranka", &Kupec.Stranka}, {"Naziv1", &Naziv},
                                                               {"Email", &Kupec.Email},      {"Naslov1", &Kupec.Naslov},
                                                               {"Kraj", &Kupec.Kraj},        {"GSM", &Kupec.Gsm}};
    bool Predolga = false;
    for (const auto& [Stolpec, Vrednost] : Stolpci) {
        std::string Bajti = *os::Utf8ToCp1250(Vrednost->toStdString());
        Bajti.erase(Bajti.find_last_not_of(' ') + 1);
        if (Bajti.size() > static_cast<std::size_t>(Ukaz.FieldByName(Stolpec)->Size())) Predolga = true;
        if (!Nova) break;
    }
    Ukaz.Close();
    if (Predolga) return NiKode();
    if (Nova) {
        NastaviBesedilo(Ukaz, {"insert into stranke", "(stranka, naziv1, email, drzava, naslov1, kraj, gsm)",
                               "values (:stranka, :naziv1, :email, :drzava, :naslov1, :kraj, :gsm)"});
        const std::array<QString, 7> Vrednosti{Kupec.Stranka, Naziv, Kupec.Email, QStringLiteral("SLOVENIJA"),
                                               Kupec.Naslov, Kupec.Kraj, Kupec.Gsm};
        for (int I = 0; I < 7; ++I) Ukaz.ParamAt(I)->SetParamText(Vrednosti[std::size_t(I)].toStdString());
        Ukaz.ExecSQL();
    }

    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    Glava.Edit();
    Glava.FieldByName("Stranka")->SetAsString(Kupec.Stranka.toStdString());
    Glava.Post();
    Racun_.PopustVsemVrsticam(static_cast<double>(shell::CelaVrednost(Kupec.Popust)));
}

void TCodeEntry::Artikel(const QString& Koda, double Kolicina)
{
    // A blank code would find every article without an EAN (NULL equals
    // NULL); a character the tables cannot hold names no article.
    if (Koda.trimmed().isEmpty() || !ImaObliko1250(Koda)) return NiKode();
    TREZEZOQuery& Artikli = *Main_.Artikli;
    NastaviBesedilo(Artikli, {"select sifra, opis1, ean, pc,ddv, enota, kratko, barva, slika, status, HHcena, "
                              "lastnaCena from artikli where sifra = :sifr1 or ean = :sifr2"});
    Artikli.ParamAt(0)->SetParamText(Koda.toStdString());
    Artikli.ParamAt(1)->SetParamText(Koda.toStdString());
    Artikli.Open();
    if (Artikli.IsEmpty()) {
        Artikli.Close();
        return NiKode();
    }
    ui::TTouchButton& Gumbisci = *Main_.Gumbisci;
    TNaKoncu Hint([&Gumbisci] { Gumbisci.SetHint(HintKode); });
    Gumbisci.SetHint(QString::fromStdString(Artikli.FieldByName("sifra")->AsString()));
    Artikli.Close();
    Racun_.VpisVrstice(Gumbisci, Kolicina);
}

void TCodeEntry::NiKode()
{
    Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Vnesena koda artikla ne obstaja!"),
                       QStringLiteral("Vnesite drugo kodo ali poiščite v seznamu!"), {}, 1);
}

}  // namespace korvex::sales

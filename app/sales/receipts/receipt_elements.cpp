/*
 * Creates labels, fields, memos and rules in a report band at fixed pixel places, then fills and
 * shifts them for a print. The factory functions make single elements with one font and one line
 * height; TGlavaPodjetja builds its own block from them, while TNaslovRacuna and TDavcniDel hold
 * pointers that must be set before their Napolni runs. The Napolni methods write the captions,
 * hide what is blank and close the gaps. They reckon from the designed tops and not from the
 * current ones, so a second fill does not add its shifts to the first.
 */
#include "app/sales/receipts/receipt_elements.h"

#include <cmath>
#include <filesystem>

#include "app/sales/qbarcode.h"
#include "app/shell/dzentavo_form.h"
#include "engine/core/values/date_format.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::sales {
namespace {

constexpr const char* ImePisave = "Liberation Sans";
// The last row starts at 76 and is one line of 17 high, so it ends at 93, just inside the band's
// 94. Napolni starts from these tops again on each call.
constexpr int TopNaziv1 = 1, TopNaziv2 = 22, TopNaslov1 = 40, TopPosta = 58, TopNaslov2 = 76;
constexpr int VisinaPodjetja = 94;
// The logo's room and how far it moves the texts down.
constexpr int VisinaLogotipa = 66, PremikLogotipa = 63;
// What a delivery note's hidden fiscal block gives back.
constexpr int VisinaDavcnegaBloka = 114;

}  // namespace

report::TReportFont PisavaIzpisa(double Size, bool Bold)
{
    report::TReportFont Result;
    Result.Name = ImePisave;
    Result.Size = Size;
    Result.Bold = Bold;
    return Result;
}

report::TReportLabel* OznakaIzpisa(report::TReportBand& Band, int Left, int Top, int Width, const std::string& Caption,
                                   report::TAlignment Alignment, double Size, bool Bold)
{
    auto& Label = Band.Add<report::TReportLabel>();
    PostaviElement(Label, Left, Top, Width, report::LineHeight(Size));
    // The width has to stay as given, because right and centred text is placed against it and the
    // Napolni methods later put captions of other lengths into the same label.
    Label.SetAutoSize(false);
    Label.SetAlignment(Alignment);
    Label.SetFont(PisavaIzpisa(Size, Bold));
    Label.SetCaption(Caption);
    return &Label;
}

report::TReportDBText* PoljeIzpisa(report::TReportBand& Band, int Left, int Top, int Width, const std::string& Field,
                                   const std::string& Mask, report::TAlignment Alignment, double Size)
{
    auto& Text = Band.Add<report::TReportDBText>();
    PostaviElement(Text, Left, Top, Width, report::LineHeight(Size));
    Text.SetFont(PisavaIzpisa(Size));
    Text.SetDataField(Field);
    Text.SetMask(Mask);
    Text.SetAlignment(Alignment);
    return &Text;
}

report::TReportMemo* BlokIzpisa(report::TReportBand& Band, int Left, int Top, int Width, report::TAlignment Alignment,
                                double Size)
{
    auto& Memo = PostaviElement(Band.Add<report::TReportMemo>(), Left, Top, Width, report::LineHeight(Size));
    Memo.SetFont(PisavaIzpisa(Size));
    Memo.SetAlignment(Alignment);
    // The one line given above is only the starting height; with this the memo takes as many lines
    // as it is filled with.
    Memo.SetAutoStretch(true);
    return &Memo;
}

report::TReportShape* CrtaIzpisa(report::TReportBand& Band, int Left, int Top, int Width)
{
    return &PostaviElement(Band.Add<report::TReportShape>(), Left, Top, Width, 3);
}

// The query has no owner component, so the returned pointer alone keeps it alive. It comes back
// unopened: a parameter such as :kl1 or :sif1 has to be set before the caller opens it.
std::unique_ptr<rezezo::dataset::TREZEZOQuery> PoizvedbaIzpisa(const char* Sql)
{
    auto Query = std::make_unique<rezezo::dataset::TREZEZOQuery>(nullptr);
    Query->SetSessionName("POS");
    Query->SetDatabaseName("BAZA");
    Query->SQL().Add(Sql);
    return Query;
}

os::TColor BarvaStolpcev(const std::string& BarvaRacuna)
{
    if (BarvaRacuna == "Siva") return os::clGray;
    if (BarvaRacuna == "Bela") return os::clWhite;
    // An empty text ends here too, which is what RacunBesedilo gives for a closed settings
    // dataset.
    return os::clSilver;
}

// Builds the rows with empty captions, to be filled by Napolni. The band is kept by reference and
// its height is set again on each fill, so it must outlive this object.
TGlavaPodjetja::TGlavaPodjetja(report::TReportBand& Band, int Sirina, double NazivVelikost, int LogoLeft,
                               int LogoWidth, int LogoHeight)
    : Band_(Band)
{
    Logotip = &PostaviElement(Band.Add<report::TReportImage>(), LogoLeft, 1, LogoWidth, LogoHeight);
    Logotip->SetStretch(true);
    // Stays hidden until Napolni has really loaded a picture.
    Logotip->SetEnabled(false);
    const int Sredina = Sirina / 2;
    Naziv1 = OznakaIzpisa(Band, 0, TopNaziv1, Sirina, "", report::taCenter, NazivVelikost, true);
    Naziv2 = OznakaIzpisa(Band, 0, TopNaziv2, Sirina, "", report::taCenter, 8, true);
    Naslov1 = OznakaIzpisa(Band, 0, TopNaslov1, Sirina, "", report::taCenter, 8, true);
    // Post and place meet at the middle with a gap of 4: at a Sirina of 280 the post ends at 138
    // and the place starts at 142 with a width of 138. Subtracting Sredina instead of halving
    // again gives the place the spare pixel of an odd width.
    Posta = OznakaIzpisa(Band, 0, TopPosta, Sredina - 2, "", report::taRightJustify);
    Kraj = OznakaIzpisa(Band, Sredina + 2, TopPosta, Sirina - Sredina - 2, "");
    Naslov2 = OznakaIzpisa(Band, 0, TopNaslov2, Sirina, "", report::taCenter, 8, true);
    Band.SetHeight(VisinaPodjetja);
}

void TGlavaPodjetja::Napolni(const rezezo::dataset::TDataSet& Maticni, const std::string& Datoteka)
{
    Naziv1->SetCaption(RacunBesedilo(Maticni, "Naziv1"));
    Naziv2->SetCaption(RacunBesedilo(Maticni, "Naziv2"));
    Naslov1->SetCaption(RacunBesedilo(Maticni, "Naslov1"));
    Posta->SetCaption(RacunBesedilo(Maticni, "Posta"));
    Kraj->SetCaption(RacunBesedilo(Maticni, "Kraj"));
    Naslov2->SetCaption(RacunBesedilo(Maticni, "Naslov2"));

    // Only these three rows can close up; Naziv1 and the row of Posta and Kraj keep their room
    // even when blank.
    const bool BrezNaziva2 = PraznoBesedilo(Naziv2->Caption());
    const bool BrezNaslova1 = PraznoBesedilo(Naslov1->Caption());
    const bool BrezNaslova2 = PraznoBesedilo(Naslov2->Caption());
    Naziv2->SetEnabled(!BrezNaziva2);
    Naslov1->SetEnabled(!BrezNaslova1);
    Naslov2->SetEnabled(!BrezNaslova2);

    bool ZLogotipom = false;
    // The block can be filled more than once, so a picture from an earlier fill is dropped before
    // the settings are looked at.
    Logotip->Picture().Clear();
    if (RacunZastavica(Maticni, "AliIzpisLogotipa") && std::filesystem::exists(Datoteka)) {
        try {
            Logotip->Picture().LoadFromFile(Datoteka);
            // Set only after the load has succeeded, so a file that raises EReportError leaves the
            // texts and the band as they are without a logo.
            ZLogotipom = true;
        } catch (const report::EReportError&) {
            // A logo that cannot be read is left out, as a missing one is.
        }
    }
    Logotip->SetEnabled(ZLogotipom);
    // Each row moves down for the logo and up for the hidden rows above it. With a logo and a
    // blank Naziv2, Naslov1 goes to 40 + 63 - 17 = 86 and Posta to 58 + 63 - 17 = 104.
    const int Dol = ZLogotipom ? PremikLogotipa : 0;
    const int Naziv2Gor = BrezNaziva2 ? VisinaVrstice : 0;
    const int Naslov1Gor = BrezNaslova1 ? VisinaVrstice : 0;
    Naziv1->SetTop(TopNaziv1 + Dol);
    Naziv2->SetTop(TopNaziv2 + Dol);
    Naslov1->SetTop(TopNaslov1 + Dol - Naziv2Gor);
    Posta->SetTop(TopPosta + Dol - Naziv2Gor - Naslov1Gor);
    Kraj->SetTop(Posta->Top());
    Naslov2->SetTop(TopNaslov2 + Dol - Naziv2Gor - Naslov1Gor);
    // A blank Naslov2 has no row below it to move, so it counts only here. With a logo and one
    // blank row the band is 94 - 17 + 66 = 143 high.
    const int Skritih = int(BrezNaziva2) + int(BrezNaslova1) + int(BrezNaslova2);
    Band_.SetHeight(VisinaPodjetja - VisinaVrstice * Skritih + (ZLogotipom ? VisinaLogotipa : 0));
}

void PostaviStevilko(const report::TReportLabel& Napis, report::TReportLabel& Stevilka, const std::string& Besedilo,
                     int Sirina, double Velikost, double Najmanj)
{
    Stevilka.SetCaption(Besedilo);
    // The caption's width is rounded up and 4 pixels are added, so the number cannot touch it.
    // Napis must therefore have its final font and the caption to be measured before this call.
    const int ZaNapisom = static_cast<int>(std::ceil(report::TextWidth(Napis.Font(), Napis.Caption()))) + 4;
    Stevilka.SetLeft(Napis.Left() + ZaNapisom);
    Stevilka.SetWidth(Sirina - Stevilka.Left());
    auto& Pisava = Stevilka.Font();
    Pisava.Size = Velikost;
    // Pisava refers to the label's own font, so each step changes the label. The loop ends at the
    // first size that fits or is no longer above Najmanj; at that size the text may still be wider
    // than its room.
    while (Pisava.Size > Najmanj && report::TextWidth(Pisava, Besedilo) > Stevilka.Width())
        Pisava.Size -= 0.5;
    Stevilka.SetHeight(report::LineHeight(Pisava.Size));
    Stevilka.SetEnabled(true);
}

void TNaslovRacuna::Napolni(const shell::TdZentavo& Main, int Sirina, const double (&Velikosti)[3], int Srednja,
                            int Dolga)
{
    const auto& Maticni = *Main.MaticniPodatki;
    const std::string Besedilo = StevilkaRacuna(Main);
    // The number is measured and placed against this caption, which the real one from NapisRacuna
    // replaces afterwards.
    Napis->SetCaption("Račun št.:");
    PostaviStevilko(*Napis, *Stevilka, Besedilo, Sirina,
                    VelikostStevilke(Besedilo, Velikosti[0], Srednja, Velikosti[1], Dolga, Velikosti[2]),
                    NajmanjsaStevilka);
    const auto Naslov = NapisRacuna(Main);
    Napis->SetCaption(Naslov.Napis);
    // Has to follow PostaviStevilko, which always shows the number; own use and a delivery note
    // carry it in the caption and hide it here.
    Stevilka->SetEnabled(Naslov.Stevilka);

    const auto* DatumRacuna = Main.DokMemDokument->FieldByName("Datum");
    Datum->SetCaption(DatumRacuna->IsNull() ? std::string()
                                            : rezezo::FormatDateTime("dd.mm.yyyy", DatumRacuna->AsDateTime()));
    // The time of this fill, not one stored with the bill, so a copy shows when it was printed.
    Ura->SetCaption(rezezo::FormatDateTime("hh:nn:ss", rezezo::LocalNow()));
    KrajIzdaje->SetCaption(RacunBesedilo(Maticni, "Kraj"));
    Ident->SetCaption(RacunBesedilo(Maticni, "ID"));
    Prodajalec->SetCaption(RacunBesedilo(*Main.Uporabniki, "Naziv1"));

    Kopija->SetCaption(OznakaKopije(Main));
    Kopija->SetEnabled(SKopijo());
    Kupec->Lines() = VrsticeKupca(*Main.Stranka);
    NapisKupec->SetEnabled(SKupcem());
    Kupec->SetEnabled(SKupcem());
}

// Both answers are read back from the filled elements, so they hold only after Napolni has run for
// the current bill.
bool TNaslovRacuna::SKopijo() const { return !Kopija->Caption().empty(); }
bool TNaslovRacuna::SKupcem() const { return !Kupec->Lines().empty(); }

// Takes at most three rows, as VrsticeDDV gives; the texts are written even when the elements are
// hidden.
int TDavcniDel::Napolni(const std::vector<TVrsticaDDV>& Vrstice, const TDavcniBlok& Blok, bool Dobavnica)
{
    const int n = int(Vrstice.size());
    // Rows without data are emptied as well as hidden, so nothing stays from a bill that had more
    // rates.
    for (int Vrsta = 0; Vrsta < 3; ++Vrsta) {
        const bool Je = Vrsta < n;
        Stopnja[Vrsta]->SetCaption(Je ? Vrstice[Vrsta].Stopnja : "");
        Osnova[Vrsta]->SetCaption(Je ? Vrstice[Vrsta].Osnova : "");
        DDV[Vrsta]->SetCaption(Je ? Vrstice[Vrsta].DDV : "");
        for (auto* Element : {Stopnja[Vrsta], Osnova[Vrsta], DDV[Vrsta]}) Element->SetEnabled(Je);
    }
    for (auto* Element : Glava) Element->SetEnabled(n > 0);
    CrtaGlave->SetEnabled(n > 0);
    Crta->SetEnabled(n > 0);

    // Three rows move nothing, two move the rest up 17 and one moves it up 34. No rows at all is a
    // case of its own with 17, where 3 - n would give 51.
    const int Gor = VisinaVrstice * (n == 0 ? 1 : 3 - n);
    Crta->SetTop(TopCrta - Gor);
    EOR->SetTop(TopEOR - Gor);
    ZOI->SetTop(TopZOI - Gor);
    Koda->SetTop(TopQR - Gor);

    EOR->SetCaption(Blok.EOR);
    ZOI->SetCaption(Blok.ZOI);
    Koda->SetText(Blok.QRKoda);
    EOR->SetEnabled(!Dobavnica);
    ZOI->SetEnabled(!Dobavnica);
    Koda->SetEnabled(!Dobavnica);
    // Only the footer takes the room of the hidden fiscal block. A delivery note with two VAT rows
    // moves it up 17 + 114 = 131, and the caller shrinks the band by the same number.
    const int NogaGor = Gor + (Dobavnica ? VisinaDavcnegaBloka : 0);
    Noga->SetTop(TopNoga - NogaGor);
    return NogaGor;
}

}  // namespace korvex::sales

// The settings branches of TNastavitve::ShraniNastavitve: each writes its
// page's rows through Ukaz, every column of the page from its control, and
// brings the displayed copy in line. Values are stored as typed; each
// statement is its own write.
#include <QDate>
#include <cmath>
#include <initializer_list>

#include "app/shell/dzentavo_form.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/settings/seznam_uporabnikov_form.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/std_controls.h"

namespace korvex::shell {

namespace {

using rezezo::dataset::TREZEZOQuery;

// The command query's statement, its parameters set by position in the
// order they are given.
class TStavek {
public:
    // Replaces the text of the shared query at once. Only a reference is kept, so building a
    // second TStavek on the same query discards the first one's statement; the first must have
    // been executed by then. The pieces are added as separate lines, and the line break keeps the
    // last word of one apart from the first word of the next.
    TStavek(TREZEZOQuery& Ukaz, std::initializer_list<const char*> Lines) : Ukaz_(Ukaz)
    {
        Ukaz_.Close();
        Ukaz_.SQL().Clear();
        for (const char* Line : Lines) Ukaz_.SQL().Add(Line);
    }
    // Each setter fills the next parameter and returns the object for chaining. Nothing is matched
    // by name, so the calls must follow the order of the placeholders in the statement: one call
    // left out or swapped puts every later value it displaces into a wrong column.
    TStavek& Text(const QString& Value)
    {
        Ukaz_.ParamAt(Next_++)->SetParamText(Value.toStdString());
        return *this;
    }
    TStavek& Integer(std::int32_t Value)
    {
        Ukaz_.ParamAt(Next_++)->SetParamInteger(Value);
        return *this;
    }
    TStavek& Boolean(bool Value)
    {
        Ukaz_.ParamAt(Next_++)->SetParamBoolean(Value);
        return *this;
    }
    TStavek& Date(const QDate& Value)
    {
        Ukaz_.ParamAt(Next_++)->SetParamDate(*rezezo::TryEncodeDate(Value.year(), Value.month(), Value.day()));
        return *this;
    }
    void Execute() { Ukaz_.ExecSQL(); }

private:
    TREZEZOQuery& Ukaz_;
    int Next_ = 0;
};

// The paper widths of the two width groups: 78 for the first item, 58 for
// the second.
std::int32_t Sirina(const ui::TRadioGroup& Group) { return Group.ItemIndex() == 1 ? 58 : 78; }

// The text an item index stands for; the last for any index past the end.
QString PoIndeksu(int Index, std::initializer_list<const char*> Values)
{
    // Stops at the first value whose position reaches Index. For index 1 of Siva, Srebrna, Bela,
    // position 0 is passed and position 1 stops at Srebrna. A negative index stops at the first
    // value, and an empty list gives an empty text.
    int At = 0;
    const char* Chosen = "";
    for (const char* Value : Values) {
        Chosen = Value;
        if (At++ >= Index) break;
    }
    return QString::fromUtf8(Chosen);
}

}  // namespace

void TNastavitve::ShraniMaticnePodatke()
{
    // There is no where clause, so the values go into every row the table holds. The taxpayer
    // choice is stored as a word: item 0 as Da, any other index as Ne.
    TStavek(*Ukaz, {"update podatkimaticni set naziv1 = :naziv1, naziv2 = :naziv2, naslov1 = :naslov1,",
                    "naslov2 = :naslov2, posta = :posta, kraj = :kraj, mailkontakta = :mailkontakta,",
                    "telefonkontakta = :telefonkontakta, imekontakta = :imekontakta, id = :id, zavezanec = :zavezanec"})
        .Text(VnosNaziv1->Text())
        .Text(VnosNaziv2->Text())
        .Text(VnosNaslov1->Text())
        .Text(VnosNaslov2->Text())
        .Text(VnosPosta->Text())
        .Text(VnosKraj->Text())
        .Text(VnosEmail->Text())
        .Text(VnosTelefon->Text())
        .Text(VnosKontakt->Text())
        .Text(VnosID->Text())
        .Text(VnosZavezanec->ItemIndex() == 0 ? QStringLiteral("Da") : QStringLiteral("Ne"))
        .Execute();
    // Called after the write, so that the main window's copy is opened on the new values.
    Main_.OdpriMaticnePodatke();
}

// Writes the till page in two statements that share the command query. Prvi is still in scope when
// the second is built, but by then the query holds the other text, so Prvi must not be used after
// its Execute.
void TNastavitve::ShraniBlagajno()
{
    TStavek Prvi(*Ukaz,
                 {"update podatkimaticni set postiskalnik = :postiskalnik, lmarginmp = :lmarginmp,",
                  "postiptiskalnika = :postiptiskalnika, pospredal = :pospredal, postekst1 = :postekst1,",
                  "postekst2 = :postekst2, postekst3 = :postekst3, postekst4 = :postekst4, postekst5 = :postekst5,",
                  "postekst6 = :postekst6, sirinapapirja = :sirinapapirja, aliizpislogotipa = :aliizpislogotipa,",
                  "racunbrezsifre = :racunbrezsifre, vnosscitalcem = :vnosscitalcem,",
                  "prijavapompracunu = :prijavapompracunu, mapaarhiva = :mapaarhiva, drivearhiva = :drivearhiva,",
                  "dnevniarhiv = :dnevniarhiv, POSTisk2 = :POSTisk2, POSTipTisk2 = :POSTipTisk2,",
                  "VrsticeNaDnu2 = :VrsticeNaDnu2, kuhinja = :kuhinja, kuhinjaporacunu = :kuhinjaporacunu,",
                  "POSDisplay = :POSDisplay, barvaracuna = :barvaracuna"});
    // The left margin is stored as a whole number; lround takes halves away from zero, so 2.5
    // becomes 3.
    Prvi.Text(VnosTiskalnik->Text())
        .Integer(std::int32_t(std::lround(VnosLeviRob->FloatValue())))
        .Text(VnosTipTiskalnika->Text())
        .Text(VnosPredal->Checked() ? QStringLiteral("Tiskalnik") : QStringLiteral("Brez"));
    // Fills postekst1 to postekst6, so VnosPOSTekst must hold exactly six edits in that order; one
    // more or fewer would shift every parameter after them.
    for (ui::TEdit* Line : VnosPOSTekst) Prvi.Text(Line->Text());
    // Two columns here are easy to misread. racunbrezsifre has no control and is written as a
    // constant true, and VrsticeNaDnu2 receives the kitchen paper width, 58 or 78. A display index
    // of 0 or below is stored as Brez, whatever text the box shows.
    Prvi.Integer(Sirina(*VnosSirinaPapirja))
        .Boolean(VnosLogotip->Checked())
        .Boolean(true)
        .Boolean(VnosVnosSCitalcem->Checked())
        .Boolean(VnosPrijavaPoMPRacunu->Checked())
        .Text(VnosMapeArhiva->Text())
        .Text(VnosMestaArhiva->Text())
        .Boolean(VnosDnevniArhiv->Checked())
        .Text(VnosTiskalnikKuhinja->Text())
        .Text(VnosTipTiskalnikaKuhinja->Text())
        .Integer(Sirina(*VnosSirinaPapirjaKuhinja))
        .Boolean(VnosAliKuhinja->Checked())
        .Boolean(VnosKuhinjaPoRacunu->Checked())
        .Text(VnosPOSDisplay->ItemIndex() <= 0 ? QStringLiteral("Brez") : VnosPOSDisplay->Text())
        .Text(PoIndeksu(VnosBarvaRacuna->ItemIndex(), {"Siva", "Srebrna", "Bela"}))
        .Execute();

    // "on-Line" is an empty text, which reaches the engine as NULL.
    TStavek(*Ukaz, {"update podatkimaticni set offline = :offline, ftpmapa = :ftpmapa, mapaoffline = :mapaoffline,",
                    "kodaenote = :kodaenote"})
        .Text(PoIndeksu(VnosOffline->ItemIndex(), {"", "OffLine", "OffLineZArhivom"}))
        .Text(VnosFTPMapa->Text())
        .Text(VnosMapaOffline->Text())
        .Text(VnosKodaEnote->Text())
        .Execute();
    // Stands after both statements, so that the reopened data holds the values of both.
    Main_.OdpriMaticnePodatke();
    // The display goes on as its item index here, while the table above stores its item text.
    Main_.Prodaja().VpisPortaDisplay(Main_, VnosPOSDisplay->ItemIndex());
}

// Writes the fiscal page, again without a where clause. The names of columns and controls cross in
// one place: postnastevilka takes VnosPostaProstora, while posta takes VnosKrajProstora. The type
// of premises is stored as a letter, with items 0 to 3 giving N, A, B and C.
void TNastavitve::ShraniFURS()
{
    TStavek(*Ukaz,
            {"update podatkimaticnifurs set davcna = :davcna, oznakaposlovnegaprostora = :oznakaposlovnegaprostora,",
             "oznakaelektronskenaprave = :oznakaelektronskenaprave, certifikatfurs = :certifikatfurs,",
             "certifikatgeslo = :certifikatgeslo, opomba = :opomba, ulica = :ulica, hisnastevilka = :hisnastevilka,",
             "dodatekstevilki = :dodatekstevilki, naselje = :naselje, postnastevilka = :postnastevilka,",
             "posta = :posta, katastrskaobcine = :katastrskaobcine, stevilkastavbe = :stevilkastavbe,",
             "stevilkadelastavbe = :stevilkadelastavbe, datumzacetka = :datumzacetka,",
             "premicniprostor = :premicniprostor"})
        .Text(VnosDavcna->Text())
        .Text(VnosProstor->Text())
        .Text(VnosNaprava->Text())
        .Text(VnosCertifikat->Text())
        .Text(VnosGesloCert->Text())
        .Text(VnosOpomba->Text())
        .Text(VnosUlica->Text())
        .Text(VnosHisnaStevilka->Text())
        .Text(VnosDodatekStevilki->Text())
        .Text(VnosNaselje->Text())
        .Text(VnosPostaProstora->Text())
        .Text(VnosKrajProstora->Text())
        .Text(VnosObcina->Text())
        .Text(VnosStavba->Text())
        .Text(VnosDelStavbe->Text())
        .Date(VnosZacetek->Date())
        .Text(PoIndeksu(VnosTipProstora->ItemIndex(), {"N", "A", "B", "C"}))
        .Execute();
    // Closing and opening the dataset runs its query again, so the main window sees the row as
    // just written.
    Main_.MaticniPodatkiFURS->Close();
    Main_.MaticniPodatkiFURS->Open();
}

// Adds or changes one user, then repeats the change in the users list if that is open. The text
// NOV in VnosMode selects the insert; any other text selects the update of the row whose code is
// in VnosSifra.
void TNastavitve::ShraniUporabnika()
{
    const bool Nov = VnosMode->Text() == "NOV";
    // Both statements name their ten parameters in the same order, with sifrauporabnika last, so
    // the single chain of setters below serves either. A column added to one has to be added at
    // the same place in the other. The conditional constructs just the chosen TStavek, which
    // matters because the constructor already rewrites the query.
    TStavek Stavek = Nov ? TStavek(*Ukaz, {"insert into uporabniki (naziv1, davcna, geslo, lahkostorno, lahkozakljuci,",
                                           "porocila, kartica, brisanje, administrator, sifrauporabnika)",
                                           "values (:naziv1, :davcna, :geslo, :lahkostorno, :lahkozakljuci, :porocila,",
                                           ":kartica, :brisanje, :administrator, :sifrauporabnika)"})
                         : TStavek(*Ukaz, {"update uporabniki set naziv1 = :naziv1, davcna = :davcna, geslo = :geslo,",
                                           "lahkostorno = :lahkostorno, lahkozakljuci = :lahkozakljuci,",
                                           "porocila = :porocila, kartica = :kartica, brisanje = :brisanje,",
                                           "administrator = :administrator",
                                           "where sifrauporabnika = :sifrauporabnika"});
    Stavek.Text(VnosImePriimek->Text())
        .Text(VnosDavcnaUporabnik->Text())
        .Text(VnosGesloUporabnik->Text())
        .Boolean(VnosLahkoStorno->Checked())
        .Boolean(VnosLahkoZakljuci->Checked())
        .Boolean(VnosPorocila->Checked())
        .Text(VnosKarticaUporabnika->Text())
        .Boolean(VnosBrisanje->Checked())
        .Boolean(VnosAdministrator->Checked())
        .Text(VnosSifra->Text())
        .Execute();

    // The list shows its own copy of the rows: the values just written go
    // into that copy, without reading the table again.
    if (!SeznamUporabnikov) return;
    // The table is already written at this point; without a list window, or with its query closed,
    // there is no copy to bring in line.
    TREZEZOQuery& Seznam = *SeznamUporabnikov->Uporabniki;
    if (!Seznam.Active()) return;
    // Edit changes the row the list currently stands on and does not look it up by code, so the
    // list must still be on the user being edited. A new user gets an appended row.
    if (Nov)
        Seznam.Append();
    else
        Seznam.Edit();
    // Field is a column name of the list's query. The ten columns set below are the ones the
    // statement wrote, so a column added above belongs here too.
    auto Set = [&Seznam](const char* Field, const QString& Value) {
        Seznam.FieldByName(Field)->SetAsString(Value.toStdString());
    };
    auto SetFlag = [&Seznam](const char* Field, bool Value) { Seznam.FieldByName(Field)->SetAsBoolean(Value); };
    Set("Naziv1", VnosImePriimek->Text());
    Set("Davcna", VnosDavcnaUporabnik->Text());
    Set("Geslo", VnosGesloUporabnik->Text());
    SetFlag("LahkoStorno", VnosLahkoStorno->Checked());
    SetFlag("LahkoZakljuci", VnosLahkoZakljuci->Checked());
    SetFlag("Porocila", VnosPorocila->Checked());
    Set("Kartica", VnosKarticaUporabnika->Text());
    SetFlag("Brisanje", VnosBrisanje->Checked());
    SetFlag("Administrator", VnosAdministrator->Checked());
    Set("SifraUporabnika", VnosSifra->Text());
    // Completes the Append or Edit begun above; until then the values are just in the row's edit
    // buffer.
    Seznam.Post();
}

// Proposes the highest user code plus one. Codes are written as text, so they are cast to numbers
// first: as text, 9 would rank above 10. Codes 1, 3 and 10 give 11, gaps are not filled, and an
// empty table gives 1. Nothing is reserved, so the code counts as taken only once the user is
// inserted.
QString TNastavitve::ProstaSifraUporabnika()
{
    ZadnjaSifra->Close();
    ZadnjaSifra->SQL().Clear();
    ZadnjaSifra->SQL().Add("select max(cast(sifrauporabnika as int)) as zadnja from uporabniki");
    ZadnjaSifra->Open();
    // The maximum of no rows is NULL, which counts as 0.
    const auto* Zadnja = ZadnjaSifra->FieldByName("zadnja");
    const long long Naslednja = (Zadnja->IsNull() ? 0 : Zadnja->AsLargeInt()) + 1;
    ZadnjaSifra->Close();
    return QString::number(Naslednja);
}

}  // namespace korvex::shell

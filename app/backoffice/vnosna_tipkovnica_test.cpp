// The entry windows' keyboard pressed by real clicks on a small window of
// ours with two text fields and two numeric fields.
#include "app/backoffice/vnosna_tipkovnica.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <memory>
#include <vector>

#include "platform/os/os_errors.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::backoffice {
namespace {

using testing::Click;

// The test window: a name, a short caption of three characters, a price
// and a quantity.
class TTipkovnicaOkno : public ui::TForm {
public:
    TTipkovnicaOkno()
    {
        resize(1000, 480);
        // The window opens with the focus outside the fields.
        Izbira = new ui::TCheckBox(this);
        Izbira->SetName("VnosIzbira");
        Izbira->SetBounds(20, 440, 200, 30);
        Izbira->SetFocus();
        auto Polje = [this](const char* Name, int Left, int Top) {
            auto* Edit = new ui::TEdit(this);
            Edit->SetName(Name);
            Edit->SetBounds(Left, Top, 440, 40);
            return Edit;
        };
        Naziv = Polje("VnosOpis1", 20, 20);
        Kratko = Polje("VnosKratko", 500, 20);
        Kratko->SetMaxLength(3);
        Cena = Polje("VnosPc", 20, 80);
        Kolicina = Polje("VnosKolicina1", 500, 80);
        Tipkovnica = std::make_unique<TVnosnaTipkovnica>(this, 20, 140);
        Tipkovnica->BesedilnoPolje("OPIS1", *Naziv);
        Tipkovnica->BesedilnoPolje("KRATKO", *Kratko);
        Tipkovnica->StevilcnoPolje("CENA", *Cena);
        Tipkovnica->StevilcnoPolje("KOLICINA1", *Kolicina);
    }

    ui::TCheckBox* Izbira;
    ui::TEdit* Naziv;
    ui::TEdit* Kratko;
    ui::TEdit* Cena;
    ui::TEdit* Kolicina;
    std::unique_ptr<TVnosnaTipkovnica> Tipkovnica;
};

class VnosnaTipkovnicaTest : public testing::UiTest {
protected:
    TTipkovnicaOkno& Pokazano()
    {
        Okno = new TTipkovnicaOkno;
        Okno->Show();
        EXPECT_TRUE(testing::WaitUntil([this] { return Okno->isActiveWindow(); }));
        return *Okno;
    }
    void TearDown() override
    {
        delete Okno.data();
        testing::UiTest::TearDown();
    }

    // The key that carries Hint ("CAPS" is the case key).
    ui::TTouchButton& Tipka(const QString& Hint) const
    {
        const shell::TTouchKeyboard& Tipkovnica = Okno->Tipkovnica->Tipkovnica;
        if (Hint == "CAPS") return *Tipkovnica.TipkaCAPS;
        for (ui::TTouchButton* Key : Tipkovnica.Keys())
            if (Key != Tipkovnica.TipkaCAPS && Key->Hint() == Hint) return *Key;
        ADD_FAILURE() << "no key " << Hint.toStdString();
        return *Tipkovnica.TipkaCAPS;
    }
    void Pritisni(const std::vector<const char*>& Tipke) const
    {
        for (const char* Hint : Tipke) Click(Tipka(QString::fromUtf8(Hint)));
    }
    // The letter keys, each with its caption.
    std::vector<ui::TTouchButton*> Crke() const
    {
        std::vector<ui::TTouchButton*> Letters;
        for (ui::TTouchButton* Key : Okno->Tipkovnica->Tipkovnica.Keys())
            if (Key != Okno->Tipkovnica->Tipkovnica.TipkaCAPS && Key->Hint().size() == 1 && Key->Hint().at(0).isLetter())
                Letters.push_back(Key);
        return Letters;
    }

    QPointer<TTipkovnicaOkno> Okno;
};

TEST_F(VnosnaTipkovnicaTest, KeysGoIntoTheFieldEnteredLast)
{
    TTipkovnicaOkno& Window = Pokazano();
    // Before any field is entered the keys change nothing.
    Pritisni({"q", "1", ",", "DEL", "CAPS", "a"});
    EXPECT_EQ(Window.Tipkovnica->VnosFokus->Text(), "");
    for (ui::TEdit* Field : {Window.Naziv, Window.Kratko, Window.Cena, Window.Kolicina})
        EXPECT_EQ(Field->Text(), "") << Field->Name().toStdString();
    Pritisni({"CAPS"});
    ASSERT_EQ(Window.Tipkovnica->Tipkovnica.Mode(), "A");

    // Each row enters a field (by a click), may set its text, presses keys
    // and reads the field.
    struct TKeyCase {
        ui::TEdit* Polje;
        const char* Zacetek;  // null: as the rows before left it
        std::vector<const char*> Tipke;
        const char* Rezultat;
    };
    const std::vector<TKeyCase> Cases = {
        {Window.Naziv, "", {"q"}, "Q"},
        {Window.Naziv, "", {"CAPS", "q"}, "q"},
        {Window.Naziv, "", {"š", "CAPS", "š", "č", "ć", "ž", "đ"}, "šščćžđ"},
        {Window.Naziv, "", {"1", "\"", "+", "<", ",", ".", "-", "€", " "}, "1\"+<,.-€ "},
        {Window.Naziv, "AB ", {"DEL"}, "A"},
        {Window.Naziv, "", {"DEL"}, ""},
        // The field's own length stops the keys, as it stops typing.
        {Window.Kratko, "Kos", {"a"}, "Kos"},
        {Window.Kratko, nullptr, {"DEL", "i"}, "KoI"},
        {Window.Cena, "12,5", {"DEL"}, ""},
        {Window.Cena, "", {"1", ",", "5"}, "1,5"},
        {Window.Cena, nullptr, {".", "q", "+", " ", "€"}, "1,5"},
        {Window.Cena, nullptr, {"DEL", "0", ",", "5"}, ",5"},
        {Window.Cena, nullptr, {"DEL", "0", "7"}, "7"},
        {Window.Cena, "", {"1", "0", "0"}, "100"},
        // A second comma is taken; with two, digits and commas are not.
        {Window.Cena, "1,2", {",", "3", ","}, "1,2,"},
        {Window.Cena, "",
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "1",
          "2", "3", "4", "5"},
         "12345678901234567890"},
        // The quantity takes the keys now; the price keeps its text.
        {Window.Kolicina, "", {"2", ",", "2", "5"}, "2,25"},
    };
    for (const TKeyCase& Case : Cases) {
        if (Case.Zacetek != nullptr) Case.Polje->SetText(QString::fromUtf8(Case.Zacetek));
        Click(*Case.Polje);
        Pritisni(Case.Tipke);
        EXPECT_EQ(Case.Polje->Text(), QString::fromUtf8(Case.Rezultat)) << Case.Polje->Name().toStdString();
    }
    EXPECT_EQ(Window.Cena->Text(), "12345678901234567890");
    EXPECT_EQ(Window.Naziv->Text(), "");

    // A read-only numeric field takes nothing, DEL included.
    Window.Kolicina->SetReadOnly(true);
    Pritisni({"DEL", "3"});
    EXPECT_EQ(Window.Kolicina->Text(), "2,25");
}

TEST_F(VnosnaTipkovnicaTest, LetterKeysShowWhatTheyType)
{
    TTipkovnicaOkno& Window = Pokazano();
    const std::vector<ui::TTouchButton*> Letters = Crke();
    ASSERT_EQ(Letters.size(), 31u);
    // As designed, before any switch: capitals on every letter key.
    for (ui::TTouchButton* Key : Letters) EXPECT_EQ(Key->Caption(), Key->Hint().toUpper()) << Key->Name().toStdString();

    Click(*Window.Naziv);
    for (const char* Mode : {"a", "A", "a"}) {
        Pritisni({"CAPS"});
        ASSERT_EQ(Window.Tipkovnica->Tipkovnica.Mode(), Mode);
        QString Captions;
        for (ui::TTouchButton* Key : Letters) Captions += Key->Caption();
        Window.Naziv->SetText("");
        for (ui::TTouchButton* Key : Letters) Click(*Key);
        EXPECT_EQ(Window.Naziv->Text(), Captions) << Mode;
        // The Slovene letters stay small in both modes.
        for (const char* Slovene : {"š", "đ", "č", "ć", "ž"})
            EXPECT_EQ(Tipka(QString::fromUtf8(Slovene)).Caption(), QString::fromUtf8(Slovene)) << Mode;
        EXPECT_EQ(Tipka("c").Caption(), QString(Mode) == "A" ? "C" : "c");
    }

    // The test window at both screen sizes, every key on it.
    for (const QSize Size : {QSize(1280, 1024), QSize(1920, 1080)}) {
        Window.resize(Size);
        const QString Name = QStringLiteral("VnosnaTipkovnica-%1x%2").arg(Size.width()).arg(Size.height());
        testing::ExpectNotBlank(testing::Grab(Window, Name), Size);
        for (ui::TTouchButton* Key : Window.Tipkovnica->Tipkovnica.Keys())
            EXPECT_TRUE(QRect(QPoint(0, 0), Size).contains(Key->Widget()->geometry())) << Key->Name().toStdString();
    }
}

TEST(StringVReal, ReadsCommaOrPointAndRefusesTheRest)
{
    const struct {
        const char* Text;
        double Value;
    } Numbers[] = {{",5", 0.5}, {"1.5", 1.5}, {"12,50", 12.5}, {"-3", -3}, {"0", 0}};
    for (const auto& Case : Numbers) EXPECT_DOUBLE_EQ(StringVReal(Case.Text), Case.Value) << Case.Text;

    for (const char* Text : {"", "1,2,3", "1.2,3", "12 a", ","}) {
        QString Read = QString::fromUtf8(Text);
        Read.replace('.', ',');
        try {
            StringVReal(QString::fromUtf8(Text));
            ADD_FAILURE() << "'" << Text << "' was read";
        } catch (const os::EConvertError& Error) {
            EXPECT_EQ(std::string(Error.what()), "'" + Read.toStdString() + "' is not a valid floating point value");
        }
    }
}

}  // namespace
}  // namespace korvex::backoffice

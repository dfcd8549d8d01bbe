/*
 * Lays out the keys from a table of rows and turns their clicks into text. A click goes to OnKey
 * if the window has set it, otherwise to VpisCrke with the field that Target returns. VpisCrke
 * reads the character from the key's hint, handles DEL itself and sends other characters through
 * CrkaTipke for the case mode. The captions only show the result; typing never reads them.
 */
#include "app/shell/settings/touch_keyboard.h"

#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

namespace {

// Being longer than one character, this text fails KeyboardLetter, so the case switch leaves the
// DEL key's caption alone.
const QString KeyboardDelete = QStringLiteral("DEL");
const QString KeyboardCapitals = QStringLiteral("A");
const QString KeyboardSmall = QStringLiteral("a");
// The case key's place in the third row.
const QString KeyboardCase = QStringLiteral("\x01");

// The rows as the keys' characters, the case key marked.
struct TKeyboardRow {
    // Pixels added to the left edge before the row's first key.
    int Indent;
    std::vector<QString> Keys;
};

const std::vector<TKeyboardRow>& KeyboardRows()
{
    // Built on the first call and shared by later keyboards. The longest rows have 13 keys, the
    // number that TTouchKeyboard::Width is worked out from, so a longer row needs that constant
    // changed too.
    static const std::vector<TKeyboardRow> Rows = {
        {0, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\"", "+", KeyboardDelete}},
        {TTouchKeyboard::RowIndent, {"q", "w", "e", "r", "t", "z", "u", "i", "o", "p", "š", "đ"}},
        {0, {KeyboardCase, "a", "s", "d", "f", "g", "h", "j", "k", "l", "č", "ć", "ž"}},
        {TTouchKeyboard::RowIndent, {"<", "y", "x", "c", "v", "b", "n", "m", ",", ".", "-", "€"}},
    };
    return Rows;
}

void KeyboardColours(ui::TTouchButton& Key, os::TColor Colour)
{
    Key.SetColor(Colour);
    Key.SetColorTo(Colour);
    Key.SetColorMirror(Colour);
    Key.SetColorMirrorTo(Colour);
    ui::TFont Font = Key.Font();
    Font.Name = "DejaVu Sans";
    Font.Size = 16;
    Font.Bold = true;
    Font.Color = os::clWhite;
    Key.SetFont(Font);
}

bool KeyboardLetter(const QString& Character) { return Character.size() == 1 && Character.at(0).isLetter(); }

// A character typed into an edit passes the filters it has for typing: the
// upper-case form, the admitted characters and the maximum length.
void KeyboardAppend(ui::TEdit& Edit, QString Character)
{
    if (Edit.ReadOnly()) return;
    // The case changes before the admitted characters are tested: with "ABC" admitted, "a" typed
    // into an upper-case edit passes as "A".
    if (Edit.CharCase() == ui::ecUpperCase) Character = Character.toUpper();
    if (!Edit.ValidChars().isEmpty())
        for (QChar Char : Character)
            if (!Edit.ValidChars().contains(Char)) return;
    // A maximum of 0 means no limit. With a maximum of 5 and five characters present, 5 + 1 > 5
    // and the key is ignored.
    if (Edit.MaxLength() > 0 && Edit.Text().size() + Character.size() > Edit.MaxLength()) return;
    Edit.SetText(Edit.Text() + Character);
}

}  // namespace

QString BrezZadnjegaZnaka(const QString& Text)
{
    // Trailing blanks go together with the last character: "ab  " has the trimmed length 2, so "a"
    // is left. Empty or blank text gives an empty string.
    const qsizetype Length = Text.trimmed().size();
    return Length > 0 ? Text.left(Length - 1) : QString();
}

TTouchKeyboard::TTouchKeyboard(QWidget* Parent, int Left, int Top, TKeyboardCase CaseRule) : CaseRule_(CaseRule)
{
    // Counts the keys except the case key, so DEL is Tipka13, "q" is Tipka14 and the space bar
    // Tipka50. A key added to the table renames those after it.
    int Number = 0;
    auto Place = [&](const QString& Character, int X, int Y, int Width) {
        auto* Key = new ui::TTouchButton(Parent);
        Key->SetBounds(X, Y, Width, KeyHeight);
        if (Character == KeyboardCase) {
            Key->SetName("TipkaCAPS");
            Key->SetHint(KeyboardCapitals);
            Key->SetCaption("a/A");
            KeyboardColours(*Key, 0x00806040);
            Key->OnClick = [this](ui::TControl*) { TipkaCAPSClick(); };
            TipkaCAPS = Key;
        } else {
            Key->SetName(QStringLiteral("Tipka%1").arg(++Number));
            Key->SetHint(Character);
            Key->SetCaption(KeyboardLetter(Character) ? Character.toUpper() : Character);
            KeyboardColours(*Key, Character == KeyboardDelete ? 0x00001EB0 : 0x00605850);
            // The handler keeps a pointer to this keyboard, so the object must stay at its address
            // while the keys can be clicked. OnKey and Target are looked up at each click and may
            // be set after construction.
            Key->OnClick = [this](ui::TControl* Sender) {
                if (OnKey)
                    OnKey(Sender);
                else
                    VpisCrke(Sender, Target ? Target() : nullptr);
            };
            if (Character == KeyboardDelete) TipkaDEL = Key;
        }
        Keys_.push_back(Key);
    };
    int Y = Top;
    for (const TKeyboardRow& Row : KeyboardRows()) {
        int X = Left + Row.Indent;
        for (const QString& Character : Row.Keys) {
            Place(Character, X, Y, KeyWidth);
            X += KeyStep;
        }
        Y += RowStep;
    }
    // Y has already moved past the four rows, to Top + 224. The bar starts at Left + 40 + 144 =
    // Left + 184.
    Place(QStringLiteral(" "), Left + RowIndent + 2 * KeyStep, Y, SpaceWidth);
    TipkaPresledek = Keys_.back();
}

QString TTouchKeyboard::Mode() const { return TipkaCAPS->Hint(); }

QString TTouchKeyboard::CrkaTipke(const QString& Character) const
{
    const bool Capitals = Mode() == KeyboardCapitals;
    if (CaseRule_ == TKeyboardCase::AllLetters) return Capitals ? Character.toUpper() : Character.toLower();
    QString Mapped = Character;
    // Only a-z and A-Z change here: in capitals "s" becomes "S" while "š" stays "š".
    for (QChar& Char : Mapped)
        if ((Char >= 'a' && Char <= 'z') || (Char >= 'A' && Char <= 'Z')) Char = Capitals ? Char.toUpper() : Char.toLower();
    return Mapped;
}

void TTouchKeyboard::PostaviCrke()
{
    // The case key is left out because its own hint, "A" or "a", counts as a letter and would
    // overwrite the caption "a/A".
    for (ui::TTouchButton* Key : Keys_)
        if (Key != TipkaCAPS && KeyboardLetter(Key->Hint())) Key->SetCaption(CrkaTipke(Key->Hint()));
}

void TTouchKeyboard::TipkaCAPSClick()
{
    // The hint has to change first, since PostaviCrke reads the mode back from it.
    TipkaCAPS->SetHint(Mode() == KeyboardCapitals ? KeyboardSmall : KeyboardCapitals);
    PostaviCrke();
}

void TTouchKeyboard::VpisCrke(ui::TControl* Key, ui::TControl* Field) const
{
    if (Key == nullptr || Field == nullptr) return;
    const QString Character = Key->Hint();
    // A field that is neither an edit nor a memo leaves both pointers null, and the key does
    // nothing.
    auto* Edit = dynamic_cast<ui::TEdit*>(Field);
    auto* Memo = dynamic_cast<ui::TMemo*>(Field);
    if (Character == KeyboardDelete) {
        if (Edit != nullptr && !Edit->ReadOnly()) Edit->SetText(BrezZadnjegaZnaka(Edit->Text()));
        if (Memo != nullptr && !Memo->ReadOnly()) Memo->SetText(BrezZadnjegaZnaka(Memo->Text()));
        return;
    }
    if (Edit != nullptr) KeyboardAppend(*Edit, CrkaTipke(Character));
    // A memo takes the character without the filters that KeyboardAppend applies to an edit; only
    // read-only stops it.
    if (Memo != nullptr && !Memo->ReadOnly()) Memo->SetText(Memo->Text() + CrkaTipke(Character));
}

}  // namespace korvex::shell

#include "platform/os/collation1250.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/os/codepage1250.h"

namespace korvex::os {

namespace {

// One primary weight: the characters that share it, written in UTF-8. Rows
// of letters hold the lower-case forms, the plain letter first and then the
// code page's letters that are it with a mark; the upper-case forms follow
// from the code page's case maps and sort after them.
struct TRow {
    std::string_view Members;
    // A letter of its own only in Slovenian; in the root order it is the
    // last ordinary letter before it with a mark (č and ć are c, đ is d).
    bool SlovenianLetter = false;
};

// The whole order, lowest first: symbols and punctuation, digits, Latin
// letters, Greek. The order among symbols is the common one of the root
// collation, space and no-break space being one.
constexpr TRow Order[] = {
    {" \u00A0"}, {"_"}, {"-"}, {"–"}, {"—"}, {","}, {";"}, {":"}, {"!"}, {"?"}, {"."}, {"·"},
    {"'"}, {"‘"}, {"’"}, {"‚"}, {"‹"}, {"›"}, {"\""}, {"“"}, {"”"}, {"„"}, {"«"}, {"»"},
    {"("}, {")"}, {"["}, {"]"}, {"{"}, {"}"}, {"§"}, {"¶"}, {"@"}, {"*"}, {"/"}, {"\\"},
    {"&"}, {"#"}, {"%"}, {"‰"}, {"†"}, {"‡"}, {"•"},
    {"`"}, {"´"}, {"^"}, {"˘"}, {"˙"}, {"¨"}, {"˝"}, {"¸"}, {"˛"}, {"ˇ"}, {"°"}, {"©"}, {"®"},
    {"+"}, {"±"}, {"÷"}, {"×"}, {"<"}, {"="}, {">"}, {"¬"}, {"|"}, {"¦"}, {"~"},
    {"¤"}, {"$"}, {"€"},
    {"0"}, {"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"7"}, {"8"}, {"9"},
    {"aáâăäą"},
    {"b"},
    {"cç"},
    {"č", true},
    {"ć", true},
    {"dď"},
    {"đ", true},
    {"eéëěę"},
    {"f"},
    {"g"},
    {"h"},
    {"iíî"},
    {"j"},
    {"k"},
    {"lĺľł"},
    {"m"},
    {"nńň"},
    {"oóôőö"},
    {"p"},
    {"q"},
    {"rŕř"},
    {"sśş"},
    {"š", true},
    {"tťţ"},
    {"uúůűü"},
    {"v"},
    {"w"},
    {"x"},
    {"yý"},
    {"zźż"},
    {"ž", true},
    {"µ"},  // the Greek letter mu
};

// Characters that collate as a sequence of others. ß sorts as "ss" and ™
// as "tm" (caseless), … as three full stops.
struct TExpansion {
    std::string_view Character;
    std::string_view As;
};
constexpr TExpansion Expansions[] = {{"ß", "ss"}, {"…", "..."}, {"™", "tm"}};

// The mark of each marked letter (lower-case forms).
struct TMarkRow {
    TMark Mark;
    std::string_view Letters;
};
constexpr TMarkRow Marks[] = {
    {TMark::Acute, "áćéíĺńóŕśúýź"},
    {TMark::Breve, "ă"},
    {TMark::Circumflex, "âîô"},
    {TMark::Caron, "čďěľňřšťž"},
    {TMark::Ring, "ů"},
    {TMark::Diaeresis, "äëöü"},
    {TMark::DoubleAcute, "őű"},
    {TMark::DotAbove, "ż"},
    {TMark::Cedilla, "çşţ"},
    {TMark::Ogonek, "ąę"},
    {TMark::Stroke, "đł"},
};

// Bytes that take no part in any comparison: the control characters, the
// five bytes the code page leaves undefined and the soft hyphen.
bool IsIgnorable(int b) {
    return b < 0x20 || b == 0x7F || b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98 ||
           b == 0xAD;
}

std::string Bytes(std::string_view Utf8) {
    auto bytes = Utf8ToCp1250(Utf8);
    if (!bytes) throw std::logic_error("collation table holds a character outside Windows-1250");
    return *bytes;
}

TMark MarkOf(char Lower) {
    for (const TMarkRow& row : Marks)
        if (Bytes(row.Letters).find(Lower) != std::string::npos) return row.Mark;
    return TMark::None;
}

class TTableBuilder {
public:
    explicit TTableBuilder(TCollation Which) : Which_(Which) {}

    TCollationTable Build() {
        for (int b = 0; b < 256; ++b)
            if (IsIgnorable(b)) Assign(b, TCharCollation{});
        std::uint16_t weight = 0;
        std::uint16_t lastOrdinary = 0;
        for (const TRow& row : Order) {
            bool ownLetter = !row.SlovenianLetter || Which_ == TCollation::Slovenian;
            std::uint16_t primary = ownLetter ? ++weight : lastOrdinary;
            if (!row.SlovenianLetter) lastOrdinary = primary;
            for (char lower : Bytes(row.Members)) {
                TMark mark = row.SlovenianLetter && ownLetter ? TMark::None : MarkOf(lower);
                AssignSingle(lower, {primary, mark, false});
                char upper = Cp1250UpperChar(lower);
                if (upper != lower) AssignSingle(upper, {primary, mark, true});
            }
        }
        for (const TExpansion& e : Expansions) {
            TCharCollation c;
            for (char part : Bytes(e.As)) {
                const TCharCollation& p = Table_[std::uint8_t(part)];
                for (int i = 0; i < p.Count; ++i) c.Elements.at(c.Count++) = p.Elements[i];
            }
            std::string character = Bytes(e.Character);
            if (character.size() != 1) throw std::logic_error("collation expansion of more than one byte");
            Assign(std::uint8_t(character[0]), c);
        }
        for (int b = 0; b < 256; ++b)
            if (!Assigned_[b]) throw std::logic_error("collation table leaves byte " + std::to_string(b) + " out");
        return Table_;
    }

private:
    void AssignSingle(char C, TCollationElement E) {
        TCharCollation c;
        c.Count = 1;
        c.Elements[0] = E;
        Assign(std::uint8_t(C), c);
    }

    void Assign(int B, const TCharCollation& C) {
        if (Assigned_[B]) throw std::logic_error("collation table names byte " + std::to_string(B) + " twice");
        Assigned_[B] = true;
        Table_[B] = C;
    }

    TCollation Which_;
    TCollationTable Table_{};
    std::array<bool, 256> Assigned_{};
};

}  // namespace

const TCollationTable& Collation1250(TCollation Which) {
    static const TCollationTable root = TTableBuilder(TCollation::Root).Build();
    static const TCollationTable slovenian = TTableBuilder(TCollation::Slovenian).Build();
    return Which == TCollation::Slovenian ? slovenian : root;
}

}  // namespace korvex::os

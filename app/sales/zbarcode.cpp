/*
 * Draws a barcode into the image FPicture whenever one of its properties changes. Each setter ends
 * in Redraw, which sends the types known to zint to RedrawZint and the rest to RedrawClassic. The
 * first lets the library encode the text and copies its bitmap. The second turns the text into
 * symbol values or digits, lays the bars out through TBarWriter as a list of rectangles, notes
 * which digits to print and where, and then paints both in one common step. The pattern tables and
 * the digit helpers serve this second way alone.
 */
#include "app/sales/zbarcode.h"

#include <zint.h>

#include <QPainter>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::sales {

namespace {

// Indexed by the bar type less tBARCODE_CODE11, so the order must follow TBarType exactly. An
// entry left out in the middle would shift the ones after it to the wrong code, and the compiler
// would not object: the missing places at the end are filled with 0.
constexpr std::array<int, BarTypeCount - tBARCODE_CODE11> ZintSymbologies{
    BARCODE_CODE11,
    BARCODE_C25MATRIX,
    BARCODE_C25INTER,
    BARCODE_C25IATA,
    BARCODE_C25LOGIC,
    BARCODE_C25IND,
    BARCODE_CODE39,
    BARCODE_EXCODE39,
    BARCODE_EANX,
    BARCODE_EAN128,
    BARCODE_CODABAR,
    BARCODE_CODE128,
    BARCODE_DPLEIT,
    BARCODE_DPIDENT,
    BARCODE_CODE16K,
    BARCODE_CODE49,
    BARCODE_CODE93,
    BARCODE_FLAT,
    BARCODE_RSS14,
    BARCODE_RSS_LTD,
    BARCODE_RSS_EXP,
    BARCODE_TELEPEN,
    BARCODE_UPCA,
    BARCODE_UPCE,
    BARCODE_POSTNET,
    BARCODE_MSI_PLESSEY,
    BARCODE_FIM,
    BARCODE_LOGMARS,
    BARCODE_PHARMA,
    BARCODE_PZN,
    BARCODE_PHARMA_TWO,
    BARCODE_PDF417,
    BARCODE_PDF417TRUNC,
    BARCODE_MAXICODE,
    BARCODE_QRCODE,
    BARCODE_CODE128B,
    BARCODE_AUSPOST,
    BARCODE_AUSREPLY,
    BARCODE_AUSROUTE,
    BARCODE_AUSREDIRECT,
    BARCODE_ISBNX,
    BARCODE_RM4SCC,
    BARCODE_DATAMATRIX,
    BARCODE_EAN14,
    BARCODE_CODABLOCKF,
    BARCODE_NVE18,
    BARCODE_JAPANPOST,
    BARCODE_KOREAPOST,
    BARCODE_RSS14STACK,
    BARCODE_RSS14STACK_OMNI,
    BARCODE_RSS_EXPSTACK,
    BARCODE_PLANET,
    BARCODE_MICROPDF417,
    BARCODE_ONECODE,
    BARCODE_PLESSEY,
    BARCODE_TELEPEN_NUM,
    BARCODE_ITF14,
    BARCODE_KIX,
    BARCODE_AZTEC,
    BARCODE_DAFT,
    BARCODE_MICROQR,
    BARCODE_HIBC_128,
    BARCODE_HIBC_39,
    BARCODE_HIBC_DM,
    BARCODE_HIBC_QR,
    BARCODE_HIBC_PDF,
    BARCODE_HIBC_MICPDF,
    BARCODE_HIBC_BLOCKF,
    BARCODE_HIBC_AZTEC,
    BARCODE_AZRUNE,
    BARCODE_CODE32,
    BARCODE_EANX_CC,
    BARCODE_EAN128_CC,
    BARCODE_RSS14_CC,
    BARCODE_RSS_LTD_CC,
    BARCODE_RSS_EXP_CC,
    BARCODE_UPCA_CC,
    BARCODE_UPCE_CC,
    BARCODE_RSS14STACK_CC,
    BARCODE_RSS14_OMNI_CC,
    BARCODE_RSS_EXPSTACK_CC,
    BARCODE_CHANNEL,
    BARCODE_CODEONE,
    BARCODE_GRIDMATRIX,
};

QColor PaintColor(os::TColor Color) { return QColor(os::RedOf(Color), os::GreenOf(Color), os::BlueOf(Color)); }

// Windows' MulDiv: the product over the divisor, rounded half away from 0.
int ZbcMulDiv(int Value, int Numerator, int Denominator)
{
    // The product is taken in 64 bits so that it can't overflow. With 8 × 96 / 72 it is 768, plus
    // half of 72 is 804, and the division gives 11; for −8 the half is subtracted and the result
    // is −11.
    const long long Product = static_cast<long long>(Value) * Numerator;
    const long long Half = Denominator / 2;
    return static_cast<int>(Product >= 0 ? (Product + Half) / Denominator : (Product - Half) / Denominator);
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// How a bar is shortened: data bars leave room for the digits, guard bars
// half that; Postnet's half bars stand on the baseline.
enum class TBarCut { None, Guard, Data, Half };

// One rectangle to paint, in pixels from the picture's left edge. Its height is settled at
// painting, from Cut and the size of the digits.
struct TBar {
    int X;
    int Width;
    TBarCut Cut;
};

// Lays bars out from left to right.
class TBarWriter {
public:
    // Keeps a reference to the caller's list, which must therefore outlive the writer.
    explicit TBarWriter(std::vector<TBar>& Out) : Bars(Out) {}
    void Bar(int Width, TBarCut Cut = TBarCut::None)
    {
        // A bar without width is not stored, as there would be nothing to paint.
        if (Width > 0)
            Bars.push_back({X, Width, Cut});
        X += Width;
    }
    void Space(int Width) { X += Width; }
    // Alternating bar and space widths, bar first, each a count of Unit.
    void Elements(std::string_view Widths, int Unit)
    {
        // The place in the string decides between bar and space. Six widths end with a space, so
        // the next symbol can follow directly; the seven of the Code 128 stop symbol end with a
        // bar.
        for (std::size_t E = 0; E < Widths.size(); ++E) {
            if (E % 2 == 0)
                Bar((Widths[E] - '0') * Unit);
            else
                Space((Widths[E] - '0') * Unit);
        }
    }
    // EAN modules, '1' a bar and '0' a space, each Atom wide.
    void Modules(std::string_view Pattern, int Atom, TBarCut Cut)
    {
        // Neighbouring '1' modules become separate rectangles that touch, so "11" paints as one
        // bar of two atoms.
        for (char Module : Pattern) {
            if (Module == '1')
                Bar(Atom, Cut);
            else
                Space(Atom);
        }
    }
    int Position() const { return X; }
    void MoveTo(int Position) { X = Position; }

private:
    std::vector<TBar>& Bars;
    int X = 0;
};

// Code 39: nine elements, bar first, '1' wide; a character's value is its
// position in Code39Chars.
constexpr std::string_view Code39Chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
// The place just after the 43 characters of Code39Chars. A "*" in the data is thus not found there
// and can't end the code early, and a checksum mod 43 can't yield it.
constexpr std::size_t Code39Star = 43;
constexpr std::array<std::string_view, 44> Code39Patterns{
    "000110100", "100100001", "001100001", "101100000", "000110001", "100110000", "001110000", "000100101",
    "100100100", "001100100", "100001001", "001001001", "101001000", "000011001", "100011000", "001011000",
    "000001101", "100001100", "001001100", "000011100", "100000011", "001000011", "101000010", "000010011",
    "100010010", "001010010", "000000111", "100000110", "001000110", "000010110", "110000001", "011000001",
    "111000000", "010010001", "110010000", "011010000", "010000101", "110000100", "011000100", "010101000",
    "010100010", "010001010", "000101010",
    "010010100",  // "*", the start and stop character
};

// Code 128: element widths in modules, bar first; 106 is the stop symbol.
constexpr std::array<std::string_view, 107> Code128Patterns{
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};
// These values switch the set only when read in another set: within set C, 99 is the digit pair
// "99". The encoder therefore emits Code128CodeC while in A or B, and the other two here while in
// another set than the one named.
constexpr int Code128CodeC = 99, Code128CodeB = 100, Code128CodeA = 101;
constexpr int Code128StartA = 103, Code128StartB = 104, Code128StartC = 105, Code128Stop = 106;

// ITF: the five elements of a digit, '1' wide.
constexpr std::array<std::string_view, 10> ItfPatterns{"00110", "10001", "01001", "11000", "00101",
                                                       "10100", "01100", "00011", "10010", "01010"};

// Postnet: five bars a digit, '1' full height.
constexpr std::array<std::string_view, 10> PostnetPatterns{"11000", "00011", "00101", "00110", "01001",
                                                           "01010", "01100", "10001", "10010", "10100"};

// EAN: the odd-parity (L) modules of each digit; R is their complement and
// G the complement reversed.
constexpr std::array<std::string_view, 10> EanLPatterns{"0001101", "0011001", "0010011", "0111101", "0100011",
                                                        "0110001", "0101111", "0111011", "0110111", "0001011"};
// EAN-13: the parities of the left half by the first digit.
constexpr std::array<std::string_view, 10> Ean13Parities{"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                                         "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
// The add-ons: parities by the value mod 4 (2 digits) or the checksum (5).
constexpr std::array<std::string_view, 4> Ean2Parities{"LL", "LG", "GL", "GG"};
constexpr std::array<std::string_view, 10> Ean5Parities{"GGLLL", "GLGLL", "GLLGL", "GLLLG", "LGGLL",
                                                        "LLGGL", "LLLGG", "LGLGL", "LGLLG", "LLGLG"};

// Gives the seven modules of a digit for parity L, G or R, derived from the L table. For 0, L is
// 0001101, its complement R is 1110010, and that reversed is G, 0100111. Digit must be '0' to '9',
// as it is the index; EanData and EanAddOnDigits see to that.
std::string EanDigitModules(char Digit, char Parity)
{
    std::string Modules(EanLPatterns[static_cast<std::size_t>(Digit - '0')]);
    if (Parity == 'L')
        return Modules;
    for (char& Module : Modules)
        Module = Module == '1' ? '0' : '1';
    if (Parity == 'G')
        std::reverse(Modules.begin(), Modules.end());
    return Modules;
}

// The EAN check digit of the digits before it: weights 3 and 1 from the right.
char EanCheckDigit(std::string_view Digits)
{
    // For "1234567" the sum from the right is 21 + 6 + 15 + 4 + 9 + 2 + 3 = 60. The outer mod 10
    // turns the resulting 10 into 0; without it the character after '9' would come out.
    int Sum = 0;
    int Weight = 3;
    for (auto It = Digits.rbegin(); It != Digits.rend(); ++It) {
        Sum += (*It - '0') * Weight;
        Weight = 4 - Weight;
    }
    return static_cast<char>('0' + (10 - Sum % 10) % 10);
}

// Count digits: Prefix (at most PrefixMax characters), then the end of Text
// right-aligned; non-digits become 0.
std::string EanData(const std::string& Prefix, const std::string& Text, std::size_t Count, std::size_t PrefixMax)
{
    // With the prefix "3831234", the text "000567" and a Count of 12, five places are left, so the
    // text loses its first character and the result is "383123400567". A short text leaves zeros
    // between the two. PrefixMax must not exceed Count, or the subtraction below would wrap
    // around.
    std::string Digits(Count, '0');
    const std::size_t FromPrefix = std::min(Prefix.size(), PrefixMax);
    std::copy_n(Prefix.begin(), FromPrefix, Digits.begin());
    const std::size_t FromText = std::min(Text.size(), Count - FromPrefix);
    std::copy(Text.end() - static_cast<std::ptrdiff_t>(FromText), Text.end(),
              Digits.end() - static_cast<std::ptrdiff_t>(FromText));
    for (char& Digit : Digits)
        if (!IsDigit(Digit))
            Digit = '0';
    return Digits;
}

// The add-on as 2 or 5 digits, or empty; a longer one keeps its last five.
std::string EanAddOnDigits(const std::string& AddOn)
{
    if (AddOn.empty())
        return {};
    // "7" becomes "07", "123" becomes "00123" and "1234567" becomes "34567". The caller tells the
    // two kinds apart by the length, so no other length may be returned.
    std::string Digits = AddOn.size() > 5 ? AddOn.substr(AddOn.size() - 5) : AddOn;
    for (char& Digit : Digits)
        if (!IsDigit(Digit))
            Digit = '0';
    const std::size_t Width = Digits.size() <= 2 ? 2 : 5;
    return std::string(Width - Digits.size(), '0') + Digits;
}

// Code 128 symbol values: start, data with the set switches it needs, and
// the check symbol; the caller adds the stop symbol. Characters outside
// ASCII have no code and are skipped.
std::vector<int> Code128Symbols(const std::string& Data)
{
    // Set A has the control characters, set B the lower-case range, and both share codes 32 to 95.
    // The casts to unsigned char keep the comparisons right where char is signed.
    auto IsControl = [](unsigned char C) { return C < 32; };
    auto IsLower = [](unsigned char C) { return C >= 96 && C < 128; };
    std::string Chars;
    for (char C : Data)
        if (static_cast<unsigned char>(C) < 128)
            Chars += C;
    auto DigitRun = [&](std::size_t From) {
        std::size_t End = From;
        while (End < Chars.size() && IsDigit(Chars[End]))
            ++End;
        return End - From;
    };

    std::vector<int> Symbols;
    char Set;
    // A start in set C pays off from four digits on, as it packs two into a symbol. Empty data
    // falls through to set B and still gets a start and a check symbol.
    if (DigitRun(0) >= 4) {
        Set = 'C';
        Symbols.push_back(Code128StartC);
    } else if (!Chars.empty() && IsControl(static_cast<unsigned char>(Chars[0]))) {
        Set = 'A';
        Symbols.push_back(Code128StartA);
    } else {
        Set = 'B';
        Symbols.push_back(Code128StartB);
    }
    std::size_t I = 0;
    while (I < Chars.size()) {
        const auto C = static_cast<unsigned char>(Chars[I]);
        if (Set == 'C') {
            // Set C needs a whole pair. "12345" gives 12 and 34, then switches to set B for the
            // single 5.
            if (DigitRun(I) >= 2) {
                Symbols.push_back((Chars[I] - '0') * 10 + (Chars[I + 1] - '0'));
                I += 2;
                continue;
            }
            Set = IsControl(C) ? 'A' : 'B';
            Symbols.push_back(Set == 'A' ? Code128CodeA : Code128CodeB);
            continue;
        }
        // From A or B an odd run first puts out one digit, which leaves an even rest: "A12345"
        // gives A and 1 in set B, then 23 and 45 in set C. The switch needs four digits and the
        // way back happens below two, so the loop can't go back and forth on one spot.
        const std::size_t Run = DigitRun(I);
        if (Run >= 4 && Run % 2 == 0) {
            Set = 'C';
            Symbols.push_back(Code128CodeC);
            continue;
        }
        if (Set == 'A' && IsLower(C)) {
            Set = 'B';
            Symbols.push_back(Code128CodeB);
        } else if (Set == 'B' && IsControl(C)) {
            Set = 'A';
            Symbols.push_back(Code128CodeA);
        }
        // In set A the control characters 0 to 31 have the values 64 to 95. The other characters
        // are 32 below their ASCII code, "A" being 33.
        Symbols.push_back(Set == 'A' && IsControl(C) ? C + 64 : C - 32);
        ++I;
    }
    // The start symbol counts once and the others by their position. "ABC123456" gives 104, 33,
    // 34, 35, 99, 12, 34, 56 with the sum 1362, so the check symbol is 1362 mod 103 = 23.
    long long Sum = Symbols[0];
    for (std::size_t Position = 1; Position < Symbols.size(); ++Position)
        Sum += static_cast<long long>(Position) * Symbols[Position];
    Symbols.push_back(static_cast<int>(Sum % 103));
    return Symbols;
}

}  // namespace

int ZintSymbology(TBarType Type)
{
    // The range is tested before the subtraction below, whose result is used as an index without a
    // further check.
    if (!IsZintBarType(Type) || Type >= BarTypeCount)
        return 0;
    return ZintSymbologies[static_cast<std::size_t>(Type - tBARCODE_CODE11)];
}

TZBarCode::TZBarCode() : FFont(QStringLiteral("Arial"), 8)
{
    // Made once and used again by each RedrawZint. If this constructor throws, the destructor does
    // not run, but then there is no symbol to free.
    Symbol = ZBarcode_Create();
    if (Symbol == nullptr)
        throw EBarcodeError("Can not create internal symbol structure");
}

TZBarCode::~TZBarCode() { ZBarcode_Delete(Symbol); }

std::string TZBarCode::Version() { return "1.0"; }

// Makes a setter that returns early on an equal value and otherwise stores it before Redraw, which
// reads the fields. Setting several properties thus draws several times, in between with a mixture
// of new and old values.
#define KORVEX_ZBARCODE_SETTER(Name, Type, Field) \
    void TZBarCode::Set##Name(Type Value)          \
    {                                              \
        if (Field == Value)                        \
            return;                                \
        Field = Value;                             \
        Redraw();                                  \
    }
KORVEX_ZBARCODE_SETTER(BarType, TBarType, FBarType)
KORVEX_ZBARCODE_SETTER(Text, const std::string&, FText)
KORVEX_ZBARCODE_SETTER(Prefix, const std::string&, FPrefix)
KORVEX_ZBARCODE_SETTER(AddOn, const std::string&, FAddOn)
KORVEX_ZBARCODE_SETTER(Font, const QFont&, FFont)
KORVEX_ZBARCODE_SETTER(bgColor, os::TColor, FBgColor)
KORVEX_ZBARCODE_SETTER(fgColor, os::TColor, FFgColor)
KORVEX_ZBARCODE_SETTER(Transparent, bool, FTransparent)
KORVEX_ZBARCODE_SETTER(Ratio, TRatio, FRatio)
KORVEX_ZBARCODE_SETTER(Height, int, FHeight)
KORVEX_ZBARCODE_SETTER(Atom, int, FAtom)
KORVEX_ZBARCODE_SETTER(Enhanced, bool, FEnhanced)
#undef KORVEX_ZBARCODE_SETTER

void TZBarCode::Redraw()
{
    if (IsZintBarType(FBarType))
        RedrawZint();
    else
        RedrawClassic();
}

void TZBarCode::RedrawZint()
{
    // Without text the earlier picture stays, so the type can be set before the text.
    if (FText.empty())
        return;
    const int Type = ZintSymbology(FBarType);
    // The symbol keeps its fields between calls, so the options are written anew each time and
    // nothing of the previous code carries over.
    Symbol->symbology = Type;
    Symbol->height = 60;
    Symbol->option_2 = Type == BARCODE_QRCODE ? 2 : 0;
    Symbol->option_3 = 0;
    Symbol->show_hrt = 0;
    Symbol->input_mode = 0;
    Symbol->eci = 0;
    // With FStacked the symbol's earlier contents are kept, so that zint can stack the new code
    // with them.
    if (!FStacked)
        ZBarcode_Clear(Symbol);
    // The length 0 makes zint measure the text up to its terminating zero; the last 0 means no
    // rotation.
    const int Status =
        ZBarcode_Encode_and_Buffer(Symbol, reinterpret_cast<const unsigned char*>(FText.c_str()), 0, 0);
    // In zint warnings are positive too, so they also end in an exception, and FPicture keeps its
    // earlier image.
    if (Status > 0)
        throw EBarcodeError(Symbol->errtxt);
    const int Width = Symbol->bitmap_width;
    const int Height = Symbol->bitmap_height;
    if (Symbol->bitmap == nullptr || Width <= 0 || Height <= 0)
        throw EBarcodeError("zint produced no bitmap");
    // zint's rows are exactly 3 × width bytes; a QImage row is padded to 4.
    QImage Image(Width, Height, QImage::Format_RGB888);
    // A width of 33 gives 99 bytes in zint's row but 100 in the image's, so one copy of the whole
    // block would slant the picture.
    const std::size_t RowBytes = static_cast<std::size_t>(Width) * 3;
    for (int Row = 0; Row < Height; ++Row)
        std::memcpy(Image.scanLine(Row), Symbol->bitmap + static_cast<std::size_t>(Row) * RowBytes, RowBytes);
    FPicture = Image;
}

void TZBarCode::RedrawClassic()
{
    // N is the narrow width in pixels and W the wide one, (R + 4) / 2 times as much, cut to whole
    // pixels. For N = 2 an R of 2 gives W = 6, three to one.
    const int N = FAtom;
    const int R = static_cast<int>(FRatio);
    const int W = N * (R + 4) / 2;
    std::vector<TBar> Bars;
    TBarWriter Out(Bars);
    // Each case must set this to the full width including its margins, since the image is made
    // before the bars are painted and cuts off what lies beyond.
    int PictureWidth = 0;
    // The digits under the bars, with the x of each one's centre.
    std::vector<std::pair<char, int>> Digits;

    switch (FBarType) {
    case btCode39:
    case btCode39wCheck: {
        std::vector<std::size_t> Values{Code39Star};
        std::size_t Sum = 0;
        for (char C : FPrefix + FText) {
            // Code 39 has capitals only, so small letters are raised; characters without a code
            // are left out of both the bars and the sum.
            if (C >= 'a' && C <= 'z')
                C = static_cast<char>(C - 'a' + 'A');
            const std::size_t Value = C == '\0' ? std::string_view::npos : Code39Chars.find(C);
            if (Value == std::string_view::npos)
                continue;
            Values.push_back(Value);
            Sum += Value;
        }
        // "AB1" has the values 10, 11 and 1, so the check character is number 22, "M".
        if (FBarType == btCode39wCheck)
            Values.push_back(Sum % 43);
        Values.push_back(Code39Star);
        for (std::size_t Value : Values) {
            const std::string_view Pattern = Code39Patterns[Value];
            for (std::size_t E = 0; E < Pattern.size(); ++E) {
                if (E % 2 == 0)
                    Out.Bar(Pattern[E] == '1' ? W : N);
                else
                    Out.Space(Pattern[E] == '1' ? W : N);
            }
            Out.Space(N);
        }
        // A character has three wide and six narrow elements and a narrow gap after it, 3W + 7N in
        // all. The gap after the last one is not counted.
        PictureWidth = static_cast<int>(Values.size()) * (3 * W + 7 * N) - N;
        break;
    }
    case btEAN13:
    case btUPCA: {
        // Twelve digits and a check digit for both types. With no prefix, 11 digits of a UPC-A
        // leave a 0 in front, whose parities LLLLLL are those of a UPC-A.
        std::string Data = EanData(FPrefix, FText, 12, 7);
        Data += EanCheckDigit(Data);
        const bool Upc = FBarType == btUPCA;
        const std::string_view Parities = Ean13Parities[static_cast<std::size_t>(Data[0] - '0')];
        // Leaves 11 modules for the margin and the digit printed in it. The bars take 3 + 42 + 5 +
        // 42 + 3 = 95 modules, so they end at 106, the place used for the UPC-A check digit below.
        Out.MoveTo(11 * N);
        Out.Modules("101", N, TBarCut::Guard);
        for (std::size_t I = 1; I <= 12; ++I) {
            if (I == 7)
                Out.Modules("01010", N, TBarCut::Guard);
            // UPC-A draws its first and last digits' bars as long as the guards.
            const bool Long = Upc && (I == 1 || I == 12);
            // Noted before the modules move the position on: the centre of a digit seven modules
            // wide lies 3.5 modules further.
            Digits.push_back({Data[I], Out.Position() + 7 * N / 2});
            Out.Modules(EanDigitModules(Data[I], I <= 6 ? Parities[I - 1] : 'R'), N,
                        Long ? TBarCut::Guard : TBarCut::Data);
        }
        Out.Modules("101", N, TBarCut::Guard);
        if (Upc) {
            // Its system digit and check digit stand outside the bars.
            Digits.front().second = 11 * N / 2;
            // The x values are replaced, not added, because both digits already stand in the list
            // from the loop above.
            Digits.back().second = 106 * N + 7 * N / 2;
        } else {
            // The first digit has no bars of its own and shows in the parities alone, so it was
            // not noted in the loop.
            Digits.insert(Digits.begin(), {Data[0], 11 * N / 2});
        }
        PictureWidth = 113 * N;
        const std::string AddOn = EanAddOnDigits(FAddOn);
        if (!AddOn.empty()) {
            std::string_view AddOnParities;
            if (AddOn.size() == 2) {
                // "07" is 7, and 7 mod 4 = 3 chooses GG.
                AddOnParities = Ean2Parities[static_cast<std::size_t>(std::atoi(AddOn.c_str()) % 4)];
            } else {
                int Sum = 0;
                // For "12345" the sum is 3 + 18 + 9 + 36 + 15 = 81, so entry 1, GLGLL, is chosen.
                // The sum shows in the parities and is not printed.
                for (std::size_t I = 0; I < 5; ++I)
                    Sum += (AddOn[I] - '0') * (I % 2 == 0 ? 3 : 9);
                AddOnParities = Ean5Parities[static_cast<std::size_t>(Sum % 10)];
            }
            // Two digits take 4 + 7 + 2 + 7 = 20 modules and end at 135; five take 47 and end at
            // 162. The widths 138 and 165 leave three modules after them.
            Out.MoveTo(115 * N);
            Out.Modules("1011", N, TBarCut::Data);
            for (std::size_t I = 0; I < AddOn.size(); ++I) {
                if (I > 0)
                    Out.Modules("01", N, TBarCut::Data);
                Digits.push_back({AddOn[I], Out.Position() + 7 * N / 2});
                Out.Modules(EanDigitModules(AddOn[I], AddOnParities[I]), N, TBarCut::Data);
            }
            PictureWidth = (AddOn.size() == 2 ? 138 : 165) * N;
        }
        break;
    }
    case btEAN8: {
        std::string Data = EanData(FPrefix, FText, 7, 4);
        Data += EanCheckDigit(Data);
        Out.MoveTo(7 * N);
        Out.Modules("101", N, TBarCut::Guard);
        // Four digits stand on each side of the middle guard. The left ones use parity L
        // throughout, as no further digit is hidden in them.
        for (std::size_t I = 0; I < 8; ++I) {
            if (I == 4)
                Out.Modules("01010", N, TBarCut::Guard);
            Digits.push_back({Data[I], Out.Position() + 7 * N / 2});
            Out.Modules(EanDigitModules(Data[I], I < 4 ? 'L' : 'R'), N, TBarCut::Data);
        }
        Out.Modules("101", N, TBarCut::Guard);
        PictureWidth = 82 * N;
        break;
    }
    case btCode128: {
        std::vector<int> Symbols = Code128Symbols(FPrefix + FText);
        Symbols.push_back(Code128Stop);
        for (int Value : Symbols)
            Out.Elements(Code128Patterns[static_cast<std::size_t>(Value)], N);
        // A symbol is 11 modules wide and the stop symbol 13, hence the extra 2.
        PictureWidth = N * (11 * static_cast<int>(Symbols.size()) + 2);
        break;
    }
    case btITF:
    case btITFwCheck: {
        std::string Data;
        // Other characters become 0 instead of being dropped, so the number keeps its length.
        for (char C : FPrefix + FText)
            Data += IsDigit(C) ? C : '0';
        if (FBarType == btITFwCheck) {
            int Sum = 0;
            bool Odd = true;
            for (auto It = Data.rbegin(); It != Data.rend(); ++It, Odd = !Odd)
                Sum += (*It - '0') * (Odd ? 3 : 1);
            Data += static_cast<char>('0' + (10 - Sum % 10) % 10);
        }
        // Digits are drawn in pairs, so an odd count gets a leading 0. This comes after the check
        // digit, which counts too: "123" with its check digit 6 is "1236" and needs none, without
        // it the data is "0123".
        if (Data.size() % 2 != 0)
            Data.insert(Data.begin(), '0');
        Out.Elements("1111", N);
        for (std::size_t I = 0; I < Data.size(); I += 2) {
            const std::string_view BarsOf = ItfPatterns[static_cast<std::size_t>(Data[I] - '0')];
            const std::string_view SpacesOf = ItfPatterns[static_cast<std::size_t>(Data[I + 1] - '0')];
            // The two digits are interleaved, the first in the five bars and the second in the
            // five spaces between them.
            for (std::size_t E = 0; E < 5; ++E) {
                Out.Bar(BarsOf[E] == '1' ? W : N);
                Out.Space(SpacesOf[E] == '1' ? W : N);
            }
        }
        Out.Bar(W);
        Out.Space(N);
        Out.Bar(N);
        const int Pairs = static_cast<int>(Data.size() / 2);
        // A pair has four wide and six narrow elements, start and stop together six narrow and one
        // wide. For N = 2, R = 2 and one pair that is (18 + 6) × 2 + 6 = 54.
        PictureWidth = (Pairs * (2 * R + 14) + 6) * N + W;
        break;
    }
    case btPostnet: {
        std::string Data;
        int Sum = 0;
        for (char C : FText)
            if (IsDigit(C)) {
                Data += C;
                Sum += C - '0';
            }
        // Makes the digit sum a multiple of 10: "12345" adds up to 15 and gets a 5. Dropped
        // characters, such as a hyphen, don't count.
        Data += static_cast<char>('0' + (10 - Sum % 10) % 10);
        Out.Bar(N);
        Out.Space(N);
        for (char Digit : Data)
            for (char Full : PostnetPatterns[static_cast<std::size_t>(Digit - '0')]) {
                Out.Bar(N, Full == '1' ? TBarCut::None : TBarCut::Half);
                Out.Space(N);
            }
        Out.Bar(N);
        // Ten atoms for the five bars and spaces of a digit, and three for the frame bars and the
        // space after the first.
        PictureWidth = N * (10 * static_cast<int>(Data.size()) + 3);
        break;
    }
    default:
        // Leaves before the painting step, so a type without a case here keeps the earlier
        // picture.
        return;
    }

    if (PictureWidth <= 0 || FHeight <= 0) {
        FPicture = QImage();
        return;
    }
    QImage Image(PictureWidth, FHeight, FTransparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // A new QImage holds arbitrary memory, so it is filled in the transparent case too.
    Image.fill(FTransparent ? QColor(Qt::transparent) : PaintColor(FBgColor));
    QPainter Painter(&Image);
    QFont DigitFont = FFont;
    int Cut = 0;
    if (!Digits.empty()) {
        // The font's size in points times Atom, at 96 pixels to the inch.
        const int Points = FFont.pointSize() > 0 ? FFont.pointSize() : ZbcMulDiv(FFont.pixelSize(), 72, 96);
        const int Size = Points * N;
        const int PixelHeight = ZbcMulDiv(Size, 96, 72);
        // An 8 point font and an Atom of 1 give 8 and 11, so data bars end (8 + 11) / 2 = 9 pixels
        // above the bottom and guard bars 4. Types that print no digits keep a Cut of 0 and full
        // bars.
        Cut = (std::abs(Size) + std::abs(PixelHeight)) / 2;
        DigitFont.setPixelSize(std::max(PixelHeight, 1));
    }
    const QColor Ink = PaintColor(FFgColor);
    for (const TBar& Bar : Bars) {
        // Shortened bars lose their lower end, except the half bars, which start lower: at a
        // height of 51 such a bar is 25 high and begins at 26. A bar with no height left is not
        // painted.
        int Top = 0;
        int Height = FHeight;
        if (Bar.Cut == TBarCut::Data)
            Height -= Cut;
        else if (Bar.Cut == TBarCut::Guard)
            Height -= Cut / 2;
        else if (Bar.Cut == TBarCut::Half)
            Top = FHeight - (Height = FHeight / 2);
        if (Height > 0)
            Painter.fillRect(Bar.X, Top, Bar.Width, Height, Ink);
    }
    if (!Digits.empty() && Cut > 0) {
        Painter.setFont(DigitFont);
        Painter.setPen(Ink);
        const QFontMetrics Metrics(DigitFont);
        // Centre is the digit's middle, so half its advance width is taken off. The baseline is
        // the last pixel row, in the strip that the data bars leave free.
        for (const auto& [Digit, Centre] : Digits) {
            const QString Text(QChar::fromLatin1(Digit));
            Painter.drawText(Centre - Metrics.horizontalAdvance(Text) / 2, FHeight - 1, Text);
        }
    }
    // Ended before the copy, so that FPicture takes an image on which no painter is still at work.
    Painter.end();
    FPicture = Image;
}

}  // namespace korvex::sales

// The barcode components: TZBarCode turns a text into a barcode picture,
// through zint for most symbologies and by drawing the bars itself for nine
// classic linear ones; TBarCode (qbarcode.h) places that picture on a page.
#pragma once

#include "platform/os/color.h"

#include <QFont>
#include <QImage>

#include <stdexcept>
#include <string>

struct zint_symbol;

namespace korvex::sales {

// The symbologies: 0 to 8 drawn by the component, 9 to 92 encoded by zint,
// each named after zint's own symbology of that name.
enum TBarType {
    btCode39, btCode39wCheck, btEAN13, btEAN8, btCode128, btITF, btITFwCheck, btPostnet, btUPCA,
    tBARCODE_CODE11, tBARCODE_C25MATRIX, tBARCODE_C25INTER, tBARCODE_C25IATA, tBARCODE_C25LOGIC,
    tBARCODE_C25IND, tBARCODE_CODE39, tBARCODE_EXCODE39, tBARCODE_EANX, tBARCODE_EAN128, tBARCODE_CODABAR,
    tBARCODE_CODE128, tBARCODE_DPLEIT, tBARCODE_DPIDENT, tBARCODE_CODE16K, tBARCODE_CODE49, tBARCODE_CODE93,
    tBARCODE_FLAT, tBARCODE_RSS14, tBARCODE_RSS_LTD, tBARCODE_RSS_EXP, tBARCODE_TELEPEN, tBARCODE_UPCA,
    tBARCODE_UPCE, tBARCODE_POSTNET, tBARCODE_MSI_PLESSEY, tBARCODE_FIM, tBARCODE_LOGMARS, tBARCODE_PHARMA,
    tBARCODE_PZN, tBARCODE_PHARMA_TWO, tBARCODE_PDF417, tBARCODE_PDF417TRUNC, tBARCODE_MAXICODE,
    tBARCODE_QRCODE, tBARCODE_CODE128B, tBARCODE_AUSPOST, tBARCODE_AUSREPLY, tBARCODE_AUSROUTE,
    tBARCODE_AUSREDIRECT, tBARCODE_ISBNX, tBARCODE_RM4SCC, tBARCODE_DATAMATRIX, tBARCODE_EAN14,
    tBARCODE_CODABLOCKF, tBARCODE_NVE18, tBARCODE_JAPANPOST, tBARCODE_KOREAPOST, tBARCODE_RSS14STACK,
    tBARCODE_RSS14STACK_OMNI, tBARCODE_RSS_EXPSTACK, tBARCODE_PLANET, tBARCODE_MICROPDF417, tBARCODE_ONECODE,
    tBARCODE_PLESSEY, tBARCODE_TELEPEN_NUM, tBARCODE_ITF14, tBARCODE_KIX, tBARCODE_AZTEC, tBARCODE_DAFT,
    tBARCODE_MICROQR, tBARCODE_HIBC_128, tBARCODE_HIBC_39, tBARCODE_HIBC_DM, tBARCODE_HIBC_QR,
    tBARCODE_HIBC_PDF, tBARCODE_HIBC_MICPDF, tBARCODE_HIBC_BLOCKF, tBARCODE_HIBC_AZTEC, tBARCODE_AZRUNE,
    tBARCODE_CODE32, tBARCODE_EANX_CC, tBARCODE_EAN128_CC, tBARCODE_RSS14_CC, tBARCODE_RSS_LTD_CC,
    tBARCODE_RSS_EXP_CC, tBARCODE_UPCA_CC, tBARCODE_UPCE_CC, tBARCODE_RSS14STACK_CC, tBARCODE_RSS14_OMNI_CC,
    tBARCODE_RSS_EXPSTACK_CC, tBARCODE_CHANNEL, tBARCODE_CODEONE, tBARCODE_GRIDMATRIX
};
constexpr int BarTypeCount = 93;
constexpr bool IsZintBarType(TBarType Type) { return Type >= tBARCODE_CODE11; }
// zint's symbology number for a zint bar type.
int ZintSymbology(TBarType Type);

// The wide-to-narrow ratio of the classic symbologies: 2.0, 2.5 and 3.0.
enum TRatio { r10to20, r10to25, r10to30 };

// An encoding error; the message is zint's own text.
class EBarcodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TZBarCode {
public:
    // Throws EBarcodeError when zint cannot create its symbol.
    TZBarCode();
    ~TZBarCode();
    TZBarCode(const TZBarCode&) = delete;
    TZBarCode& operator=(const TZBarCode&) = delete;

    // Each setter that changes its value redraws the picture at once, and
    // may throw EBarcodeError from there; Stacked only stores its value.
    TBarType BarType() const { return FBarType; }
    void SetBarType(TBarType Value);
    // The data, UTF-8. An empty text keeps the previous zint picture.
    const std::string& Text() const { return FText; }
    void SetText(const std::string& Value);
    // Classic symbologies: placed before Text.
    const std::string& Prefix() const { return FPrefix; }
    void SetPrefix(const std::string& Value);
    // EAN-13 and UPC-A: a 2- or 5-digit add-on.
    const std::string& AddOn() const { return FAddOn; }
    void SetAddOn(const std::string& Value);
    // Classic symbologies: the human-readable digits; its size is
    // multiplied by Atom.
    const QFont& Font() const { return FFont; }
    void SetFont(const QFont& Value);
    os::TColor bgColor() const { return FBgColor; }
    void SetbgColor(os::TColor Value);
    os::TColor fgColor() const { return FFgColor; }
    void SetfgColor(os::TColor Value);
    // Classic symbologies: no background fill.
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);
    TRatio Ratio() const { return FRatio; }
    void SetRatio(TRatio Value);
    // Classic symbologies: bar height in pixels.
    int Height() const { return FHeight; }
    void SetHeight(int Value);
    // Classic symbologies: narrow module width in pixels.
    int Atom() const { return FAtom; }
    void SetAtom(int Value);
    // Kept for the forms that set it; the picture is the same either way.
    bool Enhanced() const { return FEnhanced; }
    void SetEnhanced(bool Value);
    // zint symbologies: encode without clearing, so a new text adds rows.
    bool Stacked() const { return FStacked; }
    void SetStacked(bool Value) { FStacked = Value; }
    // The picture's width in pixels.
    int Width() const { return FPicture.width(); }
    static std::string Version();

    // The picture: zint's bitmap pixel for pixel, or the classic drawing.
    // Null until the first change, and while nothing can be drawn (a zero
    // Atom or Height).
    const QImage& Picture() const { return FPicture; }

private:
    zint_symbol* Symbol = nullptr;
    TBarType FBarType = btCode39;
    std::string FText;
    std::string FPrefix;
    std::string FAddOn;
    QFont FFont;
    os::TColor FBgColor = 0xFFFFFF;
    os::TColor FFgColor = 0;
    bool FTransparent = false;
    TRatio FRatio = r10to25;
    int FHeight = 60;
    int FAtom = 4;
    bool FEnhanced = true;
    bool FStacked = false;
    QImage FPicture;

    void Redraw();
    void RedrawZint();
    void RedrawClassic();
};

}  // namespace korvex::sales

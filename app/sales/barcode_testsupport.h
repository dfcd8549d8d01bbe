// Test helpers for the barcode components: zbarimg as the decoder, and zint
// itself as the oracle of its bitmaps. The GUI application for painting
// text comes from the report layer's helpers.
#pragma once

#include "platform/report/report_testsupport.h"

#include <QImage>

#include <string>
#include <vector>

namespace korvex::testing {

// Two receipt QR payloads of 60 digits: the smallest and the largest
// protective mark, each with a tax number and a date.
inline const char* const ReceiptQrPayloads[] = {
    "000000000000000000000000000000000000000123456781603070905030",
    "340282366920938463463374607431768211455123456781603070905035",
};

// The image drawn on white with a quiet zone of Margin pixels around it.
QImage WithWhiteMargin(const QImage& Image, int Margin);

// What zbarimg reads from the image (--raw): one line per symbol, sorted
// (an add-on comes as a symbol of its own), without the last newline; Options are extra arguments such as "-Supca.enable".
std::string DecodeBarcode(const QImage& Image, const std::vector<std::string>& Options = {});

// zint's own bitmap for the texts encoded one after another without a clear
// (one text: a plain encode), with the options the component sets.
QImage ZintBitmap(int Symbology, const std::vector<std::string>& Texts, int Option2);

// Whether two images have the same size and the same RGB in every pixel.
bool SamePixels(const QImage& A, const QImage& B);

// Saves the image under the artifacts folder for a person to look at.
void SaveArtifact(const QImage& Image, const std::string& Name);

}  // namespace korvex::testing

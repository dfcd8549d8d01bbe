/*
 * Lets a test check a drawn barcode in two ways: by having zbarimg decode it, or by comparing it
 * pixel by pixel with a bitmap that zint renders. DecodeBarcode hands the image over as a PNG in a
 * temporary folder and puts the output into a fixed order. ZintBitmap and SamePixels together make
 * the second check.
 */
#include "app/sales/barcode_testsupport.h"

#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

#include <zint.h>

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace korvex::testing {

QImage WithWhiteMargin(const QImage& Image, int Margin)
{
    QImage Framed(Image.width() + 2 * Margin, Image.height() + 2 * Margin, QImage::Format_RGB32);
    Framed.fill(Qt::white);
    QPainter Painter(&Framed);
    Painter.drawImage(Margin, Margin, Image);
    return Framed;
}

std::string DecodeBarcode(const QImage& Image, const std::vector<std::string>& Options)
{
    TempDir Dir;
    const std::string File = Dir.file("symbol.png");
    if (!Image.save(QString::fromStdString(File), "PNG"))
        throw std::runtime_error("cannot save " + File);
    std::vector<std::string> Argv{"zbarimg", "--raw", "-q"};
    Argv.insert(Argv.end(), Options.begin(), Options.end());
    Argv.push_back(File);
    // Only standard output: without D-Bus zbarimg complains on standard error.
    const std::string Out = RunProgram(Argv, std::chrono::seconds(30)).Out;
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    // The line break that ends the output starts no further line: "b\na\n" gives b and a, joined
    // after sorting as "a\nb".
    while (Start < Out.size()) {
        std::size_t End = Out.find('\n', Start);
        if (End == std::string::npos)
            End = Out.size();
        Lines.push_back(Out.substr(Start, End - Start));
        Start = End + 1;
    }
    std::sort(Lines.begin(), Lines.end());
    std::string Text;
    for (const std::string& Line : Lines)
        Text += (Text.empty() ? "" : "\n") + Line;
    return Text;
}

QImage ZintBitmap(int Symbology, const std::vector<std::string>& Texts, int Option2)
{
    zint_symbol* Symbol = ZBarcode_Create();
    if (Symbol == nullptr)
        throw std::runtime_error("ZBarcode_Create failed");
    Symbol->symbology = Symbology;
    Symbol->height = 60;
    Symbol->option_2 = Option2;
    Symbol->option_3 = 0;
    Symbol->show_hrt = 0;
    for (const std::string& Text : Texts) {
        const int Status = ZBarcode_Encode_and_Buffer(Symbol, reinterpret_cast<const unsigned char*>(Text.data()),
                                                      static_cast<int>(Text.size()), 0);
        // zint reports warnings as well as errors with positive numbers, so a warning fails here
        // too. The message lies inside the symbol and is copied before the symbol is deleted.
        if (Status > 0) {
            const std::string Error = Symbol->errtxt;
            ZBarcode_Delete(Symbol);
            throw std::runtime_error("zint: " + Error);
        }
    }
    QImage Image(Symbol->bitmap_width, Symbol->bitmap_height, QImage::Format_RGB32);
    for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X) {
            // Three bytes a pixel, rows without padding: in a bitmap 10 wide, the pixel at X 2, Y
            // 1 starts at (10 + 2) * 3 = 36.
            const unsigned char* Pixel = Symbol->bitmap + (static_cast<std::size_t>(Y) * Image.width() + X) * 3;
            Image.setPixel(X, Y, qRgb(Pixel[0], Pixel[1], Pixel[2]));
        }
    ZBarcode_Delete(Symbol);
    return Image;
}

bool SamePixels(const QImage& A, const QImage& B)
{
    if (A.size() != B.size())
        return false;
    // The mask keeps red, green and blue and drops the top byte, so images that differ only in
    // alpha count as the same.
    for (int Y = 0; Y < A.height(); ++Y)
        for (int X = 0; X < A.width(); ++X)
            if ((A.pixel(X, Y) & 0xFFFFFF) != (B.pixel(X, Y) & 0xFFFFFF))
                return false;
    return true;
}

void SaveArtifact(const QImage& Image, const std::string& Name)
{
    Image.save(QString::fromStdString((ArtifactsDir() / Name).string()), "PNG");
}

}  // namespace korvex::testing

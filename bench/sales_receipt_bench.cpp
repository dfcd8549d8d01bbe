// The wide receipt of a long bill, as a busy till prints it: the main window
// offscreen over a shop's data folder, its current bill holding 40 or 200
// lines. One iteration makes the layout, prepares it and writes the PDF a
// print job takes (at the printer's 1200 dpi); each iteration is timed
// alone and each run reports the 50th and 99th percentiles (p50_ms,
// p99_ms). Goal: the 40-line receipt under 150 ms at the 99th percentile.
//
// Beside it the drawing floor: the same prepared page's texts, rules and QR
// picture drawn straight onto a QPdfWriter with QPainter, with no bands and
// no data binding. The ratios go to build/artifacts/sales_receipt_bench.json.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/sales/receipts/izpis_mp_racuna_furs_form.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/schema/make_db.h"
#include "bench/ratio_report.h"
#include "bench/shop_template.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/report/prepared_report.h"
#include "platform/ui/form.h"

namespace {

namespace fs = std::filesystem;
using rezezo::dataset::TREZEZOQuery;

// Used both for the PDF the receipt writes and for the hand-drawn one. A differing value on one
// side would make the ratio compare two unlike jobs.
constexpr int PrinterDpi = 1200;

[[noreturn]] void Fail(const char* What)
{
    std::fprintf(stderr, "sales_receipt_bench: %s\n", What);
    std::abort();
}

using korvex::bench::Milliseconds;
using korvex::bench::ReportPercentiles;

// The folders are declared before Main, so they outlive the window when the struct is destroyed.
// Prodaja points into the operations object that is handed to the window with its services; it
// owns nothing and must not be used once Main is reset.
struct TOurs {
    korvex::testing::TempDir Program;
    korvex::testing::TempDir Out;
    korvex::bench::TShopTemplate Shop;
    std::unique_ptr<korvex::shell::TdZentavo> Main;
    korvex::sales::TSalesOperations* Prodaja = nullptr;
    int Lines = 0;

    // Builds in a fixed order: the schema and the shop's own data in the template folder, the
    // arrow pictures, the modal hook, then the window over a copy of the template. The window
    // comes last because it needs what the earlier steps leave behind.
    TOurs()
    {
        korvex::bench::OffscreenApplication();
        {
            // The query lives in its own block, so it is destroyed before FreshCopy duplicates the
            // folder it worked in.
            TREZEZOQuery Ukaz(nullptr);
            Ukaz.SetDatabaseName(Shop.Folder().string());
            korvex::shell::MakeDatabase(Shop.Folder().string(), nullptr, "", Ukaz, korvex::shell::ProgramVersion);
            Ukaz.Close();
            Ukaz.SQL().Clear();
            Ukaz.SQL().Add("update podatkimaticni set posdisplay = 'Brez', leto = '2026', naziv1 = 'Trgovina Lipa', "
                           "naslov1 = 'Glavna 1', posta = '1000', kraj = 'Ljubljana', postekst1 = 'Hvala za nakup!'");
            Ukaz.ExecSQL();
        }
        korvex::bench::WriteArrowPictures(Program.path());
        // Nobody can press a button offscreen, so a login dialog is answered by calling its own
        // click handler. The hook is in place before the window is created, because a dialog shown
        // during start-up would otherwise wait for a user.
        korvex::ui::SetModalHook([](korvex::ui::TForm& Form) {
            if (auto* Dialog = dynamic_cast<korvex::shell::TPrijava*>(&Form)) Dialog->TipkaVpisClick(nullptr);
        });
        const fs::path Folder = Shop.FreshCopy();
        korvex::shell::TShellServices Services;
        auto Operations = std::make_unique<korvex::sales::TSalesOperations>();
        // The raw pointer is taken before the move, which leaves Operations empty.
        Prodaja = Operations.get();
        Services.Prodaja = std::move(Operations);
        Main.reset(korvex::ui::Create<korvex::shell::TdZentavo>(
            korvex::shell::TShellFolders{Program.path().string() + "/", Folder.string()}, std::move(Services)));
        if (!Main->Started()) Fail("the main window did not start");
    }

    // A new bill of Count lines at the three classes of rate, paid in cash.
    void Bill(int Count)
    {
        // A bill that already has Count lines is kept, so two runs asking for 40 share it and the
        // run asking for 200 rebuilds it. As Lines starts at 0, a Count of 0 returns here without
        // preparing a bill.
        if (Count == Lines) return;
        Prodaja->PripraviPrazenDokument(*Main, "MP");
        TREZEZOQuery& Pozicije = *Main->MemPozicije;
        const double Rates[] = {22, 9.5, 0};
        for (int I = 1; I <= Count; ++I) {
            Pozicije.Append();
            Pozicije.FieldByName("sifra")->SetAsString("A" + std::to_string(I));
            Pozicije.FieldByName("opis1")->SetAsString("Artikel številka " + std::to_string(I));
            Pozicije.FieldByName("kolicina")->SetAsFloat(1 + I % 3);
            Pozicije.FieldByName("pc")->SetAsFloat(0.5 + (I % 97) * 0.37);
            Pozicije.FieldByName("rabat")->SetAsFloat(I % 5 == 0 ? 10 : 0);
            Pozicije.FieldByName("ddv")->SetAsFloat(Rates[I % 3]);
            Pozicije.FieldByName("tip")->SetAsString("B");
            Pozicije.Post();
        }
        TREZEZOQuery& Glava = *Main->DokMemDokument;
        Glava.Edit();
        // A fixed amount for both bill sizes; it is not worked out from the lines.
        Glava.FieldByName("Gotovina")->SetAsFloat(100);
        Glava.Post();
        // Noted after the lines and the head are posted, so the early return above never trusts a
        // half-made bill.
        Lines = Count;
    }
};

TOurs& Ours()
{
    // Made on the first call. Both benchmarks call Ours() before their loops, so the costly setup
    // stays out of the measured times.
    static TOurs Made;
    return Made;
}

void BM_Korvex_WideReceipt(benchmark::State& State)
{
    TOurs& O = Ours();
    O.Bill(static_cast<int>(State.range(0)));
    const std::string Path = O.Out.file("racun.pdf");
    std::vector<double> Times;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        {
            // The block closes before the clock is read, so destroying the layout is timed
            // together with making it, preparing it and writing the PDF.
            korvex::sales::TIzpisMPRacunaFURS Izpis(*O.Main);
            Izpis.QuickRep1.Prepare().SaveToPdf(Path, PrinterDpi);
        }
        const double Time = Milliseconds(std::chrono::steady_clock::now() - Start);
        // SetIterationTime takes seconds while Times holds milliseconds: 120 ms goes in as 0.12.
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
    }
    // Looks once, after the loop, at the file the iterations leave behind. A file under 1000 bytes
    // stops the program instead of letting a fast but empty receipt count.
    if (fs::file_size(Path) < 1000) Fail("the receipt's PDF is empty");
    ReportPercentiles(State, Times);
}
// The fixed count gives 200 samples for the percentiles, and manual time makes the library report
// the measured span. The arguments 40 and 200 also appear in the names main passes to WriteRatios,
// so change both together.
BENCHMARK(BM_Korvex_WideReceipt)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

// The drawing floor: one prepared page, its QR code as a picture made once.
struct TFloor {
    // Held by value, because the prepared report it comes from is gone once Floor returns.
    korvex::report::TPreparedPage Page;
    QImage Qr;
    QRect QrRect;  // within its band
};

// Prepares the same receipt as the other benchmark and keeps page 0 with a picture of its QR code.
// The picture is needed because the layout that can paint the code is destroyed on return, before
// Draw runs.
TFloor Floor(int Lines)
{
    TOurs& O = Ours();
    O.Bill(Lines);
    korvex::sales::TIzpisMPRacunaFURS Izpis(*O.Main);
    const auto Prepared = Izpis.QuickRep1.Prepare();
    const auto& Koda = *Izpis.QRKoda;
    // Four pixels for each layout unit, so a code 100 units wide becomes a picture 400 pixels
    // wide. The rectangle keeps the unscaled size and position for placing it later.
    TFloor Result{Prepared.Page(0), QImage(Koda.Width() * 4, Koda.Height() * 4, QImage::Format_RGB32),
                  QRect(Koda.Left(), Koda.Top(), Koda.Width(), Koda.Height())};
    // A new QImage has undefined contents, so the background must be filled before the code is
    // painted over it.
    Result.Qr.fill(Qt::white);
    QPainter Painter(&Result.Qr);
    Painter.scale(4, 4);
    Izpis.QRKoda->Paint(Painter);
    return Result;
}

// The painter is declared after the writer and so is destroyed first, which finishes the PDF while
// its device still exists. That happens on return, inside the caller's timed span.
void Draw(const TFloor& F, const std::string& Path)
{
    QPdfWriter Writer(QString::fromStdString(Path));
    Writer.setResolution(PrinterDpi);
    Writer.setPageSize(QPageSize(QSizeF(F.Page.WidthMm, F.Page.LengthMm), QPageSize::Millimeter));
    Writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter Painter(&Writer);
    // Items are stored in layout units. Scaling the painter once lets their rectangles and lines
    // be used unchanged; the translation follows the scaling, so the page's origin is in layout
    // units too.
    const double Scale = PrinterDpi / korvex::report::LayoutDpi;
    Painter.scale(Scale, Scale);
    Painter.translate(F.Page.OriginX, F.Page.OriginY);
    for (const auto& Item : F.Page.Items) {
        switch (Item.Kind) {
        case korvex::report::TPlacedItem::ikText: {
            Painter.setFont(korvex::report::DeviceFont(Item.Font, PrinterDpi));
            const int Flags = Item.Alignment == korvex::report::taRightJustify ? Qt::AlignRight
                              : Item.Alignment == korvex::report::taCenter   ? Qt::AlignHCenter
                                                                             : Qt::AlignLeft;
            Painter.drawText(Item.Rect, Flags | Qt::AlignTop, QString::fromStdString(Item.Text));
            break;
        }
        case korvex::report::TPlacedItem::ikLine:
            Painter.drawLine(Item.Line);
            break;
        case korvex::report::TPlacedItem::ikRect:
            Painter.drawRect(Item.Rect);
            break;
        case korvex::report::TPlacedItem::ikImage:
            Painter.drawImage(Item.Rect, Item.Image);
            break;
        case korvex::report::TPlacedItem::ikPrintable:
            // The item supplies the band's place on the page and QrRect the place within it: a
            // code at (10, 5) in a band starting at (0, 300) is drawn at (10, 305).
            Painter.drawImage(F.QrRect.translated(Item.Rect.topLeft()), F.Qr);
            break;
        }
    }
}

void BM_QPainter_WideReceipt(benchmark::State& State)
{
    // Preparing the page is done here, before the loop, so the floor measures the drawing and the
    // PDF writing alone.
    const TFloor F = Floor(static_cast<int>(State.range(0)));
    const std::string Path = Ours().Out.file("tla.pdf");
    std::vector<double> Times;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        Draw(F, Path);
        const double Time = Milliseconds(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
    }
    ReportPercentiles(State, Times);
}
BENCHMARK(BM_QPainter_WideReceipt)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    korvex::bench::WriteRatios(Reporter, "sales_receipt_bench.json",
                               {{"WideReceipt40", "BM_Korvex_WideReceipt/40", "BM_QPainter_WideReceipt/40", "ours",
                                 "drawing floor"},
                                {"WideReceipt200", "BM_Korvex_WideReceipt/200", "BM_QPainter_WideReceipt/200", "ours",
                                 "drawing floor"}});
    // Ours() is a static, so without this the window would last until after main returns. The hook
    // is cleared after it and still answers dialogs while the window closes.
    Ours().Main.reset();
    korvex::ui::SetModalHook(nullptr);
    return 0;
}

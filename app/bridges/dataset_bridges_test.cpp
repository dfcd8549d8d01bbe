// The bridges over a real table: a data grid and a report showing a dataset
// over an engine cursor.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QScrollBar>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/bridges/dataset_grid_source.h"
#include "app/bridges/dataset_report_source.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/cursor_dataset_testsupport.h"
#include "engine/dataset/trigger_table_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/report/report.h"
#include "platform/report/report_elements.h"
#include "platform/report/report_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::bridges {
namespace {

using korvex::testing::TArtikelRow;
using korvex::testing::TCursorDataSetForTests;
using rezezo::dataset::TDataSet;
using rezezo::dataset::TDataSource;

// "Artikli" with Count numbered records and a dataset open on it.
class BridgeTest : public korvex::testing::TriggerTableTest {
protected:
    // Loads the rows, opens a new dataset on them and points Source at it; the cursor is closed
    // before the table's rows are replaced.
    void Fill(const std::vector<TArtikelRow>& Rows) {
        CloseCursor();
        korvex::testing::LoadArtikli(*Baza->DataDirectory(), Rows);
        DataSet = std::make_unique<TCursorDataSetForTests>(*Baza, "Artikli");
        DataSet->Open();
        Source.SetDataSet(DataSet.get());
    }

    // Declared before DataSet and so destroyed after it: the dataset goes while the source
    // attached to it still exists.
    TDataSource Source{nullptr};
    std::unique_ptr<TCursorDataSetForTests> DataSet;
};

class GridBridge : public BridgeTest {
protected:
    void SetUp() override {
        korvex::testing::TestApplication(1920, 1080);
        ui::Application.Reset();
        Fill(korvex::testing::NumberedArtikli(1000));
        DataSet->AfterScroll = [this](TDataSet*) { ++Scrolls; };
        Form = std::make_unique<ui::TForm>();
        Form->resize(800, 700);
        Grid = new ui::TDataGrid(Form.get());
        // A heading of 30 and rows of 40 in a height of 510 leave room for (510 - 30) / 40 = 12
        // whole rows, far fewer than the 1000 records, so reading more than the screen needs shows
        // up in the counts.
        Grid->SetBounds(10, 10, 500, 510);
        Grid->SetDefaultRowHeight(40);
        Grid->SetFixedRowHeight(30);
        Grid->SetRowSelect(true);
        Grid->AddColumn("Naziv", "Naziv")->SetWidth(200);
        Grid->AddColumn("Cena", "Cena")->SetWidth(150);
        Grid->AddColumn("Nima", "Nima")->SetWidth(60);
    }
    void TearDown() override {
        // The form goes while the dataset, a member of the base fixture, is still there; events
        // still posted then run before the application is reset.
        Form.reset();
        QCoreApplication::processEvents();
        ui::Application.Reset();
    }
    // The y of the middle of a row counted from 1 at the top of the view: row 7 gives 30 + 6 * 40
    // + 20 = 290. It matches the record number only while the grid stands at the top.
    int RowMiddle(int Row) const {
        return Grid->FixedRowHeight() + (Row - 1) * Grid->DefaultRowHeight() + Grid->DefaultRowHeight() / 2;
    }
    // Asks the model rather than the screen, so a record can be checked whether it is in view or
    // not. Row is a record number from 1, Column counts from 0.
    QString Shown(int Row, int Column) const { return Grid->model()->index(Row - 1, Column).data().toString(); }

    std::unique_ptr<ui::TForm> Form;
    ui::TDataGrid* Grid = nullptr;
    int Scrolls = 0;
};

TEST_F(GridBridge, TheGridShowsReadsAndMovesTheDataset) {
    DataSet->FieldByName("Cena")->SetDisplayFormat("#,##0.00 €");
    TDataSetGridSource Rows(&Source);
    Form->show();
    DataSet->ResetReads();
    Grid->SetDataSource(&Rows);
    korvex::testing::Grab(*Grid, "bridge_grid_top");
    // 12 whole rows and one that may be cut off make 13, so 15 reads are allowed. The bound holds
    // since a row outside the link's window is read once for all its columns, not once a cell.
    const int Visible = (Grid->Height() - Grid->FixedRowHeight()) / Grid->DefaultRowHeight() + 1;
    EXPECT_GT(DataSet->Reads(), 0);
    EXPECT_LE(DataSet->Reads(), Visible + 2) << "only the rows on screen";
    EXPECT_EQ(Shown(1, 1), "1.234,50 €");
    EXPECT_EQ(Shown(3, 0), "Artikel 00003");
    EXPECT_EQ(Shown(1, 2), "") << "a field the dataset lacks";
    EXPECT_EQ(Rows.RecordCount(), 1000);

    // Rows far from the dataset's window are read without moving it.
    DataSet->ResetReads();
    Scrolls = 0;
    Grid->verticalScrollBar()->setValue(499 * Grid->DefaultRowHeight());
    korvex::testing::Grab(*Grid, "bridge_grid_500");
    EXPECT_EQ(Shown(510, 0), "Artikel 00510");
    EXPECT_GT(DataSet->Reads(), 0);
    EXPECT_LE(DataSet->Reads(), Visible + 2);
    EXPECT_EQ(Scrolls, 0);
    EXPECT_EQ(DataSet->RecNo(), 1);
    EXPECT_EQ(DataSet->FieldByName("Id")->AsInteger(), 1);

    // A click moves the dataset before OnClick runs.
    Grid->verticalScrollBar()->setValue(0);
    int ClickedAt = 0;
    // Records where the dataset stands while the handler runs; had the move come later, this would
    // still be 1.
    Grid->OnClick = [&](ui::TControl*) { ClickedAt = DataSet->RecNo(); };
    korvex::testing::Click(*Grid, QPoint(100, RowMiddle(7)));
    EXPECT_EQ(ClickedAt, 7);
    EXPECT_EQ(DataSet->FieldByName("Id")->AsInteger(), 7);
    EXPECT_EQ(Scrolls, 1);

    // The dataset's own moves reach the grid.
    DataSet->Next();
    EXPECT_EQ(Rows.RecNo(), 8);
    EXPECT_EQ(Grid->currentIndex().row(), 7);
    EXPECT_THROW(Rows.MoveTo(1001), std::exception);
}

TEST_F(GridBridge, EditsChangeTheRecordShownAfterTheGridScrolled) {
    TDataSetGridSource Rows(&Source);
    Grid->AddColumn("Slika", "Slika")->SetPicture(true);
    Form->show();
    Grid->SetDataSource(&Rows);
    auto NazivAt = [&](int RecNo) {
        DataSet->SetRecNo(RecNo);
        return DataSet->FieldByName("Naziv")->AsString();
    };

    DataSet->SetRecNo(700);
    DataSet->Edit();
    DataSet->FieldByName("Naziv")->SetAsString("Sedemstoti");
    DataSet->Post();
    EXPECT_EQ(NazivAt(699), "Artikel 00699");
    EXPECT_EQ(NazivAt(700), "Sedemstoti");
    EXPECT_EQ(NazivAt(701), "Artikel 00701");

    // The grid scrolls its view (the dataset's ring stays put), then a click
    // moves the dataset onto a row of that view.
    DataSet->First();
    Grid->verticalScrollBar()->setValue(499 * Grid->DefaultRowHeight());
    QCoreApplication::processEvents();
    // rowAt counts from 0, the records from 1. The record clicked is checked against a range and
    // then used as found, not as a fixed number.
    const int Top = Grid->rowAt(0) + 1;
    ASSERT_GE(Top, 480);
    korvex::testing::Click(*Grid, QPoint(100, RowMiddle(3)));
    const int Clicked = DataSet->RecNo();
    ASSERT_GE(Clicked, Top);
    ASSERT_LE(Clicked, Top + 5);
    // Ids were numbered along with the records, so equal numbers show that the fields belong to
    // the record clicked and not to a neighbour in the ring.
    EXPECT_EQ(DataSet->FieldByName("Id")->AsInteger(), Clicked);
    DataSet->Edit();
    DataSet->FieldByName("Naziv")->SetAsString("Kliknjeni");
    // A red picture into the graphic field of the same record.
    QImage Red(16, 16, QImage::Format_RGB32);
    Red.fill(QColor(255, 0, 0));
    QByteArray Png;
    QBuffer Into(&Png);
    Into.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Red.save(&Into, "PNG"));
    // PNG data holds zero bytes, so the length is passed along; a string built from the pointer
    // alone would end at the first of them.
    DataSet->FieldByName("Slika")->SetAsBytes(std::string(Png.constData(), std::size_t(Png.size())));
    DataSet->Post();
    EXPECT_EQ(DataSet->RecNo(), Clicked);
    EXPECT_EQ(DataSet->FieldByName("Slika")->AsBytes(), std::string(Png.constData(), std::size_t(Png.size())));

    QCoreApplication::processEvents();
    EXPECT_EQ(Shown(Clicked, 0), "Kliknjeni");
    const QImage Image = korvex::testing::Grab(*Grid, "bridge_grid_picture");
    const QRect Cell = Grid->visualRect(Grid->model()->index(Clicked - 1, 3));
    // visualRect answers in viewport coordinates, while the grabbed image covers the whole grid,
    // heading included; the viewport's offset joins the two.
    const QPoint Middle = Grid->viewport()->geometry().topLeft() + Cell.center();
    korvex::testing::ExpectColorAt(Image, Middle.x(), Middle.y(), os::RGBColor(255, 0, 0), 8);
    // Picture takes a record number, so Clicked - 1 is the record above; in the model index used
    // for the cell the same expression was the clicked row itself.
    EXPECT_TRUE(Rows.Picture(Clicked - 1, "Slika").isNull()) << "the row above has no picture";

    auto Numbered = [](int Id) {
        char Name[24];
        std::snprintf(Name, sizeof Name, "Artikel %05d", Id);
        return std::string(Name);
    };
    EXPECT_EQ(NazivAt(Clicked - 1), Numbered(Clicked - 1));
    EXPECT_EQ(NazivAt(Clicked), "Kliknjeni");
    EXPECT_EQ(NazivAt(Clicked + 1), Numbered(Clicked + 1));
    EXPECT_EQ(NazivAt(700), "Sedemstoti");
}

TEST_F(GridBridge, ADisabledDatasetIsNotRead) {
    TDataSetGridSource Rows;
    Form->show();
    Grid->SetDataSource(&Rows);
    DataSet->DisableControls();
    Rows.SetDataSource(&Source);  // told at once: the dataset is disabled
    DataSet->ResetReads();
    // From record 1, 30 steps end on record 31 with one read each. Scrolling and painting the grid
    // must add none to that.
    for (int Step = 0; Step < 30; ++Step) DataSet->Next();
    Grid->verticalScrollBar()->setValue(200 * Grid->DefaultRowHeight());
    korvex::testing::Grab(*Grid, "bridge_grid_disabled");
    const int Moves = DataSet->Reads();
    EXPECT_EQ(Moves, 30) << "the dataset's own reads only";
    DataSet->EnableControls();
    korvex::testing::Grab(*Grid, "bridge_grid_enabled");
    // Once enabled, the grid reads again and catches up with the dataset: record 31, which is row
    // 30.
    EXPECT_GT(DataSet->Reads(), Moves);
    EXPECT_EQ(Shown(31, 0), "Artikel 00031");
    EXPECT_EQ(Grid->currentIndex().row(), 30);
}

class ReportBridge : public BridgeTest {
protected:
    void SetUp() override { korvex::testing::EnsureGuiApplication(); }
};

TEST_F(ReportBridge, AReportPrintsEveryRecordInItsOwnText) {
    // The names are given as single bytes of the table's code page and expected below as UTF-8.
    // The first literal is split after its escape because e and b are hex digits and would
    // otherwise be taken into the escape.
    Fill({{1, "\xC8" "ebula", 1, 1234.5}, {2, "\x8A" "unka", 2, 0.5}, {3, "\x8E" "ganci", 3, 10}});
    TDataSetReportSource Records(*DataSet);
    EXPECT_TRUE(Records.HasField("naziv"));
    EXPECT_FALSE(Records.HasField("Nima"));
    Records.First();
    EXPECT_EQ(std::get<std::string>(Records.FieldValue("Naziv")), "Čebula");
    EXPECT_EQ(std::get<double>(Records.FieldValue("Cena")), 1234.5);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Records.FieldValue("Opis")));
    EXPECT_EQ(Records.DisplayText("Kolicina"), "1");

    report::TReport Report;
    Report.Page() = report::TReportPage{210, 297, 10, 10, 10, 10, false};
    Report.SetDataSet(&Records);
    auto& Detail = Report.AddBand(report::rbDetail, 19);
    auto& Name = Detail.Add<report::TReportDBText>();
    Name.SetDataField("Naziv");
    Name.SetWidth(150);
    auto& Price = Detail.Add<report::TReportDBText>();
    Price.SetDataField("Cena");
    // The mask works on the number from FieldValue, so the price prints as 1.234,50 whatever the
    // dataset's own display text is.
    Price.SetMask("#,##0.00");
    Price.SetLeft(200);
    Price.SetWidth(150);
    const std::string Path = (korvex::testing::ArtifactsDir() / "bridge report.pdf").string();
    Report.Prepare().SaveToPdf(Path);

    std::vector<std::string> Words;
    for (const auto& Word : korvex::testing::PdfWords(Path)) Words.push_back(Word.Text);
    EXPECT_EQ(Words, (std::vector<std::string>{"Čebula", "1.234,50", "Šunka", "0,50", "Žganci", "10,00"}));
}

}  // namespace
}  // namespace korvex::bridges

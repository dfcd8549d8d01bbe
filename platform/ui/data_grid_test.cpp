/*
 * Exercises the grid on a real form against an in-memory source that counts the calls made to it.
 * The tests move or change the source, or send mouse and key events to the grid, and then compare
 * three things: the selected row, the pixels of a grabbed image and the call counts. Counts are
 * reset just before the stretch being measured, since attaching a source and painting also add to
 * them. The sources are local to the tests, so they are destroyed before the fixture deletes the
 * grid.
 */
#include "platform/ui/data_grid.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/ui/form.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::ui {
namespace data_grid_test {

using testing::Grab;

// An in-memory result whose rows hold one text per field, counting every
// call the grid makes. Like a dataset, Next and Prior stop at the ends.
class CountingSource : public TGridDataSource {
public:
    CountingSource(int Rows, QStringList Fields) : Fields_(std::move(Fields)) {
        for (int R = 1; R <= Rows; ++R) {
            std::map<QString, QString> Row;
            // Each text names its field and its 1-based row, such as "A 4", so a wrong row or
            // column shows in the comparison.
            for (const QString& Field : Fields_) Row[Field] = QStringLiteral("%1 %2").arg(Field).arg(R);
            Rows_.push_back(Row);
        }
    }

    bool IsActive() const override {
        // The overrides of the source interface all count here, so Calls staying 0 proves that the
        // grid asked nothing.
        ++Calls;
        return Active_;
    }
    int RecordCount() const override {
        ++Calls;
        return Active_ ? static_cast<int>(Rows_.size()) : 0;
    }
    int RecNo() const override {
        ++Calls;
        return Current();
    }
    void MoveTo(int RecNo) override {
        ++Calls;
        // Counted before the refusal, so a refused move still shows up as one attempt.
        ++Moves;
        if (Refuse) throw std::runtime_error("Zapis je zaklenjen");
        Go(RecNo);
    }
    QString DisplayText(int RecNo, const QString& FieldName) const override {
        ++Calls;
        ++Texts;
        // Noted before the range check, so that a request for a row that does not exist is
        // recorded too.
        RowsRead.insert(RecNo);
        if (!Active_ || RecNo < 1 || RecNo > static_cast<int>(Rows_.size())) return {};
        const auto& Row = Rows_[RecNo - 1];
        const auto Found = Row.find(FieldName);
        // An unknown field gives an empty text rather than an error.
        return Found == Row.end() ? QString() : Found->second;
    }
    QImage Picture(int RecNo, const QString& FieldName) const override {
        ++Calls;
        const auto Found = Pictures.find({RecNo, FieldName});
        return Found == Pictures.end() ? QImage() : Found->second;
    }

    // The dataset's own operations, as the application calls them.
    int Current() const { return Active_ && !Rows_.empty() ? Cur_ : 0; }
    void Next() { Go(Cur_ + 1); }
    void Prior() { Go(Cur_ - 1); }
    void Go(int RecNo) {
        // With 20 rows, Go(21) lands on 20 and Go(0) on 1. The inner max keeps the upper bound at
        // 1 when there are no rows, as std::clamp needs bounds in order.
        const int Target = std::clamp(RecNo, 1, std::max(1, static_cast<int>(Rows_.size())));
        // A move that changes nothing sends no notification, as at either end of the rows.
        if (Target == Cur_) return;
        Cur_ = Target;
        NotifyScrolled(Cur_);
    }
    void Set(int RecNo, const QString& Field, const QString& Text) {
        // RecNo must name an existing row, as the index is used unchecked.
        Rows_[RecNo - 1][Field] = Text;
        NotifyRecordChanged(RecNo);
    }
    void Append(const QString& Field, const QString& Text) {
        // The new row holds this one field; DisplayText gives empty text for the others. The
        // current row does not move.
        Rows_.push_back({{Field, Text}});
        NotifyDataSetChanged();
    }
    void SetActive(bool Active) {
        Active_ = Active;
        // Set before the notification, because the grid asks for RecNo while handling it.
        Cur_ = 1;
        NotifyDataSetChanged();
    }
    void DisableControls() {
        // Nested: the grid hears only of the first disable and, in EnableControls, of the last
        // enable.
        if (Disabled_++ == 0) NotifyControlsDisabled(true);
    }
    void EnableControls() {
        if (--Disabled_ == 0) NotifyControlsDisabled(false);
    }
    void ResetCounts() {
        Calls = Texts = Moves = 0;
        RowsRead.clear();
    }

    // Mutable because the const overrides count as well.
    mutable int Calls = 0, Texts = 0;
    int Moves = 0;
    bool Refuse = false;
    mutable std::set<int> RowsRead;
    // Keyed by 1-based row and field name; a missing entry gives a null image, which the grid does
    // not draw.
    std::map<std::pair<int, QString>, QImage> Pictures;

private:
    QStringList Fields_;
    std::vector<std::map<QString, QString>> Rows_;
    bool Active_ = true;
    int Cur_ = 1;
    int Disabled_ = 0;
};

class DataGridTest : public testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Form = std::make_unique<TForm>();
        Form->SetCaption("Mreža");
        Form->resize(800, 700);
        Form->SetColor(os::clWhite);
        // The form owns the grid as its child, so the raw pointer is good until Form is reset in
        // TearDown.
        Grid = new TDataGrid(Form.get());
        // Of the 510 pixels the header takes 30, and the remaining 480 hold exactly 12 rows of 40.
        Grid->SetBounds(10, 10, 400, 510);
        Grid->SetDefaultRowHeight(40);
        Grid->SetFixedRowHeight(30);
        Grid->SetRowSelect(true);
    }
    void TearDown() override {
        // The form and its grid go before the base fixture is taken down.
        Form.reset();
        UiTest::TearDown();
    }
    // The middle of a row (1-based, scrolled to the top) in grid pixels.
    int RowMiddle(int Row) const {
        // Row 4 gives 30 + 3 * 40 + 20 = 170.
        return Grid->FixedRowHeight() + (Row - 1) * Grid->DefaultRowHeight() + Grid->DefaultRowHeight() / 2;
    }
    int VisibleRows() const {
        // Rounded up, so a row cut off at the bottom counts: (510 - 30 + 39) / 40 = 12.
        return (Grid->Height() - Grid->FixedRowHeight() + Grid->DefaultRowHeight() - 1) / Grid->DefaultRowHeight();
    }
    QString Shown(int Row, int Column) const {
        // Goes through the model, so a row not yet cached is read from the source and adds to its
        // counts.
        return Grid->model()->index(Row - 1, Column).data().toString();
    }
    int SelectedRow() const {
        // Lists rows selected across all their columns, which is why the fixture turns RowSelect
        // on. Anything but exactly one such row gives 0.
        const QModelIndexList Rows = Grid->selectionModel()->selectedRows();
        return Rows.size() == 1 ? Rows[0].row() + 1 : 0;
    }
    void AddColumns(const QStringList& Fields) {
        for (const QString& Field : Fields) Grid->AddColumn(Field, Field)->SetWidth(120);
    }
    std::unique_ptr<TForm> Form;
    TDataGrid* Grid = nullptr;
};

bool IsDark(const QImage& Image, int X, int Y) {
    const QColor C = Image.pixelColor(X, Y);
    // The limit of 110 leaves out the selection colour, whose green is 120, so a selected row does
    // not pass for text.
    return C.red() < 110 && C.green() < 110 && C.blue() < 110;
}

TEST_F(DataGridTest, SelectionFollowsTheDatasetAndClicksMoveItFirst) {
    CountingSource Source(20, {"A", "B"});
    AddColumns({"A", "B"});
    Grid->SetDataSource(&Source);
    Form->show();

    // From row 1, three steps lead to row 4.
    for (int I = 0; I < 3; ++I) Source.Next();
    EXPECT_EQ(SelectedRow(), 4);
    const QImage Image = Grab(*Grid, "data_grid_row4");
    for (int Row = 1; Row <= 6; ++Row) {
        // X 100 lies in the first column, 120 pixels wide, to the right of its short text, so the
        // colour found is the cell's background.
        const bool Selected = testing::ColorAt(Image, 100, RowMiddle(Row)) == os::RGBColor(0, 120, 215);
        EXPECT_EQ(Selected, Row == 4) << "row " << Row;
    }
    EXPECT_EQ(Source.Moves, 0) << "following the dataset never moves it back";

    int ClickedAt = 0, Clicks = 0;
    Grid->OnClick = [&](TControl* Sender) {
        EXPECT_EQ(Sender, Grid);
        // Recorded inside the handler: it proves that the dataset had already moved when OnClick
        // ran, not merely afterwards.
        ClickedAt = Source.Current();
        ++Clicks;
    };
    testing::Click(*Grid, QPoint(100, RowMiddle(7)));
    EXPECT_EQ(ClickedAt, 7);
    EXPECT_EQ(Clicks, 1);
    // One move: the notification it sends back selects row 7 without a second MoveTo.
    EXPECT_EQ(Source.Moves, 1);
    EXPECT_EQ(SelectedRow(), 7);

    int DoubleAt = 0, Doubles = 0;
    Grid->OnDblClick = [&](TControl*) {
        DoubleAt = Source.Current();
        ++Doubles;
    };
    Source.ResetCounts();
    Clicks = 0;
    QTest::mouseClick(Grid, Qt::LeftButton, Qt::NoModifier, QPoint(100, RowMiddle(9)));
    QTest::mouseDClick(Grid, Qt::LeftButton, Qt::NoModifier, QPoint(100, RowMiddle(9)));
    // Supplies the release that ends a user's double click, the one SkipRelease_ has to swallow.
    QTest::mouseRelease(Grid, Qt::LeftButton, Qt::NoModifier, QPoint(100, RowMiddle(9)));
    EXPECT_EQ(DoubleAt, 9);
    EXPECT_EQ(Doubles, 1);
    EXPECT_EQ(Clicks, 1) << "the release ending a double click is no second click";
    // The first click moved the source to row 9; the double click finds that row current and moves
    // nothing.
    EXPECT_EQ(Source.Moves, 1);

    // Keys move the dataset too, once per step.
    Source.ResetCounts();
    testing::PressKey(*Grid, Qt::Key_Down);
    EXPECT_EQ(Source.Current(), 10);
    EXPECT_EQ(Source.Moves, 1);

    Source.Go(1);
    // Already on the first row, so this neither moves nor notifies, and the selection has to stay.
    Source.Prior();
    EXPECT_EQ(Source.Current(), 1);
    EXPECT_EQ(SelectedRow(), 1);
}

TEST_F(DataGridTest, OnlyTheRowsOnScreenAreRead) {
    CountingSource Source(10000, {"A", "B", "C"});
    AddColumns({"A", "B", "C"});
    const int Visible = VisibleRows();
    Form->show();
    Grid->SetDataSource(&Source);
    Grab(*Grid, "data_grid_top");
    EXPECT_GT(Source.Texts, 0);
    // With 12 rows visible the limit is (12 + 2) * 3 = 42 texts, leaving two rows to spare,
    // against 30000 in the whole result.
    EXPECT_LE(Source.Texts, (Visible + 2) * 3);

    Grab(*Grid, "data_grid_top_again");
    // The reset stands between two grabs of an unchanged grid, so a single text counted would be a
    // row read twice.
    Source.ResetCounts();
    Grab(*Grid, "data_grid_top_third");
    EXPECT_EQ(Source.Texts, 0) << "rows once read are not read again";

    Grid->verticalScrollBar()->setValue(Grid->verticalScrollBar()->maximum());
    Grab(*Grid, "data_grid_bottom");
    EXPECT_GT(Source.Texts, 0);
    EXPECT_LE(Source.Texts, (Visible + 2) * 3);
    ASSERT_FALSE(Source.RowsRead.empty());
    // The lowest row read may be 10000 - 12 - 1 = 9987: the jump to the end must not read the rows
    // it passes.
    EXPECT_GE(*Source.RowsRead.begin(), 10000 - Visible - 1);
    EXPECT_EQ(Shown(10000, 2), "C 10000");
}

TEST_F(DataGridTest, SuspendedGridAsksNothingAndCatchesUpOnce) {
    // Pairs the start of a suspension with its end, so that one test body covers the source's way,
    // the grid's way and both interleaved. In the nested case the grid stays suspended after both
    // EndUpdate calls, until the last EnableControls.
    struct Way {
        const char* Name;
        std::function<void(TDataGrid&, CountingSource&)> Begin, End;
    };
    const Way Ways[] = {
        {"controls", [](TDataGrid&, CountingSource& S) { S.DisableControls(); },
         [](TDataGrid&, CountingSource& S) { S.EnableControls(); }},
        {"update", [](TDataGrid& G, CountingSource&) { G.BeginUpdate(); },
         [](TDataGrid& G, CountingSource&) { G.EndUpdate(); }},
        {"nested", [](TDataGrid& G, CountingSource& S) { S.DisableControls(); G.BeginUpdate(); G.BeginUpdate(); S.DisableControls(); },
         [](TDataGrid& G, CountingSource& S) { S.EnableControls(); G.EndUpdate(); G.EndUpdate(); S.EnableControls(); }},
    };
    AddColumns({"A", "B"});
    Form->show();
    for (const Way& W : Ways) {
        SCOPED_TRACE(W.Name);
        CountingSource Source(20, {"A", "B"});
        Grid->SetDataSource(&Source);
        // Fills the cache first, so that the changes made below leave it stale and the refresh has
        // something to put right.
        Grab(*Grid, "data_grid_before_suspend");
        Source.ResetCounts();
        W.Begin(*Grid, Source);
        for (int I = 0; I < 100; ++I) {
            // For I = 0, 10 and so on to 90 this changes rows 1 to 10, each once.
            if (I % 10 == 0) Source.Set(I / 10 + 1, "A", QStringLiteral("changed %1").arg(I / 10 + 1));
            // Even steps run from row 1 to 20 and odd ones from 2 to 16, so the current row jumps
            // back and forth within the 20 rows.
            Source.Go(I % 2 == 0 ? I / 5 + 1 : I / 7 + 2);
        }
        Source.Go(3);
        // Nothing on screen may be read, not even rows scrolled into view.
        Grid->verticalScrollBar()->setValue(Grid->verticalScrollBar()->maximum());
        // The condition never holds, so the wait runs to its limit and gives a late request the
        // chance to show itself.
        testing::WaitUntil([] { return false; }, 50);
        Grab(*Grid, "data_grid_suspended");
        testing::Click(*Grid, QPoint(100, RowMiddle(5)));
        // Set and Go do not count themselves, so any call found here would be the grid's, the
        // ignored click included.
        EXPECT_EQ(Source.Calls, 0);

        W.End(*Grid, Source);
        EXPECT_EQ(SelectedRow(), 3);
        Grab(*Grid, "data_grid_resumed");
        EXPECT_GT(Source.Texts, 0);
        // At most (12 + 2) * 2 = 28 texts; a refresh for each change would read far more.
        EXPECT_LE(Source.Texts, (VisibleRows() + 2) * 2) << "one refresh, not one per change";
        for (int R = 1; R <= 10; ++R) EXPECT_EQ(Shown(R, 0), QStringLiteral("changed %1").arg(R));
        EXPECT_EQ(Source.Moves, 0);
    }
    Grid->SetDataSource(nullptr);
}

TEST_F(DataGridTest, LayoutFromPixels) {
    CountingSource Source(3, {"Skrito", "Ime", "Znesek"});
    // Wide dark text in the column of width 0: were it drawn at all, the pixel scan below would
    // meet it. The other texts are emptied, so the amount in row 1 is the only dark text expected.
    Source.Set(1, "Skrito", "WWWWWWWWWW");
    Source.Set(1, "Ime", "");
    Source.Set(1, "Znesek", "1.234,56");
    for (int Row = 2; Row <= 3; ++Row)
        for (const char* Field : {"Skrito", "Ime", "Znesek"}) Source.Set(Row, Field, "");
    QImage Red(20, 10, QImage::Format_RGB32);
    Red.fill(QColor(255, 0, 0));
    Source.Pictures[{1, "Slika"}] = Red;

    Grid->SetFixedRowHeight(0);
    Grid->SetScrollBarAlways(true);
    Grid->SetStretchLastColumn(true);
    // The widths 0, 150, 120 and 50 put the amount between X 150 and 270 and the picture from 270
    // on.
    Grid->AddColumn("Skrito")->SetWidth(0);
    Grid->AddColumn("Ime")->SetWidth(150);
    TGridColumn* Amount = Grid->AddColumn("Znesek");
    Amount->SetWidth(120);
    Amount->SetAlignment(taRightJustify);
    TGridColumn* Picture = Grid->AddColumn("Slika");
    Picture->SetWidth(50);
    Picture->SetPicture(true);
    Grid->SetDataSource(&Source);
    Source.Go(2);
    Form->show();
    const QImage Image = Grab(*Grid, "data_grid_layout");

    // The scan collects the extent of the dark pixels. Bottom stays -1 if there are none, which
    // the ASSERT catches before the other limits are compared.
    int Top = Image.height(), Bottom = -1, Right = -1;
    for (int Y = 0; Y < 3 * 40; ++Y)
        for (int X = 0; X < 270; ++X)
            if (IsDark(Image, X, Y)) {
                Top = std::min(Top, Y);
                Bottom = std::max(Bottom, Y);
                Right = std::max(Right, X);
                EXPECT_GE(X, 150) << "nothing of the hidden column at " << X << "," << Y;
            }
    ASSERT_GE(Bottom, 0) << "row 1 shows its amount";
    EXPECT_GT(Top, 0);
    EXPECT_LT(Bottom, 40) << "row 1 lies in the first 40 pixels, with no header above it";
    EXPECT_GE(Right, 270 - 8) << "the amount ends at its cell's right edge";

    const QScrollBar* Bar = Grid->verticalScrollBar();
    EXPECT_TRUE(Bar->isVisible()) << "3 rows fit, yet the bar shows";
    const int ViewportRight = Grid->viewport()->width();
    // The grid has no frame, so viewport and scroll bar together make up its full width.
    EXPECT_EQ(ViewportRight + Bar->width(), Grid->Width());
    EXPECT_EQ(Grid->columnViewportPosition(3) + Grid->columnWidth(3), ViewportRight)
        << "the last column reaches the scroll bar";
    // The picture, centred in its stretched cell, and the selected cell of row 2
    // ending at the viewport's right edge.
    const int PictureMiddle = 270 + (ViewportRight - 270) / 2;
    testing::ExpectColorAt(Image, PictureMiddle, 20, os::RGBColor(255, 0, 0), 8);
    // Without a header row 2 covers Y 40 to 79, so 60 is its middle; 100 is the middle of row 3,
    // which is not selected.
    testing::ExpectColorAt(Image, ViewportRight - 3, 60, os::RGBColor(0, 120, 215));
    testing::ExpectColorAt(Image, 200, 60, os::RGBColor(0, 120, 215));
    testing::ExpectColorAt(Image, 200, 100, os::clWhite);
}

TEST_F(DataGridTest, ChangesOpenCloseAndDetachShowWithoutRecreatingTheGrid) {
    CountingSource Source(20, {"A"});
    AddColumns({"A", "Manjka"});
    Grid->SetDataSource(&Source);
    Form->show();
    Grab(*Grid, "data_grid_changes");
    EXPECT_EQ(Shown(1, 1), "") << "a field the source lacks";

    Source.Append("A", "nova");
    // Possible only after the append, as Go would otherwise stop at row 20.
    Source.Go(21);
    Grab(*Grid, "data_grid_appended");
    EXPECT_EQ(Grid->model()->rowCount(), 21);
    EXPECT_EQ(Shown(21, 0), "nova");
    EXPECT_EQ(SelectedRow(), 21);

    Source.SetActive(false);
    Source.ResetCounts();
    Grab(*Grid, "data_grid_closed");
    EXPECT_EQ(Grid->model()->rowCount(), 0);
    // With no rows the grid paints without asking the source, not even for RecNo.
    EXPECT_EQ(Source.Calls, 0);
    Source.SetActive(true);
    Grab(*Grid, "data_grid_reopened");
    EXPECT_EQ(Grid->model()->rowCount(), 21);
    EXPECT_EQ(Shown(1, 0), "A 1");
    EXPECT_EQ(SelectedRow(), 1);

    Grid->SetDataSource(nullptr);
    Source.ResetCounts();
    // Both calls still notify, but the detached grid no longer listens and must neither ask nor
    // change.
    Source.Go(5);
    Source.Set(2, "A", "x");
    Grab(*Grid, "data_grid_detached");
    EXPECT_EQ(Grid->model()->rowCount(), 0);
    EXPECT_EQ(Source.Calls, 0);

    // A source that goes away first leaves the grid empty, not dangling.
    {
        CountingSource Short(2, {"A"});
        Grid->SetDataSource(&Short);
        EXPECT_EQ(Grid->model()->rowCount(), 2);
    }
    // The source's end reached the grid through SourceDestroyed, which cleared the pointer without
    // a call from the test.
    EXPECT_EQ(Grid->DataSource(), nullptr);
    EXPECT_EQ(Grid->model()->rowCount(), 0);
    Grab(*Grid, "data_grid_source_gone");
}

TEST_F(DataGridTest, ARefusedMoveIsShownAndTheSelectionStaysOnTheDatasetsRow) {
    CountingSource Source(20, {"A"});
    AddColumns({"A"});
    Grid->SetDataSource(&Source);
    Form->show();
    Source.Refuse = true;
    int Boxes = 0;
    // Set up before the click, because the message box opens while the click is still being
    // handled.
    testing::AnswerModal([&](TForm& Box) {
        ++Boxes;
        Box.SetModalResult(mrOk);
    });
    testing::Click(*Grid, QPoint(100, RowMiddle(5)));
    EXPECT_EQ(Boxes, 1);
    // One attempt: putting the selection back, during the press and again after it, must not ask
    // the source to move.
    EXPECT_EQ(Source.Moves, 1);
    EXPECT_EQ(Source.Current(), 1);
    EXPECT_EQ(SelectedRow(), 1);
}

}  // namespace data_grid_test
}  // namespace korvex::ui

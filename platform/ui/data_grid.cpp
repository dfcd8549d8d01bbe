/*
 * Joins a Qt table view to a TGridDataSource in both directions. Notifications from the source
 * reach the model through Refresh and Forget, and the selection through SelectCurrent; a press or
 * key reaches the source through currentChanged and MoveSourceTo. Syncing_ keeps the first path
 * from setting off the second. The model reads a row when the view asks for it and keeps it in a
 * cache. Suspended() gates both directions: it holds while an update is open or the source has its
 * controls disabled, and leaving it refreshes everything once.
 */
#include "platform/ui/data_grid.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/ui/guard.h"
#include "platform/ui/viewport_mouse.h"

namespace korvex::ui {
namespace {

// A role of its own, so that Qt's standard item painting, which looks for images under the
// decoration role, does not draw the picture a second time.
constexpr int PictureRole = Qt::UserRole + 1;
// Rows kept read; past this the cache starts anew, so a long scroll through
// a large result does not keep every row it passed.
constexpr std::size_t MaxCachedRows = 2048;

class TPictureDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The base class paints first, giving the cell its background and selection colour; the
    // picture goes on top. The model returns no display text for a picture column, so no text lies
    // beneath.
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        QStyledItemDelegate::paint(Painter, Option, Index);
        const QVariant Value = Index.data(PictureRole);
        if (!Value.isValid()) return;
        const QImage Image = Value.value<QImage>();
        if (Image.isNull() || Option.rect.isEmpty()) return;
        // The image grows or shrinks to touch the cell on one axis: 20x10 in a 50x40 cell becomes
        // 50x25, and moveCenter then leaves equal margins above and below.
        QRect Target(QPoint(0, 0), Image.size().scaled(Option.rect.size(), Qt::KeepAspectRatio));
        Target.moveCenter(Option.rect.center());
        // The view paints its cells with the same painter, so the render hint must not outlast
        // this one.
        Painter->save();
        Painter->setRenderHint(QPainter::SmoothPixmapTransform);
        Painter->drawImage(Target, Image);
        Painter->restore();
    }
};

}  // namespace

// Rows are 0-based here and 1-based in the source. Rows_ is the count taken at the last Refresh,
// so Qt can ask for rowCount at any time, even while suspended, without a call to the source.
class TDataGrid::TModel : public QAbstractTableModel {
public:
    explicit TModel(TDataGrid* Grid) : QAbstractTableModel(Grid), Grid_(Grid) {}

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override { return Parent.isValid() ? 0 : Rows_; }
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override {
        return Parent.isValid() ? 0 : Grid_->ColumnCount();
    }

    QVariant data(const QModelIndex& Index, int Role) const override {
        // Columns() throws on a bad index, so an index past the present columns is turned away
        // before it gets there.
        if (!Index.isValid() || Index.column() >= Grid_->ColumnCount()) return {};
        const TGridColumn& Column = *Grid_->Columns(Index.column());
        switch (Role) {
            case Qt::DisplayRole: {
                if (Column.Picture()) return {};
                const TRow* Row = RowAt(Index.row());
                return Row != nullptr ? QVariant(Row->Texts[Index.column()]) : QVariant();
            }
            case PictureRole: {
                if (!Column.Picture()) return {};
                const TRow* Row = RowAt(Index.row());
                return Row != nullptr ? QVariant(Row->Pictures[Index.column()]) : QVariant();
            }
            case Qt::TextAlignmentRole: return QVariant::fromValue(ToQtAlignment(Column.Alignment()));
            case Qt::FontRole: return FontOf(Column.FontSize());
            default: return {};
        }
    }

    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
        if (Orientation != Qt::Horizontal || Section < 0 || Section >= Grid_->ColumnCount()) return {};
        const TGridColumn& Column = *Grid_->Columns(Section);
        if (Role == Qt::DisplayRole) return Column.Header();
        if (Role == Qt::FontRole) return FontOf(Column.HeaderFontSize());
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& Index) const override {
        return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Everything read so far is dropped; the view asks again.
    void Reset(int Rows) {
        // A reset also costs the view its current index and selection. Callers therefore follow it
        // with SelectCurrent, or leave that to the Refresh that ends a suspension.
        beginResetModel();
        Rows_ = Rows;
        Cache_.clear();
        endResetModel();
    }
    void Forget(int Row) {
        // The source may name a record beyond the count last read: with 20 rows, record 21 arrives
        // as row 20 and is ignored.
        if (Row < 0 || Row >= Rows_) return;
        Cache_.erase(Row);
        // The signal covers the whole row, and the repaint it causes reads the row again through
        // RowAt. Without columns there is no valid index to send.
        if (Grid_->ColumnCount() > 0) emit dataChanged(index(Row, 0), index(Row, Grid_->ColumnCount() - 1));
    }
    int Rows() const { return Rows_; }

private:
    // Both vectors have one entry per column, so a column index fits either; the entry of the
    // other kind stays empty.
    struct TRow {
        std::vector<QString> Texts;
        std::vector<QImage> Pictures;
    };

    QFont FontOf(int Size) const {
        QFont Font = Grid_->font();
        // Qt accepts only point sizes above 0; for others the grid's own size stays.
        if (Size > 0) Font.setPointSize(Size);
        return Font;
    }

    // The row as read from the source; null while the grid may not ask.
    const TRow* RowAt(int Row) const {
        if (Row < 0 || Row >= Rows_) return nullptr;
        // The cache is consulted before the suspension check, so rows already read can still be
        // shown while the source must be left alone.
        if (auto Found = Cache_.find(Row); Found != Cache_.end()) return &Found->second;
        TGridDataSource* Source = Grid_->Source_;
        // The null result is not stored, so the row is read properly once the grid may ask again.
        if (Source == nullptr || Grid_->Suspended()) return nullptr;
        // Clearing invalidates row pointers returned earlier. That is harmless to data(), which
        // copies its value out before asking for another row.
        if (Cache_.size() >= MaxCachedRows) Cache_.clear();
        const int Count = Grid_->ColumnCount();
        TRow Read;
        // Sized to the present columns. ColumnsChanged empties the cache, so no row with an older
        // column count survives to be indexed by data().
        Read.Texts.resize(Count);
        Read.Pictures.resize(Count);
        for (int C = 0; C < Count; ++C) {
            const TGridColumn& Column = *Grid_->Columns(C);
            if (Column.FieldName().isEmpty()) continue;
            if (Column.Picture())
                Read.Pictures[C] = Source->Picture(Row + 1, Column.FieldName());
            else
                Read.Texts[C] = Source->DisplayText(Row + 1, Column.FieldName());
        }
        // Stored only after the last field is read: if the source throws midway, no half-read row
        // stays behind. Later insertions into a std::map leave the returned pointer valid.
        return &Cache_.emplace(Row, std::move(Read)).first->second;
    }

    TDataGrid* Grid_;
    int Rows_ = 0;
    mutable std::map<int, TRow> Cache_;
};

// Each setter ends here, so even a new width drops the cached rows and makes the view read them
// again.
void TGridColumn::Changed() { Grid_->ColumnsChanged(); }

void TGridColumn::SetFieldName(const QString& FieldName) {
    FieldName_ = FieldName;
    Changed();
}

void TGridColumn::SetHeader(const QString& Header) {
    Header_ = Header;
    Changed();
}

void TGridColumn::SetWidth(int Width) {
    Width_ = std::max(0, Width);
    Changed();
}

void TGridColumn::SetAlignment(TAlignment Alignment) {
    Alignment_ = Alignment;
    Changed();
}

void TGridColumn::SetFontSize(int Size) {
    FontSize_ = Size;
    Changed();
}

void TGridColumn::SetHeaderFontSize(int Size) {
    HeaderFontSize_ = Size;
    Changed();
}

void TGridColumn::SetPicture(bool Picture) {
    Picture_ = Picture;
    Changed();
}

TDataGrid::TDataGrid(QWidget* Owner) : TControlOf<QTableView>(Owner), Model_(new TModel(this)) {
    // Done in the body, when Columns_ already exists, because the view asks the model for its
    // column count at once.
    setModel(Model_);
    // The view does not take ownership of a delegate; the grid deletes it as its parent.
    setItemDelegate(new TPictureDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Qt's style-dependent minimum would otherwise enlarge small rows, and likewise narrow columns
    // below.
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setHighlightSections(false);
    // The selection looks the same whether or not the grid has the focus.
    QPalette Palette = palette();
    for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive}) {
        Palette.setColor(Group, QPalette::Highlight, QColor(0, 120, 215));
        Palette.setColor(Group, QPalette::HighlightedText, QColor(255, 255, 255));
    }
    setPalette(Palette);
    ApplyLayout();
}

TDataGrid::~TDataGrid() {
    if (Source_ != nullptr) Source_->RemoveListener(this);
}

void TDataGrid::SetDataSource(TGridDataSource* Source) {
    if (Source == Source_) return;
    // Taken before Source_ and ControlsDisabled_ change, to tell later whether the switch itself
    // ended a suspension.
    const bool WasSuspended = Suspended();
    if (Source_ != nullptr) Source_->RemoveListener(this);
    Source_ = Source;
    // The old source's disabled controls say nothing of the new one.
    ControlsDisabled_ = false;
    if (Source_ != nullptr) Source_->AddListener(this);
    // SuspensionChanged would refresh here as well, and the call below would repeat it. With a
    // BeginUpdate still open, painting stays off and Refresh returns at once.
    if (WasSuspended && !Suspended()) setUpdatesEnabled(true);
    Refresh();
}

TGridColumn* TDataGrid::Columns(int Index) const {
    if (Index < 0 || Index >= ColumnCount())
        throw std::out_of_range("Grid column index out of bounds (" + std::to_string(Index) + ")");
    return Columns_[Index].get();
}

TGridColumn* TDataGrid::AddColumn(const QString& FieldName, const QString& Header) {
    // The columns sit behind unique_ptr, so pointers handed out survive growth of the vector. The
    // constructor is private, which rules out make_unique.
    Columns_.push_back(std::unique_ptr<TGridColumn>(new TGridColumn(this)));
    TGridColumn* Column = Columns_.back().get();
    // Written directly: the setters would each reset the model, making three resets instead of
    // one.
    Column->FieldName_ = FieldName;
    Column->Header_ = Header;
    ColumnsChanged();
    return Column;
}

void TDataGrid::ClearColumns() {
    // The grid owns its columns, so pointers obtained from AddColumn or Columns are dead after
    // this.
    Columns_.clear();
    ColumnsChanged();
}

void TDataGrid::ColumnsChanged() {
    // The reset comes before ApplyLayout, because the header must know the new columns before they
    // can be hidden or sized.
    Model_->Reset(Model_->Rows());
    ApplyLayout();
    if (!Suspended()) SelectCurrent();
}

void TDataGrid::SetDefaultRowHeight(int Height) {
    DefaultRowHeight_ = std::max(1, Height);
    ApplyLayout();
}

void TDataGrid::SetFixedRowHeight(int Height) {
    FixedRowHeight_ = std::max(0, Height);
    ApplyLayout();
}

void TDataGrid::SetRowSelect(bool RowSelect) {
    RowSelect_ = RowSelect;
    ApplyLayout();
    // Qt applies a new selection behaviour to later selections only, so the current row is
    // selected anew in the new shape.
    if (!Suspended()) SelectCurrent();
}

void TDataGrid::SetScrollBarAlways(bool Always) {
    ScrollBarAlways_ = Always;
    ApplyLayout();
}

void TDataGrid::SetStretchLastColumn(bool Stretch) {
    StretchLastColumn_ = Stretch;
    ApplyLayout();
}

// Carries the stored settings over to Qt's headers and view. It can be run any number of times,
// and must be after a model reset.
void TDataGrid::ApplyLayout() {
    verticalHeader()->setDefaultSectionSize(DefaultRowHeight_);
    QHeaderView* Header = horizontalHeader();
    if (FixedRowHeight_ > 0) {
        Header->setFixedHeight(FixedRowHeight_);
        Header->show();
    } else {
        Header->hide();
    }
    Header->setStretchLastSection(StretchLastColumn_);
    for (int C = 0; C < ColumnCount(); ++C) {
        const int Width = Columns_[C]->Width();
        setColumnHidden(C, Width == 0);
        if (Width > 0) setColumnWidth(C, Width);
    }
    setSelectionBehavior(RowSelect_ ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setVerticalScrollBarPolicy(ScrollBarAlways_ ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

void TDataGrid::BeginUpdate() {
    const bool WasSuspended = Suspended();
    ++UpdateCount_;
    SuspensionChanged(WasSuspended);
}

void TDataGrid::EndUpdate() {
    // An EndUpdate without its BeginUpdate is ignored, so the count never falls below 0.
    if (UpdateCount_ == 0) return;
    const bool WasSuspended = Suspended();
    --UpdateCount_;
    SuspensionChanged(WasSuspended);
}

void TDataGrid::SuspensionChanged(bool WasSuspended) {
    // Only a real change counts. After BeginUpdate and then disabled controls, EndUpdate leaves
    // Suspended() true and nothing happens; enabling the controls then refreshes once.
    if (WasSuspended == Suspended()) return;
    if (Suspended()) {
        setUpdatesEnabled(false);
        return;
    }
    setUpdatesEnabled(true);
    Refresh();
}

void TDataGrid::Refresh() {
    if (Suspended()) return;
    // A closed source is not asked for its count, and a negative count becomes 0.
    const int Rows = Source_ != nullptr && Source_->IsActive() ? std::max(0, Source_->RecordCount()) : 0;
    Model_->Reset(Rows);
    SelectCurrent();
}

void TDataGrid::SelectCurrent() {
    // With no rows the source is not asked for RecNo; 0 leads to the branch that clears the
    // selection.
    const int RecNo = Source_ != nullptr && Model_->Rows() > 0 ? Source_->RecNo() : 0;
    Syncing_ = true;
    if (RecNo < 1 || RecNo > Model_->Rows()) {
        selectionModel()->clearCurrentIndex();
        clearSelection();
    } else {
        // Keep the current column; a fresh grid starts on the first shown.
        int Column = currentIndex().isValid() ? currentIndex().column() : -1;
        // With widths 0 and 150 the search stops at column 1. If all are hidden it ends on the
        // last.
        if (Column < 0 || isColumnHidden(Column)) {
            Column = 0;
            while (Column < ColumnCount() - 1 && isColumnHidden(Column)) ++Column;
        }
        if (ColumnCount() > 0) {
            const QModelIndex Index = Model_->index(RecNo - 1, Column);
            QItemSelectionModel::SelectionFlags Flags = QItemSelectionModel::ClearAndSelect;
            if (RowSelect_) Flags |= QItemSelectionModel::Rows;
            selectionModel()->setCurrentIndex(Index, Flags);
            scrollTo(Index);
        }
    }
    Syncing_ = false;
}

void TDataGrid::MoveSourceTo(int Row) {
    // View row 4 is record 5. A successful move normally comes back through Scrolled, which
    // selects the row that is already current.
    Guarded([&] { Source_->MoveTo(Row + 1); });
    // A source that refused, or landed elsewhere, gets its own row back,
    // again once the view has finished the press or key that moved it.
    if (Source_ != nullptr && !Suspended() && Source_->RecNo() != Row + 1) {
        SelectCurrent();
        Resync_ = true;
    }
}

void TDataGrid::FinishInput() {
    if (!Resync_) return;
    // While suspended the selection is left as it is, since the Refresh on resuming selects RecNo
    // anyway.
    Resync_ = false;
    if (!Suspended()) SelectCurrent();
}

void TDataGrid::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
    QTableView::currentChanged(Current, Previous);
    if (Syncing_ || Suspended() || Source_ == nullptr || !Current.isValid()) return;
    // Moving between cells of one row changes the current index but not the record, so the source
    // is not moved.
    if (Current.row() + 1 != Source_->RecNo()) MoveSourceTo(Current.row());
}

void TDataGrid::DataSetChanged() { Refresh(); }

void TDataGrid::RecordChanged(int RecNo) {
    // A change missed while suspended is not lost: the Refresh on resuming empties the whole
    // cache.
    if (!Suspended()) Model_->Forget(RecNo - 1);
}

void TDataGrid::Scrolled(int RecNo) {
    (void)RecNo;
    if (!Suspended()) SelectCurrent();
}

void TDataGrid::ControlsDisabled(bool Disabled) {
    const bool WasSuspended = Suspended();
    ControlsDisabled_ = Disabled;
    SuspensionChanged(WasSuspended);
}

void TDataGrid::SourceDestroyed(TGridDataSource* Source) {
    if (Source != Source_) return;
    const bool WasSuspended = Suspended();
    // Cleared before Refresh, which would otherwise call the source that is going away.
    Source_ = nullptr;
    ControlsDisabled_ = false;
    if (WasSuspended && !Suspended()) setUpdatesEnabled(true);
    Refresh();
}

bool TDataGrid::event(QEvent* Event) {
    return ForwardMouseToViewport(*this, Event) || TControlOf<QTableView>::event(Event);
}

void TDataGrid::mousePressEvent(QMouseEvent* Event) {
    // Mid-update the rows on screen may be stale: a press would pick one.
    if (Suspended()) return;
    // The view makes the row under the pointer current, which moves the
    // dataset (currentChanged) before OnClick runs on the release.
    QTableView::mousePressEvent(Event);
    FinishInput();
    if (Event->button() == Qt::LeftButton) PressedOn_ = Live();
}

void TDataGrid::keyPressEvent(QKeyEvent* Event) {
    if (Suspended()) {
        // An ignored key event goes on to the parent widget.
        Event->ignore();
        return;
    }
    QTableView::keyPressEvent(Event);
    FinishInput();
}

void TDataGrid::mouseReleaseEvent(QMouseEvent* Event) {
    // Releases are handled even while suspended, so that PressedOn_ and SkipRelease_ do not carry
    // over to the next click.
    QTableView::mouseReleaseEvent(Event);
    if (Event->button() != Qt::LeftButton) return;
    const bool WasPressed = PressedOn_;
    PressedOn_ = false;
    if (SkipRelease_) {
        SkipRelease_ = false;
        return;
    }
    // A press dragged out of the rows' area before the release is no click.
    if (WasPressed && !Suspended() && Live() && viewport()->rect().contains(Event->position().toPoint()))
        Fire(OnClick);
}

void TDataGrid::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Suspended()) return;
    QTableView::mouseDoubleClickEvent(Event);
    FinishInput();
    if (Event->button() != Qt::LeftButton || !Live()) return;
    // Qt sends press, release, double click, release. The first release has fired OnClick; this
    // flag swallows the second. It is set before OnDblClick, whose handler may run an event loop
    // that receives that release.
    SkipRelease_ = true;
    PressedOn_ = false;
    Fire(OnDblClick);
}

}  // namespace korvex::ui

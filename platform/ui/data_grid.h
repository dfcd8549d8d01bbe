// A read-only grid over a TGridDataSource. Its selected row is always the
// source's current record: the dataset moves the selection, and a click or
// a key moves the dataset. Only the rows on screen are read, each once
// until the source says it changed.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/grid_data_source.h"

namespace korvex::ui {

class TDataGrid;

class TGridColumn {
public:
    // Empty: an unbound column, whose cells stay empty.
    const QString& FieldName() const { return FieldName_; }
    void SetFieldName(const QString& FieldName);
    const QString& Header() const { return Header_; }
    void SetHeader(const QString& Header);
    // Pixels; 0 hides the column.
    int Width() const { return Width_; }
    void SetWidth(int Width);
    TAlignment Alignment() const { return Alignment_; }
    void SetAlignment(TAlignment Alignment);
    // Points, of the grid's font face.
    int FontSize() const { return FontSize_; }
    void SetFontSize(int Size);
    int HeaderFontSize() const { return HeaderFontSize_; }
    void SetHeaderFontSize(int Size);
    // The field is a picture: its image is drawn scaled into the cell,
    // keeping its proportions.
    bool Picture() const { return Picture_; }
    void SetPicture(bool Picture);

private:
    friend class TDataGrid;
    explicit TGridColumn(TDataGrid* Grid) : Grid_(Grid) {}
    void Changed();
    TDataGrid* Grid_;
    QString FieldName_;
    QString Header_;
    int Width_ = 64;
    TAlignment Alignment_ = taLeftJustify;
    int FontSize_ = 8;
    int HeaderFontSize_ = 8;
    bool Picture_ = false;
};

class TDataGrid : public TControlOf<QTableView>, private TGridDataListener {
public:
    explicit TDataGrid(QWidget* Owner);
    ~TDataGrid() override;

    TGridDataSource* DataSource() const { return Source_; }
    // Null detaches the grid, which then shows no rows.
    void SetDataSource(TGridDataSource* Source);

    int ColumnCount() const { return static_cast<int>(Columns_.size()); }
    TGridColumn* Columns(int Index) const;
    TGridColumn* AddColumn(const QString& FieldName = QString(), const QString& Header = QString());
    void ClearColumns();

    int DefaultRowHeight() const { return DefaultRowHeight_; }
    void SetDefaultRowHeight(int Height);
    // The header row; 0 hides it.
    int FixedRowHeight() const { return FixedRowHeight_; }
    void SetFixedRowHeight(int Height);
    bool RowSelect() const { return RowSelect_; }
    void SetRowSelect(bool RowSelect);
    bool ScrollBarAlways() const { return ScrollBarAlways_; }
    void SetScrollBarAlways(bool Always);
    bool StretchLastColumn() const { return StretchLastColumn_; }
    void SetStretchLastColumn(bool Stretch);

    // Nested; until the last EndUpdate the grid asks its source nothing and
    // paints nothing new, then it reads the rows again once.
    void BeginUpdate();
    void EndUpdate();

    // After the dataset has moved to the clicked row.
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    // For the columns.
    void ColumnsChanged();

protected:
    bool event(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;

private:
    class TModel;

    void DataSetChanged() override;
    void RecordChanged(int RecNo) override;
    void Scrolled(int RecNo) override;
    void ControlsDisabled(bool Disabled) override;
    void SourceDestroyed(TGridDataSource* Source) override;

    bool Suspended() const { return UpdateCount_ > 0 || ControlsDisabled_; }
    void SuspensionChanged(bool WasSuspended);
    // Reads the row count again, drops every cached row and selects RecNo.
    void Refresh();
    void SelectCurrent();
    // Moves the dataset to a row of the view (0-based); a move the dataset
    // refuses is shown by the guard and the view returns to RecNo.
    void MoveSourceTo(int Row);
    // After the view's own handling of a press or key: back to RecNo when
    // the dataset did not follow.
    void FinishInput();
    void ApplyLayout();

    TModel* Model_;
    TGridDataSource* Source_ = nullptr;
    std::vector<std::unique_ptr<TGridColumn>> Columns_;
    int DefaultRowHeight_ = 22;
    int FixedRowHeight_ = 22;
    bool RowSelect_ = false;
    bool ScrollBarAlways_ = false;
    bool StretchLastColumn_ = false;
    int UpdateCount_ = 0;
    bool ControlsDisabled_ = false;
    bool Syncing_ = false;     // the view follows the dataset: no MoveTo back
    bool PressedOn_ = false;   // a left press inside the rows' area
    bool SkipRelease_ = false; // the release that ends a double click
    bool Resync_ = false;      // the dataset did not follow the view
};

}  // namespace korvex::ui

// What a data grid needs of a dataset: random access to the rows of an open
// result by record number, and notices when the rows or the current row
// change. The application puts its datasets behind this; the grid knows
// nothing else of them.
//
// Reading a row never moves the dataset's own cursor: a source that must
// move to read moves back inside the call, holding its own events back, so
// no listener ever sees that move.
#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace korvex::ui {

class TGridDataSource;

// Told of every change of the source it listens to.
class TGridDataListener {
public:
    // Rows were added, removed or reordered, or the source opened or closed.
    virtual void DataSetChanged() = 0;
    // One row's values changed.
    virtual void RecordChanged(int RecNo) = 0;
    // The current row moved.
    virtual void Scrolled(int RecNo) = 0;
    // True from the dataset's first DisableControls, false at its last
    // EnableControls; sent on those transitions only.
    virtual void ControlsDisabled(bool Disabled) = 0;
    // The source is being destroyed; the listener is already removed.
    virtual void SourceDestroyed(TGridDataSource* Source) = 0;

protected:
    ~TGridDataListener() = default;
};

class TGridDataSource {
public:
    TGridDataSource() = default;
    TGridDataSource(const TGridDataSource&) = delete;
    TGridDataSource& operator=(const TGridDataSource&) = delete;
    virtual ~TGridDataSource();

    virtual bool IsActive() const = 0;
    // 0 when closed.
    virtual int RecordCount() const = 0;
    // 1-based; 0 when the source is empty or closed.
    virtual int RecNo() const = 0;
    // Moves the dataset's cursor; the source answers with Scrolled.
    virtual void MoveTo(int RecNo) = 0;
    // The row's text with the field's display format applied; "" for a
    // field the source does not have.
    virtual QString DisplayText(int RecNo, const QString& FieldName) const = 0;
    // The image of a graphic field; a null image for any other.
    virtual QImage Picture(int RecNo, const QString& FieldName) const = 0;

    void AddListener(TGridDataListener* Listener);
    void RemoveListener(TGridDataListener* Listener);

protected:
    // For the implementation, to tell every listener.
    void NotifyDataSetChanged();
    void NotifyRecordChanged(int RecNo);
    void NotifyScrolled(int RecNo);
    void NotifyControlsDisabled(bool Disabled);

private:
    template <class Call>
    void Notify(Call&& Notice);
    std::vector<TGridDataListener*> Listeners_;
};

}  // namespace korvex::ui

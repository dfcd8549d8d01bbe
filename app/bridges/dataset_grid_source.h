// A dataset behind a data grid. The grid reads rows by record number; a row
// inside the window of records the dataset holds for this source's link is
// read there, any other through the dataset's quiet row read, so reading
// never moves the dataset, fires no scroll event and changes no ring. A row
// is read once for all its fields.
//
// Notices the grid hears: DataSetChanged on open, close and changes of the
// rows; RecordChanged for the current record's field changes; Scrolled when
// the dataset moves (MoveTo included); ControlsDisabled as the dataset's
// controls are disabled and enabled, and once when the source is attached
// to a dataset whose controls are already disabled.
#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/base/dataset.h"
#include "platform/ui/grid_data_source.h"

namespace korvex::bridges {

class TDataSetGridSource : public ui::TGridDataSource {
public:
    explicit TDataSetGridSource(rezezo::dataset::TDataSource* Source = nullptr);
    ~TDataSetGridSource() override;

    rezezo::dataset::TDataSource* DataSource() const;
    void SetDataSource(rezezo::dataset::TDataSource* Source);

    bool IsActive() const override;
    int RecordCount() const override;
    int RecNo() const override;
    // A move the dataset refuses raises; one that does not land on RecNo
    // raises "Record not found".
    void MoveTo(int RecNo) override;
    QString DisplayText(int RecNo, const QString& FieldName) const override;
    // A graphic field's bytes decoded; a null image for any other field, an
    // empty value or bytes that are no picture.
    QImage Picture(int RecNo, const QString& FieldName) const override;

private:
    class TLink;
    friend class TLink;
    rezezo::dataset::TDataSet* DataSet() const;
    // Runs Read with the fields on record RecNo; false when there is none.
    bool ReadRow(int RecNo, const std::function<void()>& Read) const;

    // The grid asks field by field: the texts of the row read last, by
    // field index, are kept until the dataset tells of any change.
    void Forget() const { CachedRow = 0; }

    std::unique_ptr<TLink> Link;
    mutable int CachedRow = 0;
    mutable std::vector<std::string> CachedTexts;
    bool Disabled = false;  // as last told
    bool Moving = false;    // MoveTo answers with Scrolled alone
};

}  // namespace korvex::bridges

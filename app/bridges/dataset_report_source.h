// A dataset behind a report. Field names compare without regard to case. A
// numeric field's value is its number; every other field's is its display
// text (UTF-8); a null field's is null.
#pragma once

#include <string>

#include "engine/dataset/base/dataset.h"
#include "platform/report/report_data.h"

namespace korvex::bridges {

class TDataSetReportSource : public report::TReportDataSource {
public:
    explicit TDataSetReportSource(rezezo::dataset::TDataSet& DataSet) : DataSet(DataSet) {}

    bool IsActive() const override { return DataSet.Active(); }
    void First() override { DataSet.First(); }
    void Next() override { DataSet.Next(); }
    bool Eof() const override { return !DataSet.Active() || DataSet.Eof(); }
    bool HasField(const std::string& Name) const override;
    report::TFieldValue FieldValue(const std::string& Name) const override;
    std::string DisplayText(const std::string& Name) const override;

private:
    // Nullptr past the end, when closed, or for a field the dataset lacks.
    rezezo::dataset::TField* Current(const std::string& Name) const;

    rezezo::dataset::TDataSet& DataSet;
};

}  // namespace korvex::bridges

/*
 * Gives a report the values of the dataset's current record, by field name. FieldValue and
 * DisplayText both look the field up through Current, which returns nullptr when there is no
 * record to read, so a missing field and a null one come out alike.
 */
#include "app/bridges/dataset_report_source.h"

#include "engine/dataset/base/field.h"

namespace korvex::bridges {

using namespace rezezo::dataset;

namespace {

bool IsNumeric(TFieldType Type) {
    switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd: return true;
    default: return false;
    }
}

}  // namespace

bool TDataSetReportSource::HasField(const std::string& Name) const {
    return DataSet.Active() && DataSet.FindField(Name) != nullptr;
}

TField* TDataSetReportSource::Current(const std::string& Name) const {
    if (!DataSet.Active() || DataSet.Eof() || DataSet.IsEmpty())
        return nullptr;
    return DataSet.FindField(Name);
}

report::TFieldValue TDataSetReportSource::FieldValue(const std::string& Name) const {
    TField* Field = Current(Name);
    if (Field == nullptr || Field->IsNull())
        return std::monostate();
    // Numbers go out as numbers so that the report can apply a mask of its own; as display text
    // they would already be formatted.
    if (IsNumeric(Field->DataType()))
        return Field->AsFloat();
    return Field->DisplayText();
}

std::string TDataSetReportSource::DisplayText(const std::string& Name) const {
    TField* Field = Current(Name);
    return Field == nullptr || Field->IsNull() ? std::string() : Field->DisplayText();
}

}  // namespace korvex::bridges

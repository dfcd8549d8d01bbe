/*
 * Serves report records from rows in memory through one cursor, Current. First puts it on row 0
 * and Next moves it on until Eof. FieldValue turns a name into a column through FieldIndex and
 * reads the row under the cursor, and DisplayText makes text from that value.
 */
#include "platform/report/report_data.h"

#include "platform/os/number_format.h"

#include <stdexcept>

namespace korvex::report {

namespace {

bool SameFieldName(const std::string& A, const std::string& B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t I = 0; I < A.size(); ++I) {
        // Folds A to Z alone, so the bytes of a letter such as Č must match exactly.
        auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
        if (Lower(A[I]) != Lower(B[I]))
            return false;
    }
    return true;
}

}  // namespace

TListReportSource::TListReportSource(std::vector<std::string> Fields) : Fields(std::move(Fields)) {}

void TListReportSource::Append(std::vector<TFieldValue> Row)
{
    if (Row.size() != Fields.size())
        throw std::invalid_argument("TListReportSource: a row has " + std::to_string(Row.size()) +
                                    " values for " + std::to_string(Fields.size()) + " fields");
    Rows.push_back(std::move(Row));
}

void TListReportSource::Next()
{
    // Stops at Rows.size(), so further calls leave the source at its end.
    if (Current < Rows.size())
        ++Current;
}

bool TListReportSource::Eof() const { return !Active || Current >= Rows.size(); }

int TListReportSource::FieldIndex(const std::string& Name) const
{
    // Of two equal names the first column wins.
    for (std::size_t I = 0; I < Fields.size(); ++I)
        if (SameFieldName(Fields[I], Name))
            return static_cast<int>(I);
    return -1;
}

TFieldValue TListReportSource::FieldValue(const std::string& Name) const
{
    const int Index = FieldIndex(Name);
    // Eof also covers a closed source and keeps Current inside Rows.
    if (Index < 0 || Eof())
        return {};
    return Rows[Current][static_cast<std::size_t>(Index)];
}

std::string TListReportSource::DisplayText(const std::string& Name) const
{
    const TFieldValue Value = FieldValue(Name);
    if (const auto* Number = std::get_if<double>(&Value))
        return os::FloatToStrF(*Number, os::ffGeneral, 15, 0);
    if (const auto* Text = std::get_if<std::string>(&Value))
        return *Text;
    return {};
}

}  // namespace korvex::report

// The records a report iterates. The application's adapters implement
// TReportDataSource over its datasets; TListReportSource holds rows built in
// code.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace korvex::report {

// A field's value: null, a number or a text.
using TFieldValue = std::variant<std::monostate, double, std::string>;

class TReportDataSource {
public:
    virtual ~TReportDataSource() = default;
    // A closed source gives no records.
    virtual bool IsActive() const = 0;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool Eof() const = 0;
    virtual bool HasField(const std::string& Name) const = 0;
    // The current record's value; null past the end or for an unknown field.
    virtual TFieldValue FieldValue(const std::string& Name) const = 0;
    // The value as the source shows it; empty where FieldValue is null.
    virtual std::string DisplayText(const std::string& Name) const = 0;
};

// Rows held in memory. Field names compare without regard to ASCII case.
// A number's display text is its general number text.
class TListReportSource : public TReportDataSource {
public:
    explicit TListReportSource(std::vector<std::string> Fields);

    // A row has one value per field; a row of another length is refused
    // with std::invalid_argument.
    void Append(std::vector<TFieldValue> Row);
    int RecordCount() const { return static_cast<int>(Rows.size()); }
    void SetActive(bool Value) { Active = Value; }

    bool IsActive() const override { return Active; }
    void First() override { Current = 0; }
    void Next() override;
    bool Eof() const override;
    bool HasField(const std::string& Name) const override { return FieldIndex(Name) >= 0; }
    TFieldValue FieldValue(const std::string& Name) const override;
    std::string DisplayText(const std::string& Name) const override;

private:
    std::vector<std::string> Fields;
    std::vector<std::vector<TFieldValue>> Rows;
    std::size_t Current = 0;
    bool Active = true;

    int FieldIndex(const std::string& Name) const;
};

}  // namespace korvex::report

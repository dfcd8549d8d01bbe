#include "engine/cursor/testing/import_scan_input.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/values/field_types.h"

namespace korvex::testing {

namespace {

using namespace rezezo;

TFieldDescriptor ScanField(std::int16_t Number, const std::string& Name, std::uint8_t Type,
                           std::uint8_t SubType = 0, std::uint16_t Size = 0, std::uint8_t Decimals = 0) {
    TFieldDescriptor F;
    F.SetFieldNo(Number);
    F.SetFieldName(Name);
    F.SetEngineDataType(Type);
    F.SetEngineDataSubType(SubType);
    F.SetDeclaredSize(Size);
    F.SetDeclaredDecimals(Decimals);
    return F;
}

// The whole input at once, then nothing.
class TBytesSource final : public TDataCursor::TImportSource {
public:
    TBytesSource(const std::uint8_t* Data, std::size_t Size) : Data(Data), Left(Size), Total(Size) {}
    std::uint64_t Size() override { return Total; }
    std::size_t Read(char* Buffer, std::size_t Count) override {
        const std::size_t N = std::min(Count, Left);
        if (N > 0) std::memcpy(Buffer, Data, N);
        Data += N;
        Left -= N;
        return N;
    }

private:
    const std::uint8_t* Data;
    std::size_t Left;
    std::size_t Total;
};

}  // namespace

rezezo::TTableDefinition ImportScanDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.Fields = {ScanField(1, "Id", TypeInteger),
                ScanField(2, "A", TypeString, 0, 20),
                ScanField(3, "B", TypeString, SubTypeFixedChar, 20),
                ScanField(4, "D", TypeDate),
                ScanField(5, "T", TypeTime),
                ScanField(6, "S", TypeTimestamp),
                ScanField(7, "C", TypeBCD, 0, 0, 2),
                ScanField(8, "F", TypeFloat),
                ScanField(9, "L", TypeBoolean),
                ScanField(10, "W", TypeWord),
                ScanField(11, "G", TypeLargeInt),
                ScanField(12, "M", TypeBLOB, SubTypeMemo),
                ScanField(13, "V", TypeInteger)};
    D.Fields[2].SetDefaultValue("privzeto");
    D.Fields[12].SetMinValue("0");
    D.Fields[12].SetMaxValue("1000");
    D.Fields[12].SetDefaultValue("5");
    D.Indexes[0].SetName("");
    D.Indexes[0].SetFields({1});
    D.Indexes[0].SetUnique(true);
    return D;
}

std::uint32_t ImportScanInput(rezezo::TDataCursor& Cursor, const std::uint8_t* Data, std::size_t Size) {
    const std::uint8_t Control = Size > 0 ? Data[0] : 0;
    static const char Delimiters[8] = {';', ';', ',', '\t', '|', '\0', '"', ' '};
    const char Delimiter = Delimiters[Control & 7];
    const bool Header = (Control & 8) != 0;
    std::vector<const TFieldDescriptor*> Fields;
    const int Count = Cursor.GetFieldCount();
    switch ((Control >> 4) & 3) {
    case 0:
        for (int N = 1; N <= Count; ++N) Fields.push_back(Cursor.GetFieldDesc(N));
        break;
    case 1:
        break;
    case 2:
        for (int N = Count; N >= 1; --N) Fields.push_back(N % 3 == 0 ? nullptr : Cursor.GetFieldDesc(N));
        break;
    default:
        for (int N = 1; N <= std::min(Count, 3); ++N) Fields.push_back(Cursor.GetFieldDesc(N));
        break;
    }
    const bool Iso = (Control & 64) != 0;
    const char Separator = (Control & 128) != 0 ? '.' : ',';
    TBytesSource Source(Size > 0 ? Data + 1 : Data, Size > 0 ? Size - 1 : 0);
    return Cursor.ImportFromSource(Source, Delimiter, std::uint16_t(Fields.size()), Fields.data(),
                                   Iso ? "yyyy-MM-dd" : "dd.MM.yyyy", "HH:mm:ss", Separator, Header);
}

bool IsImportOutcome(rezezo::TErrorCode Code) {
    switch (Code) {
    case REZEZO_IMPORTERROR:
    case REZEZO_OUTOFRANGE:
    case REZEZO_KEYVIOL:
    case REZEZO_MINVALERR:
    case REZEZO_MAXVALERR:
    case REZEZO_REQDERR:
    case REZEZO_KEYORRECDELETED:
    case REZEZO_RECNOTFOUND:
        return true;
    default:
        return false;
    }
}

}  // namespace korvex::testing

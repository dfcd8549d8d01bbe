// The header checks of a data file: VerifyFile at open, RepairFile for the
// maintenance run. Both walk one list of checks in one order.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/field_values.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"
#include "engine/core/tables/repair_log.h"
#include "engine/core/text/string_library.h"

namespace rezezo {

namespace {

namespace fd = field_descriptor_layout;

// The name as its length byte gives it, read within the descriptor: a
// length above 60 is a fault to see, not to hide.
std::string StoredName(const TFieldDescriptor& Descriptor) {
    const std::size_t Length =
        std::min<std::size_t>(Descriptor.Bytes[fd::FieldName], TFieldDescriptor::Size - fd::FieldName - 1);
    return std::string(reinterpret_cast<const char*>(&Descriptor.Bytes[fd::FieldName + 1]), Length);
}

bool IsSizedType(std::uint8_t Type) {
    return Type == TypeString || Type == TypeBytes || Type == TypeVarBytes;
}

struct TValueText {
    std::size_t At;
    const char* What;
    void (TFieldDescriptor::*Clear)(std::string_view);
};

// In the order they are checked.
constexpr TValueText ValueTexts[] = {
    {fd::DefaultValue, "default", &TFieldDescriptor::SetDefaultValue},
    {fd::MinValue, "minimum", &TFieldDescriptor::SetMinValue},
    {fd::MaxValue, "maximum", &TFieldDescriptor::SetMaxValue},
};

// A text whose length byte runs past its 100 characters is as damaged as
// one its type refuses.
bool ValidValueText(const TFieldDescriptor& Descriptor, const TValueText& Text) {
    if (Descriptor.Bytes[Text.At] > fd::TextLength) return false;
    const std::string Value(reinterpret_cast<const char*>(&Descriptor.Bytes[Text.At + 1]),
                            Descriptor.Bytes[Text.At]);
    return IsValidFieldValueText(Value, Descriptor.EngineDataType());
}

}  // namespace

// The checks over a working copy of the descriptors and header counters.
// Without a log the first fault raises 8961; with one each fault is a line
// and, in repair mode, is mended in the copy.
class TDataFileCheck {
public:
    TDataFileCheck(TDataFile& File, TRepairLog* Log, bool WithFile = true)
        : WithFile(WithFile),
          File(File),
          Log(Log),
          Descs(File.FieldDescs),
          RecordLength(File.GetRecordSize()),
          NextRecord(File.GetNextRecordNumber()),
          FirstFree(File.Header.Get<std::uint32_t, data_header_layout::FirstFreeRecord>()),
          BlobFields(File.GetBlobFieldCount()) {}

    // A received image has no file whose size could be compared.
    bool WithFile;

    void Run() {
        std::uint64_t Running = record_layout::Fields;
        for (std::size_t i = 0; i < Descs.size(); ++i) CheckDescriptor(i, Running);
        CheckFile(Running);
    }

    TDataFile& File;
    TRepairLog* Log;
    std::vector<TFieldDescriptor> Descs;
    std::uint16_t RecordLength;
    std::uint32_t NextRecord;
    std::uint32_t FirstFree;
    std::uint16_t BlobFields;

private:
    // True when the caller is to mend the fault now.
    bool Fault(const std::string& Text, bool Mendable = true) {
        if (Log == nullptr) RaiseTableError(File.Table, REZEZO_HEADERCORRUPT);
        if (Mendable) return Log->Fixable(Text);
        Log->Unfixable(Text);
        return false;
    }

    bool NameTaken(std::size_t Position, std::string_view Name) const {
        for (std::size_t j = 0; j < Descs.size(); ++j)
            if (j != Position && CompareNames(TrimmedView(StoredName(Descs[j])), TrimmedView(Name)) == 0)
                return true;
        return false;
    }

    void CheckDescriptor(std::size_t i, std::uint64_t& Running) {
        TFieldDescriptor& D = Descs[i];
        const std::string N = std::to_string(D.FieldNo());
        std::string Name = StoredName(D);
        auto Rename = [&](const std::string& NewName) {
            D.SetFieldName(NewName);
            Name = D.FieldName();
        };
        auto Line = [&](const std::string& What) {
            return What + " for field " + Name + " in table header";
        };

        if (TrimmedView(Name).empty()) {
            if (Fault("Invalid field name (blank) for field # " + N + " in table header"))
                Rename("Repaired_Fld" + N);
        } else if (!IsIdentStartChar(TrimmedView(Name).front()) &&
                   Fault(Line("Invalid field name (first character)"))) {
            Rename("_" + Name);
        }
        if (Name.size() > fd::NameLength && Fault(Line("Invalid field name (too long)")))
            Rename(Name.substr(0, fd::NameLength));
        bool Duplicate = false;
        for (std::size_t j = 0; j < i && !Duplicate; ++j)
            Duplicate = CompareNames(TrimmedView(StoredName(Descs[j])), TrimmedView(Name)) == 0;
        if (Duplicate && Fault(Line("Invalid field name (duplicate)"))) {
            // The field's number in front, as the mend has it, behind "_" so
            // that the new name is itself an identifier; more "_" until no
            // other field has it.
            std::string NewName = ("_" + N + Name).substr(0, fd::NameLength);
            for (std::size_t Tries = 0; NameTaken(i, NewName) && Tries < fd::NameLength; ++Tries)
                NewName = ("_" + NewName).substr(0, fd::NameLength);
            Rename(NewName);
        }

        const std::uint8_t Type = D.EngineDataType();
        if (Type == TypeNone) Fault(Line("Invalid field data type (Unknown)"), false);

        const std::uint16_t Size = D.DeclaredSize();
        if (IsSizedType(Type)) {
            const std::uint16_t Limit = D.EngineDataSubType() == SubTypeWideChar ? 256 : 512;
            const std::string Text = Line("Invalid field length") + " (" + std::to_string(Size) + ")";
            if (Size > Limit) {
                if (Fault(Text)) D.SetDeclaredSize(Limit);
            } else if (Size == 0) {
                Fault(Text, false);
            }
        } else if (Size != 0 && Fault(Line("Invalid field length"))) {
            D.SetDeclaredSize(0);
        }

        for (const TValueText& Text : ValueTexts)
            if (!ValidValueText(D, Text) && Fault(Line(std::string("Invalid ") + Text.What + " value")))
                (D.*Text.Clear)("");

        if (Type != TypeBCD && D.DeclaredDecimals() != 0 && Fault(Line("Invalid field decimals")))
            D.SetDeclaredDecimals(0);

        SetFieldPhysicalSize(D);
        SetFieldPhysicalDecimals(D);

        if (D.NullOffset() != Running &&
            Fault(Line("Invalid field offset"), Running <= std::numeric_limits<std::uint16_t>::max()))
            D.SetNullOffset(static_cast<std::uint16_t>(Running));
        Running += std::uint64_t{D.PhysicalSize()} + 1;

        if (D.FieldNo() != static_cast<int>(i + 1) && Fault(Line("Invalid field number")))
            D.SetFieldNo(static_cast<std::int16_t>(i + 1));
    }

    void CheckFile(std::uint64_t Running) {
        // The records are judged by the length their fields give them, never
        // by a stored length that is wrong: a stored 0 would divide by zero.
        const std::uint64_t Length = RoundUpTo8(Running);
        const bool Usable = Length <= MaxRecordLength;
        if (RecordLength != Length && Fault("Invalid physical record length in table header", Usable))
            RecordLength = static_cast<std::uint16_t>(Length);

        if (Usable && WithFile) {
            const std::int64_t HeaderArea = static_cast<std::int64_t>(data_header_layout::DescriptorsOffset) +
                                            std::int64_t{FieldDescriptorSize} * std::int64_t(Descs.size());
            const std::int64_t L = static_cast<std::int64_t>(Length);
            std::int64_t S = File.GetSize();
            if (S > HeaderArea && (S - HeaderArea) % L != 0 &&
                Fault("Physical records not aligned on even record size boundaries"))
                CutFile(File, S - (S - HeaderArea) % L, File.Table.GetForceBufferFlush());
            S = File.GetSize();
            const std::uint64_t Physical = S > HeaderArea ? static_cast<std::uint64_t>((S - HeaderArea) / L) : 0;
            if (NextRecord != Physical + 1 &&
                Fault("Physical record count not correct", Physical < std::numeric_limits<std::uint32_t>::max()))
                NextRecord = static_cast<std::uint32_t>(Physical + 1);
            const std::int32_t Free = static_cast<std::int32_t>(FirstFree);
            if ((Free < 0 || static_cast<std::uint64_t>(Free) > Physical) &&
                Fault("Invalid next free record pointer"))
                FirstFree = 0;
        }

        const auto Blobs = static_cast<std::uint16_t>(std::count_if(
            Descs.begin(), Descs.end(), [](const TFieldDescriptor& D) { return D.EngineDataType() == TypeBLOB; }));
        if (BlobFields != Blobs && Fault("Invalid BLOB field count in table header")) BlobFields = Blobs;
    }
};

void TDataFile::VerifyFile() { VerifyDescriptors(true); }

void TDataFile::VerifyImage() { VerifyDescriptors(false); }

void TDataFile::VerifyDescriptors(bool WithFile) {
    const std::uint32_t Locale = GetLocaleID();
    if (Locale != 0 && !Engine().IsLocaleSupported(Locale)) RaiseTableError(Table, REZEZO_CANNOTLOADLDDRV);
    TDataFileCheck Check(*this, nullptr, WithFile);
    Check.Run();
    // The layout was checked with the physical sizes the types give; the
    // fields are used with those, whatever was stored.
    for (std::size_t i = 0; i < FieldDescs.size(); ++i) {
        FieldDescs[i].SetPhysicalSize(Check.Descs[i].PhysicalSize());
        FieldDescs[i].SetPhysicalDecimals(Check.Descs[i].PhysicalDecimals());
    }
}

bool TDataFile::RepairFile(TCacheCursor* Cursor, bool VerifyOnly) {
    TRepairLog Log(Cursor, VerifyOnly);
    TDataFileCheck Check(*this, &Log);
    Check.Run();
    if (!VerifyOnly) {
        FieldDescs = std::move(Check.Descs);
        Header.Put<std::uint16_t, data_header_layout::RecordLength>(Check.RecordLength);
        Header.Put<std::uint32_t, data_header_layout::NextRecord>(Check.NextRecord);
        Header.Put<std::uint16_t, data_header_layout::BlobFieldCount>(Check.BlobFields);
        Header.SetVersion(TableFormatVersion);
        // The record repair builds the chain of deleted records again.
        Header.Put<std::uint32_t, data_header_layout::FirstFreeRecord>(0);
        MarkChanged();
        FieldDescsChanged = true;
    }
    return Log.Sound();
}

}  // namespace rezezo

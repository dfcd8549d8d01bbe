/*
 * Builds tables and record buffers for tests and reads or changes single fields in the buffer's
 * raw bytes. The accessors look a field up by name and work at its null offset, where one flag
 * byte (0 for null) stands before the value. BLOB text goes through the cursor's blob calls
 * instead, and the record tells whether a value is already open. The assignment parser at the end
 * picks the text, integer or null setter by the field's type.
 */
#include "engine/cursor/testing/record_values.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"

namespace korvex::testing {

namespace {

struct TFieldAt {
    int Number = 0;
    const rezezo::TFieldDescriptor* Field = nullptr;
};

// Field numbers start at 1 and names must match exactly, case included. An unknown name throws, so
// callers use Field without a null check.
TFieldAt FieldNamed(rezezo::TDataCursor& Cursor, const std::string& Name) {
    for (int i = 1; i <= Cursor.GetFieldCount(); ++i) {
        const rezezo::TFieldDescriptor* D = Cursor.GetFieldDesc(i);
        if (D->FieldName() == Name) return {i, D};
    }
    throw std::invalid_argument("no field " + Name);
}

// Bytes the value takes after the flag byte. Strings, BLOBs and other types without a case here
// throw, which keeps the integer accessors off them.
std::size_t IntegerSize(const rezezo::TFieldDescriptor& D) {
    switch (D.EngineDataType()) {
    case rezezo::TypeSmallInt:
    case rezezo::TypeWord:
    case rezezo::TypeBoolean: return 2;
    case rezezo::TypeInteger:
    case rezezo::TypeDate:
    case rezezo::TypeTime: return 4;
    case rezezo::TypeLargeInt: return 8;
    default: throw std::invalid_argument("not an integer field: " + D.FieldName());
    }
}

// The four bytes after the flag byte hold a negative number while the BLOB value is open in this
// record. A zero-filled buffer therefore counts as not open.
bool IsOpenValue(const rezezo::TFieldDescriptor& D, const rezezo::TRecord& Record) {
    return rezezo::GetLittleEndian<std::int32_t>(Record.Data.get() + D.NullOffset() + 1) < 0;
}

}  // namespace

rezezo::TTableDefinition StockDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    auto Kolicina = CursorField(3, "Kolicina", rezezo::TypeInteger);
    Kolicina.SetRequired(true);
    Kolicina.SetMinValue("0");
    Kolicina.SetMaxValue("1000000");
    D.Fields = {CursorField(1, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                CursorField(2, "Koda", rezezo::TypeString, 0, 20), Kolicina,
                CursorField(4, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    // Slot 0 carries the primary index. Three slots are filled but IndexCount is 2, as it counts
    // only the secondary ones.
    D.Indexes[0] = CursorIndex("", {1});
    D.Indexes[1] = CursorIndex("PoKodi", {2});
    D.Indexes[1].SetCaseInsensitive(true);
    D.Indexes[2] = CursorIndex("PoKolicini", {3}, false);
    D.IndexCount = 2;
    return D;
}

void CreateTableInFolder(const std::string& Path, const std::string& Name, rezezo::TTableDefinition Definition) {
    rezezo::TDataSession* Session = nullptr;
    rezezo::Engine().CreateSession(Session);
    // The cursor lives inside the try block, so it is destroyed before the session is freed, both
    // on success and when CreateTable throws.
    try {
        rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Baza", Path});
        rezezo::TDataCursor Cursor(*Directory, false);
        Cursor.SetTableName(Name);
        Cursor.Exclusive = true;
        Cursor.CreateTable(Definition);
    } catch (...) {
        rezezo::Engine().FreeSession(Session);
        throw;
    }
    rezezo::Engine().FreeSession(Session);
}

std::unique_ptr<rezezo::TRecord> NewRecordBuffer(rezezo::TDataCursor& Cursor) {
    auto Record = Cursor.Table()->AllocRecord();
    Record->SetSize(Cursor.GetRecordSize());
    // Zero bytes make every field null, since each flag byte is 0, and leave no BLOB value marked
    // open.
    std::memset(Record->Data.get(), 0, Record->DataSize);
    return Record;
}

void SetIntField(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Name, std::int64_t Value) {
    const TFieldAt F = FieldNamed(Cursor, Name);
    std::uint8_t* At = Record.Data.get() + F.Field->NullOffset();
    std::memset(At, 0, std::size_t(F.Field->PhysicalSize()) + 1);
    At[0] = 1;
    // Copies the low bytes of Value, which relies on a little-endian host. 300 in a two-byte field
    // is stored as 2C 01; a value too wide loses its high bytes, so 70000 would become 4464.
    std::memcpy(At + 1, &Value, IntegerSize(*F.Field));
}

std::optional<std::int64_t> IntField(rezezo::TDataCursor& Cursor, const rezezo::TRecord& Record,
                                     const std::string& Name) {
    const TFieldAt F = FieldNamed(Cursor, Name);
    const std::uint8_t* At = Record.Data.get() + F.Field->NullOffset();
    if (At[0] == 0) return std::nullopt;
    switch (IntegerSize(*F.Field)) {
    case 2:
        // Only a word is read unsigned: the bytes FF FF give 65535 there, but -1 in a smallint or
        // boolean.
        return F.Field->EngineDataType() == rezezo::TypeWord ? std::int64_t(rezezo::GetLittleEndian<std::uint16_t>(At + 1))
                                                              : std::int64_t(rezezo::GetLittleEndian<std::int16_t>(At + 1));
    case 4: return rezezo::GetLittleEndian<std::int32_t>(At + 1);
    default: return rezezo::GetLittleEndian<std::int64_t>(At + 1);
    }
}

void SetTextField(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Name,
                  const std::string& Value) {
    const TFieldAt F = FieldNamed(Cursor, Name);
    if (F.Field->EngineDataType() == rezezo::TypeBLOB) {
        // A value that is already open is reused; either way it stays open in Record after the
        // return.
        if (!IsOpenValue(*F.Field, Record)) {
            std::int32_t Size = 0;
            Cursor.OpenBlob(F.Number, Record, rezezo::BlobModeReadWrite, false, false, Size);
        }
        // Emptied first, because writing a shorter text over a longer one would leave the old
        // tail: "xy" over "abcdef" must not end in "cdef".
        Cursor.TruncateBlob(F.Number, Record, 0, false);
        Cursor.PutBlob(F.Number, Record, 0, Value.data(), std::int32_t(Value.size()), false);
        return;
    }
    if (F.Field->EngineDataType() != rezezo::TypeString) throw std::invalid_argument("not a text field: " + Name);
    std::uint8_t* At = Record.Data.get() + F.Field->NullOffset();
    std::memset(At, 0, std::size_t(F.Field->PhysicalSize()) + 1);
    At[0] = 1;
    // Longer text is cut without an error. At least one zero byte from the memset stays behind it:
    // with a physical size of 21, at most 20 characters are copied.
    std::memcpy(At + 1, Value.data(), std::min<std::size_t>(Value.size(), F.Field->PhysicalSize() - 1u));
}

std::string TextField(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Name) {
    const TFieldAt F = FieldNamed(Cursor, Name);
    const std::uint8_t* At = Record.Data.get() + F.Field->NullOffset();
    if (F.Field->EngineDataType() != rezezo::TypeBLOB) {
        if (At[0] == 0) return {};
        const char* Text = reinterpret_cast<const char*>(At + 1);
        // Stops at the first zero byte, or at the physical size if there is none.
        return std::string(Text, strnlen(Text, F.Field->PhysicalSize()));
    }
    // Noted before the open below, because it also decides the cleanup: a value the caller had
    // open stays open with its unposted text, and one opened here is freed again.
    const bool WasOpen = IsOpenValue(*F.Field, Record);
    std::int32_t Size = 0;
    if (WasOpen)
        Cursor.GetBlobSize(F.Number, Record, Size, false);
    else
        Cursor.OpenBlob(F.Number, Record, rezezo::BlobModeRead, false, true, Size);
    std::string Text(std::size_t(Size), '\0');
    std::int32_t Copied = 0;
    Cursor.GetBlob(F.Number, Record, 0, Text.data(), Size, Copied, false);
    if (!WasOpen) Cursor.FreeBlob(F.Number, Record, false);
    // Cut to what was really read, in case GetBlob copied fewer bytes than Size.
    Text.resize(std::size_t(Copied));
    return Text;
}

void SetNullField(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Name) {
    const TFieldAt F = FieldNamed(Cursor, Name);
    std::memset(Record.Data.get() + F.Field->NullOffset(), 0, std::size_t(F.Field->PhysicalSize()) + 1);
}

bool IsNullField(rezezo::TDataCursor& Cursor, const rezezo::TRecord& Record, const std::string& Name) {
    const TFieldAt F = FieldNamed(Cursor, Name);
    return Record.Data[F.Field->NullOffset()] == 0;
}

// Applies the lines in order, so a later line for the same field wins. "Koda=" stores an empty
// string that is not null, while "Koda" alone stores null. An unknown name throws and leaves the
// earlier lines applied.
void SetFieldValues(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Assignments) {
    std::istringstream Lines(Assignments);
    for (std::string Line; std::getline(Lines, Line);) {
        if (Line.empty()) continue;
        // Only the first '=' splits the line, so "Koda=A=1" stores "A=1".
        const std::size_t Equals = Line.find('=');
        const std::string Name = Line.substr(0, Equals);
        if (Equals == std::string::npos) {
            SetNullField(Cursor, Record, Name);
            continue;
        }
        const std::string Value = Line.substr(Equals + 1);
        const std::uint8_t Type = FieldNamed(Cursor, Name).Field->EngineDataType();
        if (Type == rezezo::TypeString || Type == rezezo::TypeBLOB)
            SetTextField(Cursor, Record, Name, Value);
        else
            SetIntField(Cursor, Record, Name, std::stoll(Value));
    }
}

}  // namespace korvex::testing

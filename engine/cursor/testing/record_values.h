// Field values read and written by field name, BLOB fields as their whole
// text through the cursor's open values; and tables made for tests. Plain
// code: the tests of several modules and the fuzz targets share it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

// Locale 1060, index pages of 1024, BLOB blocks of 512: Zapst auto-increment
// carrying the primary index; Koda string(20) with the unique
// case-insensitive PoKodi; Kolicina integer, required, 0..1000000, with the
// non-unique PoKolicini; Opis memo.
rezezo::TTableDefinition StockDefinition();

// Creates table Name from Definition in the folder Path through a session
// of its own, which is gone again (and every file closed) when this
// returns: peers may be forked afterwards.
void CreateTableInFolder(const std::string& Path, const std::string& Name, rezezo::TTableDefinition Definition);

// A zero-filled buffer of the record size.
std::unique_ptr<rezezo::TRecord> NewRecordBuffer(rezezo::TDataCursor& Cursor);

// Integer-like fields (smallint, integer, word, largeint, boolean) and the
// day number of a date or the milliseconds of a time.
void SetIntField(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Name, std::int64_t Value);
std::optional<std::int64_t> IntField(rezezo::TDataCursor& Cursor, const rezezo::TRecord& Record,
                                     const std::string& Name);
// A string field, or a BLOB field's whole value: the value is opened for
// writing in Record (kept open for the write that follows) and replaced.
void SetTextField(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Name,
                  const std::string& Value);
// A BLOB field is read through its open value, or opened for the read.
std::string TextField(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Name);
void SetNullField(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Name);
bool IsNullField(rezezo::TDataCursor& Cursor, const rezezo::TRecord& Record, const std::string& Name);
// "Name=Value" assignments separated by '\n'; integer fields take decimal
// text, "Name" alone stores null.
void SetFieldValues(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Assignments);

}  // namespace korvex::testing

/*
 * Builds the table, rows and counted function that the filter optimizer tests run on. The fixture
 * installs the function in the engine, creates the table and opens a cursor on it, in that order;
 * its row helpers then work through that one cursor. Deleting and editing stand on a record by
 * number and leave the cursor without an active index, so a test that depends on the index must
 * set it afterwards.
 */
#include "engine/cursor/filters/filter_optimizer_testsupport.h"

#include <cstring>
#include <span>

#include "engine/core/cache_budget_testsupport.h"
#include "engine/core/data_engine.h"
#include "engine/core/function_table.h"
#include "engine/core/little_endian.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/expr/testing/parse_text.h"

namespace korvex::testing {

using namespace rezezo;

TTableDefinition WarenDefinition(std::uint32_t PageSize) {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = PageSize;
    D.Fields = {CursorField(waren::Naziv, "Naziv", TypeString, 0, 30),
                CursorField(waren::Kolicina, "Kolicina", TypeInteger),
                CursorField(waren::Cena, "Cena", TypeFloat),
                CursorField(waren::Datum, "Datum", TypeDate),
                CursorField(waren::Opis2, "Opis2", TypeString, 0, 40),
                CursorField(waren::Opis, "Opis", TypeBLOB, SubTypeMemo)};
    D.Indexes[waren::PoKolicini] = CursorIndex("PoKolicini", {waren::Kolicina}, false);
    D.Indexes[waren::PoCeni] = CursorIndex("PoCeni", {waren::Cena}, false);
    // Keys run from the highest value to the lowest here, so a condition such as Cena <= 2.5 also
    // tests ranges on a descending column.
    D.Indexes[waren::PoCeni].SetFieldDescending(0, true);
    D.Indexes[waren::PoDatumu] = CursorIndex("PoDatumu", {waren::Datum}, false);
    // Starts with Kolicina like PoKolicini but has a longer key, which gives index selection a
    // choice to make.
    D.Indexes[waren::PoKoliciniInNazivu] = CursorIndex("PoKoliciniInNazivu", {waren::Kolicina, waren::Naziv}, false);
    D.Indexes[waren::PoNazivu] = CursorIndex("PoNazivu", {waren::Naziv}, false);
    D.Indexes[waren::PoNazivuCI] = CursorIndex("PoNazivuCI", {waren::Naziv}, false);
    D.Indexes[waren::PoNazivuCI].SetCaseInsensitive(true);
    // Counts the six ordinary indexes; the word index sits in its own slot and is not included.
    D.IndexCount = 6;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {waren::Opis}, false);
    return D;
}

namespace {

const std::vector<TTestFunction>& CountedList() {
    // Static, so the reference that is handed out stays valid after the call.
    static const std::vector<TTestFunction> List = {{"COUNTED", TypeString, {TypeString}}};
    return List;
}

void OfferCounted(void*, std::uint16_t& Count, std::span<std::unique_ptr<TFunctionDefinition>> Table) {
    Count = 0;
    for (const TTestFunction& F : CountedList()) {
        // The table's size is the engine's, so offering stops when it is full.
        if (Count == Table.size()) break;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> Params;
        for (std::uint8_t Type : F.ParamTypes) Params.emplace_back(Type, 0);
        Table[Count++] = MakeFunctionDefinition(F.Name, F.ResultType, 0, Params);
    }
}

// Returns its text argument unchanged and counts the call, so wrapping a column in COUNTED alters
// no result.
void CallCounted(void* Data, std::string_view, std::uint8_t ParamCount, const TFieldDescriptor* Params,
                 const std::uint8_t* ParamBuffer, std::span<const TParamBlobView>, std::uint8_t,
                 std::uint32_t& ResultSize, TFunctionResult& Result) {
    // Counted before any early return, so a NULL argument is a call as well.
    ++static_cast<TCountedFunction*>(Data)->Calls;
    if (ParamCount < 1) return;
    // The field starts with a byte that tells whether it has a value; the text follows it.
    const std::uint8_t* Field = ParamBuffer + Params[0].NullOffset();
    if (Field[0] == 0) return;  // NULL in, NULL out
    const char* Text = reinterpret_cast<const char*>(Field + 1);
    // Bounded by the column's size, for a text that fills the field without a terminator.
    const std::size_t Length = strnlen(Text, Params[0].PhysicalSize());
    // Includes the terminator: 'ab' gives 3.
    ResultSize = std::uint32_t(Length + 1);
    Result = std::make_unique<std::uint8_t[]>(Length + 1);
    std::memcpy(Result.get(), Text, Length);
    Result[Length] = 0;
}

}  // namespace

// The list hook must be set before the function table is loaded and is needed just for that, so it
// is removed again. The call hook stays and holds a pointer to this object, which must therefore
// outlive any filter that calls COUNTED.
void TCountedFunction::Install(TDataEngine& Engine) {
    Engine.SetFunctionListHook(nullptr, OfferCounted);
    Engine.LoadFunctionTable();
    Engine.SetFunctionListHook(nullptr, nullptr);
    Engine.SetCustomFunctionHook(this, CallCounted);
}

TWarenFixture::TWarenFixture(std::uint32_t PageSize, bool Exclusive, bool CacheWhole) {
    if (CacheWhole) CacheWholeTables(engine());
    Counted.Install(engine());
    Create("Waren", WarenDefinition(PageSize));
    Cursor = &NewCursor("Waren", Exclusive);
    Cursor->OpenCursor();
}

// Writes all six columns, storing NULL for each value the row leaves out, so an edit replaces the
// whole record instead of keeping old values.
void TWarenFixture::Fill(TRecord& Record, const TWarenRow& Row, bool Editing) {
    const auto Put = [&](int Field, const void* Value) { Cursor->PutField(Field, Record, Value); };
    if (Row.Naziv) SetTextField(*Cursor, Record, "Naziv", *Row.Naziv); else Put(waren::Naziv, nullptr);
    Put(waren::Kolicina, Row.Kolicina ? &*Row.Kolicina : nullptr);
    Put(waren::Cena, Row.Cena ? &*Row.Cena : nullptr);
    Put(waren::Datum, Row.Datum ? &*Row.Datum : nullptr);
    if (Row.Opis2) SetTextField(*Cursor, Record, "Opis2", *Row.Opis2); else Put(waren::Opis2, nullptr);
    // A memo stored NULL without its value opened keeps its old words in
    // the word index: an edit empties it through its value instead.
    if (Row.Opis || Editing) SetTextField(*Cursor, Record, "Opis", Row.Opis.value_or(""));
    else SetNullField(*Cursor, Record, "Opis");
}

std::int32_t TWarenFixture::Append(const TWarenRow& Row) {
    auto R = NewRecordBuffer(*Cursor);
    Cursor->InitRecord(*R);
    Fill(*R, Row);
    Cursor->AppendRecord(*R, true, true, false, false, false);
    // Memos opened while filling belong to the cursor until freed, which is done after the record
    // is written.
    Cursor->FreeAllBlobs(true);
    return Cursor->GetRecordErrorCode(*R);
}

// With no index active a bookmark is just the record number in four little-endian bytes. Returns
// false when the cursor cannot be placed there.
bool TWarenFixture::StandOn(std::int32_t Number) {
    Cursor->SetActiveIndex(TDataCursor::NoIndex);
    std::uint8_t Bookmark[4];
    PutLittleEndian<std::int32_t>(Bookmark, Number);
    return Cursor->SetToBookmark(Bookmark, false);
}

// Does nothing when the record cannot be reached or read, so a wrong number shows up later in the
// sets and not here.
void TWarenFixture::DeleteRow(std::int32_t Number) {
    if (!StandOn(Number)) return;
    auto R = NewRecordBuffer(*Cursor);
    if (Cursor->GetCurRecord(*R, true) != 0) return;
    Cursor->DeleteRecord(*R, false);
}

void TWarenFixture::ModifyRow(std::int32_t Number, const TWarenRow& Row) {
    if (!StandOn(Number)) return;
    auto R = NewRecordBuffer(*Cursor);
    if (Cursor->GetCurRecord(*R, true) != 0) return;
    // Marks the write as an edit, so a missing memo is emptied through its value and its old words
    // leave the index.
    Fill(*R, Row, true);
    Cursor->ModifyRecord(*R, true, false, false);
    Cursor->FreeAllBlobs(true);
}

// Keeps the same cursor object, so references to it stay valid.
void TWarenFixture::Reopen() {
    Cursor->CloseCursor(false);
    Cursor->OpenCursor();
}

// Adds the filter without activating it; the caller activates and drops it.
TFilter* TWarenFixture::AddText(const std::string& Text, bool CaseInsensitive, bool NoPartialCompare,
                                bool Estimate) {
    return Cursor->AddFilter(nullptr, Text.c_str(), nullptr, true, nullptr, false, Estimate, CaseInsensitive,
                             NoPartialCompare);
}

std::vector<std::int32_t> TWarenFixture::Members(const TRecordsBitmap& Set) const {
    // Position starts before the first record and is moved on by each successful search, so the
    // numbers come out in ascending order and can be compared with a plain list.
    std::vector<std::int32_t> Numbers;
    for (std::int32_t Position = 0; Set.FindNextRecord(Position, 1);) Numbers.push_back(Position);
    return Numbers;
}

}  // namespace korvex::testing

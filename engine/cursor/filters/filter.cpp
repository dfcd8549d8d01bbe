// The filter object and the cursor's filter list: adding a filter from a
// text, a tree or a callback, the list operations, and how a filter tree
// binds and reads the cursor's fields.
#include "engine/cursor/filters/filter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/values/boolean_values.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_bracket.h"
#include "engine/expr/condition_preparation.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"

namespace rezezo {

// ---- TFilter ----

TFilter::TFilter(TDataCursor& Cursor, TExpToken* Tree, bool OwnsTree, bool AfterOthers)
    : TSafeObject(TSafeKind::Filter), Cursor(Cursor), OwnsTree(OwnsTree), Tree(Tree), AfterOthers(AfterOthers) {
    // A remote cursor gets no bitmap, as its filter is worked out by the server. Records is then
    // null, and the methods below test it before use.
    if (!Cursor.IsRemote()) Records = std::make_unique<TRecordsBitmap>();
}

TFilter::TFilter(TDataCursor& Cursor, void* CallbackOwner, TFilterCallback Callback, bool AfterOthers)
    : TSafeObject(TSafeKind::Filter),
      Cursor(Cursor),
      CallbackOwner(CallbackOwner),
      Callback(Callback),
      IsCallback(true),
      AfterOthers(AfterOthers) {
    // As for a tree filter, only a local cursor keeps a bitmap of the records that pass.
    if (!Cursor.IsRemote()) Records = std::make_unique<TRecordsBitmap>();
}

TFilter::~TFilter() {
    Unregister();
    // The tree is freed only if the filter owns it. AddFilter sets OwnsTree last, so a filter
    // destroyed halfway through leaves the tree to whoever held it.
    if (OwnsTree) FreeExpressionTree(Tree);
}

// Tests one record and brings its bit up to date. The bitmap is first fitted to the physical
// record count, so that a record appended since the last build has a bit to set.
bool TFilter::TestRecord(std::int32_t Number, const TRecord& Record) {
    if (Records) {
        Records->SetRecordCount(std::int32_t(Cursor.GetPhysicalRecordCount()));
        // Set before the test because EvaluateFilterRecord only clears the bit of a record that
        // fails; without this, a record that now passes would stay out.
        Records->SetRecord(Number);
    }
    return Cursor.EvaluateFilterRecord(Record, Number, Callback, CallbackOwner, Tree, Records.get());
}

void TFilter::ForgetRecord(std::int32_t Number) {
    if (Records) Records->ClearRecord(Number);
}

// Fills the bitmap for the whole table. Without one, on a remote cursor, there is nothing to
// build.
void TFilter::BuildRecords(TFilterBuildMode Mode) {
    if (!Records) return;
    if (IsCallback) {
        // A callback gives no condition that an index could answer, so each record is read and
        // tested and the level is 0.
        OptimizeLevel = 0;
        Cursor.TestRecordsOneByOne(*Records, nullptr, Callback, CallbackOwner, Mode);
        return;
    }
    BuildConditionRecords(Mode);
}

// ---- Adding filters ----

namespace {

namespace Kind = TokenKind;
namespace Code = ExpOperatorCode;

// Column nodes name a stored field; a sub-query's holder is no column of
// this table, and a constant's source expression is not evaluated here.
bool ColumnsNameFields(TDataCursor& Cursor, const TExpToken* Node) {
    // An absent branch names no field and so cannot be wrong; this also ends the recursion.
    if (Node == nullptr) return true;
    if (Node->Kind == Kind::ColumnName) {
        // Stored field numbers: a cursor that shows fewer fields (a live
        // query result) still filters on all of its table's.
        if (Cursor.GetPhysicalFieldDesc(Node->FieldNo) == nullptr) return false;
    }
    // Left, Right and the arguments are followed for every kind of node, as a given tree need not
    // keep its columns where its kind would have them.
    if (!ColumnsNameFields(Cursor, Node->Left) || !ColumnsNameFields(Cursor, Node->Right)) return false;
    const bool SubQuery = Node->Kind == Kind::ExtendedBinaryOperator &&
                          (Node->Code == Code::InSubQuery || Node->Code == Code::NotInSubQuery);
    for (std::int32_t i = 0; i < Node->ArgumentCount(); ++i) {
        if (SubQuery && i == 1) continue;
        if (!ColumnsNameFields(Cursor, Node->Arguments[std::size_t(i)])) return false;
    }
    return true;
}

// A constant whose value comes from an outer row gets it anew.
void RefreshConstants(TExpToken* Node, const std::uint8_t* RecordBuffer, std::uint32_t Locale,
                      TColumnCallback ColumnCallback, TExpContext* Owner) {
    if (Node == nullptr) return;
    switch (Node->Kind) {
    case Kind::ConstantValue:
        // A constant without a source expression is a plain literal and keeps its value. The
        // others are evaluated against the outer row in RecordBuffer, and the result replaces the
        // value in the same node.
        if (Node->SourceExpression != nullptr) {
            EvaluateIntoConstant(*Node, *Node, *Node->SourceExpression, RecordBuffer, Owner, ColumnCallback, Locale);
        }
        return;
    case Kind::UnaryOperator:
        RefreshConstants(Node->Left, RecordBuffer, Locale, ColumnCallback, Owner);
        return;
    case Kind::BinaryOperator:
    case Kind::CompareOperator:
        RefreshConstants(Node->Left, RecordBuffer, Locale, ColumnCallback, Owner);
        RefreshConstants(Node->Right, RecordBuffer, Locale, ColumnCallback, Owner);
        return;
    // Operators of this kind and functions keep their operands in Arguments and not in Left and
    // Right, so a constant there would be missed by the cases above.
    case Kind::ExtendedBinaryOperator:
    case Kind::FunctionName:
        for (TExpToken* Argument : Node->Arguments)
            RefreshConstants(Argument, RecordBuffer, Locale, ColumnCallback, Owner);
        return;
    // Other kinds, columns among them, are not searched for constants.
    default:
        return;
    }
}

}  // namespace

void TDataCursor::RaiseFilterError(std::string_view Message) const {
    Engine().RaiseError(REZEZO_INVALIDFILTER, "", "", GetDatabaseName(), GetDisplayTableName(), "", "", Message, "",
                        "", 0, 0);
}

TExpTreePtr TDataCursor::ParseFilter(const char* FilterText) {
    // The parser belongs to the cursor and is used again for each filter, so error code, names and
    // context are all set anew before the text is given to it.
    TExpressionParser& P = *FilterParser;
    P.ErrorCode = REZEZO_INVALIDFILTER;
    P.DatabaseName = GetDatabaseName();
    P.TableName = GetDisplayTableName();
    P.Context = "filter expression";
    P.Query = TExpContext(this);
    P.SetText(FilterText, 1, 1);
    // The first token has to be read before ParseExpression can look at it.
    P.NextToken();
    TExpTreePtr Tree = P.ParseExpression(ParseFlags::AllowPredicates);
    P.ClearText();
    return Tree;
}

void TDataCursor::VerifyFilter(TExpToken* Tree) {
    TExpressionVerifier& V = *FilterVerifier;
    V.ErrorCode = REZEZO_INVALIDFILTER;
    V.DatabaseName = GetDatabaseName();
    V.TableName = GetDisplayTableName();
    V.Context = "filter expression";
    // Verifying also binds: through this callback each column node gets its field number, type and
    // size, which the later steps need.
    V.SetColumnCallback(&FilterContext, &TDataCursor::BindFilterColumn);
    V.Verify(Tree, true, true);
    // Checked after Verify, which works out the type of the whole expression. A text such as
    // "Zaloga + 1" is a valid expression but no filter.
    if (Tree->DataType != TypeBoolean) RaiseFilterError("filter expression must be a boolean expression");
}

// Puts the column on the left of a comparison, so that 5 = Zaloga becomes Zaloga = 5. Only the
// comparison at the top, or below unary operators there, is looked at; under an AND or OR the
// sides stay as written.
void TDataCursor::NormalizeFilterComparisons(TExpToken* Tree) {
    TExpToken* Node = Tree;
    while (Node != nullptr && Node->Kind == Kind::UnaryOperator) Node = Node->Left;
    if (Node == nullptr || Node->Kind != Kind::BinaryOperator || !IsComparisonCode(Node->Code)) return;
    // With columns on both sides or on neither there is nothing to gain, so only a column standing
    // alone on the right is moved.
    if (!ContainsColumnReference(Node->Left) && ContainsColumnReference(Node->Right)) SwapComparisonSides(Node);
}

// The order of the two checks matters: ColumnsNameFields walks the tree recursively, so it runs
// only on a tree whose shape has passed.
void TDataCursor::CheckGivenFilterTree(const TExpToken* Tree) {
    // A given tree may come from the wire: its shape and the fields it
    // names are checked before anything reads through it.
    if (CheckExpressionTreeShape(Tree) != TTreeShapeError::None || !ColumnsNameFields(*this, Tree))
        RaiseFilterError("invalid filter specified");
}

// Makes a filter from the first source that is present: the text, then the tree, then the
// callback. The new filter is returned but stays with the cursor's list. A given tree passes to
// the filter only when OwnsTree is set and everything has succeeded; after an error it is still
// the caller's.
TFilter* TDataCursor::AddFilter(void* CallbackOwner, const char* FilterText, TExpToken* Token, bool OwnsTree,
                                TFilterCallback Callback, bool AfterOthers, bool Estimate, bool CaseInsensitive,
                                bool NoPartialCompare) {
    OpenTable();
    // Refused before anything is parsed or sent to the server.
    if (Filters.size() >= MaxFilters) RaiseCursorError(REZEZO_INTERNALLIMIT);
    // The prepared tree of a text is ours until the filter holds it.
    TExpTreePtr Prepared;
    if (FilterText != nullptr) {
        // Parsed is freed at the end of this block while Prepared lives on, so the prepared tree
        // must not point into the parsed one. Verifying has to come before preparing, which reads
        // columns by the field numbers bound there.
        TExpTreePtr Parsed = ParseFilter(FilterText);
        VerifyFilter(Parsed.get());
        NormalizeFilterComparisons(Parsed.get());
        Prepared = PrepareConditionTree(Parsed.get(), &FilterContext, &TDataCursor::GetFilterColumnValue, LocaleID,
                                        CaseInsensitive, NoPartialCompare);
        // No prepared tree means that the condition cannot be used, so this is an error and not a
        // filter that passes everything.
        if (!Prepared) RaiseFilterError("invalid filter specified");
        Token = Prepared.get();
        // Overrides the caller's argument, since a tree made here has no other owner.
        OwnsTree = true;
    } else if (Token != nullptr) {
        CheckGivenFilterTree(Token);
    }
    std::unique_ptr<TFilter> Filter;
    if (Token != nullptr) {
        // Not owning yet: a raise before the insert leaves a given tree
        // with its caller.
        Filter = std::make_unique<TFilter>(*this, Token, false, AfterOthers);
        // A remote filter is optimised by the server, which answers its
        // level.
        if (!IsRemote()) {
            Filter->OptimizeLevel = OptimizeFilter(Token, Estimate);
            Filter->Reordered = ReorderAndChains(Token, Estimate);
            // The level was found for the old order of the AND chains, so it is worked out again,
            // but only if they were really changed.
            if (Filter->Reordered) Filter->OptimizeLevel = OptimizeFilter(Token, Estimate);
        }
    } else if (Callback != nullptr) {
        Filter = std::make_unique<TFilter>(*this, CallbackOwner, Callback, AfterOthers);
    } else {
        // Neither text, tree nor callback was given.
        RaiseFilterError("invalid filter specified");
    }
    // Sent before the list changes: a refused request leaves it as it was.
    if (IsRemote()) RemoteAddFilter(*Filter, Token != nullptr && OwnsTree, Estimate);
    // Kept because Filter is empty after the move; the list owns the object from then on.
    TFilter* Added = Filter.get();
    InsertFilter(std::move(Filter));
    // Ownership changes hands only once the filter is in the list. Nothing between this and the
    // release below can raise, so a prepared tree is neither freed twice nor lost.
    Added->OwnsTree = Token != nullptr && OwnsTree;
    (void)Prepared.release();
    return Added;
}

// Keeps the filters marked AfterOthers at the end of the list. With A plain and B marked, adding a
// plain C gives A, C, B, while a marked C goes behind B.
void TDataCursor::InsertFilter(std::unique_ptr<TFilter> Filter) {
    auto At = Filters.end();
    if (!Filter->AfterOthers)
        At = std::find_if(Filters.begin(), Filters.end(), [](const auto& F) { return F->AfterOthers; });
    Filters.insert(At, std::move(Filter));
}

// ---- The list ----

std::size_t TDataCursor::FilterIndex(const TFilter* Filter) {
    // Only addresses are compared, so a pointer that is not in the list is refused without being
    // read through.
    for (std::size_t i = 0; i < Filters.size(); ++i)
        if (Filters[i].get() == Filter) return i;
    RecalcFiltersActive();
    RaiseCursorError(REZEZO_NOSUCHFILTER);
}

// Brings the cursor in line with its filters after a change. The order is fixed: range bounds,
// then the filters' own bitmaps if Apply is set, then the combined records, the key list built
// from them, and last the position. A null Filter applies them all.
void TDataCursor::RefreshFilteredView(bool Apply, TFilter* Filter) {
    WithinRead([&] {
        CalcRangeBounds();
        if (Apply) {
            const auto Start = std::chrono::steady_clock::now();
            if (Filter != nullptr)
                ApplyFilter(*Filter);
            else
                ApplyAllFilters();
            // Measures only the applying; a refresh without it leaves the last time as it was.
            FilterTime_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        }
        RecalcFilteredRecords();
        BuildFilterKeyList();
        Reposition();
    });
}

void TDataCursor::DropFilter(TFilter* Filter, bool LocalOnly) {
    // The lookup comes before the request, so an unknown filter raises before the server hears of
    // it. A null Filter stands for all of them, and At is then not used.
    const std::size_t At = Filter != nullptr ? FilterIndex(Filter) : 0;
    // LocalOnly drops the filter on this side without telling the server.
    if (IsRemote() && !LocalOnly) RemoteFilterRequest(REQUEST_DROPFILTER, Filter);
    if (Filter != nullptr)
        Filters.erase(Filters.begin() + std::ptrdiff_t(At));
    else
        FreeAllFilters();
    RecalcFiltersActive();
    // The remaining filters keep their bitmaps and only have to be combined again, so nothing is
    // applied. A cursor that is not open has no view to refresh.
    if (Opened && !IsRemote()) RefreshFilteredView(false, nullptr);
}

void TDataCursor::ActivateFilter(TFilter* Filter) {
    const std::size_t At = Filter != nullptr ? FilterIndex(Filter) : 0;
    // Sent before the flag changes: if the request raises, the local list still shows the old
    // state.
    if (IsRemote()) RemoteFilterRequest(REQUEST_ACTIVATEFILTER, Filter);
    if (Filter != nullptr)
        Filters[At]->Active = true;
    else
        ActivateAllFilters();
    RecalcFiltersActive();
    // Applies the filter anew, since its bitmap may date from before it was last switched off.
    // With a null Filter all are applied.
    if (!IsRemote()) RefreshFilteredView(true, Filter);
}

void TDataCursor::DeactivateFilter(TFilter* Filter) {
    const std::size_t At = Filter != nullptr ? FilterIndex(Filter) : 0;
    if (IsRemote()) RemoteFilterRequest(REQUEST_DEACTIVATEFILTER, Filter);
    if (Filter != nullptr)
        Filters[At]->Active = false;
    else
        DeactivateAllFilters();
    RecalcFiltersActive();
    // Switching off needs no new bitmap; the records are combined again without this filter.
    if (!IsRemote()) RefreshFilteredView(false, nullptr);
}

// Runs a filter again for another outer row: its constants get new values from RecordBuffer and
// its bitmap is rebuilt. Only local cursors can do this, and the filter stays the same object at
// the same place in the list.
void TDataCursor::ReapplyFilter(TFilter* Filter, const std::uint8_t* RecordBuffer, std::uint32_t Locale,
                                TColumnCallback ColumnCallback, TExpContext* Owner) {
    CheckLocal("ReapplyFilter");
    TFilter& F = *Filters[FilterIndex(Filter)];
    WithinRead([&] {
        // Must come first, as both the optimising and the applying below work with the new
        // constants.
        RefreshConstants(F.Tree, RecordBuffer, Locale, ColumnCallback, Owner);
        // Whether an index can answer a comparison depends on its constant:
        // a NULL of another type than the column's can, the value that
        // replaces it cannot. The levels are found again for the new values.
        F.OptimizeLevel = OptimizeFilter(F.Tree, false);
        ApplyFilter(F);
        RecalcFilteredRecords();
        BuildFilterKeyList();
        Reposition();
    });
}

void TDataCursor::FreeAllFilters() {
    // Clearing the list destroys the filters, each freeing its tree if it owns it.
    Filters.clear();
    RecalcFiltersActive();
}

// Only sets the flags. ActivateFilter, which calls it, recalculates and refreshes afterwards.
void TDataCursor::ActivateAllFilters() {
    for (auto& F : Filters) F->Active = true;
}

void TDataCursor::DeactivateAllFilters() {
    for (auto& F : Filters) F->Active = false;
}

bool TDataCursor::HasActiveCallbackFilter() const {
    return std::any_of(Filters.begin(), Filters.end(), [](const auto& F) { return F->IsCallback && F->Active; });
}

bool TDataCursor::CallbackRefreshDue() const {
    // Says whether callback filters should be run again. Not while a build or a refresh is going
    // on or a tree is reading a record: a read made from inside one of these would otherwise start
    // a refresh within it.
    return FilterBuildDepth == 0 && !FilterRefreshing && FilterRecord == nullptr && HasActiveCallbackFilter();
}

TFilter* TDataCursor::GetFilter(std::size_t Index) const {
    // An index past the end gives null, so a caller can count upwards until it gets one.
    return Index < Filters.size() ? Filters[Index].get() : nullptr;
}

// ---- Columns ----

bool TDataCursor::BindFilterColumn(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token) {
    (void)RecordBuffer;
    TDataCursor& Cursor = *Data->Cursor();
    // Looks among the table's own fields, so a filter can name a column the cursor does not show,
    // and also a hidden one, whose number is negative.
    const TFieldDescriptor* Field = Cursor.FindPhysicalFieldDesc(Token->ColumnName());
    if (Field == nullptr || Field->FieldNo() == 0) return false;
    // From here on the node is found by number. Type, scale and size come from the descriptor, so
    // that the verifier can judge the expression without a record.
    Token->FieldNo = Field->FieldNo();
    Token->SetTableName("");
    Token->DataType = Field->EngineDataType();
    Token->SubType = Field->EngineDataSubType();
    Token->Scale = Field->PhysicalDecimals();
    Token->SetValueSize(Field->PhysicalSize());
    return true;
}

bool TDataCursor::GetFilterColumnValue(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token) {
    TDataCursor& Cursor = *Data->Cursor();
    if (Token->SourceTable == nullptr) Token->SourceTable = &Cursor.SourceTable();
    const TFieldDescriptor* Field = Cursor.GetPhysicalFieldDesc(Token->FieldNo);
    // A missing field has to be an error here, because the descriptor is read in the next lines.
    if (Field == nullptr) Cursor.RaiseFilterError("invalid filter specified");
    const std::uint8_t Type = Field->EngineDataType();
    const bool Memo = Type == TypeBLOB && Field->EngineDataSubType() == SubTypeMemo;
    const TRecord* Record = Cursor.FilterRecord;
    // Only EvaluateFilterRecord sets FilterRecord, and the buffer must be that record's own. Any
    // other call, such as one made while a condition is being prepared, gets a null value.
    if (RecordBuffer == nullptr || Record == nullptr || Record->Data.get() != RecordBuffer) {
        // Folding reads no record: the column stands for an unknown value.
        Token->DataType = Type;
        Token->SubType = Field->EngineDataSubType();
        Token->Scale = Field->PhysicalDecimals();
        // A string or memo keeps 1 byte for its end, another BLOB has none, and the rest take
        // their full physical size. The bytes are then zeroed, so that nothing left from earlier
        // can be read as a value.
        Token->SetValueSize(Type == TypeBLOB ? (Memo ? 1 : 0) : Type == TypeString ? 1 : Field->PhysicalSize());
        if (Token->ValueSize() > 0) std::memset(Token->Value(), 0, std::size_t(Token->ValueSize()));
        Token->IsNull = true;
        return true;
    }
    Cursor.ReadColumnValue(*Field, *Record, *Token);
    return true;
}

void TDataCursor::ReadColumnValue(const TFieldDescriptor& Field, const TRecord& Record, TExpToken& Token) {
    // The field's own type decides how it is read, whatever the node claims.
    const std::uint8_t Type = Field.EngineDataType();
    const bool Memo = Type == TypeBLOB && Field.EngineDataSubType() == SubTypeMemo;
    Token.DataType = Type;
    Token.SubType = Field.EngineDataSubType();
    Token.Scale = Field.PhysicalDecimals();
    bool IsNull = true;
    if (Type == TypeBLOB) {
        // Only the null flag is wanted. The first word alone is not the value, which
        // ReadFilterBlob fetches.
        GetPhysicalField(Token.FieldNo, Record, nullptr, IsNull);
        Token.IsNull = IsNull;
        if (IsNull) {
            // A null memo still gets its ending zero, so that code reading it as text finds an
            // empty string.
            Token.SetValueSize(Memo ? 1 : 0);
            if (Memo) Token.Value()[0] = 0;
            return;
        }
        ReadFilterBlob(Field, Record, Token, Memo);
        return;
    }
    if (Type == TypeString) {
        std::vector<std::uint8_t>& Scratch = FilterScratch;
        // The text goes through a buffer first because the node is sized by its length, which is
        // known only after reading. "abc" gives a ValueSize of 4, whatever the width of the field.
        Scratch.assign(std::size_t(Field.PhysicalSize()) + 1, 0);
        GetPhysicalField(Token.FieldNo, Record, Scratch.data(), IsNull);
        const std::size_t Length =
            strnlen(reinterpret_cast<const char*>(Scratch.data()), std::size_t(Field.PhysicalSize()));
        Token.SetValueSize(std::int32_t(Length) + 1);
        std::memcpy(Token.Value(), Scratch.data(), Length);
        Token.Value()[Length] = 0;
        Token.IsNull = IsNull;
        return;
    }
    // The size is set before the read, since GetPhysicalField copies PhysicalSize() bytes straight
    // into the node.
    Token.SetValueSize(Field.PhysicalSize());
    GetPhysicalField(Token.FieldNo, Record, Token.Value(), IsNull);
    Token.IsNull = IsNull;
    // A NULL reads as zero bytes, never as what a previous row left here.
    if (IsNull) std::memset(Token.Value(), 0, std::size_t(Field.PhysicalSize()));
}

void TDataCursor::ReadFilterBlob(const TFieldDescriptor& Field, const TRecord& Record, TExpToken& Token, bool Memo) {
    const int FieldNo = Field.FieldNo();
    // The short way: if the stored bytes can be had directly, no BLOB is opened and the record is
    // not copied.
    if (const TByteBuffer* Bytes = ReadStoredBlob(FieldNo, Record)) {
        const std::int32_t Size = std::int32_t(Bytes->size());
        Token.SetValueSize(Size + (Memo ? 1 : 0));
        if (Size > 0) std::memcpy(Token.Value(), Bytes->data(), std::size_t(Size));
        if (Memo) Token.Value()[Size] = 0;
        return;
    }
    // The open writes its handle into the record: a copy takes it, never
    // the cached record.
    if (!FilterBlobRecord) FilterBlobRecord = OpenTable().AllocRecord();
    TRecord& Copy = *FilterBlobRecord;
    // The smaller of the two sizes, so the copy neither reads nor writes past a buffer.
    std::memcpy(Copy.Data.get(), Record.Data.get(), std::min(Copy.DataSize, Record.DataSize));
    std::int32_t Size = 0;
    OpenBlob(FieldNo, Copy, BlobModeRead, true, false, Size);
    // Closes the BLOB on every way out, a failing GetBlob included. It is set up after OpenBlob,
    // so a failed open leaves nothing to close. An exception leaving a destructor while another is
    // under way would end the program, which is why errors are swallowed here.
    struct TCloseBlob {
        TDataCursor& Cursor;
        int FieldNo;
        TRecord& Record;
        ~TCloseBlob() {
            try {
                Cursor.FreeBlob(FieldNo, Record, true);
            } catch (...) {
                // The read's own error is the one that matters.
            }
        }
    } Close{*this, FieldNo, Copy};
    Token.SetValueSize(Size + (Memo ? 1 : 0));
    std::int32_t Copied = 0;
    if (Size > 0) GetBlob(FieldNo, Copy, 0, Token.Value(), Size, Copied, true);
    // Ends the text after the bytes that really arrived: if 8 of 10 come back, the zero goes to
    // position 8.
    if (Memo) Token.Value()[Copied] = 0;
}

// ---- Evaluation ----

bool TDataCursor::EvaluateFilterRecord(const TRecord& Record, std::int32_t Number, TFilterCallback Callback,
                                       void* CallbackOwner, TExpToken* Tree, TRecordsBitmap* Records) {
    // Stays false when there is neither a callback nor a tree.
    bool Pass = false;
    if (Callback != nullptr) {
        // The callback gets the raw record bytes and their size, and its answer is taken as it is.
        Pass = Callback(CallbackOwner, RecordSize, Record.Data.get(), Number);
    } else if (Tree != nullptr) {
        // The previous record is put back after the evaluation and also when it raises, because an
        // evaluation can start while another one is running. A pointer left behind would outlive
        // its record and keep CallbackRefreshDue false.
        const TRecord* Outer = FilterRecord;
        FilterRecord = &Record;
        try {
            EvaluateExpression(Tree, Record.Data.get(), &FilterContext, &TDataCursor::GetFilterColumnValue, LocaleID);
        } catch (...) {
            FilterRecord = Outer;
            throw;
        }
        FilterRecord = Outer;
        // The result is a two-byte boolean at the top of the tree. A missing or shorter value
        // counts as not passing and is not read.
        Pass = Tree->Value() != nullptr && Tree->ValueSize() >= 2 &&
               NormalizeBoolean(GetLittleEndian<std::int16_t>(Tree->Value())) != 0;
    }
    // Only ever clears. A caller that wants the bit of a passing record set has to do it
    // beforehand, as TestRecord does.
    if (!Pass && Records != nullptr) Records->ClearRecord(Number);
    return Pass;
}

}  // namespace rezezo

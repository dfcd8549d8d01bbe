// CREATE TABLE, ALTER TABLE and CREATE INDEX verified: the column, index
// and text-index clauses become the field and index descriptors that
// execution hands to the cursor. The limits of the descriptor arrays are
// checked before any descriptor is written.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/tables/index_descriptor.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/open_cursor_guard.h"

namespace rezezo::sql {

namespace {

// Turns parsed column and index clauses into the FieldDescriptors, IndexDescriptors and
// TextIndexDescriptor members of TDataQuery. The three Verify methods, one per statement, clear
// these members, call OpenTargetTable and fill them through shared helpers. Fields come before
// indexes, because an index clause names its columns and is resolved against a finished field
// list. CREATE TABLE works from its clauses alone, CREATE INDEX takes the fields from the cursor,
// and ALTER TABLE starts from the table's own definition, applies the clauses in order and notes
// in Restructure whether something changed. The code relies on RaiseErrorAt not returning.
const std::string ColumnLimitMessage =
    "Maximum number of columns (" + std::to_string(TDataQuery::MaxFieldDescriptors) + ") exceeded";
const std::string IndexLimitMessage =
    "Maximum number of indexes (" + std::to_string(TDataQuery::MaxIndexDescriptors) + ") exceeded";

bool SameName(std::string_view A, std::string_view B) { return CompareNames(A, B) == 0; }

// The place of the field called Name in Fields; -1 when none.
int FindField(const std::vector<TFieldDescriptor>& Fields, std::string_view Name) {
    // The first match wins. The result is a zero-based place, not a field number: in a new table
    // the field at place 0 has number 1, and after an ALTER TABLE the two need not run in step.
    for (std::size_t i = 0; i < Fields.size(); ++i)
        if (SameName(Fields[i].FieldName(), Name)) return static_cast<int>(i);
    return -1;
}

// The number an index field names: the first field's name is tried before
// the system fields, which come before the rest. 0 for none.
std::int16_t LookupIndexField(const std::vector<TFieldDescriptor>& Fields, std::string_view Name) {
    // A first field that is itself called RecordID gives its own number here; a later field of
    // that name would lose to the constant below.
    if (!Fields.empty() && SameName(Fields.front().FieldName(), Name)) return Fields.front().FieldNo();
    if (SameName(Name, "RecordID")) return RecordIDFieldNo;
    if (SameName(Name, "RecordHash")) return RecordHashFieldNo;
    const int Place = FindField(Fields, Name);
    // Callers test for 0, which no new field gets because numbering starts at 1. The number is
    // returned and not the place, so an index still names the same field after places shift.
    return Place < 0 ? std::int16_t{0} : Fields[static_cast<std::size_t>(Place)].FieldNo();
}

bool HasDeclaredSize(std::uint8_t Type) { return Type == TypeString || Type == TypeBytes || Type == TypeVarBytes; }

// Type, subtype and the size or scale of the type, nothing of another.
void SetFieldType(TFieldDescriptor& Into, const TCreateField& Clause) {
    // Size and scale are written as 0 when the type has none. A column changed from TypeString to
    // a type without a size thus loses the old size instead of carrying it along.
    Into.SetEngineDataType(Clause.DataType);
    Into.SetEngineDataSubType(Clause.SubType);
    Into.SetDeclaredSize(HasDeclaredSize(Clause.DataType) ? Clause.Size : std::uint16_t{0});
    Into.SetDeclaredDecimals(Clause.DataType == TypeBCD ? Clause.Scale : std::uint8_t{0});
}

// Serves both CREATE TABLE and the ADD clause of ALTER TABLE. The caller chooses Number and must
// keep it unique within the table, since indexes refer to fields by it.
TFieldDescriptor NewFieldDescriptor(const TCreateField& Clause, std::int16_t Number) {
    TFieldDescriptor Field;
    Field.SetFieldNo(Number);
    Field.SetFieldName(Clause.ColumnName);
    Field.SetDescription(Clause.Description);
    SetFieldType(Field, Clause);
    Field.SetRequired(Clause.Required);
    Field.SetCharCase(Clause.CharCase);
    Field.SetMinValue(Clause.MinValue);
    Field.SetMaxValue(Clause.MaxValue);
    Field.SetDefaultValue(Clause.DefaultValue);
    Field.SetCompression(Clause.CompressionLevel);
    Field.SetComputed(false);
    return Field;
}

// A table's descriptor as it is stored: what the open cursor keeps beside
// it in memory is not part of a definition.
TFieldDescriptor StoredForm(const TFieldDescriptor& Field) {
    // The tail is cleared in a copy, so the descriptor the cursor holds stays as it is.
    TFieldDescriptor Copy = Field;
    std::fill(Copy.Bytes.begin() + TFieldDescriptor::StoredSize, Copy.Bytes.end(), std::uint8_t{0});
    return Copy;
}

// An index on RecordID alone. It fills slot 0 when no primary key is given or when ALTER TABLE
// drops it, so the secondary indexes keep their slots from 1 up.
TIndexDescriptor DefaultPrimaryDescriptor() {
    TIndexDescriptor Index{};
    Index.SetFields({RecordIDFieldNo});
    return Index;
}

}  // namespace

// Checks the field count, then writes Into from the clause, resolving each column name through
// LookupIndexField. Fields must already hold the columns the index may name, with their final
// numbers.
void TDataQuery::BuildIndexDescriptor(TIndexDescriptor& Into, const TCreateIndex& Clause,
                                      const std::vector<TFieldDescriptor>& Fields) {
    TExpressionVerifier& V = Verifier();
    if (Clause.Fields.size() > TIndexDescriptor::Slots) {
        // The zero-based entry at Slots is the first one too many, so the error points at that
        // column and not at the start of the clause.
        const TExpToken& At = *Clause.Fields[TIndexDescriptor::Slots]->Token;
        V.RaiseErrorAt(At.Line, At.Column,
                       "Maximum number of index fields (" + std::to_string(TIndexDescriptor::Slots) + ") exceeded");
    }
    // Into may hold an older index: ALTER TABLE passes slot 0 with the table's present primary.
    // Without the reset its leftover field slots and descending flags would mix with the new ones.
    Into = TIndexDescriptor{};
    Into.SetName(Clause.IndexName);
    Into.SetUnique(Clause.Unique);
    Into.SetCaseInsensitive(Clause.NoCase);
    Into.SetCompression(Clause.Compression);
    Into.SetFieldCount(static_cast<std::uint8_t>(Clause.Fields.size()));
    for (std::size_t k = 0; k < Clause.Fields.size(); ++k) {
        const TCreateIndexField& Field = *Clause.Fields[k];
        const std::int16_t Number = LookupIndexField(Fields, Field.ColumnName);
        if (Number == 0)
            V.RaiseErrorAt(Field.Token->Line, Field.Token->Column,
                           "Expected column name but instead found " + Field.Token->Text);
        Into.SetFieldNumber(k, Number);
        // One descending field marks both its own slot and the index as a whole. For (a, b DESC),
        // slot 1 and the index are marked while slot 0 is not.
        if (Field.Descending) {
            Into.SetFieldDescending(k, true);
            Into.SetDescending(true);
        }
    }
}

// Runs the clause through BuildIndexDescriptor for its checks and name lookups, then carries only
// the field count and numbers into a fresh text descriptor. Name, uniqueness and direction from
// the clause are dropped.
void TDataQuery::BuildTextIndexDescriptor(const TCreateIndex& Clause, const std::vector<TFieldDescriptor>& Fields) {
    TIndexDescriptor Index;
    BuildIndexDescriptor(Index, Clause, Fields);
    // Whatever the clause says, the word index is the engine's own kind.
    TIndexDescriptor Text = TIndexDescriptor::TextIndex({});
    Text.SetFieldCount(Index.FieldCount());
    for (std::size_t k = 0; k < Index.FieldCount(); ++k) Text.SetFieldNumber(k, Index.FieldNumber(k));
    TextIndexDescriptor = Text;
}

void TDataQuery::VerifyCreateTable() {
    // The members are appended to or resized further down, so entries from an earlier run must go
    // first.
    FieldDescriptors.clear();
    IndexDescriptors.clear();
    TextIndexDescriptor = TIndexDescriptor{};
    OpenTargetTable();
    TExpressionVerifier& V = Verifier();

    if (CreateFields.size() > MaxFieldDescriptors) {
        const TExpToken& At = *CreateFields[MaxFieldDescriptors]->NameToken;
        V.RaiseErrorAt(At.Line, At.Column, ColumnLimitMessage);
    }
    // The PRIMARY KEY clause is the primary index wherever it stands; every
    // other clause is a secondary in written order. Slot 0 is the primary's
    // whether a clause gives it or not.
    const TCreateIndex* Primary = nullptr;
    // The first clause marked Primary is taken. Later tests compare with this pointer and not with
    // the flag, so a further marked clause would count as a secondary.
    for (const auto& Clause : CreateIndexes)
        if (Clause->Primary) {
            Primary = Clause.get();
            break;
        }
    // Counting starts at 1 for the primary's slot. Two secondary clauses give 3 slots, with or
    // without a PRIMARY KEY clause, and the error points at the clause that goes over the limit.
    std::size_t Slots = 1;
    for (const auto& Clause : CreateIndexes)
        if (Clause.get() != Primary && ++Slots > MaxIndexDescriptors)
            V.RaiseErrorAt(Clause->Line, Clause->Column, IndexLimitMessage);

    FieldDescriptors.reserve(CreateFields.size());
    // Incremented before use, so the columns are numbered from 1 in written order.
    std::int16_t Number = 0;
    for (const auto& Clause : CreateFields) FieldDescriptors.push_back(NewFieldDescriptor(*Clause, ++Number));

    // Sized once before the loop, so the references handed to BuildIndexDescriptor stay valid. The
    // default primary set next is overwritten if a PRIMARY KEY clause exists.
    IndexDescriptors.resize(Slots);
    IndexDescriptors[0] = DefaultPrimaryDescriptor();
    // With the clauses A, PRIMARY KEY, B in this order, A goes to slot 1, the primary to slot 0
    // and B to slot 2.
    std::size_t Next = 1;
    for (const auto& Clause : CreateIndexes)
        BuildIndexDescriptor(IndexDescriptors[Clause.get() == Primary ? 0 : Next++], *Clause, FieldDescriptors);

    if (TextIndex) BuildTextIndexDescriptor(*TextIndex, FieldDescriptors);
}

// Leaves its result in IndexDescriptors[0], which here is the new index and not the table's
// primary. The field list is a local needed only for name lookup, so FieldDescriptors stays empty.
// CreateIndexes must hold at least one clause, as front() is read unchecked.
void TDataQuery::VerifyCreateIndex() {
    FieldDescriptors.clear();
    IndexDescriptors.clear();
    TextIndexDescriptor = TIndexDescriptor{};
    OpenTargetTable();
    TDataCursor& Cursor = *ResultCursor;
    // Shared: reading the field list needs no more, and execution's first
    // look (IF NOT EXISTS) must succeed while others have the table open.
    Cursor.Exclusive = false;
    TOpenCursorGuard Open(Cursor);
    std::vector<TFieldDescriptor> Fields;
    Fields.reserve(Cursor.GetFieldCount());
    // Cursor positions count from 1, vector places from 0. The entry from position 1 becomes
    // Fields.front(), the one LookupIndexField tries before the system names.
    for (int p = 1; p <= Cursor.GetFieldCount(); ++p) Fields.push_back(StoredForm(*Cursor.GetFieldDescAt(p)));
    IndexDescriptors.resize(1);
    BuildIndexDescriptor(IndexDescriptors[0], *CreateIndexes.front(), Fields);
    Open.Close();
}

// Builds the complete new definition: whatever the statement leaves out is read from the cursor,
// except the counter and the word-index character settings, which only raise Restructure.
void TDataQuery::VerifyAlterTable() {
    FieldDescriptors.clear();
    IndexDescriptors.clear();
    TextIndexDescriptor = TIndexDescriptor{};
    Restructure = false;
    OpenTargetTable();
    // With IF EXISTS a missing table is no error: the method ends with empty descriptors and
    // Restructure still false.
    if (IfExists && !TargetTableExists()) return;
    TExpressionVerifier& V = Verifier();
    TDataCursor& Cursor = *ResultCursor;
    // Unlike CREATE INDEX, this asks for exclusive use. Both settings are made before the guard
    // takes the cursor.
    Cursor.Exclusive = true;
    Cursor.Options.TemporaryExtensions = false;
    TOpenCursorGuard Open(Cursor);

    // Settings: each one given is a change, the rest are the table's.
    if (EncryptedGiven)
        Restructure = true;
    else {
        Encrypted = Cursor.GetEncrypted();
        Password = Cursor.GetTablePassword();
    }
    if (LocaleGiven)
        Restructure = true;
    else
        LocaleID = static_cast<std::int32_t>(Cursor.GetLocaleID());
    if (IndexPageSizeGiven)
        Restructure = true;
    else
        IndexPageSize = static_cast<std::int32_t>(Cursor.GetIndexPageSize());
    if (BlobBlockSizeGiven)
        Restructure = true;
    else
        BlobBlockSize = static_cast<std::int32_t>(Cursor.GetBlobBlockSize());
    if (DescriptionGiven)
        Restructure = true;
    else
        Description = Cursor.GetDescription();
    if (UserMajorVersionGiven)
        Restructure = true;
    else
        UserMajorVersion = Cursor.GetUserMajorVersion();
    if (UserMinorVersionGiven)
        Restructure = true;
    else
        UserMinorVersion = Cursor.GetUserMinorVersion();
    // A new counter alone is a change too; without it the statement would
    // report success and leave the counter as it was.
    if (LastAutoIncGiven || StopWordsGiven || SpaceCharactersGiven || IncludeCharactersGiven) Restructure = true;

    // Fields: the table's, changed clause by clause. New fields take
    // numbers above every existing one, so no index loses its fields.
    std::int16_t Highest = 0;
    // The highest number is searched for, not taken from the count, since numbers may have gaps:
    // fields numbered 1, 2 and 5 make the next new one 6, not 4.
    FieldDescriptors.reserve(Cursor.GetFieldCount());
    for (int n = 1; n <= Cursor.GetFieldCount(); ++n) {
        FieldDescriptors.push_back(StoredForm(*Cursor.GetFieldDesc(n)));
        Highest = std::max(Highest, FieldDescriptors.back().FieldNo());
    }
    const auto RaiseColumnName = [&V](const TCreateField& Clause) {
        V.RaiseErrorAt(Clause.NameToken->Line, Clause.NameToken->Column,
                       "Expected column name but instead found " + Clause.Text);
    };
    // Clauses apply one after another to the same list, so each sees what those before it did. A
    // column renamed by one clause is found by the next only under its new name.
    for (const auto& Each : CreateFields) {
        const TCreateField& Clause = *Each;
        const int Place = FindField(FieldDescriptors, Clause.ColumnName);
        if (Clause.Add) {
            if (Place >= 0) {
                if (Clause.IfNotExists) continue;
                V.RaiseErrorAt(Clause.NameToken->Line, Clause.NameToken->Column,
                               "Duplicate " + Clause.ColumnName + " column not allowed");
            }
            // The limit is tested against the list as it stands now, so a DROP written before the
            // ADD makes room for it.
            if (FieldDescriptors.size() >= MaxFieldDescriptors)
                V.RaiseErrorAt(Clause.NameToken->Line, Clause.NameToken->Column, ColumnLimitMessage);
            Restructure = true;
            TFieldDescriptor Field = NewFieldDescriptor(Clause, ++Highest);
            const std::size_t Count = FieldDescriptors.size() + 1;
            // Position counts from 1, and 0 means none given. With three fields Count is 4:
            // position 2 inserts at place 1, while 0, 4 or 9 append at place 3.
            const std::size_t At = Clause.Position != 0 && Clause.Position <= Count ? Clause.Position - 1u : Count - 1;
            FieldDescriptors.insert(FieldDescriptors.begin() + static_cast<std::ptrdiff_t>(At), Field);
            continue;
        }
        if (Place < 0) {
            if (Clause.IfExists) continue;
            RaiseColumnName(Clause);
        }
        const auto From = static_cast<std::size_t>(Place);
        if (Clause.Drop) {
            // Later fields move down one place but keep their numbers. Highest is not lowered, so
            // a number dropped here is not given out again by a later ADD in the same statement.
            FieldDescriptors.erase(FieldDescriptors.begin() + Place);
            Restructure = true;
            continue;
        }
        // Changes go into a copy, so the old bytes are still there to compare with. A DataType of
        // 0 means no type was given; an empty new name or description likewise leaves the old one.
        TFieldDescriptor Field = FieldDescriptors[From];
        if (Clause.DataType != 0) SetFieldType(Field, Clause);
        if (!Clause.NewColumnName.empty()) Field.SetFieldName(Clause.NewColumnName);
        if (!Clause.Description.empty()) Field.SetDescription(Clause.Description);
        if (Clause.CharCaseGiven) Field.SetCharCase(Clause.CharCase);
        if (Clause.RequiredGiven) Field.SetRequired(Clause.Required);
        if (Clause.DefaultValueGiven) Field.SetDefaultValue(Clause.DefaultValue);
        if (Clause.MinValueGiven) Field.SetMinValue(Clause.MinValue);
        if (Clause.MaxValueGiven) Field.SetMaxValue(Clause.MaxValue);
        if (Clause.CompressionGiven) Field.SetCompression(Clause.CompressionLevel);
        Field.SetComputed(false);
        // A clause that merely restates what the column already has leaves the bytes equal and
        // does not by itself ask for a restructure.
        if (Field.Bytes != FieldDescriptors[From].Bytes) Restructure = true;
        FieldDescriptors[From] = Field;
        if (Clause.Position != 0) {
            // A position past the end is clipped to the last place. Moving the first of four
            // fields to position 4 gives To = 3; after the erase three remain, so inserting at 3
            // appends.
            const std::size_t To = std::min<std::size_t>(Clause.Position, FieldDescriptors.size()) - 1;
            if (To != From) {
                Restructure = true;
                FieldDescriptors.erase(FieldDescriptors.begin() + Place);
                FieldDescriptors.insert(FieldDescriptors.begin() + static_cast<std::ptrdiff_t>(To), Field);
            }
        }
    }

    // Indexes: the table's; only the primary changes here.
    for (std::uint8_t n = 0; n <= Cursor.GetIndexCount(); ++n) IndexDescriptors.push_back(Cursor.GetIndexDesc(n));
    // The cursor goes on reporting the table's old primary index, so a DROP earlier in this
    // statement has to be remembered here for a following ADD to pass.
    bool PrimaryDropped = false;
    for (const auto& Each : CreateIndexes) {
        const TCreateIndex& Clause = *Each;
        Restructure = true;
        if (Clause.Drop) {
            // Slot 0 gets the default and is not erased, which would shift the secondary indexes.
            IndexDescriptors[0] = DefaultPrimaryDescriptor();
            PrimaryDropped = true;
            continue;
        }
        // ADD is refused while the table has a primary index of its own. A clause without ADD
        // replaces whatever stands in slot 0.
        if (Clause.Add && !Cursor.HasDefaultPrimaryIndex() && !PrimaryDropped)
            V.RaiseErrorAt(Clause.Line, Clause.Column, "Cannot REDEFINE an existing primary index using the ADD keyword");
        BuildIndexDescriptor(IndexDescriptors[0], Clause, FieldDescriptors);
    }
    // The table's text index is read first, so it survives unless a TEXT clause below replaces it.
    // Both index kinds resolve against the changed field list and may name columns added by this
    // statement.
    TextIndexDescriptor = Cursor.GetIndexDesc(TDataCursor::TextIndexNumber);
    if (TextIndex) {
        Restructure = true;
        BuildTextIndexDescriptor(*TextIndex, FieldDescriptors);
    }
    Open.Close();
}

}  // namespace rezezo::sql

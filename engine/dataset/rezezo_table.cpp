/*
 * Opens, indexes, links and maintains one table as a dataset. Field and index definitions are kept
 * in the table's own lists, read from descriptors on a cursor and turned back into descriptors
 * when a table is created or restructured. Work on the table goes through WithTableCursor, which
 * uses the dataset's cursor when it is open and a temporary one otherwise. IndexDefsCurrent tells
 * whether the index list still matches the table, and LoadingDefs and ClearingDefs keep the code's
 * own changes to the lists from counting as edits by the user. Names are UTF-8 on this side and
 * are converted to the engine's text at the border.
 */
#include "engine/dataset/rezezo_table.h"

#include <algorithm>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/text/string_library.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/provider.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/engine_field_types.h"
#include "engine/dataset/rezezo_engine.h"

namespace rezezo::dataset {

namespace {

// Each kind of work takes its own flag because the uses nest: UpdateIndexDefs holds flag 5 while
// the field definitions it needs are loaded under flag 4.
constexpr int TableMaintenanceFlag = 3;
constexpr int FieldDefsFlag = 4;
constexpr int IndexDefsFlag = 5;
// Counts the indexes beside the primary one, so a table with a primary index may have 31
// definitions in all.
constexpr std::size_t MaxSecondaryIndexDefs = 30;
constexpr std::size_t MaxKeyFieldsPerIndex = 128;

// Splits a field list at semicolons, trims spaces and drops empty parts: "A; B;;" gives "A" and
// "B", and an empty list gives no names. The order is kept, which callers that pair names with
// slots depend on.
std::vector<std::string> SplitNames(const std::string& List) {
    std::vector<std::string> Names;
    std::size_t Start = 0;
    while (Start <= List.size()) {
        std::size_t End = List.find(';', Start);
        if (End == std::string::npos)
            End = List.size();
        std::string Name = List.substr(Start, End - Start);
        const auto First = Name.find_first_not_of(' ');
        const auto Last = Name.find_last_not_of(' ');
        Name = First == std::string::npos ? std::string() : Name.substr(First, Last - First + 1);
        if (!Name.empty())
            Names.push_back(std::move(Name));
        // For the last name End equals the list's size, so Start moves one past it and the loop
        // ends.
        Start = End + 1;
    }
    return Names;
}

// The separator is written only once there is text before it, so the result has no leading or
// trailing semicolon and SplitNames reads it back unchanged.
std::string JoinNames(const std::vector<std::string>& Names) {
    std::string Text;
    for (const std::string& Name : Names) {
        if (!Text.empty())
            Text += ';';
        Text += Name;
    }
    return Text;
}

// Windows-1250 text of a definition cut to Length characters (one byte
// each).
std::string DescriptorText(const std::string& Utf8, const std::string& What, std::size_t Length) {
    // Converted before it is cut. Length counts engine bytes, so the cut falls between characters;
    // cutting the UTF-8 text could split one in two.
    std::string Text = ToEngineText(Utf8, What);
    if (Text.size() > Length)
        Text.resize(Length);
    return Text;
}

}  // namespace

TREZEZOTable::TREZEZOTable(TComponent* Owner)
    : TREZEZODBDataSet(Owner),
      TableFieldDefs(std::make_unique<TREZEZOFieldDefs>(this, this)),
      TableIndexDefs(std::make_unique<TREZEZOIndexDefs>(this, this)),
      MasterLink(std::make_unique<TMasterDataLink>(this)) {
    // The callbacks hold a bare pointer to this table, so the destructor has to unbind them before
    // the link is taken apart.
    MasterLink->OnMasterChange = [this](TMasterDataLink*) { MasterChanged(); };
    MasterLink->OnMasterDisable = [this](TMasterDataLink*) { MasterDisabled(); };
}

// An exception leaving a destructor would end the program, so a failed close is swallowed. The
// callbacks are cleared before the data source, so that detaching it does not call back into a
// table that is being destroyed.
TREZEZOTable::~TREZEZOTable() {
    try {
        Close();
    } catch (...) {
    }
    MasterLink->OnMasterChange = nullptr;
    MasterLink->OnMasterDisable = nullptr;
    MasterLink->SetDataSource(nullptr);
}

void TREZEZOTable::SetMasterSource(TDataSource* Value) {
    // The check runs before the link is touched. A source that leads back to this table would make
    // each change of position trigger the next one.
    if (Value != nullptr && IsLinkedTo(Value))
        DatabaseError("Circular data links are not allowed", this);
    MasterLink->SetDataSource(Value);
}

// Sets the range without moving to a record; the callers see to the position, as SetIndex does
// with its Resync. An inactive link or one without fields leaves the range as it was.
void TREZEZOTable::ApplyMasterRange() {
    if (MasterLink->Active() && !MasterLink->Fields().empty()) {
        SetLinkRange(MasterLink->Fields());
        ApplyKeyRange();
    }
}

void TREZEZOTable::MasterChanged() {
    // A closed table has no cursor to restrict. SetupIndex takes the master's values later through
    // ApplyMasterRange.
    if (!Active())
        return;
    CheckBrowseMode();
    SetLinkRange(MasterLink->Fields());
    ApplyRange();
}

// Moves to the first record only if ApplyKeyRange() returns true, so otherwise the current
// position stays.
void TREZEZOTable::ApplyRange() {
    CheckBrowseMode();
    if (ApplyKeyRange())
        First();
}

void TREZEZOTable::CancelRange() {
    CheckBrowseMode();
    // The cursor is first brought to the dataset's current record, so that the Resync after the
    // range is lifted can stay on that record instead of jumping to the start.
    UpdateCursorPos();
    if (ResetKeyRange())
        Resync({});
}

void TREZEZOTable::SuspendFilters() {
    TREZEZODataSet::SuspendFilters();
    // Saved before the link is detached, since the two setters below overwrite exactly these
    // values.
    SavedMasterFields = MasterLink->FieldNames();
    SavedMasterSource = MasterLink->DataSource();
    // The range stays on the cursor as the dataset's does; only the link
    // goes.
    DetachingMaster = true;
    // DetachingMaster is true just for these two calls and is lowered on both ways out, so a later
    // loss of the master is not mistaken for this one.
    try {
        MasterLink->SetDataSource(nullptr);
        MasterLink->SetFieldNames({});
    } catch (...) {
        DetachingMaster = false;
        throw;
    }
    DetachingMaster = false;
}

void TREZEZOTable::ResumeFilters() {
    TREZEZODataSet::ResumeFilters();
    // The field names go back before the source, so the link already knows its fields when it is
    // attached again.
    MasterLink->SetFieldNames(SavedMasterFields);
    MasterLink->SetDataSource(SavedMasterSource);
    SavedMasterFields.clear();
    SavedMasterSource = nullptr;
}

// True when the dataset has a field for each name in the definition; a definition without names
// passes as well. NoFieldsFit lets a dataset that has no fields yet accept any definition, since
// there is nothing to compare with.
bool TREZEZOTable::FieldsAreDataSetFields(const TREZEZOIndexDef& Def, bool NoFieldsFit) const {
    if (NoFieldsFit && FieldCount() == 0)
        return true;
    for (const std::string& Name : SplitNames(Def.Fields()))
        if (FindField(Name) == nullptr)
            return false;
    return true;
}

// Gives the definition behind the index setting, which is either a name or a field list depending
// on ByFields. An empty setting yields null, and callers then choose their own fallback.
TREZEZOIndexDef* TREZEZOTable::ChosenIndexDef() {
    UpdateIndexDefs();
    if (IndexText.empty())
        return nullptr;
    if (!ByFields)
        return TableIndexDefs->Find(IndexText);
    return TableIndexDefs->GetIndexForFields(IndexText, false);
}

void TREZEZOTable::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
    // Both lists are emptied first, so a table without a complete link returns two empty lists and
    // not the caller's old content.
    MasterFields.clear();
    DetailFields.clear();
    TDataSource* Source = MasterLink->DataSource();
    if (Source == nullptr || Source->DataSet() == nullptr || MasterLink->FieldNames().empty())
        return;
    Source->DataSet()->GetFieldList(MasterFields, MasterLink->FieldNames());
    const TREZEZOIndexDef* Index = ChosenIndexDef();
    // Only a table with no index chosen falls back to its primary index. If an index was chosen
    // but not found, the detail list stays empty.
    if (Index == nullptr && IndexText.empty()) {
        for (int I = 0; I < TableIndexDefs->Count() && Index == nullptr; ++I)
            if (TableIndexDefs->Items(I)->Options().Contains(ixPrimary))
                Index = TableIndexDefs->Items(I);
    }
    if (Index != nullptr)
        GetFieldList(DetailFields, Index->Fields());
}

void TREZEZOTable::PSSetCommandText(const std::string& Text) {
    // An empty text is ignored, so it does not clear the table name.
    if (!Text.empty())
        SetTableName(Text);
}

std::unique_ptr<TIndexDefs> TREZEZOTable::PSGetIndexDefs(TIndexOptions IndexTypes) {
    UpdateIndexDefs();
    // The selection works on a copy, so the table's own definitions are not affected by what the
    // provider does with the result.
    TIndexDefs Copy(nullptr, nullptr);
    Copy.Assign(TableIndexDefs.get());
    return SelectIndexDefs(Copy, IndexTypes);
}

// Tries the chosen index, then a primary one, then a unique one, and takes the first whose fields
// the dataset has. Null means that the table offers no order.
std::unique_ptr<TIndexDef> TREZEZOTable::PSGetDefaultOrder() {
    const TREZEZOIndexDef* Order = nullptr;
    try {
        Order = ChosenIndexDef();
        if (Order != nullptr && !FieldsAreDataSetFields(*Order, false))
            Order = nullptr;
    } catch (const std::exception&) {
        // A lookup that fails is treated like having no index chosen, so the fallbacks still get
        // their turn.
        Order = nullptr;
    }
    // A unique order over fields the dataset lacks would sort nothing the
    // provider can see, so both fallbacks ask for the dataset's fields.
    for (TIndexOption Wanted : {ixPrimary, ixUnique})
        for (int I = 0; I < TableIndexDefs->Count() && Order == nullptr; ++I)
            if (TableIndexDefs->Items(I)->Options().Contains(Wanted) &&
                FieldsAreDataSetFields(*TableIndexDefs->Items(I), false))
                Order = TableIndexDefs->Items(I);
    if (Order == nullptr)
        return nullptr;
    auto Result = std::make_unique<TIndexDef>(nullptr);
    // Returned as a copy owned by the caller, because a reload of the index definitions clears the
    // objects Order points to.
    Result->Assign(Order);
    return Result;
}

// Keys known to the base class win. Otherwise the first unique index whose fields fit the dataset
// supplies them, and an empty result means that none was found.
std::string TREZEZOTable::PSGetKeyFields() {
    std::string Keys = TREZEZODBDataSet::PSGetKeyFields();
    // Reading the index definitions opens a cursor, so a table that does not exist has to be
    // turned away first.
    if (!Keys.empty() || !TableExists())
        return Keys;
    UpdateIndexDefs();
    for (int I = 0; I < TableIndexDefs->Count(); ++I) {
        const TREZEZOIndexDef& Def = *TableIndexDefs->Items(I);
        if (Def.Options().Contains(ixUnique) && FieldsAreDataSetFields(Def, true))
            return Def.Fields();
    }
    return {};
}

// Turns the provider's parameters into a key range; with none given, an open table drops its
// range.
void TREZEZOTable::PSSetParams(TParams* Params) {
    if (Params != nullptr && Params->Count() > 0) {
        Open();
        const auto AssignKeys = [&] {
            for (int I = 0; I < Params->Count(); ++I) {
                // A named parameter goes to the field of that name, an unnamed one to the index
                // field at its own position: the third unnamed parameter fills index field 2.
                const TParam* P = Params->Items(I);
                TField* Target = P->Name().empty() ? GetIndexField(I) : FieldByName(P->Name());
                Target->SetAsVariant(P->Value());
            }
        };
        try {
            // The same values are written to both ends, so the range holds just the records that
            // match: a single parameter 5 gives the range from 5 to 5.
            SetRangeStart();
            AssignKeys();
            SetRangeEnd();
            AssignKeys();
        } catch (...) {
            // A parameter without a field leaves no key being edited.
            if (State() == dsSetKey)
                Cancel();
            throw;
        }
        ApplyRange();
    } else if (Active()) {
        CancelRange();
    }
    PSReset();
}

// Copies the master's values into the index fields by position, so a new detail record falls
// within the current master's range. This happens before the base class's step, which can
// therefore see or replace the values.
void TREZEZOTable::DoOnNewRecord() {
    if (MasterLink->Active()) {
        const std::vector<TField*>& Master = MasterLink->Fields();
        for (std::size_t I = 0; I < Master.size(); ++I) SetIndexFieldValue(int(I), Master[I]->AsVariant());
    }
    TREZEZODataSet::DoOnNewRecord();
}

void TREZEZOTable::SetExclusive(bool Value) {
    // Setting the same value again is allowed on an open table; only a real change demands that it
    // is closed, because the flag is read when the cursor is opened.
    if (Value == ExclusiveFlag)
        return;
    CheckInactive();
    ExclusiveFlag = Value;
}

void TREZEZOTable::SetReadOnly(bool Value) {
    if (Value == ReadOnlyFlag)
        return;
    CheckInactive();
    ReadOnlyFlag = Value;
}

// Accepts a bare name or a path. "C:/data/Artikli" becomes "C:\data\Artikli", which sets the
// database name to "C:\data" and the table to "Artikli".
void TREZEZOTable::SetTableName(const std::string& Value) {
    std::string Name = Value;
    std::replace(Name.begin(), Name.end(), '/', '\\');
    if (Name == Table)
        return;
    CheckInactive();
    const std::size_t Slash = Name.find_last_of("\\:");
    if (Slash != std::string::npos) {
        std::string Folder = Name.substr(0, Slash);
        // A name such as "\Artikli" has nothing before its separator, so the root itself is used
        // as the folder.
        if (Folder.empty())
            Folder = "\\";
        SetDatabaseName(Folder);
        Table = Name.substr(Slash + 1);
    } else {
        Table = std::move(Name);
    }
    // The index definitions belong to the previous table; clearing the flag makes the next use
    // read them again.
    IndexDefsCurrent = false;
}

// Marks the definitions as worth storing only when they are changed from outside. Loading them
// from the table or clearing them raises one of the two flags and does not count.
void TREZEZOTable::DefinitionsChanged() {
    if (!LoadingDefs && !ClearingDefs)
        StoreDefsFlag = true;
}

// The limit checks have no return after this call and depend on RaiseError throwing.
void TREZEZOTable::RaiseTableError(std::int32_t Code) const {
    TREZEZOEngine::Current().DataEngine().RaiseError(Code, "", "", ShownEngineText(DatabaseName()),
                                                     ShownEngineText(Table), "", "", "", "", "", 0, 0);
}

// Raises an error instead of returning null, so callers can use the reference at once. The
// directory still belongs to the database.
TDataDirectory& TREZEZOTable::HeldDirectory() const {
    if (Database() == nullptr || Database()->DataDirectory() == nullptr)
        DatabaseError("Database '" + DatabaseName() + "' has no directory", this);
    return *Database()->DataDirectory();
}

// Runs Action on a cursor for this table with Flag set on the database. An open dataset lends its
// own cursor; otherwise a temporary one is made. With Open false that cursor is only prepared and
// marked exclusive, for actions such as create, delete, alter and repair. On every way out the
// flag returns to its earlier value rather than to false, so nested calls do not clear an outer
// one.
void TREZEZOTable::WithTableCursor(int Flag, bool Open, const std::function<void(TDataCursor&)>& Action) {
    const bool Was = SetDBFlag(Flag, true);
    try {
        // An open dataset wins even when Open is false, so callers that need a closed table check
        // that before they call.
        if (Cursor() != nullptr && Active()) {
            Action(*Cursor());
        } else {
            // The directory is fetched only after the flag has been set above. The cursor ends
            // with this block, also when Action throws, and so before the flag is put back.
            auto Temporary = std::make_unique<TDataCursor>(HeldDirectory(), false);
            Temporary->SetTableName(ToEngineText(Table, "table '" + Table + "'"));
            if (Open) {
                Temporary->OpenCursor();
            } else {
                Temporary->Exclusive = true;
            }
            Action(*Temporary);
            if (Open)
                Temporary->CloseCursor();
        }
    } catch (...) {
        SetDBFlag(Flag, Was);
        throw;
    }
    SetDBFlag(Flag, Was);
}

// An open table exists without asking the disk, and a table without a name does not exist. With no
// directory at hand the answer is false, where HeldDirectory would raise an error.
bool TREZEZOTable::TableExists() {
    if (Active())
        return true;
    if (Table.empty())
        return false;
    bool Exists = false;
    const bool Was = SetDBFlag(TableMaintenanceFlag, true);
    try {
        if (Database() != nullptr && Database()->DataDirectory() != nullptr)
            Exists = Database()->DataDirectory()->TableExists(ToEngineText(Table, "table '" + Table + "'"), false,
                                                              false);
    } catch (...) {
        SetDBFlag(TableMaintenanceFlag, Was);
        throw;
    }
    SetDBFlag(TableMaintenanceFlag, Was);
    return Exists;
}

void TREZEZOTable::RemoveTable() {
    CheckInactive();
    if (Table.empty())
        DatabaseError("Missing table name", this);
    // Not through the open cursor: the table is closed here.
    WithTableCursor(TableMaintenanceFlag, false, [](TDataCursor& C) { C.DeleteTable(); });
}

// Opens the cursor for the dataset and selects the chosen index on it. The unique_ptr keeps
// ownership until the last line, so a failed open or an unknown index frees the cursor again.
TDataCursor* TREZEZOTable::CreateEngineCursor() {
    if (Table.empty())
        DatabaseError("Missing table name", this);
    // Has to come before the open, because at design time it may first create the in-memory table
    // that is opened here.
    CheckMemoryTable(true);
    IndexDefsCurrent = false;
    auto Opened = std::make_unique<TDataCursor>(HeldDirectory(), false);
    Opened->SetTableName(ToEngineText(Table, "table '" + Table + "'"));
    Opened->Exclusive = ExclusiveFlag;
    Opened->ReadOnly = ReadOnlyFlag;
    Opened->OpenCursor();
    // Takes back the mode in which the cursor was really opened, so the property agrees with it.
    ReadOnlyFlag = Opened->ReadOnly;
    // The index lookup reads the definitions through this cursor.
    EngineCursor = Opened.get();
    std::string Index;
    try {
        Index = ResolveIndexName();
        if (!Index.empty())
            Opened->SetIndexName(ToEngineText(Index, "index '" + Index + "'"));
    } catch (...) {
        EngineCursor = nullptr;
        throw;
    }
    // EngineCursor was lent just for the index lookup; from here the caller receives the cursor
    // through the return value.
    EngineCursor = nullptr;
    return Opened.release();
}

void TREZEZOTable::FreeEngineCursor() {
    // The cursor goes first, because the scratch table can be deleted only when this dataset no
    // longer has it open.
    TREZEZODataSet::FreeEngineCursor();
    CheckMemoryTable(false);
}

// Acts only in a designer on an in-memory database. Before opening it creates the table from the
// field definitions if there is none yet; after closing it deletes the table again.
void TREZEZOTable::CheckMemoryTable(bool BeforeOpening) {
    if (!ComponentState().Contains(csDesigning) || Database() == nullptr || Database()->DataDirectory() == nullptr ||
        !Database()->DataDirectory()->IsMemoryDatabase())
        return;
    if (!BeforeOpening) {
        // A designer's scratch table goes with the close.
        try {
            WithTableCursor(TableMaintenanceFlag, false, [](TDataCursor& C) { C.DeleteTable(); });
        } catch (const std::exception&) {
        }
        return;
    }
    if (TableExists())
        return;
    if (TableFieldDefs->Count() == 0)
        DatabaseError("You must define at least one field before you can open an in-memory table at design-time",
                      this);
    TTableOptions Defaults;
    Defaults.UserMajorVersion = 1;
    try {
        CreateTableOnDisk(Defaults);
    } catch (const std::exception&) {
        // The open that follows reports what is wrong with the table.
    }
}

std::string TREZEZOTable::ResolveIndexName() {
    // An empty setting returns an empty name without loading any definitions, and
    // CreateEngineCursor then leaves the cursor on its default order.
    if (IndexText.empty())
        return {};
    UpdateIndexDefs();
    // A setting by name is handed on as it stands; only a field list has to be matched with a
    // definition to get its name.
    if (!ByFields)
        return IndexText;
    return TableIndexDefs->FindIndexForFields(IndexText)->Name();
}

void TREZEZOTable::SetupIndex() {
    // The returned name is not needed here. The call makes sure that the index definitions are
    // loaded before the master's range is set over the index fields.
    ResolveIndexName();
    ApplyMasterRange();
}

// Text is an index name or a field list, as FieldsGiven says; the same text with the other meaning
// counts as a change. A closed table just stores the setting, and CreateEngineCursor resolves it
// at the next open.
void TREZEZOTable::SetIndex(const std::string& Text, bool FieldsGiven) {
    if (Active())
        CheckBrowseMode();
    if (Text == IndexText && FieldsGiven == ByFields)
        return;
    const std::string OldText = IndexText;
    const bool OldByFields = ByFields;
    IndexText = Text;
    ByFields = FieldsGiven;
    if (Active()) {
        try {
            SwitchToIndex(ResolveIndexName());
            // The range is set over the fields of the current index, so after a switch the
            // master's values have to be applied again.
            ApplyMasterRange();
        } catch (...) {
            // Puts back both parts of the setting, so a refused index does not show up as the
            // chosen one.
            IndexText = OldText;
            ByFields = OldByFields;
            throw;
        }
        Resync({});
    }
}

void TREZEZOTable::ClearFieldDefs() {
    TREZEZODataSet::ClearFieldDefs();
    // Tells DefinitionsChanged that this clearing is internal. It must be lowered on the error
    // path too, or later edits by the user would go unnoticed.
    ClearingDefs = true;
    try {
        TableFieldDefs->Clear();
    } catch (...) {
        ClearingDefs = false;
        throw;
    }
    ClearingDefs = false;
}

void TREZEZOTable::AddFieldDef(std::int32_t FieldNo, const std::string& Name, TFieldType DataType,
                               std::int32_t Size, bool Required, const std::string& DefaultValue,
                               const std::string& MinValue, const std::string& MaxValue,
                               const std::string& Description, TFieldCharCase CharCase, std::uint8_t Compression) {
    TREZEZODataSet::AddFieldDef(FieldNo, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue,
                                Description, CharCase, Compression);
    // A type unknown to the dataset is passed to the base class but gets no entry in the table's
    // own list.
    if (DataType == ftUnknown)
        return;
    LoadingDefs = true;
    try {
        // The same field goes into two lists: the base class's plain one above and this one, which
        // also carries defaults, limits, description and compression.
        WithinUpdate(*TableFieldDefs, [&] {
            TableFieldDefs->AddFieldDefWithNumber(FieldNo, Name, DataType, Size, Required, DefaultValue, MinValue,
                                                  MaxValue, Description, CharCase, Compression);
        });
    } catch (...) {
        LoadingDefs = false;
        throw;
    }
    LoadingDefs = false;
}

void TREZEZOTable::InternalInitFieldDefs() {
    if (Table.empty())
        DatabaseError("Missing table name", this);
    WithTableCursor(FieldDefsFlag, true, [&](TDataCursor& C) {
        WithinUpdate(TDataSet::FieldDefs(), [&] {
            ClearFieldDefs();
            // Field numbers start at 1 and the last one is included. Hidden fields are skipped but
            // keep their number, so the loaded numbers can have gaps, and fields must be looked up
            // by FieldNo and not by position.
            for (int Number = 1; Number <= C.GetFieldCount(); ++Number) {
                TFieldDescriptor* Descriptor = C.GetFieldDesc(Number);
                if (Descriptor == nullptr || Descriptor->Hidden())
                    continue;
                const TEngineFieldDef D = DescriptorToFieldDef(*Descriptor);
                AddFieldDef(D.FieldNo, D.Name, D.DataType, D.Size, D.Required, D.DefaultValue, D.MinValue,
                            D.MaxValue, D.Description, TFieldCharCase(D.CharCase), D.Compression);
            }
        });
    });
}

// Refreshes the dataset's plain definitions; InternalInitFieldDefs then fills both lists by way of
// AddFieldDef.
void TREZEZOTable::UpdateFieldDefs(TREZEZOFieldDefs&) { TDataSet::FieldDefs().Update(); }

void TREZEZOTable::UpdateIndexDefs(TREZEZOIndexDefs&) { UpdateIndexDefs(); }

// Reads the index definitions once and keeps them until something resets IndexDefsCurrent. The
// flag is set only after the whole load succeeded, so a failed load is tried again at the next
// call.
void TREZEZOTable::UpdateIndexDefs() {
    if (IndexDefsCurrent)
        return;
    WithTableCursor(IndexDefsFlag, true, [&](TDataCursor& C) {
        // ReadIndexDescriptor turns field numbers into names, so the field definitions must be
        // loaded before the indexes. An open table reloads them only if its list is empty.
        if (!Active())
            TDataSet::FieldDefs().Update();
        else if (TableFieldDefs->Count() == 0)
            InternalInitFieldDefs();
        LoadingDefs = true;
        try {
            WithinUpdate(*TableIndexDefs, [&] {
                TableIndexDefs->Clear();
                // The count leaves out the primary index, which is number 0, so the loop includes
                // its upper end: with a count of 2 it reads 0, 1 and 2.
                for (int Number = 0; Number <= C.GetIndexCount(); ++Number) {
                    auto* Def = static_cast<TREZEZOIndexDef*>(TableIndexDefs->Add());
                    ReadIndexDescriptor(C.GetIndexDesc(std::uint8_t(Number)), Number, *Def);
                }
            });
        } catch (...) {
            LoadingDefs = false;
            throw;
        }
        LoadingDefs = false;
    });
    IndexDefsCurrent = true;
}

void TREZEZOTable::ReadIndexDescriptor(const TIndexDescriptor& Descriptor, int Number, TREZEZOIndexDef& Def) const {
    std::vector<std::string> Fields;
    std::vector<std::string> Descending;
    // Bounded by the descriptor's own count and also by its number of slots, so a count that is
    // too large does not read beyond the array.
    for (std::size_t Slot = 0; Slot < Descriptor.FieldCount() && Slot < TIndexDescriptor::Slots; ++Slot) {
        const std::int16_t FieldNo = Descriptor.FieldNumber(Slot);
        std::string Name;
        // Record ID and record hash are not in the field definitions and are given fixed names;
        // KeyFieldNumbers turns the same names back into numbers.
        if (FieldNo == RecordIDFieldNo) {
            Name = "RecordID";
        } else if (FieldNo == RecordHashFieldNo) {
            Name = "RecordHash";
        } else {
            for (int I = 0; I < TableFieldDefs->Count(); ++I)
                if (TableFieldDefs->Items(I)->FieldNo() == FieldNo)
                    Name = TableFieldDefs->Items(I)->Name();
        }
        // A number without a matching definition, such as that of a hidden field, is left out, and
        // its descending mark with it.
        if (Name.empty())
            continue;
        Fields.push_back(Name);
        if (Descriptor.FieldDescending(Slot))
            Descending.push_back(Name);
    }
    Def.SetName(FromEngineText(Descriptor.Name()));
    Def.SetFields(JoinNames(Fields));
    TIndexOptions Options;
    // Being primary follows from the position and not from a flag in the descriptor; ixUnique is
    // added separately if the descriptor says so.
    if (Number == 0)
        Options.Include(ixPrimary);
    if (Descriptor.Unique())
        Options.Include(ixUnique);
    if (Descriptor.Descending())
        Options.Include(ixDescending);
    if (Descriptor.CaseInsensitive())
        Options.Include(ixCaseInsensitive);
    Def.SetOptions(Options);
    Def.SetDescFields(JoinNames(Descending));
    Def.Compression = TIndexCompression(Descriptor.Compression());
}

std::vector<std::int16_t> TREZEZOTable::KeyFieldNumbers(const std::string& Fields) const {
    const std::vector<std::string> Names = SplitNames(Fields);
    if (Names.size() > MaxKeyFieldsPerIndex)
        RaiseTableError(REZEZO_INDEXLIMIT);
    std::vector<std::int16_t> Numbers;
    for (const std::string& Name : Names) {
        // The two system names are tested before the definitions, without regard to case, since
        // they have no entry there to be found.
        if (SameText(Name, "RecordID"))
            Numbers.push_back(RecordIDFieldNo);
        else if (SameText(Name, "RecordHash"))
            Numbers.push_back(RecordHashFieldNo);
        else
            Numbers.push_back(std::int16_t(TableFieldDefs->Find(Name)->FieldNo()));
    }
    return Numbers;
}

// The reverse of reading a descriptor. Texts that are too long for their place are cut to it
// without an error.
TFieldDescriptor TREZEZOTable::BuildFieldDescriptor(const TREZEZOFieldDef& Def) const {
    const std::string What = "field definition '" + Def.Name() + "'";
    TFieldDescriptor D;
    D.SetFieldNo(std::int16_t(Def.FieldNo()));
    D.SetFieldName(DescriptorText(Def.Name(), What, field_descriptor_layout::NameLength));
    D.SetDescription(DescriptorText(Def.Description, What, field_descriptor_layout::TextLength));
    const TEngineFieldType Type = FieldToEngineType(Def.DataType());
    D.SetEngineDataType(Type.DataType);
    D.SetEngineDataSubType(Type.SubType);
    // Size means something different by type: a length for text and byte fields, the number of
    // decimals for BCD. A GUID field gets a fixed size whatever its definition says, and other
    // types declare none.
    switch (Def.DataType()) {
        case ftString:
        case ftBytes:
        case ftVarBytes:
        case ftFixedChar:
        case ftWideString:
            D.SetDeclaredSize(std::uint16_t(Def.Size()));
            break;
        case ftGuid:
            D.SetDeclaredSize(38);
            break;
        case ftBCD:
            D.SetDeclaredDecimals(std::uint8_t(Def.Size()));
            break;
        default:
            break;
    }
    D.SetRequired(Def.Required());
    D.SetCharCase(std::uint8_t(Def.CharCase));
    D.SetMinValue(DescriptorText(Def.MinValue, What, field_descriptor_layout::TextLength));
    D.SetMaxValue(DescriptorText(Def.MaxValue, What, field_descriptor_layout::TextLength));
    D.SetDefaultValue(DescriptorText(Def.DefaultValue, What, field_descriptor_layout::TextLength));
    D.SetCompression(Def.Compression);
    return D;
}

TIndexDescriptor TREZEZOTable::BuildIndexDescriptor(const TREZEZOIndexDef& Def) const {
    TIndexDescriptor D;
    D.SetName(DescriptorText(Def.Name(), "index definition '" + Def.Name() + "'", index_descriptor_layout::NameLength));
    const TIndexOptions Options = Def.Options();
    D.SetDescending(Options.Contains(ixDescending));
    D.SetCaseInsensitive(Options.Contains(ixCaseInsensitive));
    D.SetUnique(Options.Contains(ixUnique));
    D.SetCompression(std::uint8_t(Def.Compression));
    // Names and Numbers come from the same text and the same split, so an index into one fits the
    // other; the descending check below relies on that.
    const std::vector<std::string> Names = SplitNames(Def.Fields());
    const std::vector<std::int16_t> Numbers = KeyFieldNumbers(Def.Fields());
    const std::vector<std::string> Descending = SplitNames(Def.DescFields());
    // KeyFieldNumbers allows 128 fields at most, so the count fits into a byte.
    D.SetFieldCount(std::uint8_t(Numbers.size()));
    for (std::size_t Slot = 0; Slot < Numbers.size(); ++Slot) {
        D.SetFieldNumber(Slot, Numbers[Slot]);
        // The descending list may name its fields in any order and any case; a name that is not
        // among the key fields has no effect.
        const bool Desc = std::any_of(Descending.begin(), Descending.end(),
                                      [&](const std::string& N) { return SameText(N, Names[Slot]); });
        D.SetFieldDescending(Slot, Desc);
    }
    return D;
}

// The text index has a fixed name and carries only field numbers; unique, descending and case
// flags stay at the descriptor's defaults.
TIndexDescriptor TREZEZOTable::BuildTextIndexDescriptor(const std::string& Fields) const {
    TIndexDescriptor D;
    D.SetName("Sys Text");
    D.SetCompression(3);
    const std::vector<std::int16_t> Numbers = KeyFieldNumbers(Fields);
    D.SetFieldCount(std::uint8_t(Numbers.size()));
    for (std::size_t Slot = 0; Slot < Numbers.size(); ++Slot)
        D.SetFieldNumber(Slot, Numbers[Slot]);
    return D;
}

// Fills an empty definition list from what the dataset knows. Definitions that were given stay
// untouched; otherwise the data fields are used, and the plain definitions only if there are none.
void TREZEZOTable::PrepareFieldDefs() {
    if (TableFieldDefs->Count() > 0)
        return;
    // Derived definitions are not the user's own, so LoadingDefs keeps them from being marked for
    // storing.
    LoadingDefs = true;
    try {
        WithinUpdate(*TableFieldDefs, [&] {
            for (int I = 0; I < FieldCount(); ++I) {
                TField* F = Fields()[std::size_t(I)];
                // Calculated and lookup fields have no column in the table, so only data fields
                // become definitions.
                if (F->FieldKind() != fkData)
                    continue;
                TableFieldDefs->AddFieldDefWithNumber(F->FieldNo(), F->FieldName(), F->DataType(), F->Size(),
                                                      F->Required(), "", "", "", "", fcNoChange, 0);
            }
            if (TableFieldDefs->Count() > 0)
                return;
            TFieldDefs& Plain = TDataSet::FieldDefs();
            for (int I = 0; I < Plain.Count(); ++I) {
                TFieldDef* F = Plain.Items(I);
                TableFieldDefs->AddFieldDefWithNumber(F->FieldNo(), F->Name(), F->DataType(), F->Size(),
                                                      F->Required(), "", "", "", "", fcNoChange, 0);
            }
        });
    } catch (...) {
        LoadingDefs = false;
        throw;
    }
    LoadingDefs = false;
}

// Checks the definitions and packs them into one structure for the engine. It also changes the
// definitions themselves: the primary index moves to the front and fields may get new numbers, so
// the lists afterwards match what was sent.
TTableDefinition TREZEZOTable::BuildTableDefinition(const TTableOptions& Options, bool Restructure) {
    CheckInactive();
    if (Table.empty())
        DatabaseError("Missing table name", this);
    PrepareFieldDefs();
    TREZEZOIndexDefs& Indexes = *TableIndexDefs;
    // The primary definition first, the others in their order.
    int PrimaryAt = -1;
    for (int I = 0; I < Indexes.Count(); ++I) {
        if (!Indexes.Items(I)->Options().Contains(ixPrimary))
            continue;
        if (PrimaryAt >= 0)
            DatabaseError("Only one primary index allowed per table", this);
        PrimaryAt = I;
    }
    // Needed only when the primary definition is not at the front already; the other indexes keep
    // their order behind it.
    if (PrimaryAt > 0)
        Indexes.Items(PrimaryAt)->SetIndex(0);
    const bool HasPrimary = PrimaryAt >= 0;
    // A primary index and 30 others make 31 definitions, which gives 30 here and passes. Without a
    // primary index the same 31 would be refused.
    const std::size_t Secondaries = std::size_t(Indexes.Count()) - (HasPrimary ? 1 : 0);
    // Counted before anything is filled: the array has room for 30.
    if (Secondaries > MaxSecondaryIndexDefs)
        RaiseTableError(REZEZO_INDEXLIMIT);

    TREZEZOFieldDefs& Defs = *TableFieldDefs;
    if (Restructure) {
        // The engine carries a column into the definition of its number.
        std::int32_t Highest = 0;
        // Fields that have a number keep it, and those with 0 are numbered after the highest. With
        // 1, 2, 5 and 0 the new field becomes 6, so it cannot take over the data of another
        // column.
        for (int I = 0; I < Defs.Count(); ++I) Highest = std::max(Highest, Defs.Items(I)->FieldNo());
        for (int I = 0; I < Defs.Count(); ++I)
            if (Defs.Items(I)->FieldNo() == 0)
                Defs.Items(I)->SetFieldNo(++Highest);
    } else {
        // A new table has no columns to carry over, so the fields are simply numbered by position,
        // from 1 and without gaps.
        for (int I = 0; I < Defs.Count(); ++I) Defs.Items(I)->SetFieldNo(I + 1);
    }
    TTableDefinition Definition;
    // Has to follow the numbering, because the descriptors copy the field numbers, and so do the
    // index descriptors below.
    for (int I = 0; I < Defs.Count(); ++I) Definition.Fields.push_back(BuildFieldDescriptor(*Defs.Items(I)));
    // Slot 0 is kept for the primary index. Two plain indexes without a primary one go into slots
    // 1 and 2, and slot 0 stays at its default.
    std::size_t Slot = HasPrimary ? 0 : 1;
    for (int I = 0; I < Indexes.Count(); ++I) Definition.Indexes[Slot++] = BuildIndexDescriptor(*Indexes.Items(I));
    Definition.IndexCount = std::uint8_t(Secondaries);
    // The text index has a place of its own and is not part of IndexCount.
    if (!Options.TextIndexFields.empty())
        Definition.Indexes[TDataCursor::TextIndexNumber] = BuildTextIndexDescriptor(Options.TextIndexFields);
    Definition.LocaleID = Options.LocaleID;
    Definition.UserMajorVersion = Options.UserMajorVersion;
    Definition.UserMinorVersion = Options.UserMinorVersion;
    Definition.Encrypted = Options.Encrypted;
    Definition.Password = ToEngineText(Options.Password, "the table password");
    Definition.Description = DescriptorText(Options.Description, "the table description", 100);
    Definition.IndexPageSize = Options.IndexPageSize;
    Definition.BlobBlockSize = Options.BlobBlockSize;
    // A negative value counts as not given. A new table then starts from 0, while a restructure
    // passes 0xFFFFFFFF to the engine.
    if (Options.LastAutoIncValue >= 0)
        Definition.LastAutoInc = std::uint32_t(Options.LastAutoIncValue);
    else
        Definition.LastAutoInc = Restructure ? 0xFFFFFFFFu : 0;
    // No list and an empty list are different: null leaves HasStopWords alone, while an empty list
    // sets it and sends no words.
    if (Options.TextIndexStopWords != nullptr) {
        Definition.HasStopWords = true;
        for (const std::string& Word : *Options.TextIndexStopWords)
            Definition.StopWords.push_back(ToEngineText(Word, "a stop word"));
    }
    Definition.SpaceChars = StringToCharSet(ToEngineText(Options.TextIndexSpaceChars, "the space characters"));
    Definition.IncludeChars = StringToCharSet(ToEngineText(Options.TextIndexIncludeChars, "the include characters"));
    return Definition;
}

void TREZEZOTable::CreateTableOnDisk(const TTableOptions& Options) {
    // Built before a cursor is taken, so a definition that is refused raises its error before
    // anything is done on disk.
    TTableDefinition Definition = BuildTableDefinition(Options, false);
    WithTableCursor(TableMaintenanceFlag, false, [&](TDataCursor& C) { C.CreateTable(Definition); });
    // Reset so that the next use reads the indexes as the engine stored them, not as they were
    // defined.
    IndexDefsCurrent = false;
}

void TREZEZOTable::RestructureTable(const TTableOptions& Options, bool SuppressBackups) {
    TTableDefinition Definition = BuildTableDefinition(Options, true);
    WithTableCursor(TableMaintenanceFlag, false, [&](TDataCursor& C) {
        C.SetOnPercent(this, &TREZEZODataSet::AlterProgressCallback);
        C.SetOnDataLost(this, &TREZEZODataSet::DataLostCallback);
        // The last two arguments tell the engine whether anyone listens, so progress and data loss
        // are reported only if the matching event is bound.
        C.AlterTable(Definition, SuppressBackups, bool(OnAlterProgress), bool(OnDataLost));
    });
    IndexDefsCurrent = false;
}

bool TREZEZOTable::RepairTableData(bool ForceIndexRebuild) {
    // Without this check WithTableCursor would run the repair on the dataset's open cursor.
    CheckInactive();
    if (Table.empty())
        DatabaseError("Missing table name", this);
    bool Sound = false;
    WithTableCursor(TableMaintenanceFlag, false, [&](TDataCursor& C) {
        C.SetOnProgress(this, &TREZEZODataSet::RepairProgressCallback);
        C.SetOnLog(this, &TREZEZODataSet::RepairLogCallback);
        // The result leaves the lambda through Sound, which stays false unless RepairTable itself
        // returns true.
        Sound = C.RepairTable(false, false, bool(OnRepairProgress), bool(OnRepairLog), ForceIndexRebuild);
    });
    IndexDefsCurrent = false;
    return Sound;
}

// There is no check for a closed table here: with the dataset open the import runs on its own
// cursor, otherwise on a temporary one that is opened and closed around it. The export and the two
// stream methods work the same way.
void TREZEZOTable::ImportTable(const std::string& FileName, char Delimiter) {
    WithTableCursor(TableMaintenanceFlag, true, [&](TDataCursor& C) {
        ImportFromFile(C, FileName, Delimiter, false, nullptr, "", "", '.');
    });
}

void TREZEZOTable::ExportTable(const std::string& FileName, char Delimiter) {
    WithTableCursor(TableMaintenanceFlag, true, [&](TDataCursor& C) {
        ExportToFile(C, FileName, Delimiter, false, nullptr, "", "", '.');
    });
}

void TREZEZOTable::LoadFromStream(TStream& Source) {
    WithTableCursor(TableMaintenanceFlag, true, [&](TDataCursor& C) { LoadCursorFromStream(C, Source); });
}

void TREZEZOTable::SaveToStream(TStream& Dest) {
    WithTableCursor(TableMaintenanceFlag, true, [&](TDataCursor& C) { SaveCursorToStream(C, Dest); });
}

}  // namespace rezezo::dataset

// TREZEZOTable: the dataset of one stored table in its database's
// directory. It opens a cursor on the table with the index IndexName or
// IndexFieldNames names, describes the table by its field and index
// definitions, and creates, deletes and maintains the table from them.
//
// Definitions texts are UTF-8; the descriptors hold Windows-1250, converted
// before anything is created, so a text without a form creates nothing.
// The limits of the index array (30 secondary indexes, 128 key fields an
// index) are checked before any descriptor is filled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/index_descriptor.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_db_dataset.h"
#include "engine/dataset/rezezo_defs.h"

namespace rezezo::dataset {

// What CreateTableOnDisk and RestructureTable pass to the engine besides
// the definitions; the engine validates them.
struct TTableOptions {
    std::uint32_t LocaleID = 0;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    std::uint32_t IndexPageSize = 4096;
    std::uint32_t BlobBlockSize = 512;
    // -1: none (a new table's counter starts at 0).
    std::int32_t LastAutoIncValue = -1;
    std::string TextIndexFields;  // ";"-separated; empty: no text index
    const std::vector<std::string>* TextIndexStopWords = nullptr;
    std::string TextIndexSpaceChars;
    std::string TextIndexIncludeChars;
};

class TREZEZOTable : public TREZEZODBDataSet, public TDefinitionsOwner {
public:
    explicit TREZEZOTable(TComponent* Owner = nullptr);
    ~TREZEZOTable() override;
    std::string ClassName() const override { return "TREZEZOTable"; }

    std::string EngineVersion() const { return "4.26 Build 3"; }
    void SetEngineVersion(const std::string&) {}
    bool Exclusive() const { return ExclusiveFlag; }
    void SetExclusive(bool Value);
    bool ReadOnly() const { return ReadOnlyFlag; }
    void SetReadOnly(bool Value);
    bool StoreDefs() const { return StoreDefsFlag; }
    void SetStoreDefs(bool Value) { StoreDefsFlag = Value; }

    // A path ("\" or "/") sets DatabaseName to its folder and TableName to
    // the file name.
    const std::string& TableName() const { return Table; }
    void SetTableName(const std::string& Value);
    std::string IndexName() const { return ByFields ? std::string() : IndexText; }
    void SetIndexName(const std::string& Value) { SetIndex(Value, false); }
    std::string IndexFieldNames() const { return ByFields ? IndexText : std::string(); }
    void SetIndexFieldNames(const std::string& Value) { SetIndex(Value, !Value.empty()); }

    // The table's definitions; they hide the class library's FieldDefs,
    // which TDataSet::FieldDefs() still reaches.
    TREZEZOFieldDefs& FieldDefs() { return *TableFieldDefs; }
    TREZEZOIndexDefs& IndexDefs() { return *TableIndexDefs; }
    // Re-reads the index definitions when they are out of date.
    void UpdateIndexDefs() override;

    // The master's record chooses the records shown: an exact range of
    // MasterFields' values on the active index's leading fields.
    TDataSource* MasterSource() const { return MasterLink->DataSource(); }
    void SetMasterSource(TDataSource* Value);
    std::string MasterFields() const { return MasterLink->FieldNames(); }
    void SetMasterFields(const std::string& Value) { MasterLink->SetFieldNames(Value); }

    // Ranges set through the key fields between SetRangeStart/SetRangeEnd
    // and Post.
    void SetRangeStart() { SetKeyBuffer(1, true); }
    void SetRangeEnd() { SetKeyBuffer(2, true); }
    void ApplyRange();
    void CancelRange();
    bool CanModify() const override { return TREZEZODataSet::CanModify() && !ReadOnlyFlag; }

    // The master link is put aside with the filters and ranges, so that the
    // master's moves do not reach a suspended table.
    void SuspendFilters() override;
    void ResumeFilters() override;

    // The master's link fields and the detail's fields of the index that
    // follows them: IndexName's, else the one for IndexFieldNames, else the
    // first primary index. Both empty without a master.
    void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);

    // Provider operations.
    std::string PSGetTableName() override { return Table; }
    void PSSetCommandText(const std::string& Text) override;
    std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions IndexTypes) override;
    // The active index, else the first primary, else the first unique index
    // whose fields are all fields of the dataset; nullptr when none is.
    std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
    // The class library's key fields, else those of the first unique index
    // whose fields are all fields of the dataset.
    std::string PSGetKeyFields() override;
    // Parameters give an exact range, by field name or else by index field
    // position; none cancels the range.
    void PSSetParams(TParams* Params) override;

    // True when open; otherwise whether the directory has the table.
    bool TableExists();
    void RemoveTable();
    // Creates the table from FieldDefs and IndexDefs; every field definition
    // is numbered by its position.
    void CreateTableOnDisk(const TTableOptions& Options);
    // The table takes the definitions; a definition numbered 0 is a new
    // column, numbered after the highest number given, and the others
    // carry the columns of their numbers. OnAlterProgress and OnDataLost
    // are raised when assigned.
    void RestructureTable(const TTableOptions& Options, bool SuppressBackups);
    // Repairs the closed table; true when it was sound. OnRepairProgress and
    // OnRepairLog are raised when assigned.
    bool RepairTableData(bool ForceIndexRebuild);

    void ImportTable(const std::string& FileName, char Delimiter) override;
    void ExportTable(const std::string& FileName, char Delimiter) override;
    void LoadFromStream(TStream& Source) override;
    void SaveToStream(TStream& Dest) override;

    void AddFieldDef(std::int32_t FieldNo, const std::string& Name, TFieldType DataType, std::int32_t Size,
                     bool Required, const std::string& DefaultValue, const std::string& MinValue,
                     const std::string& MaxValue, const std::string& Description, TFieldCharCase CharCase,
                     std::uint8_t Compression) override;

    // The descriptors of one definition (texts converted, names cut to the
    // descriptor's lengths) and an index definition read back.
    TFieldDescriptor BuildFieldDescriptor(const TREZEZOFieldDef& Def) const;
    TIndexDescriptor BuildIndexDescriptor(const TREZEZOIndexDef& Def) const;
    TIndexDescriptor BuildTextIndexDescriptor(const std::string& Fields) const;
    void ReadIndexDescriptor(const TIndexDescriptor& Descriptor, int Number, TREZEZOIndexDef& Def) const;

protected:
    TDataCursor* CreateEngineCursor() override;
    void FreeEngineCursor() override;
    // Design time only, in the in-memory database: before opening, a missing
    // table is created from FieldDefs; after closing, it is deleted.
    void CheckMemoryTable(bool BeforeOpening);
    void SetupIndex() override;
    void ClearFieldDefs() override;
    void InternalInitFieldDefs() override;

    // TDefinitionsOwner.
    void UpdateFieldDefs(TREZEZOFieldDefs& Defs) override;
    void UpdateIndexDefs(TREZEZOIndexDefs& Defs) override;
    void DefinitionsChanged() override;

    void SetIndex(const std::string& Text, bool FieldsGiven);
    void DoOnNewRecord() override;
    void ApplyMasterRange();
    void MasterChanged();
    // A closed table has no range to follow or drop.
    void MasterDisabled() {
        if (Active() && !DetachingMaster)
            CancelRange();
    }
    // The index name IndexName or IndexFieldNames stand for ("" none).
    std::string ResolveIndexName();
    // Fills the table definitions from the persistent fields, else from the
    // class library's definitions, when they are empty.
    void PrepareFieldDefs();
    // The engine's form of the definitions and Options; nothing is built
    // when a limit or a text is refused.
    TTableDefinition BuildTableDefinition(const TTableOptions& Options, bool Restructure);

private:
    // Usage flag Flag held while Action runs on the open cursor or else on
    // a temporary one (opened shared when Open).
    void WithTableCursor(int Flag, bool Open, const std::function<void(TDataCursor&)>& Action);
    TDataDirectory& HeldDirectory() const;
    // The engine's error Code naming the table and its database.
    [[noreturn]] void RaiseTableError(std::int32_t Code) const;
    // The key field numbers of a ";"-separated list; 9487 for more than 128.
    std::vector<std::int16_t> KeyFieldNumbers(const std::string& Fields) const;
    // Every field of the index definition is a field of the dataset (or the
    // dataset has none, when NoFieldsFit).
    bool FieldsAreDataSetFields(const TREZEZOIndexDef& Def, bool NoFieldsFit) const;
    // The definition IndexName or IndexFieldNames stand for; nullptr when
    // neither is set or no index fits the fields.
    TREZEZOIndexDef* ChosenIndexDef();

    std::string SavedMasterFields;
    TDataSource* SavedMasterSource = nullptr;
    bool DetachingMaster = false;

    bool StoreDefsFlag = false;
    bool LoadingDefs = false;
    bool ClearingDefs = false;
    std::unique_ptr<TREZEZOFieldDefs> TableFieldDefs;
    std::unique_ptr<TREZEZOIndexDefs> TableIndexDefs;
    std::unique_ptr<TMasterDataLink> MasterLink;
    bool IndexDefsCurrent = false;
    bool ExclusiveFlag = false;
    bool ReadOnlyFlag = false;
    bool ByFields = false;
    std::string Table;
    std::string IndexText;
};

}  // namespace rezezo::dataset

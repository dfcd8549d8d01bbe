// TDataSet, its browsing half; TDataSource and TDataLink.
//
// The record-buffer contract: an implementer allocates its own record
// buffers and answers GetRecord for them; the base keeps a ring of them
// (BufferCount records plus one spare, the TempBuffer) and never reads one
// except through GetBookmarkFlag, GetBookmarkData and InternalSetToRecord.
//
// Ring: records [0, RecordCount) of the ring are fetched, ActiveRecord is
// the current one; CurrentRecord is the ring record the implementer's cursor
// is on (-1: unknown, after CursorPosChanged). UpdateCursorPos puts the
// cursor back on the active record.
//
// Notices a data link receives (in order), when controls are enabled:
//   Open                    ActiveChanged (then the dataset is in dsBrowse)
//   Close                   ActiveChanged
//   First, Last             DataSetChanged
//   Next, Prior, MoveBy(n)  DataSetScrolled(d): d is how far the link's
//                           window moved (0 when the move stayed inside it)
//   RecNo := n, Resync      DataSetChanged
//   a field written         RecordChanged(Field)
//   DisableControls         ControlsDisabledChanged(true) (outermost only)
//   EnableControls          ControlsDisabledChanged(false), then one
//                           DataSetChanged if any notice was held back
//                           (outermost only)
//   ReadRecordAt            nothing
//   Edit                    EditingChanged, RecordChanged(nullptr)
//   Insert, Append          EditingChanged, DataSetChanged
//   Post                    UpdateData, EditingChanged, DataSetChanged
//   Cancel, Delete          EditingChanged (when editing), DataSetChanged
// While controls are disabled, or the dataset is in a temporary state, no
// notice reaches a link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/base/component.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/field_defs.h"
#include "engine/dataset/base/index_defs.h"
#include "engine/dataset/base/provider.h"
#include "engine/dataset/base/stream.h"
#include "engine/dataset/base/string_list.h"

namespace rezezo::dataset {

enum TDataSetState {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

enum TDataEvent {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFocusControl,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum class TResyncModeFlag { rmExact, rmCenter };
constexpr TResyncModeFlag rmExact = TResyncModeFlag::rmExact;
constexpr TResyncModeFlag rmCenter = TResyncModeFlag::rmCenter;
using TResyncMode = TSet<TResyncModeFlag>;

// A bookmark is a byte value; the empty one is nil.
using TBookmark = std::string;
using TRecordBuffer = char*;

class TDataSource;
class TDataLink;

using TDataSetNotifyEvent = std::function<void(TDataSet* Sender)>;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

enum class TFilterOption { foCaseInsensitive, foNoPartialCompare };
constexpr TFilterOption foCaseInsensitive = TFilterOption::foCaseInsensitive;
constexpr TFilterOption foNoPartialCompare = TFilterOption::foNoPartialCompare;
using TFilterOptions = TSet<TFilterOption>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

enum class TLocateOption { loCaseInsensitive, loPartialKey };
constexpr TLocateOption loCaseInsensitive = TLocateOption::loCaseInsensitive;
constexpr TLocateOption loPartialKey = TLocateOption::loPartialKey;
using TLocateOptions = TSet<TLocateOption>;

// What an error event answers: fail re-raises the error, abort raises a
// silent EAbort, retry runs the failed step again.
enum TDataAction { daFail, daAbort, daRetry };
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, const std::exception& E, TDataAction& Action)>;

class TDataSet : public TComponent, public IFieldDefsOwner, public IIndexDefsOwner {
public:
    explicit TDataSet(TComponent* Owner);
    ~TDataSet() override;
    std::string ClassName() const override { return "TDataSet"; }

    // Opening and closing.
    bool Active() const { return State_ != dsInactive && State_ != dsOpening; }
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return State_; }

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnCalcFields;

    // Editing. The order of each operation (an implementer's own steps run
    // inside its Internal... call; "the error loop" is the operation's error
    // event with its action):
    //   Edit    nothing in dsEdit or dsInsert; CheckBrowseMode, CanModify;
    //           BeforeEdit; UpdateCursorPos; InternalEdit (error loop);
    //           state dsEdit; AfterEdit
    //   Insert, Append
    //           CheckBrowseMode, CanModify; BeforeInsert; BeforeScroll;
    //           InternalInsert, InitRecord (Append: the buffer after the last
    //           record); state dsInsert; DoOnNewRecord (when it raises: state
    //           dsBrowse, Resync, and the error goes on); AfterInsert;
    //           AfterScroll
    //   Post    UpdateRecord; in dsEdit or dsInsert only: BeforePost;
    //           InternalPost (error loop; the base's is CheckRequiredFields);
    //           state dsBrowse; Resync; AfterPost. A failed post keeps the state.
    //   Cancel  in dsEdit or dsInsert only: BeforeCancel; InternalCancel;
    //           state dsBrowse; Resync; AfterCancel
    //   Delete  CheckActive; in dsInsert or dsSetKey Cancel and nothing more;
    //           an empty dataset raises; BeforeDelete; BeforeScroll;
    //           UpdateCursorPos; InternalDelete (error loop); state dsBrowse;
    //           Resync; AfterDelete; AfterScroll
    // An EAbort from an event handler ends the operation silently.
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    // Append (Insert) and the values for the fields in order (a missing one
    // stays as the new record has it), then Post.
    void AppendRecord(const std::vector<TVariant>& Values);
    void InsertRecord(const std::vector<TVariant>& Values);
    virtual bool CanModify() const { return true; }
    bool Modified() const { return IsModified; }
    // "Field '%s' must have a value" for the first required data field that
    // is null.
    void CheckRequiredFields();
    // The links write their pending changes.
    void UpdateRecord();
    // Forgets the BLOB changes of the record left (each BLOB field's
    // Modified and its implementer's open BLOB).
    virtual void FreeFieldBuffers();

    TDataSetNotifyEvent BeforeEdit, AfterEdit, BeforeInsert, AfterInsert, BeforePost, AfterPost;
    TDataSetNotifyEvent BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, OnNewRecord;
    TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

    // Field values under a temporary state (dsOldValue, dsNewValue,
    // dsCurValue, ...): the implementer's buffer for that state is read or
    // written, and the state is restored also when that raises.
    TVariant GetStateFieldValue(TDataSetState State, const TField* Field);
    virtual void SetStateFieldValue(TDataSetState State, TField* Field, const TVariant& Value);

    // Navigation.
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int Distance);
    bool Bof() const { return AtBof; }
    bool Eof() const { return AtEof; }
    // 1-based number of the active record; 0 (or -1) when unknown.
    virtual int RecNo() const { return -1; }
    virtual void SetRecNo(int) {}
    virtual int RecordCount() const { return -1; }
    bool IsEmpty() const { return Active() && AtBof && AtEof; }
    virtual bool IsSequenced() const { return true; }
    void Refresh();

    // Refills the ring around the record the implementer's cursor is on
    // (callers put it there: UpdateCursorPos, InternalGotoBookmark). rmExact:
    // that record must still be there, else "Record not found"; rmCenter: it
    // lands in the middle of the window, else where the active record was.
    void Resync(TResyncMode Mode);
    void CursorPosChanged() { CurrentRecord = -1; }
    void UpdateCursorPos();
    void CheckActive() const;
    void CheckInactive() const;
    virtual void CheckBrowseMode();
    virtual bool GetCurrentRecord(TRecordBuffer Buffer);
    virtual int GetNextRecords();
    virtual int GetPriorRecords();
    int BlockReadSize() const { return BlockRead; }
    virtual void SetBlockReadSize(int Value);

    // Bookmarks.
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& Bookmark);
    virtual bool BookmarkValid(const TBookmark&) { return false; }
    // <0, 0, >0; a nil bookmark sorts first.
    virtual int CompareBookmarks(const TBookmark& A, const TBookmark& B);
    int BookmarkSize() const { return BookmarkBytes; }

    // Fields.
    TFieldDefs& FieldDefs() { return *Defs; }
    const std::vector<TField*>& Fields() const { return FieldList; }
    int FieldCount() const { return int(FieldList.size()); }
    TField* FieldByName(const std::string& Name) const;
    TField* FindField(const std::string& Name) const;
    // The fields named in Names, separated by ";".
    void GetFieldList(std::vector<TField*>& List, const std::string& Names) const;
    bool DefaultFields() const { return MadeDefaultFields; }
    void InitFieldDefs() override;

    // Calculated fields.
    std::int32_t CalcFieldsSize() const { return CalcSize; }
    bool AutoCalcFields() const { return AutoCalc; }
    void SetAutoCalcFields(bool Value) { AutoCalc = Value; }

    // The ring.
    int BufferCount() const { return BufCount; }
    int ActiveRecord() const { return ActiveRec; }
    int RingRecordCount() const { return RecCount; }
    TRecordBuffer ActiveBuffer() const { return RecCount > 0 ? Ring[std::size_t(ActiveRec)] : nullptr; }
    TRecordBuffer CalcBuffer() const { return CalcBuf; }
    // The spare buffer after the fetched records; nullptr without a ring.
    TRecordBuffer TempBuffer() const { return int(Ring.size()) > RecCount ? Ring[std::size_t(RecCount)] : nullptr; }
    TRecordBuffer RingBuffer(int Index) const { return Ring.at(std::size_t(Index)); }

    // Controls.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return DisableCount > 0; }
    void DataEvent(TDataEvent Event, std::intptr_t Info);

    // Reads record RecNo (1-based) into the TempBuffer and runs Action with
    // the fields reading it; the position, the ring, the state and the links
    // are as before afterwards, and no event fires.
    void ReadRecordAt(int RecNo, const std::function<void()>& Action);

    // Filters. Each property is set through its virtual setter, which an
    // implementer replaces to apply it; the base only keeps the value.
    const std::string& Filter() const { return FilterText; }
    virtual void SetFilter(const std::string& Value) { FilterText = Value; }
    bool Filtered() const { return IsFiltered; }
    virtual void SetFiltered(bool Value) { IsFiltered = Value; }
    TFilterOptions FilterOptions() const { return FilterOpts; }
    virtual void SetFilterOptions(TFilterOptions Value) { FilterOpts = Value; }
    const TFilterRecordEvent& OnFilterRecord() const { return FilterEvent; }
    virtual void SetOnFilterRecord(const TFilterRecordEvent& Value) { FilterEvent = Value; }

    // Find: FindRecord(Restart, GoForward) with (true, true), (false, true),
    // (false, false) and (true, false); Found is its answer.
    bool FindFirst() { return Find(true, true); }
    bool FindNext() { return Find(false, true); }
    bool FindPrior() { return Find(false, false); }
    bool FindLast() { return Find(true, false); }
    bool Found() const { return IsFound; }

    // KeyValues: one variant, or an array of one per field of KeyFields
    // (names separated by ";"). The base finds nothing: false and Null,
    // after CheckKeyValues.
    virtual bool Locate(const std::string& KeyFields, const TVariant& KeyValues, TLocateOptions Options);
    virtual TVariant Lookup(const std::string& KeyFields, const TVariant& KeyValues, const std::string& ResultFields);
    // Every key field exists, and an array of key values has one per field:
    // "Number of key values does not match the number of key fields".
    void CheckKeyValues(const std::string& KeyFields, const TVariant& KeyValues) const;

    // Index definitions; UpdateIndexDefs fills them (the base has none).
    TIndexDefs& IndexDefs() { return *Indexes; }
    void UpdateIndexDefs() override {}

    // Provider operations, with the defaults their overrides fall back to.
    // PSGetUpdateException wraps any exception in an EUpdateError with its
    // message, code 0 and Prev's code; PSGetIndexDefs copies the index
    // definitions having one of IndexTypes (all of them when it is empty);
    // the others answer empty, nil or false, or do nothing.
    virtual EUpdateError PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev);
    virtual bool PSIsSQLSupported() { return false; }
    virtual bool PSIsSQLBased() { return false; }
    virtual std::string PSGetQuoteChar() { return std::string(); }
    virtual void PSGetAttributes(std::vector<std::pair<std::string, TVariant>>&) {}
    virtual void PSReset() {}
    virtual bool PSInTransaction() { return false; }
    virtual void PSStartTransaction() {}
    virtual void PSEndTransaction(bool /*Commit*/) {}
    // The number of records the statement touched.
    virtual int PSExecuteStatement(const std::string& /*SQL*/, TParams* /*Params*/, TDataSet** ResultSet = nullptr);
    // True when the dataset applied the update itself.
    virtual bool PSUpdateRecord(TUpdateKind, TDataSet* /*Delta*/) { return false; }
    virtual std::string PSGetTableName() { return std::string(); }
    virtual void PSSetCommandText(const std::string&) {}
    virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions IndexTypes);
    // The copies of From's definitions having one of IndexTypes (all of them
    // when it is empty).
    static std::unique_ptr<TIndexDefs> SelectIndexDefs(const TIndexDefs& From, TIndexOptions IndexTypes);
    virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
    virtual std::string PSGetKeyFields() { return std::string(); }
    virtual TParams* PSGetParams() { return nullptr; }
    virtual void PSSetParams(TParams*) {}
    virtual void PSExecute() {}

    // BLOBs (blob_field.h). A write-mode stream starts empty; freeing a
    // stream that was written hands its bytes to the record. The base has
    // no BLOBs: CreateBlobStream raises "Operation not supported".
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
    // Releases what the implementer holds open for Field's BLOB.
    virtual void CloseBlob(TField*) {}
    // The BLOB of field FieldNo in the current state's record; its size.
    virtual std::int64_t GetBlobFieldData(int FieldNo, std::string& Bytes);

    // The field contract, in native form (field.h).
    virtual bool GetFieldData(const TField* Field, void* Buffer) = 0;
    virtual void SetFieldData(TField* Field, const void* Buffer) = 0;

    TDataSetState SetTempState(TDataSetState Value);
    void RestoreState(TDataSetState Value);

    // The source of this dataset's master (nullptr: none).
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // Whether DataSource's dataset is this one or hangs below it through
    // master and detail links: linking this dataset to it would close a ring.
    bool IsLinkedTo(const TDataSource* DataSource) const;

protected:
    // The implementer's half.
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
    virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
    virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag) = 0;
    virtual TBookmark GetBookmarkData(TRecordBuffer Buffer) = 0;
    virtual void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) = 0;
    virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
    virtual void InternalHandleException();
    virtual void InternalRefresh() {}
    virtual void ClearCalcFields(TRecordBuffer) {}
    virtual void InternalReadRecordAt(int RecNo, TRecordBuffer Buffer);
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalPost() { CheckRequiredFields(); }
    virtual void InternalCancel() {}
    virtual void InternalDelete();
    // Stores Buffer as a new record (at the end when Append).
    virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append);
    // Prepares a new record's buffer: empty, flagged inserted.
    virtual void InitRecord(TRecordBuffer Buffer);
    virtual void DoOnNewRecord();
    // The base finds nothing.
    virtual bool FindRecord(bool Restart, bool GoForward);
    void SetFound(bool Value) { IsFound = Value; }
    void SetModified(bool Value) { IsModified = Value; }

    virtual void OpenCursor();
    virtual void CloseCursor();
    virtual void DoBeforeOpen();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoAfterClose();
    virtual void DoBeforeScroll();
    virtual void DoAfterScroll();
    virtual void DoOnCalcFields();

    // Fields made from the definitions (one per definition).
    virtual void CreateFields();
    // Numbers the fields from the definitions and lays out the calculated
    // area; "Field '%s' not found" for a data field without a definition.
    virtual void BindFields(bool Binding);
    void DestroyFields();
    void GetCalcFields(TRecordBuffer Buffer);
    virtual void CalculateFields(TRecordBuffer Buffer);
    void SetState(TDataSetState Value);
    void SetBookmarkSize(int Value) { BookmarkBytes = Value; }
    // Makes the ring Value buffers long (BufferCount + 1 while open: the
    // records and the spare). When a buffer cannot be had, the ring is left
    // empty and the error goes on.
    void SetBufListSize(int Value);
    void ClearBuffers();
    // The count of records the largest link wants, at least 1.
    void UpdateBufferCount();
    void SetBufferCount(int Value);
    // The record whose data a field of this state reads: the active buffer
    // in browse (nullptr when empty), the calculated buffer in the calculated
    // states, nullptr otherwise.
    TRecordBuffer GetActiveRecBuf() const;

    void Notification(TComponent* Component, TOperation Operation) override;

    // The spare buffer GetRecord fills; raises when the ring is gone.
    TRecordBuffer SpareBuffer();

private:
    friend class TField;
    friend class TDataSource;
    friend class TDataLink;
    void AddField(TField* Field);
    void RemoveField(TField* Field);
    void SetCurrentRecord(int Index);
    bool GetNextRecord();
    bool GetPriorRecord();
    void MoveBuffer(int CurIndex, int NewIndex);
    void ActivateBuffers();
    void FreeRing();
    void AddDataSource(TDataSource* Source);
    void RemoveDataSource(TDataSource* Source);
    void DoInternalOpen();
    void BeginInsertAppend();
    void EndInsertAppend();
    // Runs Step, asking Event what to do when it raises.
    void CheckOperation(const std::function<void()>& Step, const TDataSetErrorEvent& Event);
    void Notify(const TDataSetNotifyEvent& Event);
    bool Find(bool Restart, bool GoForward);

    std::unique_ptr<TFieldDefs> Defs;
    std::unique_ptr<TIndexDefs> Indexes;
    std::vector<TField*> FieldList;
    std::vector<TDataSource*> Sources;
    std::vector<TRecordBuffer> Ring;
    int BufCount = 0;
    TDataSetState State_ = dsInactive;
    int RecCount = 0;
    int ActiveRec = 0;
    int CurrentRecord = -1;
    bool AtBof = true;
    bool AtEof = true;
    int BookmarkBytes = 0;
    int BlockRead = 0;
    std::int32_t CalcSize = 0;
    bool AutoCalc = true;
    bool MadeDefaultFields = false;
    TRecordBuffer CalcBuf = nullptr;
    int DisableCount = 0;
    int TempDepth = 0;
    bool HeldEvent = false;
    bool Destroying = false;
    bool IsModified = false;
    std::string FilterText;
    bool IsFiltered = false;
    TFilterOptions FilterOpts;
    TFilterRecordEvent FilterEvent;
    bool IsFound = false;
};

using TDataChangeEvent = std::function<void(TDataSource* Sender, TField* Field)>;
using TNotifyEvent = std::function<void(TDataSource* Sender)>;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* Owner);
    ~TDataSource() override;
    std::string ClassName() const override { return "TDataSource"; }

    TDataSet* DataSet() const { return Set; }
    void SetDataSet(TDataSet* Value);
    bool Enabled() const { return IsEnabled; }
    void SetEnabled(bool Value);
    TDataSetState State() const { return State_; }

    TNotifyEvent OnStateChange;
    TDataChangeEvent OnDataChange;
    TNotifyEvent OnUpdateData;

    int LinkCount() const { return int(Links.size()); }

protected:
    void Notification(TComponent* Component, TOperation Operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent Event, std::intptr_t Info);
    void ControlsDisabledChanged(bool On);
    void UpdateState();
    void SetState(TDataSetState Value);
    void AddLink(TDataLink* Link);
    void RemoveLink(TDataLink* Link);

    TDataSet* Set = nullptr;
    bool IsEnabled = true;
    TDataSetState State_ = dsInactive;
    std::vector<TDataLink*> Links;
};

class TDataLink {
public:
    TDataLink();
    virtual ~TDataLink();

    TDataSource* DataSource() const { return Source; }
    void SetDataSource(TDataSource* Value);
    TDataSet* DataSet() const;
    bool Active() const { return IsActive; }
    bool Editing() const { return IsEditing; }
    int BufferCount() const { return Buffers; }
    void SetBufferCount(int Value);
    // The records of the link's window that hold data.
    int RecordCount() const;
    // The link's record among its buffers; setting it only changes which
    // ring buffer the fields read, never the cursor.
    int ActiveRecord() const;
    void SetActiveRecord(int Value);

protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int) { DataSetChanged(); }
    virtual void RecordChanged(TField*) {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}
    virtual void FocusControl(TField*) {}
    virtual void ControlsDisabledChanged(bool) {}

private:
    friend class TDataSource;
    friend class TDataSet;
    void DataEvent(TDataEvent Event, std::intptr_t Info);
    void UpdateState();
    void UpdateRange();

    TDataSource* Source = nullptr;
    bool IsActive = false;
    bool IsEditing = false;
    int Buffers = 1;
    int FirstRecord = 0;
};

}  // namespace rezezo::dataset

namespace rezezo::dataset {

// A link whose owner is a dataset that follows the link's dataset.
class TDetailDataLink : public TDataLink {
public:
    virtual TDataSet* GetDetailDataSet() const { return nullptr; }
};

using TMasterLinkEvent = std::function<void(class TMasterDataLink* Sender)>;

// The link of a detail dataset to its master. FieldNames (";"-separated)
// resolve to Fields when the master opens ("Field '%s' not found" for the
// master). OnMasterChange: the master moved, or a field of Fields changed;
// OnMasterDisable: the master closed.
class TMasterDataLink : public TDetailDataLink {
public:
    explicit TMasterDataLink(TDataSet* Detail) : Detail(Detail) {}
    TDataSet* GetDetailDataSet() const override { return Detail; }

    const std::string& FieldNames() const { return Names; }
    void SetFieldNames(const std::string& Value);
    const std::vector<TField*>& Fields() const { return MasterFields; }

    TMasterLinkEvent OnMasterChange;
    TMasterLinkEvent OnMasterDisable;

protected:
    void ActiveChanged() override;
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(TField* Field) override;

private:
    TDataSet* Detail;
    std::string Names;
    std::vector<TField*> MasterFields;
};

}  // namespace rezezo::dataset

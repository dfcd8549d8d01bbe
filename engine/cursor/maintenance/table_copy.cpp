// Optimise and copy: a table rewritten into new files through a private
// cursor, record by record.
#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/database_rights.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/table_replacement.h"
#include "engine/core/text/path_names.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/percent_progress.h"
#include "engine/cursor/maintenance/table_copier.h"
#include "engine/cursor/remote/cursor_messages_tables.h"

namespace rezezo {

namespace {

std::string_view WithoutTrailingDelimiters(std::string_view Name) {
    while (!Name.empty() && (Name.back() == '\\' || Name.back() == '/')) Name.remove_suffix(1);
    return Name;
}

std::string_view WithoutDelimiters(std::string_view Name) {
    Name = WithoutTrailingDelimiters(Name);
    while (!Name.empty() && (Name.front() == '\\' || Name.front() == '/')) Name.remove_prefix(1);
    return Name;
}

// From the first record in view on, each appended through Copier into
// Target; a record found deleted is skipped, the counter still moving. The
// number written. Target's table is new and held exclusively: its index
// pages stay cached for the whole copy and are written once at the close
// instead of once per eviction.
//
// Nobody can change Source's records during the copy: optimise holds the
// table exclusively, copy its read lock. So when the view shows at least
// half of the records and each file fits the budget, its BLOB blocks are
// read in whole windows first and stay cached while the copy reads them:
// otherwise every block of a chain is a cache miss and a read call of its
// own. The records file follows only where the walk turns out to be
// scattered over the file (another index's order): then its bytes are read
// in whole into one block and each miss is copied from there, where it
// would cost a read call, or a piece of one, a record. A walk in the
// file's order is served as well by the cache's read-ahead, and holding
// the file would only cost fresh memory, whose first touch is the dearest
// part of a large copy.
std::uint32_t CopyRecords(TDataCursor& Source, TRecordCopier& Copier, TDataCursor& Target,
                          TPercentProgress& Progress, std::uint32_t Visible) {
    const TFillIndexCache Wide(Target);
    // Nothing else reads the new table's files until the copy ends: its
    // records and BLOB blocks go out in whole runs beside the cache
    // instead of through it.
    TDataTable& New = *Target.Table();
    const std::array<TBufferedFile*, 2> Grown{&New.DataFile, &New.BlobFile};
    for (TBufferedFile* File : Grown)
        if (File->Opened && File->GetUnitCount() == 0 && !New.GetInTransaction()) File->BeginAppendRun();
    TDataTable& Table = *Source.Table();
    const bool Most = std::uint64_t{Visible} * 2 >= Table.DataFile.GetUnitCount();
    bool Judged = !Most;
    TWalkOrder Order;
    TPreloadedFile Blobs(Table.BlobFile, PageBufferOverhead, Most ? Table.GetBlobBlockCount() : 0);
    const auto Narrow = [&] {
        Table.DataFile.DropHeldImage();
        Blobs.Narrow();
    };
    std::unique_ptr<TRecord> Buffer = Source.Table()->AllocRecord();
    Buffer->SetSize(Source.GetRecordSize());
    std::uint32_t Counter = 1;
    std::uint32_t Written = 0;
    // The source's unique keys are unique in the copy too: each index is
    // built once at the end from its keys in order. A copy that stops
    // halfway still leaves the records written so far readable.
    Target.GatherKeys(Visible);
    try {
        Source.SetToBegin();
        while (Source.GetNextRecord(Buffer->Data.get()) == 0) {
            if (!Judged && Order.Step(std::uint32_t(Source.GetPhysicalRecordNumber()))) {
                Judged = true;
                Table.DataFile.HoldImage(PreloadCacheBytes, PreloadWindowBytes);
            }
            if (Source.GetRecordStatus(*Buffer) != record_layout::StatusDeleted) {
                Copier.Copy(*Buffer);
                ++Written;
            }
            Progress.Record(Counter++);
            if (Counter % WriteBackRecords == 0) StartReplacementWriteBack(New);
        }
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, Narrow);
        for (TBufferedFile* File : Grown) RunKeeping(First, [File] { File->EndAppendRun(); });
        RunKeeping(First, [&] { Target.BuildGatheredIndexes(); });
        std::rethrow_exception(First);
    }
    Narrow();
    for (TBufferedFile* File : Grown) File->EndAppendRun();
    // The disk writes the records while the indexes are built.
    StartReplacementWriteBack(New);
    Target.BuildGatheredIndexes();
    return Written;
}

// Whether Error is a write to the new table's files that failed: a full
// disk or a file-size limit. What such a copy leaves behind cannot be
// opened (its header and indexes are written last), so it goes; a copy
// stopped by its source keeps the records written so far.
bool IsWriteFailure(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const EREZEZOEngineError& E) {
        return E.ErrorCode == REZEZO_WRITEERR;
    } catch (...) {
        return false;
    }
}

// Runs Copy over the new table Name of Into, whose cursor is New; on a
// failed write New is closed without its changes and the table's files
// deleted before the error goes on.
template <typename TCopy>
void DroppingUnwritable(TDataDirectory& Into, std::string_view Name, std::unique_ptr<TDataCursor>& New, TCopy Copy) {
    try {
        Copy();
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        if (IsWriteFailure(First))
            RunKeeping(First, [&] {
                // Its cached changes cannot be written either: dropped, so
                // that the close frees the table.
                if (TDataTable* Table = New->Table()) Table->DiscardBuffers(true);
                New.reset();
                Into.DeleteTable(Name);
            });
        std::rethrow_exception(First);
    }
}

}  // namespace

std::uint32_t TDataCursor::OptimizeTable(std::string_view IndexName, bool NoBackup, bool HasPercentHandler) {
    CommitBeforeMaintenance();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    if (IsRemote()) {
        std::uint32_t Written = 0;
        RemoteTableRequest(REQUEST_OPTIMIZETABLE, {TableName, std::string(IndexName)}, {NoBackup, HasPercentHandler},
                           [&Written](TRemoteItemReader& R) { Written = ReadRunCount(R); });
        return Written;
    }
    const TSavedHooks Hooks = SaveHooks();
    OpenCursor();
    std::uint32_t Written = 0;
    std::unique_ptr<TPercentProgress> Progress;
    try {
        SetIndexName(IndexName);
        TOpenDirectoryOptions Where;
        if (Directory.IsMemory())
            Where.DatabaseName = Directory.DatabaseName;
        else
            Where.Directory = Directory.Path;
        TDirectoryScope Temp(GetSession(), Where);
        // On disk the new table is built beside the old one and moved over
        // it whole (ReplaceTable).
        const bool Beside = ReplacesBeside(OpenTable());
        const std::string TempName = Beside ? NewTableName(TableName)
                                            : ExtractBareFileName(Temp->GetTempTableName(), Engine().TableDataExtension);
        {
            TTableDefinition Definition;
            std::vector<int> Fields;
            CaptureTableDefinition(*this, true, true, Definition, Fields);
            std::unique_ptr<TDataCursor> Target = MakePrivateCursor(*Temp, TempName, TableName);
            Target->CreateTable(Definition);
            DroppingUnwritable(*Temp, TempName, Target, [&] {
                OpenForCopy(*Target);
                TRecordCopier Copier(*this, *Target, Fields);
                const std::uint32_t Visible = std::uint32_t(std::max(GetRecordCount(), 0));
                Progress = std::make_unique<TPercentProgress>(*this, Visible);
                Written = CopyRecords(*this, Copier, *Target, *Progress, Visible);
                Target->SetLastAutoInc(GetLastAutoInc());
                Target->SetLastRecordID(GetLastRecordID());
                Target->CloseCursor();
            });
        }
        CloseCursor();
        if (Beside) {
            ReplaceTable(Directory, TableName, TempName, !NoBackup);
        } else {
            if (NoBackup)
                Directory.DeleteTable(TableName);
            else
                Directory.RenameTable(TableName, &Directory, true, TableName);
            Temp->RenameTable(TempName, &Directory, false, TableName);
        }
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, [this] { CloseCursor(); });
        RestoreHooks(Hooks);
        std::rethrow_exception(First);
    }
    RestoreHooks(Hooks);
    Progress->Finish();
    return Written;
}

void TDataCursor::CopyTable(std::string_view NewDatabase, std::string_view NewTableName, bool CopyIndexes,
                            bool HasPercentHandler) {
    CommitBeforeMaintenance();
    OpenTable();
    // A blank name would make a table of bare extensions.
    if (ExtractBareFileName(TrimBlanks(NewTableName), Engine().TableDataExtension).empty())
        RaiseCursorError(REZEZO_OSEACCES, {}, {}, NewTableName);
    if (IsRemote())
        return RemoteTableRequest(REQUEST_COPYTABLE, {std::string(NewDatabase), std::string(NewTableName)},
                                  {CopyIndexes, HasPercentHandler}, [this](TRemoteItemReader& R) { ReadRemoteState(R); });
    StrictBeginRead();
    // The read lock stays from here to the end: the reads of the records
    // and their BLOBs must not give it up, or a writer could change the
    // table halfway through the copy (and every cache miss would take the
    // lock and read the headers again).
    TDataTable& Held = OpenTable();
    ++Held.ReadHolds;
    const auto EndHeldRead = [this, &Held] {
        --Held.ReadHolds;
        EndRead();
    };
    try {
        TDataSession& Session = GetSession();
        const std::string_view Database = WithoutTrailingDelimiters(NewDatabase);
        TOpenDirectoryOptions Where;
        if (Session.IsServerSession()) {
            Where.DatabaseName = Database.empty() ? Directory.DatabaseName : std::string(WithoutDelimiters(Database));
            Session.GetDatabaseDirectory(Where.DatabaseName, Where.Directory, 255);
            // A name the server does not know would open the current folder.
            if (TrimBlanks(Where.Directory).empty() && !IsMemoryDatabase(Where.DatabaseName))
                Engine().RaiseError(REZEZO_OSENOENT, "", "", Where.DatabaseName, NewTableName, "", "", "", "", "", 0,
                                    0);
            Where.MatchName = true;
        } else if (Database.empty()) {
            if (Directory.IsMemory())
                Where.DatabaseName = Directory.DatabaseName;
            else
                Where.Directory = Directory.Path;
        } else if (IsMemoryDatabase(Database)) {
            Where.DatabaseName = "Memory";
        } else {
            Where.Directory = std::string(Database);
        }
        TDirectoryScope Target(Session, Where);
        if (Session.IsServerSession()) {
            // The check tests the rights stored in the target directory.
            TDatabaseRights Rights = 0;
            Session.GetDatabaseRights(Where.DatabaseName, Rights);
            Target->Rights = Rights;
            Session.CheckDatabaseRight(&*Target, drCreate);
        }
        TTableDefinition Definition;
        std::vector<int> Fields;
        CaptureTableDefinition(*this, false, CopyIndexes, Definition, Fields);
        std::unique_ptr<TDataCursor> Copy = MakePrivateCursor(*Target, NewTableName, TableName);
        Copy->CreateTable(Definition);
        DroppingUnwritable(*Target, NewTableName, Copy, [&] {
            OpenForCopy(*Copy);
            TRecordCopier Copier(*this, *Copy, Fields);
            const std::uint32_t Visible = std::uint32_t(std::max(GetRecordCount(), 0));
            TPercentProgress Progress(*this, Visible);
            CopyRecords(*this, Copier, *Copy, Progress, Visible);
            Progress.Finish();
            Copy->SetLastAutoInc(GetLastAutoInc());
            Copy->SetLastRecordID(GetLastRecordID());
            Copy->CloseCursor();
        });
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, EndHeldRead);
        std::rethrow_exception(First);
    }
    EndHeldRead();
}

}  // namespace rezezo

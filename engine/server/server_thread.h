// The main server's connection thread: it dispatches each request by code
// to its handler, after the checks every request goes through (a session
// for everything but ping, connect and reconnect; a login for everything
// but login), and owns the hooks through which the engine session of its
// session reaches the client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/safe_object.h"
#include "engine/server/base_thread.h"
#include "engine/server/server_session.h"

namespace rezezo {

class TServerThread;
class TDataEngine;

// The engine's twelve table-file extensions: data, index and BLOB files and
// their backup, upgrade and temporary forms.
std::vector<std::string> TableFileExtensions(const TDataEngine& Engine);

// Installs the five hooks of a server session's engine session (password,
// database directory, database rights, right check, procedure progress),
// with Thread as their owner.
void InstallSessionHooks(TDataSession& Session, TServerThread& Thread);

// The engine session an object that travels by handle belongs to: a
// directory's own, a cursor's or a statement's through its directory, a
// BLOB's or a filter's through its cursor.
TDataSession* OwningSession(const TDataDirectory& Directory);
inline TDataSession* OwningSession(const TDataSession& Session) { return const_cast<TDataSession*>(&Session); }
inline TDataSession* OwningSession(const TDataSession* Session) { return const_cast<TDataSession*>(Session); }
inline TDataSession* OwningSession(TDataSession* Session) { return Session; }
template <class T>
TDataSession* OwningSession(const T& Object) {
    if constexpr (requires { Object.GetSession(); })
        return OwningSession(Object.GetSession());
    else if constexpr (std::is_pointer_v<decltype(Object.Cursor)>)
        return Object.Cursor ? OwningSession(*Object.Cursor) : nullptr;
    else
        return OwningSession(Object.Cursor);
}

class TServerThread : public TBaseThread {
public:
    using TBaseThread::TBaseThread;
    // A thread that ends without its end of connection still lets go of
    // its session.
    ~TServerThread() override;

    // The attached session, when it is still listed and attached here.
    TServerSession* LiveSession();

    // The object of class T behind Handle when it is live and belongs to
    // this thread's session (for a cursor, statement or BLOB: through its
    // directory); else raises 11308. Another session's handle is refused
    // like an unknown one.
    template <class T>
    T* FindSessionObject(std::uint32_t Handle) {
        TServerSession* Session = LiveSession();
        T* Object = TSafeObject::Find<T>(Handle);
        if (Session == nullptr || Object == nullptr || OwningSession(*Object) != Session->EngineSession)
            RaiseInvalidRequest();
        return Object;
    }
    [[noreturn]] void RaiseInvalidRequest();
    // A file name (backup, text import or export, from a request or a SQL
    // statement) as this user may name it: an administrator's as given,
    // anyone else's relative, without "..", in the database's folder, and
    // naming none of the directory's table, lock or journal files; else
    // refused with 11288.
    std::string ClientFileName(TDataDirectory& Directory, std::string_view Name);

protected:
    void EndConnection() override;
    void DispatchRequest(std::uint16_t Code) override;
    bool AwaitsLogin() override {
        const TServerSession* Attached = LiveSession();
        return Attached == nullptr || !Attached->LoggedIn();
    }

private:
    using THandler = void (TServerThread::*)();
    static THandler FindHandler(std::uint16_t Code);

    void HandleConnect();
    void HandleReconnect();
    void HandleLogin();
    void HandleLogout();
    // A callback's answer outside any callback: refused as invalid.
    void NotServed();

    // ---- Session requests (session_requests.cpp) ----
    void HandleSessionParams();
    void HandleDeleteMemoryTables();
    void HandleAddPassword();
    void HandleRemovePassword();
    void HandleRemoveAllPasswords();
    void HandleChangePassword();
    void HandleDatabaseNames();
    void HandleProcedureNames();
    void HandleDatabaseUser();
    void HandleServerName();
    void HandleServerDescription();
    void HandleDateTime();
    void HandleUTCDateTime();
    void HandleProcedure();

    // ---- Database requests (database_requests.cpp) ----
    void HandleTableNames();
    void HandleOpenDirectory();
    void HandleCloseDirectory();
    void HandleStartTransaction();
    void HandleCommit();
    void HandleRollback();
    void HandleBackup();
    void HandleBackupInfo();
    void HandleRestore();
    void HandleTableExists();

    // ---- Cursor requests (requests/) ----
    void HandleCreateCursor();
    void HandleOpenCursor();
    void HandleCloseCursor();
    void HandleFreeCursor();
    void HandleSetIndexName();
    void HandleSetToBegin();
    void HandleSetToEnd();
    void HandleSetToRecNo();
    void HandleSetToCursor();
    void HandleGetCurRecord();
    void HandleCloneCurRecord();
    void HandleGetNextRecord();
    void HandleGetPriorRecord();
    void HandleReadAhead(bool Forward);
    void HandleRefresh();
    void HandleSetToBookmark();
    void HandleAppendRecord();
    void HandleModifyRecord();
    void HandleDeleteRecord();
    void HandleRecordChange(std::uint16_t Code, TDatabaseRight Right);
    void HandleCancelRecord();
    void HandleFlushBuffers();
    void HandleFlushOSBuffers();
    void HandleLockTable();
    void HandleUnlockTable();
    void HandleUnlockRecord();
    void HandleLockSemaphore();
    void HandleUnlockSemaphore();
    void HandleSemaphore(bool Lock);
    void HandleTableSize();

    // The directory named by the next handle item.
    TDataDirectory* RequestDirectory();
    // The reply every handler without reply items sends.
    void ReplyDone();

    // ---- Find, locate, ranges, BLOBs, text index, filters (requests/) ----
    void HandleFind();
    void HandleLocate();
    void HandleSetRange();
    void HandleResetRange();
    void HandleOpenBlob();
    void HandleFreeBlob();
    void HandleFreeAllBlobs();
    void HandleGetBlob();
    void HandlePutBlob();
    void HandleTruncateBlob();
    void HandleGetBlobSize();
    void HandleTextIndexParams();
    void HandleAddExprFilter();
    void HandleAddCallbackFilter();
    void HandleFilterRequest(std::uint16_t Code);  // 740-760
    void HandleDropFilter();
    void HandleActivateFilter();
    void HandleDeactivateFilter();

    // ---- Record-block requests (requests/record_block_requests.cpp) ----
    void HandleReadRecordBlock();  // 1270-1320
    void HandleRefreshRecordBlock();
    void HandlePackedRecordBlock();  // 1340 add, 1350 update
    void HandleDeleteRecordBlock();

    // ---- Table maintenance (requests/table_maintenance.cpp) ----
    void HandleGetDataHeader();
    void HandleCreateTable();
    void HandleAlterTable();
    void HandleRepairTable();
    void HandleUpgradeTable();
    void HandleEmptyTable();
    void HandleDeleteTable();
    void HandleRenameTable();
    void HandleOptimizeTable();
    void HandleCopyTable();
    void HandleImportTable();
    void HandleExportTable();
    void HandleTextTransfer(bool Import);

    // ---- Streams and indexes (requests/stream_index_requests.cpp) ----
    void HandleLoadFromStream();
    void HandleSaveToStream();
    void HandleAddPrimaryIndex();
    void HandleAddSecondaryIndex();
    void HandleAddIndex(bool Primary);
    void HandleDeleteIndex();
    void HandleDeleteAllIndexes();

    // ---- SQL statements (requests/statement_requests.cpp) ----
    void HandleCreateStatement();
    void HandlePrepareStatement();
    void HandleExecuteStatement();
    void HandleFreeStatement();
    void HandleSaveResult();

public:
    // ---- For the engine session's hooks ----
    TDataSession& EngineSession() { return *LiveSession()->EngineSession; }
    const std::string& UserName() { return LiveSession()->UserName; }
    // Raises Code with the user and Database named.
    [[noreturn]] void RaiseRefusal(TErrorCode Code, std::string_view Database, std::string_view User = {});

private:

    // A refusal: the code without items.
    void Refuse(TErrorCode Code);
};

}  // namespace rezezo

// The engine component's record triggers and trigger errors: the engine's
// session, directory and cursor wrapped in components for the handlers.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_record.h"
#include "engine/dataset/rezezo_session.h"

namespace rezezo::dataset {

namespace {

// Looks for a wrapper the directory already holds. A null from the cast means either no component
// or one of another type; in both cases a new one is made and handed to the directory. The
// reference returned is to an object the directory owns.
TREZEZODatabase& DatabaseWrapper(TREZEZOSession& Session, TDataDirectory& Directory) {
    if (auto* Kept = dynamic_cast<TREZEZODatabase*>(Directory.DatabaseComponent()))
        return *Kept;
    // Made under the session wrapper so that it joins that session, then
    // left to the directory alone: two owners would free it twice.
    auto Made = std::make_unique<TREZEZODatabase>(&Session);
    Session.RemoveComponent(Made.get());
    // Taken before the move below, which leaves Made empty; from then on the wrapper is reached
    // through this reference.
    TREZEZODatabase& Wrapper = *Made;
    Wrapper.AttachDirectory(Directory);
    Directory.SetDatabaseComponent(std::move(Made));
    return Wrapper;
}

// Gives the cursor one record wrapper and reuses it in later calls, so an edit begun in one
// trigger call can still be open in the next.
TREZEZORecord& RecordWrapper(TDataCursor& Cursor) {
    if (auto* Kept = dynamic_cast<TREZEZORecord*>(Cursor.RecordComponent.get()))
        return *Kept;
    auto Made = std::make_unique<TREZEZORecord>();
    TREZEZORecord& Wrapper = *Made;
    Cursor.RecordComponent = std::move(Made);
    return Wrapper;
}

// What a handler is given. The three wrappers are references to objects kept elsewhere, so this is
// meant to last one hook call; only the table name is held by value.
struct TWrappers {
    TREZEZOSession& Session;
    TREZEZODatabase& Database;
    TREZEZORecord& Record;
    std::string TableName;
};

// The session wrapper comes first because a new database wrapper is constructed on it.
TWrappers Wrap(TDataSession& Session, TDataDirectory& Directory, TDataCursor& Cursor) {
    TREZEZOSession& S = TREZEZOSession::ComponentOf(Session);
    TREZEZODatabase& D = DatabaseWrapper(S, Directory);
    return {S, D, RecordWrapper(Cursor), FromEngineText(Cursor.GetTableName())};
}

// A leftover edit (of an earlier operation whose after event never came)
// may point at buffers that are gone: it is ended before every new bind.
void BindForEdit(TWrappers& W, TDataCursor& Cursor, std::int32_t Number, TRecord& Current, TRecord& Old) {
    W.Record.EndEdit();
    W.Record.Bind(Cursor, Number, Current, Old, true);
    W.Record.Edit();
}

void EndEditQuietly(TREZEZORecord& Record) noexcept {
    try {
        Record.EndEdit();
    } catch (...) {
        // The handler's own error is the one that goes on.
    }
}

// Raises the engine's trigger error with the cursor's display table name and the given message.
// RaiseError has to leave by throwing: returning from a [[noreturn]] function is undefined
// behaviour.
[[noreturn]] void RaiseTriggerError(TDataCursor& Cursor, const std::string& Message) {
    TDataEngine& Engine = TREZEZOEngine::Current().DataEngine();
    Engine.RaiseError(REZEZO_TRIGGERERROR, "", "", "", Cursor.GetDisplayTableName(), "", "",
                      ShownEngineText(Message), "", "", 0, 0);
}

// Both hooks are registered with the engine's own this pointer as Data, which is what makes this
// cast valid.
TREZEZOEngine& EngineOfTrigger(void* Data) { return *static_cast<TREZEZOEngine*>(Data); }

}  // namespace

// Installs the two callbacks that turn engine triggers into component events. The lambdas capture
// nothing, so the engine reaches them only through Data.
void TREZEZOEngine::BindTriggerHooks() {
    TDataEngine& E = *EngineObject;
    E.SetTriggerHook(this, [](void* Data, std::uint8_t Kind, TDataSession* Session, TDataDirectory* Directory,
                              TDataCursor* Cursor, std::int32_t Number, TRecord& Current, TRecord& Old) {
        TREZEZOEngine& Engine = EngineOfTrigger(Data);
        // The order matters: Kind is the index, with each before event at an even place and its
        // after event right behind it.
        const TTriggerEvent* Events[] = {&Engine.BeforeInsertTrigger, &Engine.AfterInsertTrigger,
                                         &Engine.BeforeUpdateTrigger, &Engine.AfterUpdateTrigger,
                                         &Engine.BeforeDeleteTrigger, &Engine.AfterDeleteTrigger};
        bool AnySet = false;
        for (const TTriggerEvent* Event : Events)
            AnySet = AnySet || bool(*Event);
        // With no handler set at all, the call ends before any wrapper is made. The Kind test also
        // keeps the index inside the six entries.
        if (!AnySet || Kind > TriggerAfterDelete || Session == nullptr || Directory == nullptr || Cursor == nullptr)
            return;
        // Clearing the lowest bit gives the before kind of the pair: Kind 3 gives 2, so the pair
        // is Events[2] and Events[3], the two update events, and Kind differs from Before, which
        // marks an after call.
        const std::uint8_t Before = Kind & ~1u;
        const TTriggerEvent& BeforeEvent = *Events[Before];
        const TTriggerEvent& AfterEvent = *Events[Before + 1];
        // Declared outside the try so that the catch block can tell whether this call opened the
        // BLOBs.
        bool BlobsOpened = false;
        try {
            TWrappers W = Wrap(*Session, *Directory, *Cursor);
            if (Kind == Before) {
                // The old record's BLOBs are opened in the before call even if only the after
                // event is set. An insert has no old record to open.
                if (Kind != TriggerBeforeInsert && Cursor->Table() != nullptr && Cursor->Table()->HasBlobs() && (BeforeEvent || AfterEvent)) {
                    Cursor->OpenRecordBlobs(Old, false);
                    BlobsOpened = true;
                }
                // When the handler succeeds the edit stays open; the after call, or the next bind,
                // ends it.
                if (BeforeEvent) {
                    BindForEdit(W, *Cursor, Number, Current, Old);
                    try {
                        BeforeEvent(Engine, W.Session, W.Database, W.TableName, W.Record);
                    } catch (...) {
                        EndEditQuietly(W.Record);
                        throw;
                    }
                }
            } else {
                // Ends the edit left by the before call, even when this operation has no after
                // handler.
                W.Record.EndEdit();
                if (AfterEvent) {
                    // Bound without Edit, unlike in the before event: the operation has already
                    // taken place.
                    W.Record.Bind(*Cursor, Number, Current, Old, true);
                    AfterEvent(Engine, W.Session, W.Database, W.TableName, W.Record);
                }
            }
        } catch (...) {
            // The cursor closes the old record's BLOBs only after a write it
            // got to; a refused one leaves them to the one that opened them.
            if (BlobsOpened) {
                // Has its own try so that a failing close can't replace the error being handled.
                try {
                    Cursor->CloseRecordBlobs(Old, false);
                } catch (...) {
                    // The trigger's own error goes on.
                }
            }
            // Rethrows the current exception to sort it by type. Engine errors pass unchanged, and
            // their clause stands first so that the general one can't take them; everything else
            // becomes a trigger error with its message.
            try {
                throw;
            } catch (const EREZEZOEngineError&) {
                throw;
            } catch (const std::exception& Error) {
                RaiseTriggerError(*Cursor, Error.what());
            } catch (...) {
                RaiseTriggerError(*Cursor, "unknown exception");
            }
        }
    });

    // Lets a handler decide what follows a failed insert, update or delete. On the early returns
    // Action keeps the value the caller gave it.
    E.SetTriggerErrorHook(this, [](void* Data, std::uint8_t Kind, TDataSession* Session, TDataDirectory* Directory,
                                   TDataCursor* Cursor, std::int32_t Number, TRecord& Buffer, std::exception_ptr Failure,
                                   std::uint8_t& Action) {
        TREZEZOEngine& Engine = EngineOfTrigger(Data);
        if ((!Engine.OnInsertError && !Engine.OnUpdateError && !Engine.OnDeleteError) || Session == nullptr ||
            Directory == nullptr || Cursor == nullptr)
            return;
        TWrappers W = Wrap(*Session, *Directory, *Cursor);
        const TTriggerErrorEvent* Event = Kind == TriggerErrorInsert   ? &Engine.OnInsertError
                                          : Kind == TriggerErrorUpdate ? &Engine.OnUpdateError
                                          : Kind == TriggerErrorDelete ? &Engine.OnDeleteError
                                                                       : nullptr;
        if (Event == nullptr || !*Event)
            return;
        // There is a single buffer here, so it serves as both the current and the old record.
        BindForEdit(W, *Cursor, Number, Buffer, Buffer);
        // The answer that stands if the handler doesn't choose one.
        TDataAction Answer = daFail;
        try {
            // The inner try turns the stored failure back into a typed exception for the handler.
            // Whatever the handler itself throws leaves the inner clauses and lands in the outer
            // catch, which ends the edit before passing it on.
            try {
                std::rethrow_exception(Failure);
            } catch (const std::exception& Error) {
                (*Event)(Engine, W.Session, W.Database, W.TableName, W.Record, Error, Answer);
            } catch (...) {
                // The event takes a std::exception, so a failure of another type is given a
                // substitute.
                const std::runtime_error Unknown("unknown exception");
                (*Event)(Engine, W.Session, W.Database, W.TableName, W.Record, Unknown, Answer);
            }
        } catch (...) {
            EndEditQuietly(W.Record);
            throw;
        }
        // The values are in the operation's buffer already; a retry binds
        // anew, so no edit is left pointing at it.
        W.Record.EndEdit();
        // Any answer other than retry or abort counts as fail.
        Action = Answer == daRetry ? ActionRetry : Answer == daAbort ? ActionAbort : ActionFail;
    });
}

}  // namespace rezezo::dataset

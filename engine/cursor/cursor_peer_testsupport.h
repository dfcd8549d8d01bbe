// Cursor commands for the lock sessions of engine/core's test support: a
// forked lock peer, or a second session in the test's own process, opens
// cursors over its directory and locks, reads, writes and flushes through
// them on command, so that the same case table runs against either.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/lock_peer_testsupport.h"

namespace korvex::testing {

// Target: the cursor's number, in opening order from 0.
enum class TCursorCommand : std::uint32_t {
    Open = 1,         // name; value 1 opens exclusively; '1' and the cursor's number
    Close,
    LockRecord,       // value: record, 0 the current one
    UnlockRecord,     // value: record
    LockTable,
    UnlockTable,
    LockSemaphore,    // value: semaphore; '1' taken, '0' not
    UnlockSemaphore,  // value: semaphore; '1' released, '0' not
    BeginRead,
    EndRead,
    BeginWrite,
    EndWrite,
    Flush,            // value: the CursorFlush bits
    TableSize,        // '1' and the size; 'E' when it exceeds 32 bits
    Refresh,
    AppendRecords,    // value: count; new live records through the record slots
    ReadRecord,       // value: record; '1' and its status byte, '0' when the table changed
    Strict,           // value: the session's StrictChangeDetection
    Changed,          // '1' when the cursor's HasTableChanged
    // value: count; name: a prefix. Records whose first field holds the
    // prefix and the record's place in the load (5 digits, from 0), with
    // every index's key (RawRecordLoader), in the caller's write bracket.
    LoadRecords,
    // Editing through the cursor's own record buffer (one per cursor).
    // Assignments are SetFieldValues' ("Name=Value" lines).
    InitRecord,       // name: assignments over InitRecord's buffer
    SetFields,        // name: assignments over the buffer as it is
    Append,           // value: the CursorAppend bits; '1' and the slot
    GetRecord,        // value: 1 for edit; '1' and GetCurRecord's code
    Modify,           // value: 1 SkipDuplicateCheck
    Cancel,
    Delete,           // the buffer is the edit token
    SetIndex,         // name: the index ("" the primary)
    GotoRecNo,        // value: record number of the view, read into the buffer; '1' and the physical
                      // number, '0' when not there
    IntValue,         // name: field; '1' and its value in the buffer, '0' when null
    TextIs,           // name: "Field=Text"; '1' when the buffer's field holds Text
    LockProtocol,     // value: the session's, 0 pessimistic, 1 optimistic
    RecordCount,      // '1' and GetRecordCount
    // name: an integer field; '1' and the number of records, read from the
    // first on into the buffer, whose field holds neither NULL nor 0.
    CountNonZero,
    Password,  // name: a table password the session adds
};

// Append's flags.
inline constexpr std::uint32_t CursorAppendSkipDuplicateCheck = 1;
inline constexpr std::uint32_t CursorAppendKeepAutoInc = 2;

// FlushBuffers' flags as the Flush command's value.
inline constexpr std::uint32_t CursorFlushForce = 1;
inline constexpr std::uint32_t CursorFlushOS = 2;
inline constexpr std::uint32_t CursorFlushData = 4;
inline constexpr std::uint32_t CursorFlushIndex = 8;
inline constexpr std::uint32_t CursorFlushBlob = 16;
inline constexpr std::uint32_t CursorFlushFiles = CursorFlushData | CursorFlushIndex | CursorFlushBlob;

// The factory to hand to TLockSession and TLockPeer. The extension opens
// the session's engine session and directory when they are not open yet.
std::unique_ptr<TLockSessionExtension> MakeCursorExtension(TLockSession& Session);

template <class Holder>
TLockReply CursorDo(Holder& Session, TCursorCommand Command, std::uint32_t Cursor = 0, std::uint32_t Value = 0,
                    const std::string& Name = {}) {
    return Session.Extended(std::uint32_t(Command), Cursor, Value, Name);
}

}  // namespace korvex::testing

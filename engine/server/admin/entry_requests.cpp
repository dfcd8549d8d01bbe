/*
 * Answers the admin requests on configuration entries by interpreting one table row per request
 * code. FindEntryRequest picks the row and ServeEntryRequest walks it: the request's items are
 * read into a TEntryArgs, the row's function calls TConfiguration on those same fields, and the
 * reply is written from them. Sharing the one struct is also what lets an error name the entry. A
 * failure leaves by a raised engine error before the reply is begun. A new request is mostly a new
 * row, while a new kind of item needs a case in both ReadEntryItem and WriteEntryItem.
 */
#include "engine/server/admin/entry_requests.h"

#include <algorithm>
#include <span>

#include "engine/core/data_engine.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/text/path_names.h"
#include "engine/server/base_thread.h"
#include "engine/server/configuration.h"

namespace rezezo::server {

std::function<void()> BetweenOwnerAndChange;

namespace {

using I = TEntryItem;
using O = TEntryOutcome;

// The first client version whose user requests carry maxConnections.
constexpr std::uint32_t MaxConnectionsVersion = 40900;

// A false answer carries no reason, so the row's Refused code stands for it: AddUser answering
// false becomes REZEZO_REMOTEDUPUSER, DeleteUser answering false becomes REZEZO_REMOTENOUSER.
TEntryOutcome Outcome(bool Done) { return Done ? O::Done : O::Refused; }

// Existence is told by fetching the entry into throwaway locals, so the Description and Directory
// of the request's own TEntryArgs stay untouched.
bool DatabaseExists(TConfiguration& C, const std::string& Name) {
    std::string Description, Directory;
    return C.GetDatabase(Name, Description, Directory);
}

bool ProcedureExists(TConfiguration& C, const std::string& Name) {
    std::string Description;
    return C.GetProcedure(Name, Description);
}

// The owner is looked up on its own first, so its absence is reported as
// such; the change itself takes the lock again, and an owner deleted in
// between makes it answer false.
template <class TChange>
TEntryOutcome OnDatabase(TConfiguration& C, TEntryArgs& A, TChange Change) {
    if (!DatabaseExists(C, A.Database)) return O::OwnerMissing;
    // Calling an empty std::function throws, so the seam is tested first.
    if (BetweenOwnerAndChange) BetweenOwnerAndChange();
    return Outcome(Change());
}

// The same two steps for a procedure's users. A procedure that goes missing between them comes
// back as Refused, which for REQUEST_ADDPROCUSER is the duplicate error rather than the
// missing-procedure one.
template <class TChange>
TEntryOutcome OnProcedure(TConfiguration& C, TEntryArgs& A, TChange Change) {
    if (!ProcedureExists(C, A.Procedure)) return O::OwnerMissing;
    if (BetweenOwnerAndChange) BetweenOwnerAndChange();
    return Outcome(Change());
}

// The directory flag counts only when the call failed. Without it the failure is about the name:
// taken already on an add, unknown on a change.
TEntryOutcome WithDirectory(bool Done, bool DirectoryFailed) {
    if (Done) return O::Done;
    return DirectoryFailed ? O::DirectoryFailed : O::Refused;
}

// Running is fetched because the call demands it, then dropped, as no reply item carries it.
TEntryOutcome GetEvent(TConfiguration& C, TEntryArgs& A) {
    bool Running = false;
    if (!C.GetEvent(A.Event, A.Schedule, A.LastRun, Running)) return O::Refused;
    // The reply writes the description as an item of its own from A.Description, and the schedule
    // item leaves it out, so it has to be copied here.
    A.Description = A.Schedule.Description;
    return O::Done;
}

// Failed separates a directory that could not be made from a name already taken; both come back as
// false.
TEntryOutcome AddDatabase(TConfiguration& C, TEntryArgs& A) {
    bool Failed = false;
    const bool Done = C.AddDatabase(A.Database, A.Description, A.Directory, Failed);
    return WithDirectory(Done, Failed);
}

// As in AddDatabase, except that a false answer without Failed means there is no such database.
TEntryOutcome ModifyDatabase(TConfiguration& C, TEntryArgs& A) {
    bool Failed = false;
    const bool Done = C.ModifyDatabase(A.Database, A.Description, A.Directory, Failed);
    return WithDirectory(Done, Failed);
}

// Value-initialised, so all five slots are None, the enumerator with value 0. Shorter lists in the
// rows are filled up in the same way.
constexpr std::array<TEntryItem, 5> Nothing{};
// The order is the wire order. MaxConnections comes last, so a client too old to know it sends the
// same items and just stops one earlier.
constexpr std::array<TEntryItem, 5> UserItems{I::User, I::Password, I::Description, I::Administrator,
                                              I::MaxConnections};
// Three entries here are twelve items on the wire, since Schedule alone stands for ten.
constexpr std::array<TEntryItem, 5> EventItems{I::Event, I::Description, I::Schedule};

// Columns follow TEntryRequest: code, items read, tested item, its error, work, items answered,
// error when refused, error when the owner is missing. A zero error marks an outcome the row's
// work does not return, so work that starts to return Refused or OwnerMissing needs its code
// filled in as well. Only the rows that add an entry test a name; elsewhere an empty name goes to
// the look-up like another. The lambdas capture nothing, as Work is a plain function pointer.
const TEntryRequest Rows[] = {
    // ---- Users ----
    {REQUEST_GETUSERNAMES, {}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { C.GetUserNames(A.Names); return O::Done; }, {I::Names}, 0, 0},
    {REQUEST_ADDUSER, UserItems, I::User, REZEZO_REMOTEINVUSER,
     [](TConfiguration& C, TEntryArgs& A) {
         // The call takes MaxConnections third although it travels last; the arguments do not
         // follow the wire order.
         return Outcome(C.AddUser(A.User, A.Password, A.MaxConnections, A.Administrator, A.Description));
     },
     Nothing, REZEZO_REMOTEDUPUSER, 0},
    {REQUEST_MODIFYUSER, UserItems, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) {
         // All fields are replaced. For a client without MaxConnections the default of TEntryArgs
         // goes in, so its change turns a stored 7 back into 100.
         return Outcome(C.ModifyUser(A.User, A.Password, A.MaxConnections, A.Administrator, A.Description));
     },
     Nothing, REZEZO_REMOTENOUSER, 0},
    {REQUEST_DELETEUSER, {I::User}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { return Outcome(C.DeleteUser(A.User)); }, Nothing, REZEZO_REMOTENOUSER,
     0},
    {REQUEST_GETUSER, {I::User}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) {
         // Fills the remaining fields of A, from which the reply is then written.
         return Outcome(C.GetUser(A.User, A.Password, A.MaxConnections, A.Administrator, A.Description));
     },
     {I::Password, I::Description, I::Administrator, I::MaxConnections}, REZEZO_REMOTENOUSER, 0},

    // ---- Databases: the admin server lists them all ----
    {REQUEST_GETDBNAMES, {}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { C.GetDatabaseNames("", false, A.Names); return O::Done; }, {I::Names},
     0, 0},
    {REQUEST_ADDDB, {I::Database, I::Description, I::Directory}, I::Database, REZEZO_REMOTEINVDB, AddDatabase,
     Nothing, REZEZO_REMOTEDUPDB, 0},
    {REQUEST_MODIFYDB, {I::Database, I::Description, I::Directory}, I::None, 0, ModifyDatabase, Nothing,
     REZEZO_REMOTENODB, 0},
    {REQUEST_DELETEDB, {I::Database}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { return Outcome(C.DeleteDatabase(A.Database)); }, Nothing,
     REZEZO_REMOTENODB, 0},
    {REQUEST_GETDB, {I::Database}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { return Outcome(C.GetDatabase(A.Database, A.Description, A.Directory)); },
     {I::Description, I::Directory}, REZEZO_REMOTENODB, 0},

    // ---- Database users ----
    {REQUEST_GETDBUSERNAMES, {I::Database}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { return Outcome(C.GetDatabaseUserNames(A.Database, A.Names)); },
     {I::Names}, REZEZO_REMOTENODB, 0},
    {REQUEST_ADDDBUSER, {I::Database, I::User, I::Rights}, I::User, REZEZO_REMOTEINVDBUSER,
     [](TConfiguration& C, TEntryArgs& A) {
         // The change captures by reference and runs inside OnDatabase, while A is still alive. An
         // empty user never gets here, as the row's test refuses it during reading.
         return OnDatabase(C, A, [&] { return C.AddDatabaseUser(A.Database, A.User, A.Rights); });
     },
     Nothing, REZEZO_REMOTEDUPDBUSER, REZEZO_REMOTENODB},
    {REQUEST_MODIFYDBUSER, {I::Database, I::User, I::Rights}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) {
         return OnDatabase(C, A, [&] { return C.ModifyDatabaseUser(A.Database, A.User, A.Rights); });
     },
     Nothing, REZEZO_REMOTENODBUSER, REZEZO_REMOTENODB},
    {REQUEST_DELETEDBUSER, {I::Database, I::User}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) {
         return OnDatabase(C, A, [&] { return C.DeleteDatabaseUser(A.Database, A.User); });
     },
     Nothing, REZEZO_REMOTENODBUSER, REZEZO_REMOTENODB},
    {REQUEST_GETDBUSER, {I::Database, I::User}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) {
         // A look-up rather than a change, yet it goes through OnDatabase too, so that a missing
         // database and a missing user get different errors.
         return OnDatabase(C, A, [&] { return C.GetDatabaseUser(A.Database, A.User, A.Rights); });
     },
     {I::Rights}, REZEZO_REMOTENODBUSER, REZEZO_REMOTENODB},

    // ---- Procedures ----
    {REQUEST_GETPROCNAMES, {}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { C.GetProcedureNames("", false, A.Names); return O::Done; },
     {I::Names}, 0, 0},
    {REQUEST_ADDPROC, {I::Procedure, I::Description}, I::Procedure, REZEZO_REMOTEINVPROC,
     [](TConfiguration& C, TEntryArgs& A) { return Outcome(C.AddProcedure(A.Procedure, A.Description)); }, Nothing,
     REZEZO_REMOTEDUPPROC, 0},
    {REQUEST_MODIFYPROC, {I::Procedure, I::Description}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { return Outcome(C.ModifyProcedure(A.Procedure, A.Description)); },
     Nothing, REZEZO_REMOTENOPROC, 0},
    {REQUEST_DELETEPROC, {I::Procedure}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { return Outcome(C.DeleteProcedure(A.Procedure)); }, Nothing,
     REZEZO_REMOTENOPROC, 0},
    {REQUEST_GETPROC, {I::Procedure}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { return Outcome(C.GetProcedure(A.Procedure, A.Description)); },
     {I::Description}, REZEZO_REMOTENOPROC, 0},

    // ---- Procedure users ----
    {REQUEST_GETPROCUSERNAMES, {I::Procedure}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { return Outcome(C.GetProcedureUserNames(A.Procedure, A.Names)); },
     {I::Names}, REZEZO_REMOTENOPROC, 0},
    {REQUEST_ADDPROCUSER, {I::Procedure, I::User, I::Rights}, I::User, REZEZO_REMOTEINVPROCUSER,
     [](TConfiguration& C, TEntryArgs& A) {
         // Mirrors the database users' row, with the procedure as the owner that must exist first.
         return OnProcedure(C, A, [&] { return C.AddProcedureUser(A.Procedure, A.User, A.Rights); });
     },
     Nothing, REZEZO_REMOTEDUPPROCUSER, REZEZO_REMOTENOPROC},
    {REQUEST_MODIFYPROCUSER, {I::Procedure, I::User, I::Rights}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) {
         return OnProcedure(C, A, [&] { return C.ModifyProcedureUser(A.Procedure, A.User, A.Rights); });
     },
     Nothing, REZEZO_REMOTENOPROCUSER, REZEZO_REMOTENOPROC},
    {REQUEST_DELETEPROCUSER, {I::Procedure, I::User}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) {
         return OnProcedure(C, A, [&] { return C.DeleteProcedureUser(A.Procedure, A.User); });
     },
     Nothing, REZEZO_REMOTENOPROCUSER, REZEZO_REMOTENOPROC},
    {REQUEST_GETPROCUSER, {I::Procedure, I::User}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) {
         return OnProcedure(C, A, [&] { return C.GetProcedureUser(A.Procedure, A.User, A.Rights); });
     },
     {I::Rights}, REZEZO_REMOTENOPROCUSER, REZEZO_REMOTENOPROC},

    // ---- Events: the schedule is stored as sent ----
    {REQUEST_GETEVENTNAMES, {}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { C.GetEventNames(A.Names); return O::Done; }, {I::Names}, 0, 0},
    {REQUEST_ADDEVENT, EventItems, I::Event, REZEZO_REMOTEINVEVENT,
     [](TConfiguration& C, TEntryArgs& A) {
         // AddEvent takes the description inside the schedule, while the wire sends it as a
         // separate item ahead of it.
         A.Schedule.Description = A.Description;
         return Outcome(C.AddEvent(A.Event, A.Schedule));
     },
     Nothing, REZEZO_REMOTEDUPEVENT, 0},
    {REQUEST_MODIFYEVENT, EventItems, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) {
         // Without this copy a change would store an empty description, since reading the schedule
         // never sets it.
         A.Schedule.Description = A.Description;
         return Outcome(C.ModifyEvent(A.Event, A.Schedule));
     },
     Nothing, REZEZO_REMOTENOEVENT, 0},
    {REQUEST_DELETEEVENT, {I::Event}, I::None, 0,
     [](TConfiguration& C, TEntryArgs& A) { return Outcome(C.DeleteEvent(A.Event)); }, Nothing,
     REZEZO_REMOTENOEVENT, 0},
    {REQUEST_GETEVENT, {I::Event}, I::None, 0, GetEvent, {I::Description, I::Schedule, I::LastRun},
     REZEZO_REMOTENOEVENT, 0},
};

// The engine's own database names, which no configured database may take.
bool ReservedDatabaseName(std::string_view Name) {
    // The comparison ignores case: "REMOTE_QUERY" is refused as well.
    return IsMemoryDatabase(Name) || SameNameText(Name, "Remote_Query");
}

// Only the four names can be invalid. A row that tested some other item would never refuse it.
bool ItemInvalid(TEntryItem Item, const TEntryArgs& A) {
    switch (Item) {
        case I::User: return A.User.empty();
        case I::Database: return A.Database.empty() || ReservedDatabaseName(A.Database);
        case I::Procedure: return A.Procedure.empty();
        case I::Event: return A.Event.empty();
        default: return false;
    }
}

// Fields not read yet are still empty, so the context holds just what had arrived: an empty user
// on REQUEST_ADDDBUSER is reported with the database filled in. Being noreturn, it lets the cases
// in ServeEntryRequest go without a break.
[[noreturn]] void RaiseEntryError(TErrorCode Code, const TEntryArgs& A) {
    Engine().RaiseError(Code, "", A.User, A.Database, "", "", "", "", A.Procedure, A.Event, 0, 0);
}

// An item of exactly Count bytes, each a flag.
template <std::size_t Count>
void ReadFlags(TRemoteItemReader& Reader, std::array<bool, Count>& Flags) {
    const std::span<const std::uint8_t> Item = Reader.ReadItemView();
    // Shorter and longer items are both refused, and before any byte is indexed: 6 or 8 bytes for
    // the 7 days raise the error.
    if (Item.size() != Count) RaiseRemoteItemError();
    // Any nonzero byte counts as set, so a 2 sent here goes out again as 1.
    for (std::size_t i = 0; i < Count; ++i) Flags[i] = Item[i] != 0;
}

// Copies the flags into bytes first, so the item holds Count bytes of exactly 0 or 1, the size
// ReadFlags insists on.
template <std::size_t Count>
void WriteFlags(TRemoteItemWriter& Writer, const std::array<bool, Count>& Flags) {
    std::array<std::uint8_t, Count> Bytes{};
    for (std::size_t i = 0; i < Count; ++i) Bytes[i] = Flags[i] ? 1 : 0;
    Writer.WriteItem(Bytes.data(), std::uint32_t(Count));
}

}  // namespace

// The pointer leads into the constant table, so it stays valid and the caller does not own it.
// Should a code stand in two rows, the first one wins.
const TEntryRequest* FindEntryRequest(std::uint16_t Code) {
    const auto Found =
        std::find_if(std::begin(Rows), std::end(Rows), [Code](const TEntryRequest& Row) { return Row.Code == Code; });
    return Found == std::end(Rows) ? nullptr : &*Found;
}

// Each read takes the next item of the request, so the calls must come in wire order. Values are
// stored unchecked; names are tested by the caller.
void ReadEntryItem(TRemoteItemReader& Reader, TEntryItem Item, bool Wide, TEntryArgs& A) {
    TEventSchedule& S = A.Schedule;
    switch (Item) {
        case I::None: return;
        // No row reads this from a request; it serves the clients' side, which reads replies with
        // the same function. The same goes for LastRun.
        case I::Names: A.Names = ReadNameList(Reader); return;
        case I::User: A.User = Reader.ReadText(); return;
        case I::Database: A.Database = Reader.ReadText(); return;
        case I::Procedure: A.Procedure = Reader.ReadText(); return;
        case I::Event: A.Event = Reader.ReadText(); return;
        case I::Password: A.Password = Reader.ReadText(); return;
        case I::Description: A.Description = Reader.ReadText(); return;
        case I::Directory: A.Directory = Reader.ReadText(); return;
        case I::Administrator: A.Administrator = Reader.ReadInteger<std::uint8_t>() != 0; return;
        case I::MaxConnections:
            // An older client sends no such item, so nothing may be read for it; the field keeps
            // its default of 100.
            if (Wide) A.MaxConnections = Reader.ReadInteger<std::uint16_t>();
            return;
        case I::Rights: A.Rights = Reader.ReadInteger<std::uint32_t>(); return;
        case I::Schedule:
            // Ten items, in the order in which WriteEntryItem writes them; a change to one must be
            // made to the other. No ranges are checked, so a RunKind of 9 or a DayOfMonth of 77 is
            // taken as sent.
            S.RunKind = Reader.ReadInteger<std::uint8_t>();
            S.StartDate = Reader.ReadDouble();
            S.EndDate = Reader.ReadDouble();
            S.StartTime = Reader.ReadDouble();
            S.EndTime = Reader.ReadDouble();
            S.Interval = Reader.ReadInteger<std::uint16_t>();
            ReadFlags(Reader, S.Days);
            S.DayOfMonth = Reader.ReadInteger<std::uint8_t>();
            S.Weekday = Reader.ReadInteger<std::uint8_t>();
            ReadFlags(Reader, S.Months);
            return;
        case I::LastRun: A.LastRun = Reader.ReadDouble(); return;
    }
}

// The counterpart of ReadEntryItem, with the same items, widths and order for each case. Single
// texts go through CutConfigText on their way out.
void WriteEntryItem(TRemoteItemWriter& Writer, TEntryItem Item, bool Wide, const TEntryArgs& A) {
    const TEventSchedule& S = A.Schedule;
    switch (Item) {
        case I::None: return;
        case I::Names: WriteNameList(Writer, A.Names); return;
        case I::User: Writer.WriteText(CutConfigText(A.User)); return;
        case I::Database: Writer.WriteText(CutConfigText(A.Database)); return;
        case I::Procedure: Writer.WriteText(CutConfigText(A.Procedure)); return;
        case I::Event: Writer.WriteText(CutConfigText(A.Event)); return;
        case I::Password: Writer.WriteText(CutConfigText(A.Password)); return;
        case I::Description: Writer.WriteText(CutConfigText(A.Description)); return;
        case I::Directory: Writer.WriteText(CutConfigText(A.Directory)); return;
        case I::Administrator: Writer.WriteInteger<std::uint8_t>(A.Administrator ? 1 : 0); return;
        case I::MaxConnections:
            // An older client's reply ends at the item before, as it would not expect another.
            if (Wide) Writer.WriteInteger<std::uint16_t>(A.MaxConnections);
            return;
        case I::Rights: Writer.WriteInteger<std::uint32_t>(A.Rights); return;
        case I::Schedule:
            Writer.WriteInteger<std::uint8_t>(S.RunKind);
            Writer.WriteDouble(S.StartDate);
            Writer.WriteDouble(S.EndDate);
            Writer.WriteDouble(S.StartTime);
            Writer.WriteDouble(S.EndTime);
            Writer.WriteInteger<std::uint16_t>(S.Interval);
            WriteFlags(Writer, S.Days);
            Writer.WriteInteger<std::uint8_t>(S.DayOfMonth);
            Writer.WriteInteger<std::uint8_t>(S.Weekday);
            WriteFlags(Writer, S.Months);
            return;
        case I::LastRun: Writer.WriteDouble(A.LastRun); return;
    }
}

// Returns only on success. Every failure, from a malformed item to a refused change, leaves as an
// exception before BeginReply, so no half-written reply is left behind.
void ServeEntryRequest(TBaseThread& Thread, TConfiguration& Configuration, const TEntryRequest& Row) {
    // Settled once, so the request is read and the reply written by the same rule.
    const bool Wide = Thread.ClientVersion() >= MaxConnectionsVersion;
    TEntryArgs Args;
    // Visits all five slots; None reads nothing, so short lists need no end test.
    for (const TEntryItem Item : Row.Items) {
        ReadEntryItem(Thread.Request(), Item, Wide, Args);
        // At once, before the items after the name are read.
        if (Item == Row.Tested && ItemInvalid(Item, Args)) RaiseEntryError(Row.Invalid, Args);
    }
    // Only Done reaches the reply; the other cases raise and do not fall through.
    switch (Row.Work(Configuration, Args)) {
        case O::Done: break;
        case O::Refused: RaiseEntryError(Row.Refused, Args);
        case O::OwnerMissing: RaiseEntryError(Row.OwnerMissing, Args);
        // Needs no column in the table, since only the two database rows with a directory can come
        // to this.
        case O::DirectoryFailed: RaiseEntryError(REZEZO_REMOTEINVDB, Args);
    }
    Thread.SetReplyCode(0);
    Thread.BeginReply();
    for (const TEntryItem Item : Row.Reply) WriteEntryItem(Thread.Reply(), Item, Wide, Args);
    Thread.EncodeReply();
}

}  // namespace rezezo::server

// The main server's session-level requests: session parameters, table
// passwords, in-memory tables, the user's own password, the lists of
// databases and procedures, the user's rights, and the server's name and
// clock, and the server's procedures.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/remote/remote_field_values.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"

namespace rezezo {

void TServerThread::HandleSessionParams() {
    const TSessionParams Params = ReadSessionParams(Request());
    TDataSession& Session = EngineSession();
    Session.SetForceBufferFlush(Params.ForceBufferFlush);
    Session.SetStrictChangeDetection(Params.StrictChangeDetection);
    Session.SetLockRetryCount(Params.LockRetryCount);
    Session.SetLockWaitTime(Params.LockWaitTime);
    Session.SetLockProtocol(TLockProtocol(Params.LockProtocol));
    Session.SetProgressSteps(Params.ProgressSteps);
    ReplyDone();
}

void TServerThread::HandleDeleteMemoryTables() {
    const std::string Prefix = Request().ReadText();
    const std::vector<std::string> Extensions = TableFileExtensions(Engine());
    // The pattern prefix + "*" + "/" + "*" + extension would also reach the
    // in-memory tables of every other client process whose name begins
    // alike (and of all of them for an empty prefix): only this client's
    // own folder is emptied, when its name has the prefix.
    if (MatchWildcard(ClientName, Prefix + "*", false, "", false)) {
        const std::string Own = AddTrailingDelimiter(NormalizePathDelimiters(ClientName));
        for (const std::string& Extension : Extensions) {
            std::vector<std::string> Names;
            Engine().GetFileNames(true, Own + "*" + Extension, Names, true);
            for (const std::string& Name : Names)
                Engine().DeleteSharedFile(Own + Name, true);  // a failure leaves this one and goes on
        }
    }
    ReplyDone();
}

void TServerThread::HandleAddPassword() {
    EngineSession().AddPassword(Request().ReadText());
    ReplyDone();
}

void TServerThread::HandleRemovePassword() {
    EngineSession().RemovePassword(Request().ReadText());
    ReplyDone();
}

void TServerThread::HandleRemoveAllPasswords() {
    EngineSession().RemoveAllPasswords();
    ReplyDone();
}

void TServerThread::HandleChangePassword() {
    const std::string User = Request().ReadText();
    const std::string Password = Request().ReadText();
    if (!SameNameText(User, UserName()) || !Server().Configuration().ChangeUserPassword(User, Password))
        RaiseRefusal(REZEZO_REMOTENOUSER, "", User);
    ReplyDone();
}

void TServerThread::HandleDatabaseNames() {
    std::vector<std::string> Names;
    Server().Configuration().GetDatabaseNames(UserName(), true, Names);
    SetReplyCode(0);
    BeginReply();
    WriteNameList(Reply(), Names);
    EncodeReply();
}

void TServerThread::HandleProcedureNames() {
    std::vector<std::string> Names;
    Server().Configuration().GetProcedureNames(UserName(), true, Names);
    SetReplyCode(0);
    BeginReply();
    WriteNameList(Reply(), Names);
    EncodeReply();
}

void TServerThread::HandleDatabaseUser() {
    const std::string Database = Request().ReadText();
    const std::string User = Request().ReadText();
    TConfiguration& Configuration = Server().Configuration();
    if (!SameNameText(User, UserName())) RaiseRefusal(REZEZO_REMOTENODBUSER, Database, User);
    std::string Description, Directory;
    if (!Configuration.GetDatabase(Database, Description, Directory)) RaiseRefusal(REZEZO_REMOTENODB, Database);
    TDatabaseRights Rights = 0;
    if (!Configuration.GetDatabaseUser(Database, User, Rights)) RaiseRefusal(REZEZO_REMOTENODBUSER, Database, User);
    SetReplyCode(0);
    BeginReply();
    Reply().WriteInteger<std::uint32_t>(Rights);
    EncodeReply();
}

void TServerThread::HandleServerName() {
    SetReplyCode(0);
    BeginReply();
    Reply().WriteText(Server().ServerName());
    EncodeReply();
}

void TServerThread::HandleServerDescription() {
    SetReplyCode(0);
    BeginReply();
    Reply().WriteText(Server().ServerDescription());
    EncodeReply();
}

void TServerThread::HandleDateTime() {
    SetReplyCode(0);
    BeginReply();
    Reply().WriteDouble(LocalNow());
    EncodeReply();
}

void TServerThread::HandleUTCDateTime() {
    SetReplyCode(0);
    BeginReply();
    Reply().WriteDouble(Server().GetUTCDateTime());
    EncodeReply();
}

namespace {

[[noreturn]] void RaiseProcedureParameter(std::size_t Number) {
    Engine().RaiseError(REZEZO_SQLEXEC, "", "", "", "", "", "", "Internal error: invalid parameter " + std::to_string(Number),
                        "", "", 0, 0);
}

// The size a value of a fixed type takes; 0 for the types whose size is
// declared (strings, bytes) and for BLOBs, whose buffer form is fixed by the
// reader.
std::uint16_t FixedParamSize(std::uint8_t Type) {
    switch (Type) {
    case TypeString:
    case TypeBLOB:
    case TypeBytes:
    case TypeVarBytes: return 0;
    default: return NativeValueSize(Type, SubTypeNone);
    }
}

// The procedure's handler reads each value as its type says: a descriptor
// of an unknown type, or a fixed type of another size, would have it read
// past the value buffer.
void CheckProcedureParams(const TFieldValues& Read) {
    for (const TFieldDescriptor& Field : Read.Fields) {
        const std::uint16_t Fixed = FixedParamSize(Field.EngineDataType());
        if (!IsEngineDataType(Field.EngineDataType()) || (Fixed != 0 && Field.PhysicalSize() != Fixed))
            RaiseRemoteItemError();
    }
}

}  // namespace

// An unknown procedure and a forbidden one get the same answer, so a user
// learns nothing of procedures it may not run. The parameters are read and
// checked whole before the application's handler is called.
void TServerThread::HandleProcedure() {
    const std::string Name = Request().ReadText();
    if (!Server().Configuration().CanExecuteProcedure(UserName(), Name))
        Engine().RaiseError(REZEZO_REMOTENOPROC, "", UserName(), "", "", "", "", "", Name, "", 0, 0);
    TFieldValues Read = ReadFieldValues(Request());
    CheckProcedureParams(Read);
    TProcedureParams Inputs;
    Inputs.Count = std::uint16_t(Read.Fields.size());
    for (const TFieldDescriptor& Field : Read.Fields)
        Inputs.Descriptors.insert(Inputs.Descriptors.end(), Field.Bytes.begin(), Field.Bytes.end());
    Inputs.Values = std::move(Read.Record);
    Inputs.Blobs = std::move(Read.Blobs);
    TProcedureParams Outputs;
    EngineSession().DoServerProcedure(Name, Inputs, Outputs);
    // The handler's outputs are the application's: checked before a byte
    // of the reply is written.
    if (Outputs.Count > MaxFieldValueCount) RaiseProcedureParameter(MaxFieldValueCount + 1);
    if (Outputs.Descriptors.size() != std::size_t(Outputs.Count) * TFieldDescriptor::Size)
        RaiseProcedureParameter(std::min<std::size_t>(Outputs.Count, Outputs.Descriptors.size() / TFieldDescriptor::Size) + 1);
    std::vector<TFieldDescriptor> Fields(Outputs.Count);
    for (std::size_t i = 0; i < Fields.size(); ++i)
        std::copy_n(Outputs.Descriptors.begin() + std::ptrdiff_t(i * TFieldDescriptor::Size), TFieldDescriptor::Size,
                    Fields[i].Bytes.begin());
    SetReplyCode(0);
    BeginReply();
    const std::vector<TParamBlobView> OutputBlobs(Outputs.Blobs.begin(), Outputs.Blobs.end());
    WriteFieldValues(Reply(), Fields, Outputs.Values, OutputBlobs);
    EncodeReply();
}

}  // namespace rezezo

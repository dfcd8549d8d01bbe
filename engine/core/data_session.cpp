#include "engine/core/data_session.h"

#include <algorithm>
#include <cerrno>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/little_endian.h"
#include "engine/core/query_services.h"
#include "engine/core/remote/remote_transfer.h"
#include "engine/core/text/path_names.h"
#include "platform/os/os_system.h"

namespace rezezo {

namespace {

constexpr std::size_t ShortStringMax = 255;

std::string ShortString(std::string_view Text) { return std::string(Text.substr(0, ShortStringMax)); }

// Trimmed, delimiters as "/", with a trailing "/".
std::string DirectoryText(std::string_view Text) {
    return AddTrailingDelimiter(NormalizePathDelimiters(TrimBlanks(Text)));
}

template <class Hook>
void SetHookOwner(Hook& Slot, TBaseThread* Thread) {
    if (Slot) Slot.Data = Thread;
}

}  // namespace

// ---- TDataPassword ----

TDataPassword::~TDataPassword() { ReleaseKey(); }

void TDataPassword::ReleaseKey() {
    if (OwnsKey) FreeCryptoContext(Key, KeySize);
    Key = nullptr;
    KeySize = 0;
    OwnsKey = false;
}

void TDataPassword::SetPassword(std::string_view Value) {
    ReleaseKey();
    Text = ShortString(Value);
    MD5DigestString(Text, Digest);
    Engine().CryptoInit(Digest.data(), std::int32_t(Digest.size()), Key, KeySize);
    OwnsKey = true;
}

bool TDataPassword::CheckBlock(const TPasswordCheckBlock& Block) const {
    if (Text.empty()) return false;
    TPasswordCheckBlock Opened = Block;
    Engine().DecryptBuffer(Key, Opened.data(), std::int32_t(Opened.size()));
    return std::equal(Opened.begin(), Opened.end(), Digest.begin());
}

TPasswordCheckBlock TDataPassword::MakeCheckBlock() const {
    TPasswordCheckBlock Block{};
    std::copy(Digest.begin(), Digest.end(), Block.begin());
    Engine().EncryptBuffer(Key, Block.data(), std::int32_t(Block.size()));
    return Block;
}

void TDataPassword::Assign(const TDataPassword& Other) {
    if (&Other == this) return;
    ReleaseKey();
    Text = Other.Text;
    Digest = Other.Digest;
    Key = Other.Key;
    KeySize = Other.KeySize;
}

void TDataPassword::Clear() {
    ReleaseKey();
    Text.clear();
    Digest = {};
}

// ---- TDataSession ----

TDataSession::TDataSession() : PrivateDir(korvex::os::OSTempPath()) {}

TDataSession::~TDataSession() {
    // The directories first: closing their tables flushes with keys that
    // the passwords own.
    try {
        FreeDirectories();
    } catch (...) {
    }
    Disconnect();
    FreeSessionCipher();
    Passwords_.clear();
    Removed_.clear();
    SessionComponent_.reset();
}

void TDataSession::SettingChanged() {
    // A logged-in remote session sends its parameters here; the remote
    // transport supplies that request.
}

void TDataSession::SetProgressSteps(std::uint16_t Value) { ChangeSetting(ProgressSteps, Value); }

void TDataSession::SetForceBufferFlush(bool Value) { ChangeSetting(ForceBufferFlush, Value); }

void TDataSession::SetStrictChangeDetection(bool Value) { ChangeSetting(StrictChangeDetection, Value); }

void TDataSession::SetLockRetryCount(std::uint8_t Value) { ChangeSetting(LockRetryCount, Value); }

void TDataSession::SetLockWaitTime(std::uint16_t Value) { ChangeSetting(LockWaitTime, Value); }

void TDataSession::SetLockProtocol(TLockProtocol Value) { ChangeSetting(LockProtocol, Value); }

std::string TDataSession::GetPrivateDir() const {
    if (!PrivateDir.empty()) return PrivateDir;
    return DirectoryText(korvex::os::OSCurrentDirectory());
}

void TDataSession::SetPrivateDir(std::string_view Value) {
    if (TrimmedView(Value).empty()) {
        PrivateDir.clear();
        return;
    }
    std::string Stored = ShortString(DirectoryText(Value));
    if (Stored != PrivateDir) PrivateDir = std::move(Stored);
}

std::uint16_t TDataSession::GetProgressStep() const {
    return ProgressSteps == 0 ? 100 : std::uint16_t(100 / ProgressSteps);
}

// ---- Passwords ----

void TDataSession::AddPassword(std::string_view Text) {
    if (Text.empty() || PasswordExists(Text)) return;
    auto It = std::find_if(Removed_.begin(), Removed_.end(), [Text](const auto& P) { return P->SameText(Text); });
    if (It != Removed_.end()) {
        Passwords_.push_back(std::move(*It));
        Removed_.erase(It);
        return;
    }
    auto Added = std::make_unique<TDataPassword>(*this);
    Added->SetPassword(Text);
    Passwords_.push_back(std::move(Added));
}

void TDataSession::RemovePassword(std::string_view Text) {
    auto It = std::find_if(Passwords_.begin(), Passwords_.end(), [Text](const auto& P) { return P->SameText(Text); });
    if (It == Passwords_.end()) return;
    Removed_.push_back(std::move(*It));
    Passwords_.erase(It);
}

void TDataSession::RemoveAllPasswords() {
    for (auto& P : Passwords_) Removed_.push_back(std::move(P));
    Passwords_.clear();
}

TDataPassword* TDataSession::FindPassword(std::string_view Text) const {
    for (const auto& P : Passwords_)
        if (P->SameText(Text)) return P.get();
    return nullptr;
}

TDataPassword* TDataSession::FindPasswordForBlock(const TPasswordCheckBlock& Block) const {
    for (const auto& P : Passwords_)
        if (P->CheckBlock(Block)) return P.get();
    return nullptr;
}

// ---- Directories ----

TDataDirectory* TDataSession::OpenDataDirectory(const TOpenDirectoryOptions& Options) {
    // Remote sessions open by database name on the server; that comes
    // with the remote transport.
    const std::string Name = TrimBlanks(Options.DatabaseName);
    std::string Path;
    if (!IsMemoryDatabase(Name))
        Path = DirectoryText(TrimmedView(Options.Directory).empty() ? korvex::os::OSCurrentDirectory()
                                                                   : Options.Directory);
    else if (!TrimmedView(Options.Directory).empty())
        Path = DirectoryText(Options.Directory);
    for (const auto& Listed : Directories_) {
        if (!SameNameText(TrimBlanks(Listed->Path), Path)) continue;
        if (Options.MatchName && !SameNameText(TrimBlanks(Listed->DatabaseName), Name)) continue;
        Listed->AddRef();
        return Listed.get();
    }
    auto Made = std::make_unique<TDataDirectory>(*this, Path, Options.DatabaseName);
    Made->AddRef();
    Made->KeepTablesOpen = Options.KeepTablesOpen;
    Directories_.push_back(std::move(Made));
    return Directories_.back().get();
}

void TDataSession::CloseDataDirectory(TDataDirectory* Directory, bool NoRequest) {
    (void)NoRequest;  // a remote close request comes with the remote transport
    auto It = std::find_if(Directories_.begin(), Directories_.end(),
                           [Directory](const auto& D) { return D.get() == Directory; });
    if (It == Directories_.end() || (*It)->RefCount == 0) return;
    (*It)->Release();
    if ((*It)->RefCount > 0) return;
    std::unique_ptr<TDataDirectory> Freed = std::move(*It);
    Directories_.erase(It);
    Freed.reset();
}

void TDataSession::FreeDirectories() {
    // Statements go first, all of them: a statement's tables may hold
    // cursors of a directory opened after the statement's own, and that
    // directory, freed first, would free those cursors under the tables.
    for (;;) {
        auto With = std::find_if(Directories_.begin(), Directories_.end(),
                                 [](const auto& D) { return !D->Statements.empty(); });
        if (With == Directories_.end()) break;
        TQueryStatement* Statement = (*With)->Statements.back();
        (*With)->Statements.pop_back();
        delete Statement;
    }
    while (!Directories_.empty()) {
        std::unique_ptr<TDataDirectory> Freed = std::move(Directories_.back());
        Directories_.pop_back();
        Freed.reset();
    }
}

// ---- Hooks ----

bool TDataSession::DoPassword() { return Password && Password.Procedure(Password.Data); }

bool TDataSession::DoRemoteLogin(std::string& UserName, std::string& PasswordText) {
    if (!RemoteLogin) return false;
    const bool Continue = RemoteLogin.Procedure(RemoteLogin.Data, UserName, PasswordText);
    UserName = ShortString(UserName);
    PasswordText = ShortString(PasswordText);
    return Continue;
}

bool TDataSession::DoRemoteTimeout() {
    bool StayConnected = false;
    if (RemoteTimeout_) RemoteTimeout_.Procedure(RemoteTimeout_.Data, StayConnected);
    return StayConnected;
}

bool TDataSession::DoRemoteReconnect(bool& StopAsking) {
    bool Continue = false;
    if (RemoteReconnect) RemoteReconnect.Procedure(RemoteReconnect.Data, Continue, StopAsking);
    return Continue;
}

void TDataSession::DoRemoteSendProgress(std::int32_t NumBytes, std::int32_t PercentDone) {
    if (RemoteSendProgress && !PingInProgress)
        RemoteSendProgress.Procedure(RemoteSendProgress.Data, NumBytes, PercentDone);
}

void TDataSession::DoRemoteReceiveProgress(std::int32_t NumBytes, std::int32_t PercentDone) {
    if (RemoteReceiveProgress && !PingInProgress)
        RemoteReceiveProgress.Procedure(RemoteReceiveProgress.Data, NumBytes, PercentDone);
}

void TDataSession::DoRemoteTrace(const TRemoteTraceRecord& TraceRecord) {
    if (!RemoteTrace_) return;
    try {
        RemoteTrace_.Procedure(RemoteTrace_.Data, TraceRecord);
    } catch (...) {
    }
}

void TDataSession::DoProcedureProgress(std::string_view Status, std::int32_t PercentDone, bool& Abort) {
    if (ProcedureProgress) ProcedureProgress.Procedure(ProcedureProgress.Data, Status, PercentDone, Abort);
}

void TDataSession::GetDatabaseDirectory(std::string_view DatabaseName, std::string& Directory,
                                        std::uint16_t MaxLength) {
    if (!DatabaseDirectory) return;
    DatabaseDirectory.Procedure(DatabaseDirectory.Data, DatabaseName, Directory, MaxLength);
    if (Directory.size() > MaxLength) Directory.resize(MaxLength);
}

void TDataSession::GetDatabaseRights(std::string_view DatabaseName, TDatabaseRights& Rights) {
    if (DatabaseRights) DatabaseRights.Procedure(DatabaseRights.Data, DatabaseName, Rights);
}

void TDataSession::CheckDatabaseRight(TDataDirectory* Directory, TDatabaseRight Right) {
    if (CheckRight) CheckRight.Procedure(CheckRight.Data, Directory, Right);
}

// ---- Remote connection and frame ----

void TDataSession::AttachSocket(std::unique_ptr<korvex::os::TDataSocket> Socket, std::uint32_t ServerVersion) {
    Disconnect();
    Socket_ = std::move(Socket);
    Connected_ = Socket_ != nullptr;
    ServerVersion_ = ServerVersion;
}

void TDataSession::Disconnect() {
    if (Socket_) Socket_->Close();
    Socket_.reset();
    Connected_ = false;
}

void TDataSession::FreeSessionCipher() {
    if (Cipher != nullptr && CipherSize > 0) FreeCryptoContext(Cipher, CipherSize);
    Cipher = nullptr;
    CipherSize = 0;
}

void TDataSession::BuildSessionCipher() {
    FreeSessionCipher();
    TMD5Digest Digest;
    MD5DigestString(RemoteEncryptionPassword, Digest);
    Engine().CryptoInit(Digest.data(), std::int32_t(Digest.size()), Cipher, CipherSize);
}

void* TDataSession::EncryptionContext() {
    if (!RemoteEncryption || Handshake_) return nullptr;
    if (Cipher == nullptr) BuildSessionCipher();
    return Cipher;
}

std::string TDataSession::GetServerName() const {
    if (!IsRemote()) return "";
    return RemoteHost.empty() ? RemoteAddress : RemoteHost;
}

void TDataSession::BeginRequest() { RequestWriter_.Begin(RemoteLimits.MaxMessageSize); }

void TDataSession::WriteItem(const void* Data, std::uint32_t Length) { RequestWriter_.WriteItem(Data, Length); }

void TDataSession::EncodeRequest() {
    TRemoteEncodeOptions Options;
    Options.Code = RequestCode_;
    Options.Level = RemoteCompression;
    Options.PeerVersion = ServerVersion_;
    Options.Digest = Engine().SignatureDigest();
    Options.Cipher = EncryptionContext();
    Options.Limits = RemoteLimits;
    TRemoteMessageHeader Header;
    if (RequestWriter_.Overflowed() || !EncodeMessage(RequestBuffer_, RequestWriter_.PayloadSize(), Options, Header))
        Engine().RaiseError(REZEZO_REMOTEINVREQUEST, GetServerName(), "", "", "", "", "", "", "", "", 0, 0);
    LastRequestHeader_ = Header;
}

void TDataSession::SendRequest() {
    TRemoteTransferOptions Options;
    Options.TimeoutMs = std::uint32_t(RemoteTimeout) * 1000;
    Options.ProgressStep = GetProgressStep();
    Options.Progress = [this](std::int32_t Bytes, std::int32_t Percent) { DoRemoteSendProgress(Bytes, Percent); };
    bool Sent = false;
    try {
        Sent = Socket_ && LastRequestHeader_.TotalSize != 0 &&
               SendMessageBytes(*Socket_, RequestBuffer_.data(), LastRequestHeader_.TotalSize, Options);
    } catch (...) {
        Sent = false;  // a progress hook that raised: the message is cut short
    }
    if (Sent) return;
    Engine().SetSocketError(Socket_ && Socket_->LastError() != 0 ? Socket_->LastError() : ENOTCONN);
    Disconnect();
    Engine().RaiseError(REZEZO_REMOTECOMMLOST, GetServerName(), "", "", "", "", "", "", "", "", 0, 0);
}

int TDataSession::ReceiveMessage() {
    LastRefusal_ = TRemoteRefusal::None;
    ReplyDecoded = false;
    ReplyContentEnd_ = 0;
    ReplyHeader_ = {};
    ReplyReader_ = {};
    if (!Socket_) {
        LastRefusal_ = TRemoteRefusal::SocketFailed;
        return RemoteReceiveFailed;
    }
    TRemoteFrameReceiver Receiver(ReplyBuffer_, RemoteLimits);
    Receiver.AcceptDigest(Engine().SignatureDigest());
    TMD5Digest Default;
    MD5DigestString(DefaultEngineSignature, Default);
    Receiver.AcceptDigest(Default);
    TRemoteTransferOptions Options;
    Options.TimeoutMs = std::uint32_t(RemoteTimeout) * 1000;
    Options.IdleTimeoutMs = Options.TimeoutMs;
    Options.ProgressStep = GetProgressStep();
    Options.Progress = [this](std::int32_t Bytes, std::int32_t Percent) {
        DoRemoteReceiveProgress(Bytes, Percent);
    };
    int Result;
    try {
        Result = ReceiveMessageBytes(*Socket_, Receiver, Options);
    } catch (...) {
        Receiver.Refuse(TRemoteRefusal::Cancelled);  // a progress hook that raised
        Result = RemoteReceiveFailed;
    }
    if (Result == RemoteReceiveFailed) LastRefusal_ = Receiver.Refusal();
    if (Result != RemoteReceiveComplete) return Result;
    return TryDecodeReply() ? RemoteReceiveComplete : RemoteReceiveFailed;
}

bool TDataSession::TryDecodeReply() {
    if (ReplyDecoded) return true;
    const TRemoteDecoded Decoded = DecodeMessage(ReplyBuffer_, EncryptionContext(), RemoteLimits);
    if (!Decoded) {
        LastRefusal_ = Decoded.Refusal;
        return false;
    }
    ReplyHeader_ = Decoded.Header;
    ReplyContentEnd_ = Decoded.ContentEnd;
    ReplyReader_ = TRemoteItemReader(std::span<const std::uint8_t>(ReplyBuffer_.data(), ReplyContentEnd_)
                                         .subspan(RemoteHeaderSize));
    ReplyDecoded = true;
    return true;
}

void TDataSession::DecodeReply() {
    if (TryDecodeReply()) return;
    Disconnect();
    Engine().RaiseError(REZEZO_UNCOMPRESS, "", "", "", "", "", "", "", "", "", 0, 0);
}

void TDataSession::CheckReply() {
    if (GetReplyCode() != 0) RaiseReplyError();
}

void TDataSession::RaiseReplyError() {
    // A bare refusal, or one cut short, still raises its own code: what is
    // missing stays empty.
    TRemoteItemReader Reader(GetReplyBuffer().subspan(std::min(ReplyContentEnd_, RemoteHeaderSize)));
    std::string Texts[8];
    std::int32_t Position[2] = {0, 0};
    bool Reading = true;
    for (std::string& Text : Texts) {
        std::span<const std::uint8_t> Item;
        if (!Reading || !Reader.TryReadItemView(Item) || Item.size() > RemoteTextMax) {
            Reading = false;
            break;
        }
        Text.assign(Item.begin(), Item.end());
    }
    if (ServerVersion_ >= RemoteErrorPositionVersion || (Handshake_ && ServerVersion_ == 0)) {
        for (std::int32_t& Value : Position) {
            std::span<const std::uint8_t> Item;
            if (!Reading || !Reader.TryReadItemView(Item) || Item.size() != sizeof(std::int32_t)) {
                Reading = false;
                break;
            }
            Value = GetLittleEndian<std::int32_t>(Item.data());
        }
    }
    Engine().RaiseError(GetReplyCode(), GetServerName(), Texts[0], Texts[1], Texts[2], Texts[3], Texts[4],
                        Texts[5], Texts[6], Texts[7], Position[0], Position[1]);
}

void TDataSession::Unlock() {
    if (LockDepth > 0 && --LockDepth == 0) {
        ShrinkRemoteBuffer(RequestBuffer_);
        ShrinkRemoteBuffer(ReplyBuffer_);
        ReplyReader_ = {};
        ReplyContentEnd_ = std::min(ReplyContentEnd_, RemoteBufferStep);
    }
    Section.unlock();
}

// ---- Server support ----

bool TDataSession::IsServerSession() const { return Engine().IsServer() && !InCallback_; }

void TDataSession::SetInCallback(bool On) {
    if (On == InCallback_) return;
    InCallback_ = On;
    if (On) {
        SavedPassword = Password;
    } else {
        Password = SavedPassword;
        SavedPassword = {};
    }
}

void TDataSession::DoServerProcedure(std::string_view ProcedureName, const TProcedureParams& Inputs,
                                     TProcedureParams& Outputs) {
    Engine().DoServerProcedure(this, ProcedureName, Inputs, Outputs);
}

void TDataSession::SetServerThread(TBaseThread* Thread) {
    SetHookOwner(RemoteLogin, Thread);
    SetHookOwner(RemoteTimeout_, Thread);
    SetHookOwner(RemoteSendProgress, Thread);
    SetHookOwner(RemoteReceiveProgress, Thread);
    SetHookOwner(RemoteTrace_, Thread);
    SetHookOwner(RemoteReconnect, Thread);
    SetHookOwner(DatabaseDirectory, Thread);
    SetHookOwner(DatabaseRights, Thread);
    SetHookOwner(CheckRight, Thread);
    SetHookOwner(InCallback_ ? SavedPassword : Password, Thread);
    SetHookOwner(ProcedureProgress, Thread);
    for (const auto& Directory : Directories_) Directory->SetServerThread(Thread);
}

}  // namespace rezezo

/*
 * Runs one session of the engine: its passwords, directories and hooks and, for a remote session,
 * the connection to the server. A remote call takes the session lock, passes CheckConnected,
 * builds and encodes a request and runs Exchange, which sends it, serves callbacks until the reply
 * comes and turns an error code into an exception. Requests share one pair of buffers, so a reply
 * must be read before the lock is released. Connect and Login come first; a lost connection is
 * taken back with the handle that Connect received. A separate thread sends pings under the same
 * lock.
 */
#include "engine/core/data_session.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/little_endian.h"
#include "engine/core/query_services.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/remote/remote_transfer.h"
#include "engine/core/short_string.h"
#include "engine/core/silent_abort.h"
#include "engine/core/text/path_names.h"
#include "engine/core/thread_timer.h"
#include "platform/os/os_sync.h"
#include "platform/os/os_system.h"

namespace rezezo {

namespace {

// Trimmed, delimiters as "/", with a trailing "/".
std::string DirectoryText(std::string_view Text) {
    // Blanks go first, so that none can end up between the name and the added delimiter: "
    // \data\db " becomes "/data/db/".
    return AddTrailingDelimiter(NormalizePathDelimiters(TrimBlanks(Text)));
}

// Replaces the data pointer of a hook that is set and leaves an empty one alone; the procedure
// stays the same.
template <class Hook>
void SetHookOwner(Hook& Slot, TBaseThread* Thread) {
    if (Slot) Slot.Data = Thread;
}

}  // namespace

// ---- TDataPassword ----

TDataPassword::~TDataPassword() { ReleaseKey(); }

// Frees the key only where this object made it. A key borrowed through Assign is merely forgotten,
// since its owner frees it.
void TDataPassword::ReleaseKey() {
    if (OwnsKey) FreeCryptoContext(Key, KeySize);
    Key = nullptr;
    KeySize = 0;
    OwnsKey = false;
}

// The key is derived from the MD5 digest of the stored text, that is, after ShortString. The
// digest is kept as well, since CheckBlock and MakeCheckBlock compare and encrypt it.
void TDataPassword::SetPassword(std::string_view Value) {
    ReleaseKey();
    Text = ShortString(Value);
    MD5DigestString(Text, Digest);
    Engine().CryptoInit(Digest.data(), std::int32_t(Digest.size()), Key, KeySize);
    OwnsKey = true;
}

// Decrypts a copy of the block and compares it with the digest: it matches if MakeCheckBlock made
// it from the same password. An empty text has no key to decrypt with and matches nothing.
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

// Copies the key's address, not the key. ReleaseKey has left OwnsKey false and it stays so, which
// keeps the key from being freed twice; the copy may use it only as long as Other keeps it.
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

// ---- TPingThread ----

// The thread that sends the session's pings, at a priority one step below
// the others where the system allows it.
class TPingThread {
public:
    explicit TPingThread(TDataSession& Session) : Session(Session), Thread([this] { Execute(); }) {}
    // Sets the flag before the event, so the woken thread sees it and leaves its loop. The join
    // means that the session members the thread uses cannot go away under it.
    ~TPingThread() {
        Terminated = true;
        korvex::os::OSSetEvent(Event);
        if (Thread.joinable()) Thread.join();
    }
    TPingThread(const TPingThread&) = delete;
    TPingThread& operator=(const TPingThread&) = delete;

    void Signal() { korvex::os::OSSetEvent(Event); }

private:
    static constexpr std::uint32_t WaitStepMs = 100;

    void Execute() {
        // getpriority may return -1 as a real value, so errno is the only sign of a failure and
        // has to be cleared first. A failing setpriority is ignored: the pings then run at normal
        // priority.
        errno = 0;
        const int Nice = getpriority(PRIO_PROCESS, korvex::os::OSThreadID());
        if (errno == 0) (void)setpriority(PRIO_PROCESS, korvex::os::OSThreadID(), Nice + 1);
        while (!Terminated) {
            if (korvex::os::OSWaitForEvent(Event, WaitStepMs) != korvex::os::OSWaitSignalled) continue;
            // Reset before the ping, so that a signal given just after PingInProgress is cleared
            // stays set and is served in the next round.
            korvex::os::OSResetEvent(Event);
            if (!Terminated) Ping();
        }
    }
    void Ping() {
        // Timed attempts, so that StopPing from a thread that holds the
        // lock can end this thread.
        bool Locked = false;
        // The assignment inside the condition is intended: the loop ends with the lock held or
        // with Terminated set, and Locked tells which. Each attempt lasts at most 100 ms, so a
        // waiting StopPing gets its turn soon.
        while (!Terminated && !(Locked = Session.TryLockFor(std::chrono::milliseconds(WaitStepMs)))) {
        }
        if (Locked) {
            try {
                Session.SendPing();
            } catch (...) {
                // A ping that fails leaves the next request to find out.
            }
            Session.Unlock();
        }
        // Cleared after a failed or abandoned ping too; otherwise PingTimer would take the ping as
        // still running and never signal again.
        Session.SetPingInProgress(false);
    }

    TDataSession& Session;
    korvex::os::TOSEvent Event;
    std::atomic<bool> Terminated = false;
    std::thread Thread;  // last: it starts once the rest is made
};

// The pings end first, so no other thread uses the session while it is taken apart. An exception
// from freeing the directories is swallowed, since it must not leave a destructor. The passwords
// go after the directories, which may still need their keys.
TDataSession::~TDataSession() {
    StopPing();
    // The directories first, while still connected: closing their tables
    // flushes with keys that the passwords own, and their remote requests
    // must not reconnect (Destroying) nor ask the reconnect hook.
    Destroying = true;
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

// A remote session that is logged in sends its settings to the server on a change. For a local
// session, or before the login, there is nothing to send.
void TDataSession::SettingChanged() {
    if (IsRemote() && LoggedIn_) SendSessionParams();
}

// The kind of session cannot change under an open connection, so the call is ignored while
// connected. The two encryption settings below follow the same rule.
void TDataSession::SetRemote(bool Value) {
    if (!Connected_) SessionType = Value ? TSessionType::stRemote : TSessionType::stLocal;
}

void TDataSession::SetRemoteEncryption(bool Value) {
    if (!Connected_) RemoteEncryption = Value;
}

void TDataSession::SetRemoteEncryptionPassword(std::string_view Value) {
    if (!Connected_) RemoteEncryptionPassword = std::string(Value);
}

void TDataSession::SetProgressSteps(std::uint16_t Value) { ChangeSetting(ProgressSteps, Value); }

void TDataSession::SetForceBufferFlush(bool Value) { ChangeSetting(ForceBufferFlush, Value); }

void TDataSession::SetStrictChangeDetection(bool Value) { ChangeSetting(StrictChangeDetection, Value); }

void TDataSession::SetLockRetryCount(std::uint8_t Value) { ChangeSetting(LockRetryCount, Value); }

void TDataSession::SetLockWaitTime(std::uint16_t Value) { ChangeSetting(LockWaitTime, Value); }

void TDataSession::SetLockProtocol(TLockProtocol Value) { ChangeSetting(LockProtocol, Value); }

// An empty setting stands for the process's current directory, asked for at each call, so the
// result follows a later change of it.
std::string TDataSession::GetPrivateDir() const {
    if (!PrivateDir.empty()) return PrivateDir;
    return DirectoryText(korvex::os::OSCurrentDirectory());
}

// The new text is brought into its stored form before the comparison, so the same directory
// written differently changes nothing. Text of blanks alone is stored as empty. On a real change
// the directory kept open for the old path is given up.
void TDataSession::SetPrivateDir(std::string_view Value) {
    std::string Stored = TrimmedView(Value).empty() ? std::string() : ShortString(DirectoryText(Value));
    if (Stored == PrivateDir) return;
    PrivateDir = std::move(Stored);
    ReleasePrivateDirectory();
}

// Keeps the private directory open between uses by holding a reference of its own. A directory
// kept for another path, after a change of the setting or of the current directory, is released
// first.
TDataDirectory* TDataSession::OpenPrivateDirectory() {
    TOpenDirectoryOptions Where;
    Where.Directory = GetPrivateDir();
    if (KeptPrivateDirectory_ && !SameNameText(TrimBlanks(KeptPrivateDirectory_->Path), DirectoryText(Where.Directory)))
        ReleasePrivateDirectory();
    TDataDirectory* Directory = OpenDataDirectory(Where);
    // A directory someone else opened stays theirs to close.
    if (!KeptPrivateDirectory_ && Directory->RefCount == 1) {
        // A count of 1 means that the call above has just made the directory. The session's
        // reference raises it to 2, so the caller's close leaves 1 and the directory stays open.
        Directory->AddRef();
        KeptPrivateDirectory_ = Directory;
    }
    return Directory;
}

// The member is emptied before the close, so nothing reached from there finds the old pointer.
void TDataSession::ReleasePrivateDirectory() {
    if (TDataDirectory* Kept = std::exchange(KeptPrivateDirectory_, nullptr)) CloseDataDirectory(Kept);
}

// The distance in percent between two progress calls: 20 steps give 5, 3 steps give 33, and 0
// steps give 100, so that only the end counts.
std::uint16_t TDataSession::GetProgressStep() const {
    return ProgressSteps == 0 ? 100 : std::uint16_t(100 / ProgressSteps);
}

// ---- Passwords ----

void TDataSession::AddPassword(std::string_view Text) {
    // A remote session keeps no passwords of its own here; the server holds them.
    if (IsRemote()) return SendRemoteText(REQUEST_ADDPASSWORD, Text);
    if (Text.empty() || PasswordExists(Text)) return;
    // A password removed earlier is taken back as the same object, with its key, so copies that
    // borrowed that key agree with the listed password again.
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
    if (IsRemote()) return SendRemoteText(REQUEST_DELPASSWORD, Text);
    auto It = std::find_if(Passwords_.begin(), Passwords_.end(), [Text](const auto& P) { return P->SameText(Text); });
    if (It == Passwords_.end()) return;
    // Moved aside and not freed, because a copy made with Assign may still use this object's key.
    // Removed passwords are freed with the session.
    Removed_.push_back(std::move(*It));
    Passwords_.erase(It);
}

void TDataSession::RemoveAllPasswords() {
    if (IsRemote()) {
        TSessionLock Guard(*this);
        CheckConnected();
        BuildRequest(REQUEST_DELALLPASSWORDS);
        EncodeRequest();
        Exchange();
        return;
    }
    for (auto& P : Passwords_) Removed_.push_back(std::move(P));
    Passwords_.clear();
}

TDataPassword* TDataSession::FindPassword(std::string_view Text) const {
    for (const auto& P : Passwords_)
        if (P->SameText(Text)) return P.get();
    return nullptr;
}

// Tries the passwords in the order they were added and returns the first whose key opens the block
// to its own digest. Null means that the session knows no fitting password.
TDataPassword* TDataSession::FindPasswordForBlock(const TPasswordCheckBlock& Block) const {
    for (const auto& P : Passwords_)
        if (P->CheckBlock(Block)) return P.get();
    return nullptr;
}

// ---- Directories ----

TDataDirectory* TDataSession::OpenDataDirectory(const TOpenDirectoryOptions& Options) {
    // A local directory is known by its path, a remote one by its database name, so the two are
    // looked up separately.
    if (IsRemote()) return OpenRemoteDirectory(Options);
    // An in-memory database has no path unless the caller gives one. For any other database a
    // blank directory means the current one.
    const std::string Name = TrimBlanks(Options.DatabaseName);
    std::string Path;
    if (!IsMemoryDatabase(Name))
        Path = DirectoryText(TrimmedView(Options.Directory).empty() ? korvex::os::OSCurrentDirectory()
                                                                   : Options.Directory);
    else if (!TrimmedView(Options.Directory).empty())
        Path = DirectoryText(Options.Directory);
    // A directory that is already open is shared and gains a reference. Its own KeepTablesOpen
    // stays as it was; the option counts only when a directory is made. With MatchName the same
    // path under another database name is not a match.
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

TDataDirectory* TDataSession::OpenRemoteDirectory(const TOpenDirectoryOptions& Options) {
    // A remote directory is known by its database name; its path stays
    // empty.
    const std::string Name = TrimBlanks(Options.DatabaseName);
    const auto Listed = [&]() -> TDataDirectory* {
        for (const auto& D : Directories_)
            if (SameNameText(TrimBlanks(D->DatabaseName), Name)) return D.get();
        return nullptr;
    };
    // Stays at its default values with NoRequest, so the new directory then gets the default
    // handle and read-only flag.
    TOpenDirectoryReply Reply;
    if (!Options.NoRequest) {
        TSessionLock Guard(*this);
        CheckConnected();
        BuildRequest(REQUEST_OPENDATADIR);
        WriteOpenDirectory(RequestWriter_, {Options.DatabaseName, Options.KeepTablesOpen}, ServerVersion_);
        EncodeRequest();
        Exchange();
        // Looked up after the exchange, so a directory that a hook opened during it is found as
        // well. The rest of the reply is then not needed and the listed directory keeps its
        // handle.
        if (TDataDirectory* Found = Listed()) {
            Found->AddRef();
            return Found;
        }
        // Read while the lock is still held: the outermost Unlock clears the reader and shrinks
        // its buffer.
        Reply = ReadOpenDirectoryReply(ReplyReader_);
    } else if (TDataDirectory* Found = Listed()) {
        Found->AddRef();
        return Found;
    }
    auto Made = std::make_unique<TDataDirectory>(*this, "", Options.DatabaseName);
    Made->AddRef();
    Made->KeepTablesOpen = Options.KeepTablesOpen;
    Made->RemoteHandle = Reply.Handle;
    Made->ReadOnly = Reply.ReadOnly;
    Directories_.push_back(std::move(Made));
    return Directories_.back().get();
}

// Gives back one reference; the last one closes the directory and, in a remote session, tells the
// server. A pointer that is not listed is ignored, as the search compares addresses and does not
// look inside it.
void TDataSession::CloseDataDirectory(TDataDirectory* Directory, bool NoRequest) {
    auto It = std::find_if(Directories_.begin(), Directories_.end(),
                           [Directory](const auto& D) { return D.get() == Directory; });
    if (It == Directories_.end() || (*It)->RefCount == 0) return;
    (*It)->Release();
    if ((*It)->RefCount > 0) return;
    // The session's own pointer must not outlive the directory, even when another caller gives
    // back the last reference.
    if (Directory == KeptPrivateDirectory_) KeptPrivateDirectory_ = nullptr;
    FreeShutDirectories();
    // Cursors still alive belong to their owners, who free them later: they
    // are closed now, their server cursors freed before the directory's.
    if (!(*It)->Cursors.empty()) (*It)->Shut();
    if (IsRemote() && !NoRequest) {
        // The server frees its side when the session ends at the latest:
        // a close that fails on the way changes nothing here.
        try {
            TSessionLock Guard(*this);
            CheckConnected();
            BuildRequest(REQUEST_CLOSEDATADIR);
            WriteHandle(RequestWriter_, (*It)->RemoteHandle);
            EncodeRequest();
            Exchange();
        } catch (...) {
        }
        // Searched again because the exchange can run hooks, and a hook that opens or closes a
        // directory moves the list's elements. If the directory has gone meanwhile, the work is
        // done.
        It = std::find_if(Directories_.begin(), Directories_.end(),
                          [Directory](const auto& D) { return D.get() == Directory; });
        if (It == Directories_.end()) return;
    }
    // Taken out of the list before it is destroyed, so anything its destruction calls no longer
    // finds it there.
    std::unique_ptr<TDataDirectory> Freed = std::move(*It);
    Directories_.erase(It);
    // A shut directory whose cursors still have owners is parked; destroying it now would leave
    // those cursors without it. FreeShutDirectories frees it once its last cursor is gone.
    if (Freed->IsShut() && !Freed->Cursors.empty()) {
        ShutDirectories_.push_back(std::move(Freed));
        return;
    }
    Freed.reset();
}

void TDataSession::FreeShutDirectories() {
    std::erase_if(ShutDirectories_, [](const auto& D) { return D->Cursors.empty(); });
}

void TDataSession::FreeDirectories() {
    KeptPrivateDirectory_ = nullptr;
    // Statements go first, all of them: a statement's tables may hold
    // cursors of a directory opened after the statement's own, and that
    // directory, freed first, would free those cursors under the tables.
    for (;;) {
        // The search starts over after each deletion, since deleting a statement can change the
        // lists. The statement is taken off its directory's list before it is deleted, which also
        // makes sure that the loop ends.
        auto With = std::find_if(Directories_.begin(), Directories_.end(),
                                 [](const auto& D) { return !D->Statements.empty(); });
        if (With == Directories_.end()) break;
        TQueryStatement* Statement = (*With)->Statements.back();
        (*With)->Statements.pop_back();
        delete Statement;
    }
    // From the last opened to the first, each taken off the list before it is destroyed.
    while (!Directories_.empty()) {
        std::unique_ptr<TDataDirectory> Freed = std::move(Directories_.back());
        Directories_.pop_back();
        Freed.reset();
    }
    // Their cursors' owners never freed them: the session's end does.
    while (!ShutDirectories_.empty()) {
        std::unique_ptr<TDataDirectory> Freed = std::move(ShutDirectories_.back());
        ShutDirectories_.pop_back();
        Freed.reset();
    }
}

// ---- Hooks ----

bool TDataSession::DoPassword() { return Password && Password.Procedure(Password.Data); }

// Without a hook the answer is no, as if the user had cancelled. The names are put through
// ShortString whether or not the hook agreed.
bool TDataSession::DoRemoteLogin(std::string& UserName, std::string& PasswordText) {
    if (!RemoteLogin) return false;
    const bool Continue = RemoteLogin.Procedure(RemoteLogin.Data, UserName, PasswordText);
    UserName = ShortString(UserName);
    PasswordText = ShortString(PasswordText);
    return Continue;
}

// The hook's answer decides whether to go on waiting; false gives up the connection.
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

// A ping runs on its own thread and must not call the application's progress hook from there; the
// receiving side has the same check.
void TDataSession::DoRemoteSendProgress(std::int32_t NumBytes, std::int32_t PercentDone) {
    if (RemoteSendProgress && !PingInProgress)
        RemoteSendProgress.Procedure(RemoteSendProgress.Data, NumBytes, PercentDone);
}

void TDataSession::DoRemoteReceiveProgress(std::int32_t NumBytes, std::int32_t PercentDone) {
    if (RemoteReceiveProgress && !PingInProgress)
        RemoteReceiveProgress.Procedure(RemoteReceiveProgress.Data, NumBytes, PercentDone);
}

// Tracing only watches. An exception from the hook is dropped so that it cannot break the exchange
// being traced.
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

// Without a hook Directory keeps what the caller put in. A longer result is cut to MaxLength, so
// the caller can count on that length.
void TDataSession::GetDatabaseDirectory(std::string_view DatabaseName, std::string& Directory,
                                        std::uint16_t MaxLength) {
    if (!DatabaseDirectory) return;
    DatabaseDirectory.Procedure(DatabaseDirectory.Data, DatabaseName, Directory, MaxLength);
    if (Directory.size() > MaxLength) Directory.resize(MaxLength);
}

void TDataSession::GetDatabaseRights(std::string_view DatabaseName, TDatabaseRights& Rights) {
    if (DatabaseRights) DatabaseRights.Procedure(DatabaseRights.Data, DatabaseName, Rights);
}

// The hook has no result to look at, so it can refuse only by raising. Without a hook every right
// is granted.
void TDataSession::CheckDatabaseRight(TDataDirectory* Directory, TDatabaseRight Right) {
    if (CheckRight) CheckRight.Procedure(CheckRight.Data, Directory, Right);
}

// ---- Remote connection and frame ----

void TDataSession::AttachSocket(std::unique_ptr<korvex::os::TDataSocket> Socket, std::uint32_t ServerVersion) {
    // Closes any earlier socket first. A null Socket leaves the session unconnected, as Connected_
    // follows the pointer.
    Disconnect();
    Socket_ = std::move(Socket);
    Connected_ = Socket_ != nullptr;
    ServerVersion_ = ServerVersion;
}

// Can be called at any time, also twice. LoggedIn_ and SessionID_ stay as they are, which is what
// lets CheckConnected take the same server session back later. The trace is written only if there
// was a connection to end.
void TDataSession::Disconnect() {
    const auto Start = std::chrono::steady_clock::now();
    const bool WasConnected = Connected_;
    if (Socket_) Socket_->Close();
    Socket_.reset();
    Connected_ = false;
    if (WasConnected) Trace(TRemoteTraceEvent::Disconnect, Start);
}

void TDataSession::Trace(TRemoteTraceEvent Event, std::chrono::steady_clock::time_point Start, std::uint16_t Code,
                         std::uint32_t Size) {
    if (!RemoteTrace || !RemoteTrace_) return;
    TRemoteTraceRecord Record;
    // Clears the padding and the unused ends of the text fields along with the members, so no
    // stray memory reaches the hook.
    std::memset(&Record, 0, sizeof Record);
    Record.EventDateTime = LocalNow();
    Record.EventType = std::uint8_t(Event);
    // Held at the largest 32-bit value instead of wrapping round to a small number.
    Record.Duration = std::uint32_t(std::min<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count(),
        UINT32_MAX));
    Record.Encrypted = RemoteEncryption ? 1 : 0;
    Record.Compression = RemoteCompression;
    SetTraceText(Record.Host, RemoteHost);
    SetTraceText(Record.Address, RemoteAddress);
    Record.Port = RemotePort;
    SetTraceText(Record.Service, RemoteService);
    SetTraceText(Record.User, RemoteUser);
    if (Event == TRemoteTraceEvent::Request) {
        Record.RequestCode = Code;
        SetTraceText(Record.RequestName, RequestName(Code));
        Record.RequestSize = Size;
    } else if (Event == TRemoteTraceEvent::Reply) {
        Record.ReplyCode = Code;
        // A reply code of 0 is no error and has no name to show.
        if (Code != 0) SetTraceText(Record.ReplyName, ErrorName(Code));
        Record.ReplySize = Size;
    }
    DoRemoteTrace(Record);
}

void TDataSession::FreeSessionCipher() {
    if (Cipher != nullptr && CipherSize > 0) FreeCryptoContext(Cipher, CipherSize);
    Cipher = nullptr;
    CipherSize = 0;
}

// Frees the earlier cipher first, as the encryption password may have changed since the last
// connection.
void TDataSession::BuildSessionCipher() {
    FreeSessionCipher();
    TMD5Digest Digest;
    MD5DigestString(RemoteEncryptionPassword, Digest);
    Engine().CryptoInit(Digest.data(), std::int32_t(Digest.size()), Cipher, CipherSize);
}

// Null means that the message travels plain: with encryption off, or during the handshake.
// Otherwise the cipher is made on first use and kept.
void* TDataSession::EncryptionContext() {
    if (!RemoteEncryption || Handshake_) return nullptr;
    if (Cipher == nullptr) BuildSessionCipher();
    return Cipher;
}

// Prefers the host name and falls back to the address. A local session has no server, so its
// errors carry an empty server name.
std::string TDataSession::GetServerName() const {
    if (!IsRemote()) return "";
    return RemoteHost.empty() ? RemoteAddress : RemoteHost;
}

void TDataSession::BeginRequest() { RequestWriter_.Begin(RemoteLimits.MaxMessageSize); }

void TDataSession::WriteItem(const void* Data, std::uint32_t Length) { RequestWriter_.WriteItem(Data, Length); }

// Turns the items written since BeginRequest into a finished message. A request too large for the
// limits is raised here, before a byte is sent, so the connection stays in step. The header is
// stored only on success and tells SendRequest how many bytes to send.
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

// Sends the encoded message or raises REZEZO_REMOTECOMMLOST. A message cut short cannot be
// continued, so any failure closes the connection.
void TDataSession::SendRequest() {
    const auto Start = std::chrono::steady_clock::now();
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
    if (Sent) {
        Trace(TRemoteTraceEvent::Request, Start, RequestCode_, LastRequestHeader_.TotalSize);
        return;
    }
    // Read before Disconnect, which frees the socket and its last error. A missing error is
    // reported as ENOTCONN, so the exception does not carry 0.
    Engine().SetSocketError(Socket_ && Socket_->LastError() != 0 ? Socket_->LastError() : ENOTCONN);
    Disconnect();
    Engine().RaiseError(REZEZO_REMOTECOMMLOST, GetServerName(), "", "", "", "", "", "", "", "", 0, 0);
}

// Waits for one whole message and decodes it. The result tells complete, timed out and failed
// apart; on a failure LastRefusal_ holds the reason. Everything from the previous reply is reset
// first, the reader above all, since it points into the buffer about to be reused.
int TDataSession::ReceiveMessage() {
    ReceiveStart_ = std::chrono::steady_clock::now();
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
    // Two signatures are accepted, the engine's present one and the default, so the client can
    // also read a server that answers with the default signature.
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
        // The rest of the message is still on its way, so the receive counts as failed and the
        // caller drops the connection.
        Receiver.Refuse(TRemoteRefusal::Cancelled);  // a progress hook that raised
        Result = RemoteReceiveFailed;
    }
    if (Result == RemoteReceiveFailed) LastRefusal_ = Receiver.Refusal();
    if (Result != RemoteReceiveComplete) return Result;
    return TryDecodeReply() ? RemoteReceiveComplete : RemoteReceiveFailed;
}

// Decodes a reply at most once: after a success the flag makes further calls return at once, so it
// is not traced twice either. On a failure the reader stays empty and LastRefusal_ is set.
bool TDataSession::TryDecodeReply() {
    if (ReplyDecoded) return true;
    const TRemoteDecoded Decoded = DecodeMessage(ReplyBuffer_, EncryptionContext(), RemoteLimits);
    if (!Decoded) {
        LastRefusal_ = Decoded.Refusal;
        return false;
    }
    ReplyHeader_ = Decoded.Header;
    ReplyContentEnd_ = Decoded.ContentEnd;
    // The reader covers the bytes between the header and the end of the content, so the items
    // cannot run into old bytes that follow in the buffer.
    ReplyReader_ = TRemoteItemReader(std::span<const std::uint8_t>(ReplyBuffer_.data(), ReplyContentEnd_)
                                         .subspan(RemoteHeaderSize));
    ReplyDecoded = true;
    Trace(TRemoteTraceEvent::Reply, ReceiveStart_, ReplyHeader_.Code, std::uint32_t(ReplyContentEnd_));
    return true;
}

void TDataSession::DecodeReply() {
    if (TryDecodeReply()) return;
    Disconnect();
    Engine().RaiseError(REZEZO_UNCOMPRESS, "", "", "", "", "", "", "", "", "", 0, 0);
}

// Code 0 is success. A callback that reaches this point was served by nobody and costs the
// connection, while an ordinary error is raised with the connection left open.
void TDataSession::CheckReply() {
    if (GetReplyCode() == REZEZO_REMOTECALLBACK) RaiseRefusedReply();
    if (GetReplyCode() != 0) RaiseReplyError();
}

void TDataSession::RaiseServerError(TErrorCode Code) {
    Engine().RaiseError(Code, GetServerName(), "", "", "", "", "", "", "", "", 0, 0);
}

void TDataSession::RaiseRefusedReply() {
    // A callback no caller serves leaves the server waiting for an answer
    // that never comes: only a new connection gets the stream in step.
    Disconnect();
    if (GetReplyCode() == REZEZO_REMOTECALLBACK) RaiseServerError(REZEZO_REMOTECALLBACKERR);
    RaiseReplyError();
}

void TDataSession::RaiseReplyError() {
    // The smaller of the two offsets is taken so that a reply shorter than a header gives an
    // offset within its bytes.
    RaiseReplyError(TRemoteItemReader(GetReplyBuffer().subspan(std::min(ReplyContentEnd_, RemoteHeaderSize))));
}

void TDataSession::RaiseReplyError(TRemoteItemReader Reader) {
    // A bare refusal, or one cut short, still raises its own code: what is
    // missing stays empty.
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
    // Line and column come only from servers that know them. While connecting, the server's
    // version is still 0, so there they are tried as well.
    if (ServerVersion_ >= RemoteErrorPositionVersion || (Handshake_ && ServerVersion_ == 0)) {
        for (std::int32_t& Value : Position) {
            std::span<const std::uint8_t> Item;
            // A number must be exactly four bytes long. After the first unreadable item nothing
            // more is read, as the items after it could be taken for the wrong field.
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

// ---- Remote requests ----

void TDataSession::BuildRequest(TRequestCode Code) {
    SetRequestCode(Code);
    BeginRequest();
}

void TDataSession::SendRemoteText(TRequestCode Code, std::string_view Text) {
    TSessionLock Guard(*this);
    CheckConnected();
    BuildRequest(Code);
    WriteTextItem(RequestWriter_, Text);
    EncodeRequest();
    Exchange();
}

// Must run before a request is built. A live connection costs one check; a dead one is closed and
// taken back through Reconnect, unless the session is being destroyed or has no handle, when the
// loss is raised.
void TDataSession::CheckConnected() {
    if (Socket_ && Socket_->IsConnected()) return;
    if (Socket_) Disconnect();
    // Without a session handle there is no server session to take back.
    if (Destroying || SessionID_ == 0) RaiseServerError(REZEZO_REMOTECOMMLOST);
    Reconnect();
}

void TDataSession::AnswerCallback(std::uint8_t Answer) {
    // The request being answered stays what SendAndWait resends.
    BuildRequest(REQUEST_CALLBACKRESPONSE);
    WriteCallbackAnswer(RequestWriter_, Answer);
    EncodeRequest();
    SendRequest();
}

// Receives until a real reply arrives and returns its code. Password and progress callbacks are
// answered here and the wait goes on; any other callback is returned as REZEZO_REMOTECALLBACK with
// its kind in CallbackCode, for a caller that can serve it.
std::uint16_t TDataSession::WaitForReply(std::uint16_t& CallbackCode) {
    for (;;) {
        const int Result = ReceiveMessage();
        if (Result == RemoteReceiveTimedOut) {
            // With a timeout hook the user decides: wait again, or close the connection and stop
            // without a message. Without a hook a timeout is a lost connection.
            if (RemoteTimeout_) {
                if (DoRemoteTimeout()) continue;
                Disconnect();
                throw ESilentAbort();
            }
            Disconnect();
            RaiseServerError(REZEZO_REMOTECOMMLOST);
        }
        if (Result != RemoteReceiveComplete) {
            // A message that arrived but cannot be decoded is told apart from a broken connection,
            // and then no socket error is recorded. The error must be read before Disconnect,
            // which frees the socket.
            const bool Undecodable = IsDecodeRefusal(LastRefusal_);
            if (!Undecodable && Socket_ && Socket_->LastError() != 0) Engine().SetSocketError(Socket_->LastError());
            Disconnect();
            if (Undecodable) Engine().RaiseError(REZEZO_UNCOMPRESS, "", "", "", "", "", "", "", "", "", 0, 0);
            RaiseServerError(REZEZO_REMOTECOMMLOST);
        }
        if (GetReplyCode() != REZEZO_REMOTECALLBACK) return GetReplyCode();
        // Every item of a callback is read before a hook runs: a hook may
        // make a request of its own, which reuses the reply buffer.
        try {
            CallbackCode = ReadCallbackSubCode(ReplyReader_);
            if (CallbackCode == CallbackPassword) {
                AnswerCallback(DoPassword() ? 1 : 0);
                continue;
            }
            if (CallbackCode == CallbackProcedureProgress) {
                const TProcedureProgress Progress = ReadProcedureProgress(ReplyReader_);
                // Starts from the value the server sent, so without a hook that same value goes
                // back as the answer.
                bool Abort = Progress.Abort;
                DoProcedureProgress(Progress.Status, Progress.PercentDone, Abort);
                AnswerCallback(Abort ? 1 : 0);
                continue;
            }
        } catch (const EREZEZOEngineError& E) {
            // A callback the client cannot read leaves the server waiting.
            if (E.ErrorCode == REZEZO_UNCOMPRESS) Disconnect();
            throw;
        }
        return REZEZO_REMOTECALLBACK;
    }
}

// Sends the encoded request and waits, with at most one retry over a new connection. The retry is
// for a lost connection and must not run a request twice. A caller that serves its own callbacks
// passes Wait in place of WaitForReply.
std::uint16_t TDataSession::SendAndWait(std::uint16_t& CallbackCode, void* Owner, TWaitForReplyFn Wait) {
    // The exchange keeps its own bytes: a served callback's answer and a
    // nested request of a hook reuse the request buffer, and a retry must
    // resend this request, not theirs.
    const TRequestCode Code = RequestCode_;
    const TRemoteMessageHeader Header = LastRequestHeader_;
    // Copies just the message, not the whole buffer, which may be larger.
    const TByteBuffer Kept(RequestBuffer_.begin(), RequestBuffer_.begin() + Header.TotalSize);
    const auto Restore = [&] {
        GrowRemoteBuffer(RequestBuffer_, Kept.size());
        std::copy(Kept.begin(), Kept.end(), RequestBuffer_.begin());
        LastRequestHeader_ = Header;
        RequestCode_ = Code;
    };
    for (int Attempt = 0;; ++Attempt) {
        bool Sent = false;
        try {
            if (Attempt > 0) Restore();
            SendRequest();
            Sent = true;
            const std::uint16_t Reply = Wait != nullptr ? Wait(Owner, CallbackCode) : WaitForReply(CallbackCode);
            if (Attempt > 0) Restore();
            return Reply;
        } catch (const korvex::os::EAbort&) {
            // An abort is passed on unless this was the first attempt and sending again can do no
            // harm: the request did not go out whole, or it is one that may be repeated.
            if (Attempt > 0 || Destroying || (Sent && !IsRepeatableRequest(Code))) throw;
        } catch (const EREZEZOEngineError& E) {
            const bool Lost = E.ErrorCode == REZEZO_REMOTECOMMLOST || E.ErrorCode == REZEZO_UNCOMPRESS;
            // Connected_ still true means that the error did not cost the connection, so there is
            // nothing to take back. A second loss in a row is also left to the caller.
            if (!Lost || Connected_ || Attempt > 0 || Destroying) throw;
            // A request that went out whole may have been carried out: sent
            // again it could be carried out twice, and "lost" would tell a
            // caller that tries again to count it twice.
            if (Sent && !IsRepeatableRequest(Code)) {
                if (E.ErrorCode == REZEZO_REMOTECOMMLOST) RaiseServerError(REZEZO_REMOTEOUTCOMEUNKNOWN);
                throw;
            }
        }
        // Outside the try block, so a failed or declined reconnect reaches the caller and is not
        // taken for another lost attempt.
        Reconnect();
    }
}

// The usual round trip. On return the reply is a success and ReplyReader_ stands at its first
// item; every error code has become an exception.
void TDataSession::Exchange() {
    std::uint16_t CallbackCode = 0;
    SendAndWait(CallbackCode);
    CheckReply();
}

void TDataSession::OpenSocket(TRemoteTraceEvent Event) {
    const auto Start = std::chrono::steady_clock::now();
    auto Made = std::make_unique<korvex::os::TDataSocket>();
    // AttachSocket overwrites the version, so the known one is handed back to it: a reconnect
    // keeps it, while Connect has set it to 0 beforehand.
    const std::uint32_t Version = ServerVersion_;
    if (!Made->Open(RemoteHost, RemoteAddress, RemotePort, RemoteService, std::uint32_t(RemoteTimeout) * 1000)) {
        // Left pending so that the raise two lines further on carries it.
        Engine().SetSocketError(Made->LastError() != 0 ? Made->LastError() : ENOTCONN);
        Disconnect();
        RaiseServerError(REZEZO_REMOTECONNECT);
    }
    AttachSocket(std::move(Made), Version);
    try {
        BuildSessionCipher();
    } catch (...) {
        Disconnect();
        RaiseServerError(REZEZO_REMOTECONNECT);
    }
    Trace(Event, Start);
}

namespace {

// Computer name and process number without a separator: "pc" and 1234 give "pc1234", so two
// programs on one computer have different names.
std::string ClientName() {
    return korvex::os::OSComputerName() + std::to_string(korvex::os::OSProcessID());
}

// Nothing is enciphered for the scope: the handshake travels plain.
class THandshakeScope {
public:
    // The destructor switches encryption back on for a handshake that raises as well; otherwise
    // later requests would travel plain.
    explicit THandshakeScope(TDataSession& Session) : Session(Session) { Session.SetHandshake(true); }
    ~THandshakeScope() { Session.SetHandshake(false); }
    THandshakeScope(const THandshakeScope&) = delete;
    THandshakeScope& operator=(const THandshakeScope&) = delete;

private:
    TDataSession& Session;
};

}  // namespace

// Starts a new server session. Handle and version are reset first, as those of an earlier session
// mean nothing to this one. The request goes out without SendAndWait, because its retry would
// reconnect to a session that does not exist yet.
void TDataSession::Connect() {
    if (Connected_ && Socket_) return;
    TSessionLock Guard(*this);
    StopAsking = false;
    SessionID_ = 0;
    ServerVersion_ = 0;
    OpenSocket(TRemoteTraceEvent::Connect);
    THandshakeScope Plain(*this);
    BuildRequest(REQUEST_CONNECTPARAMS);
    WriteConnectParams(RequestWriter_, {RemoteProtocolVersion, RemoteEncryption, ClientName(),
                                        korvex::os::OSThreadID()});
    EncodeRequest();
    SendRequest();
    std::uint16_t CallbackCode = 0;
    if (WaitForReply(CallbackCode) != 0) RaiseRefusedReply();
    try {
        const TConnectReply Reply = ReadConnectReply(ReplyReader_);
        SessionID_ = Reply.SessionID;
        // The version arrives as a 64-bit number; a larger one is held at the 32-bit maximum and
        // does not wrap to a small version.
        ServerVersion_ = std::uint32_t(std::min<std::uint64_t>(Reply.ServerVersion, UINT32_MAX));
    } catch (...) {
        // Without a readable reply there is no handle to work with, so the connection is of no
        // use.
        Disconnect();
        throw;
    }
}

// Asks the hook, if there is one, before taking the session back. A hook that declines can also
// ask not to be called again; later attempts then stop silently at once until Connect clears the
// flag. Without a hook the session reconnects unasked.
void TDataSession::Reconnect() {
    if (StopAsking) throw ESilentAbort();
    if (RemoteReconnect) {
        bool Continue = true;
        bool Stop = StopAsking;
        RemoteReconnect.Procedure(RemoteReconnect.Data, Continue, Stop);
        if (!Continue) {
            StopAsking = Stop;
            throw ESilentAbort();
        }
        StopAsking = false;
    }
    ReconnectSocket();
}

// Opens a new socket and names the old session by its handle. The caller's request is swapped out
// for the handshake and swapped back whether it succeeds or raises, so SendUnanswered can send it
// again straight afterwards.
void TDataSession::ReconnectSocket() {
    if (Connected_ && Socket_ && Socket_->IsConnected()) return;
    TSessionLock Guard(*this);
    OpenSocket(TRemoteTraceEvent::Reconnect);
    THandshakeScope Plain(*this);
    // The request being built (or sent, for a retry) stays as it is.
    TByteBuffer KeptBytes(RemoteBufferStep, 0);
    KeptBytes.swap(RequestBuffer_);
    const TRemoteMessageHeader KeptHeader = LastRequestHeader_;
    const TRequestCode KeptCode = RequestCode_;
    const auto Restore = [&] {
        RequestBuffer_.swap(KeptBytes);
        LastRequestHeader_ = KeptHeader;
        RequestCode_ = KeptCode;
    };
    std::uint16_t Reply = 0;
    try {
        BuildRequest(REQUEST_RECONNECT);
        WriteReconnectParams(RequestWriter_, {RemoteProtocolVersion, SessionID_, RemoteEncryption, ClientName(),
                                              korvex::os::OSThreadID()});
        EncodeRequest();
        SendRequest();
        std::uint16_t CallbackCode = 0;
        Reply = WaitForReply(CallbackCode);
    } catch (...) {
        Restore();
        throw;
    }
    Restore();
    // Raised after the request is back in place. A refusal closes the connection, since the server
    // did not give the session back.
    if (Reply != 0) RaiseRefusedReply();
}

// Logs in with the stored user and password, asking the hook while either is empty. If the hook
// declines, is missing or leaves one empty, or after the third refusal, the connection is closed
// and REZEZO_REMOTEINVLOGIN raised.
void TDataSession::Login() {
    TSessionLock Guard(*this);
    if (!Connected_) Connect();
    int Refusals = 0;
    bool ConnectedAgain = false;
    for (;;) {
        if ((RemoteUser.empty() || RemotePassword.empty()) &&
            (!DoRemoteLogin(RemoteUser, RemotePassword) || RemoteUser.empty() || RemotePassword.empty()))
            break;
        // The login is written with the cipher even when RemoteEncryption is off, so the cipher
        // must exist here.
        if (Cipher == nullptr) BuildSessionCipher();
        BuildRequest(REQUEST_LOGIN);
        WriteLogin(RequestWriter_, RemoteUser, RemotePassword, Cipher);
        EncodeRequest();
        std::uint16_t Reply = 0;
        try {
            SendRequest();
            std::uint16_t CallbackCode = 0;
            Reply = WaitForReply(CallbackCode);
        } catch (const EREZEZOEngineError& E) {
            // The server drops a connection that does not log in within its
            // connection timeout (a login hook that asked the user, a slow
            // caller): the login goes once more, on a new connection.
            if (E.ErrorCode != REZEZO_REMOTECOMMLOST || ConnectedAgain) throw;
            ConnectedAgain = true;
            Disconnect();
            Connect();
            continue;
        }
        if (Reply == 0) {
            // Set before StartPing, which does nothing for a session that is not logged in.
            LoggedIn_ = true;
            StartPing();
            return;
        }
        if (Reply != REZEZO_REMOTEINVLOGIN) RaiseRefusedReply();
        // Emptied so that the next round asks the hook again instead of sending the refused login
        // once more.
        RemoteUser.clear();
        RemotePassword.clear();
        if (++Refusals == 3) break;
    }
    Disconnect();
    RaiseServerError(REZEZO_REMOTEINVLOGIN);
}

void TDataSession::Logout() {
    if (!LoggedIn_) return;
    // The pings end before the logout goes out: a ping sent later would find the connection closed
    // and could reconnect.
    StopPing();
    TSessionLock Guard(*this);
    try {
        SendUnanswered(REQUEST_LOGOUT);
    } catch (...) {
        // Logging out ends the session whatever happens on the way.
    }
    LoggedIn_ = false;
    // The server frees the session at the logout. A reconnect to it could win
    // the race with the logout still queued on the old connection, take the
    // session back and leave it dead.
    SessionID_ = 0;
    Disconnect();
}

// Sends all the settings together, so the server has the full set after a change to just one of
// them.
void TDataSession::SendSessionParams() {
    TSessionLock Guard(*this);
    CheckConnected();
    BuildRequest(REQUEST_SESSIONPARAMS);
    WriteSessionParams(RequestWriter_, {ForceBufferFlush, StrictChangeDetection, LockRetryCount, LockWaitTime,
                                        std::uint8_t(LockProtocol), ProgressSteps});
    EncodeRequest();
    Exchange();
}

void TDataSession::SetRemotePing(bool Value) {
    RemotePing = Value;
    if (Value)
        StartPing();
    else
        StopPing();
}

// An unchanged interval leaves the running timer and thread alone. StartPing itself checks whether
// pings are wanted, so an interval of 0 ends them.
void TDataSession::SetRemotePingInterval(std::uint16_t Value) {
    if (Value == RemotePingInterval) return;
    RemotePingInterval = Value;
    StartPing();
}

void TDataSession::StartPing() {
    // A running ping thread ends first: a new interval would otherwise
    // leave the old thread behind.
    StopPing();
    if (!IsRemote() || !LoggedIn_ || !RemotePing || RemotePingInterval == 0) return;
    // The thread must exist before the timer is switched on, as the timer's handler signals it
    // without checking.
    PingThread_ = std::make_unique<TPingThread>(*this);
    if (!PingTimer_) PingTimer_ = std::make_unique<TThreadTimer>();
    PingTimer_->SetInterval(std::uint32_t(RemotePingInterval) * 1000);
    PingTimer_->SetOnTimer([this](TThreadTimer&) { PingTimer(); });
    PingTimer_->SetEnabled(true);
}

void TDataSession::StopPing() {
    // The timer first: once it is off no handler call runs that could
    // signal the thread being freed.
    if (PingTimer_) PingTimer_->SetEnabled(false);
    PingThread_.reset();
    PingInProgress = false;
}

void TDataSession::PingTimer() {
    bool Idle = false;
    // Lets one ping run at a time: if the previous one has not finished, for instance because a
    // long request holds the lock, this tick is skipped and pings do not pile up.
    if (!PingInProgress.compare_exchange_strong(Idle, true)) return;
    PingThread_->Signal();
}

void TDataSession::SendPing() { SendUnanswered(REQUEST_PING); }

// For requests that get no reply, so none is waited for. If sending fails, it reconnects and sends
// the same bytes once more; a second failure goes to the caller.
void TDataSession::SendUnanswered(TRequestCode Code) {
    CheckConnected();
    BuildRequest(Code);
    EncodeRequest();
    try {
        SendRequest();
    } catch (const EREZEZOEngineError&) {
        Reconnect();
        SendRequest();
    }
}

void TDataSession::Unlock() {
    // The lock nests, and only the outermost release tidies up. A large message does not keep its
    // memory: both buffers shrink, the reader is emptied because its bytes may be gone, and the
    // content end is held within the smaller buffer.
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

// While a callback runs, the Password hook may be replaced; the original is saved on entry and put
// back on leaving. Repeating the same value does nothing, since a second entry would overwrite the
// saved hook with the temporary one.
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

// Points every hook that is set at the thread now serving the session, and does the same for the
// open directories.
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
    // During a callback the present Password hook is a temporary one and keeps its data; the saved
    // one, which comes back afterwards, gets the new thread.
    SetHookOwner(InCallback_ ? SavedPassword : Password, Thread);
    SetHookOwner(ProcedureProgress, Thread);
    for (const auto& Directory : Directories_) Directory->SetServerThread(Thread);
}

}  // namespace rezezo

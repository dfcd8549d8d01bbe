// The main server's request handlers over any list of requests. One server
// engine per process, with a database of two tables (one with a memo, one
// protected by a password) copied afresh for each input, and two
// connection threads without a socket: an administrator's and a reader's,
// each logged in. Every request must end in a reply or an error reply;
// afterwards both tables verify sound.
//
// An input is a list of requests: a selector byte (bit 0: the reader's
// thread), the code (2 bytes), an item count (1 byte, at most 40), then
// each item: a kind byte, 0 for bytes (a length byte and that many bytes),
// 1 for the handle of the n-th database opened so far (the next byte n),
// 2 for a 4-byte integer (the next 4 bytes), 3 for a 768-byte field
// descriptor (the next bytes: type, physical size and null offset, the
// last two of 2 bytes), 4 for a run (a 2-byte length, then the byte it
// repeats: records, bookmarks and BLOB data of any size up to 65,535), 5
// for item n of the last reply (the next byte n; empty when there is none:
// a record or bookmark read, sent back). Directories (60), cursors (140)
// and statements (790) are numbered together in the order they were made.
//
// The procedure "Racun" reads each of its inputs as its descriptor's type
// says, aborting when a value would lie past the value buffer or a BLOB's
// reference names no copy, reports progress, and answers its inputs.
//
// The administrator's file names are taken as given, so its backup,
// restore, import and export requests go to the reader's thread: nothing
// is written outside the harness's folder (a temporary one).
//
// Admin mode: when bit 1 of an input's first byte is set, every request of
// the input goes to an admin thread (logged in as an administrator) and
// only the requests on the configuration's entries (850 to 1040) are
// served; the others are skipped. A database directory (the third item of
// 910 and 920) becomes a folder under the harness's own: its letters,
// digits, "_" and "/" kept, every other byte "_", and empty stays empty.
// Afterwards the configuration file must load, hold what the server holds,
// and is then put back as it was before the input.
#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/fuzz/fuzz_scratch.h"
#include "engine/core/remote/remote_field_values.h"
#include "engine/core/request_codes.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/param_blob_reference.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/server/admin/admin_thread.h"
#include "engine/server/admin/entry_requests.h"
#include "engine/server/data_server.h"
#include "engine/server/server_factory.h"
#include "engine/server/server_thread.h"

namespace {

namespace fs = std::filesystem;
using namespace rezezo;

// Enough for a table definition's items (470, 480).
constexpr std::size_t MaxItems = 40;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

// libFuzzer's timeout alarm interrupts system calls: a copy it cut short is
// made again.
template <class TCopy>
void CopyOnce(TCopy&& Copy) {
    for (;;) {
        std::error_code Error;
        Copy(Error);
        if (!Error) return;
        Check(Error == std::errc::interrupted);
    }
}

TTableDefinition Definition(const std::string& Password) {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.Password = Password;
    D.Fields = {korvex::testing::CursorField(1, "Naziv", TypeString, 0, 40),
                korvex::testing::CursorField(2, "Zaloga", TypeInteger),
                korvex::testing::CursorField(3, "Opis", TypeBLOB, SubTypeMemo)};
    D.Indexes[0] = korvex::testing::CursorIndex("", {1});
    D.IndexCount = 0;
    return D;
}

// The bytes the handler reads for a value of Field.
std::size_t ReadSize(const TFieldDescriptor& Field) {
    switch (Field.EngineDataType()) {
    case TypeString:
    case TypeBytes:
    case TypeVarBytes: return Field.PhysicalSize();
    case TypeBLOB: return param_blob_reference_layout::Size;
    default: return NativeValueSize(Field.EngineDataType(), SubTypeNone);
    }
}

// A procedure that trusts what the server hands it, as an application's
// would.
void FuzzProcedure(void*, TDataSession* Session, std::string_view, const TProcedureParams& Inputs,
                   TProcedureParams& Outputs) {
    Check(Inputs.Descriptors.size() == std::size_t(Inputs.Count) * TFieldDescriptor::Size);
    std::vector<TParamBlobView> Copies(Inputs.Blobs.begin(), Inputs.Blobs.end());
    std::uint32_t Sum = 0;
    for (std::size_t i = 0; i < Inputs.Count; ++i) {
        TFieldDescriptor Field;
        std::copy_n(Inputs.Descriptors.begin() + std::ptrdiff_t(i * TFieldDescriptor::Size), TFieldDescriptor::Size,
                    Field.Bytes.begin());
        Check(IsEngineDataType(Field.EngineDataType()));
        const std::size_t Offset = Field.NullOffset();
        Check(Offset + 1 + ReadSize(Field) <= Inputs.Values.size());
        if (Inputs.Values[Offset] == 0) continue;
        for (std::size_t b = 0; b < ReadSize(Field); ++b) Sum += Inputs.Values[Offset + 1 + b];
        if (Field.EngineDataType() != TypeBLOB) continue;
        const auto Reference = ReadParamBlobReference(std::span(Inputs.Values).subspan(Offset + 1));
        Check(Reference && ResolveParamBlob(*Reference, Copies));
    }
    bool Abort = false;
    Session->DoProcedureProgress("Racun " + std::to_string(Sum % 100), 50, Abort);
    Outputs = Inputs;
}

// Notes whether the configuration logged a failure.
struct TFailureLog : TServerLog {
    bool Failed = false;
    void LogEvent(TLogEntryType, TLogCategory, std::string_view) override { Failed = true; }
};

struct THarness {
    TDataEngine Engine;
    server::TDataServer* Server = nullptr;
    std::unique_ptr<TServerThread> Admin;
    std::unique_ptr<TServerThread> Reader;
    std::unique_ptr<TAdminThread> Console;
    std::string Folder;
    std::string Seed;
    std::string Work;
    std::string ConfigFile;
    std::string BaseConfig;  // the configuration file before any input

    THarness() {
        // Every configuration change and commit flushes its file.
        std::string Template = korvex::fuzz::ScratchParent() + "/server_request_fuzz.XXXXXX";
        Check(::mkdtemp(Template.data()) != nullptr);
        Folder = Template;
        Seed = Folder + "/seed";
        Work = Folder + "/work";
        InstallEngine(Engine);
        Engine.EngineType = TEngineType::etServer;
        server::InstallDataServerFactory();
        Engine.Start("rezezo.lck", "DBSRVR", "REZEZO Database Server", "127.0.0.1", 0, 10, "127.0.0.1", 0, 1, false,
                     "quorndapelt", Folder + "/dbsrvr", "");
        Server = static_cast<server::TDataServer*>(Engine.Server());
        TConfiguration& C = Server->Configuration();
        Check(C.AddUser("Admin", "px", 100, true, "") || C.ModifyUser("Admin", "px", 100, true, ""));
        Check(C.AddUser("Bralec", "pb", 100, false, ""));
        bool Failed = false;
        Check(C.AddDatabase("Fuzz", "", Work, Failed));
        Check(C.AddDatabaseUser("Fuzz", "Bralec", RightBit(drRead) | RightBit(drBackup) | RightBit(drRestore)));
        Check(C.AddProcedure("Racun", ""));
        Check(C.AddProcedureUser("Racun", "Bralec", RightBit(drRead)));
        Engine.SetServerProcedureHook(nullptr, FuzzProcedure);
        MakeSeed();
        Admin = NewThread("FUZZADMIN1");
        Reader = NewThread("FUZZREADER1");
        Console = std::make_unique<TAdminThread>(*Server, std::make_unique<korvex::os::TDataSocket>());
        Console->ClientName = "FUZZCONSOLE1";
        Console->SetClientVersion(42600);
        ConfigFile = C.FileName();
        BaseConfig = Folder + "/base.scf";
        CopyOnce([&](std::error_code& Error) {
            fs::copy_file(ConfigFile, BaseConfig, fs::copy_options::overwrite_existing, Error);
        });
    }

    std::unique_ptr<TServerThread> NewThread(const std::string& Name) {
        auto Thread = std::make_unique<TServerThread>(*Server, std::make_unique<korvex::os::TDataSocket>());
        Thread->ClientName = Name;
        Thread->SetClientVersion(42600);
        return Thread;
    }

    void MakeSeed() {
        fs::create_directories(Seed);
        TDataSession* Local = nullptr;
        Engine.CreateSession(Local);
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Seed";
        Options.Directory = Seed;
        TDataDirectory* Directory = Local->OpenDataDirectory(Options);
        for (const auto& [Name, Password] : {std::pair<std::string, std::string>{"Artikli", ""}, {"Skrito", "tajno"}}) {
            TDataCursor Cursor(*Directory, false);
            Cursor.SetTableName(Name);
            Cursor.Exclusive = true;
            TTableDefinition D = Definition(Password);
            Cursor.CreateTable(D);
        }
        Engine.FreeSession(Local);
    }

    // Both threads get a fresh logged-in session.
    void Attach(TServerThread& Thread, const std::string& User) {
        const std::uint32_t Handle = Server->CreateSession(Thread);
        Check(Server->SetSessionUser(Handle, User));
    }
    static void Detach(server::TDataServer& Server, TServerThread& Thread) {
        if (Thread.Session()) Check(Server.RemoveSession(Thread.SessionHandle()));
    }
    void AttachConsole() { Check(Server->SetAdminSessionUser(Server->CreateAdminSession(*Console), "Admin")); }
    void DetachConsole() {
        if (Console->Session()) Check(Server->RemoveAdminSession(Console->SessionHandle()));
    }

    // The file holds what the server holds; then the file before the input
    // is loaded again.
    void CheckConfiguration() {
        TFailureLog Log;
        TConfiguration Loaded(&Log);
        Loaded.SetFileName(ConfigFile);
        Loaded.LoadFromFile();
        Check(!Log.Failed);
        TConfigContents OnFile, Held;
        Loaded.CopyContents(OnFile);
        Server->Configuration().CopyContents(Held);
        Check(SameConfigContents(OnFile, Held));
        CopyOnce([&](std::error_code& Error) {
            fs::copy_file(BaseConfig, ConfigFile, fs::copy_options::overwrite_existing, Error);
        });
        Server->Configuration().LoadFromFile();
    }

    // Nothing lands beside the database: only the seed, the copy and the
    // configuration file with its backup are there.
    void CheckFolder() {
        for (const auto& Entry : fs::directory_iterator(Folder)) {
            const std::string Name = Entry.path().filename().string();
            Check(Name == "seed" || Name == "work" || Name == "dbsrvr.scf" || Name == "dbsrvr.scb" ||
                  Name == "base.scf" || Name == "dirs");
        }
    }

    void Verify() {
        TDataSession* Local = nullptr;
        Engine.CreateSession(Local);
        Local->AddPassword("tajno");
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Check";
        Options.Directory = Work;
        TDataDirectory* Directory = Local->OpenDataDirectory(Options);
        for (const char* Name : {"Artikli", "Skrito"}) {
            if (!Directory->TableExists(Name, false, false)) continue;  // a request may delete a table
            TDataCursor Cursor(*Directory, false);
            Cursor.SetTableName(Name);
            Cursor.Exclusive = true;
            Check(Cursor.RepairTable(true, false, false, true, false));
        }
        Engine.FreeSession(Local);
    }
};

std::string MadeFolder;

void RemoveFolder() {
    std::error_code Ignored;
    fs::remove_all(MadeFolder, Ignored);
}

THarness& Harness() {
    static THarness* Made = [] {
        auto* H = new THarness();
        MadeFolder = H->Folder;
        std::atexit(RemoveFolder);
        return H;
    }();
    return *Made;
}

class TInput {
public:
    TInput(const std::uint8_t* Data, std::size_t Size) : Data(Data), Size(Size) {}
    bool Left() const { return At < Size; }
    std::uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    std::uint16_t Word() { return std::uint16_t(Byte() | (Byte() << 8)); }

private:
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t At = 0;
};

// The requests that name a server file, which an administrator names as
// given.
bool NamesServerFile(std::uint16_t Code) {
    return Code == REQUEST_BACKUP || Code == REQUEST_BACKUPINFO || Code == REQUEST_RESTORE ||
           Code == REQUEST_IMPORTTABLE || Code == REQUEST_EXPORTTABLE;
}

// A database directory of the admin mode: a folder under the harness's.
void KeepDirectoryInside(const std::string& Folder, std::vector<std::uint8_t>& Item) {
    if (Item.empty()) return;
    std::string Path = Folder + "/dirs/";
    for (const std::uint8_t Byte : Item) Path += std::isalnum(Byte) != 0 || Byte == '/' ? char(Byte) : '_';
    Item.assign(Path.begin(), Path.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    THarness& H = Harness();
    std::error_code Ignored;
    CopyOnce([&](std::error_code& Error) {
        fs::remove_all(H.Work, Ignored);
        fs::copy(H.Seed, H.Work, fs::copy_options::recursive, Error);
    });
    H.Attach(*H.Admin, "Admin");
    H.Attach(*H.Reader, "Bralec");
    const bool AdminMode = Size > 0 && (Data[0] & 2) != 0;
    if (AdminMode) H.AttachConsole();
    std::vector<std::uint32_t> Opened;
    std::vector<std::vector<std::uint8_t>> LastItems;
    TInput In(Data, Size);
    while (In.Left()) {
        const std::uint8_t Selector = In.Byte();
        const std::uint16_t Code = In.Word();
        TBaseThread& Thread = AdminMode                                           ? static_cast<TBaseThread&>(*H.Console)
                              : (Selector & 1) != 0 || NamesServerFile(Code) ? *H.Reader
                                                                             : *H.Admin;
        const std::size_t Count = std::min<std::size_t>(In.Byte(), MaxItems);
        std::vector<std::vector<std::uint8_t>> Items;
        for (std::size_t I = 0; I < Count; ++I) {
            std::vector<std::uint8_t> Item;
            switch (In.Byte() % 6) {
                case 0:
                    for (std::size_t Length = In.Byte(); Length > 0; --Length) Item.push_back(In.Byte());
                    break;
                case 1: {
                    const std::size_t Which = In.Byte();
                    const std::uint32_t Handle = Opened.empty() ? 0 : Opened[Which % Opened.size()];
                    for (int B = 0; B < 4; ++B) Item.push_back(std::uint8_t(Handle >> (8 * B)));
                    break;
                }
                case 2:
                    for (int B = 0; B < 4; ++B) Item.push_back(In.Byte());
                    break;
                case 4: {
                    const std::size_t Length = In.Word();
                    Item.assign(Length, In.Byte());
                    break;
                }
                case 5: {
                    const std::size_t Which = In.Byte();
                    if (Which < LastItems.size()) Item = LastItems[Which];
                    break;
                }
                default: {
                    TFieldDescriptor Field;
                    Field.SetFieldName("P");
                    Field.SetEngineDataType(In.Byte());
                    Field.SetPhysicalSize(In.Word());
                    Field.SetNullOffset(In.Word());
                    Item.assign(Field.Bytes.begin(), Field.Bytes.end());
                }
            }
            Items.push_back(std::move(Item));
        }
        if (AdminMode && server::FindEntryRequest(Code) == nullptr) continue;
        if (AdminMode && (Code == REQUEST_ADDDB || Code == REQUEST_MODIFYDB) && Items.size() >= 3)
            KeepDirectoryInside(H.Folder, Items[2]);
        const std::uint16_t Reply = Thread.ServeRequest(Code, [&](TRemoteItemWriter& W) {
            for (const auto& Item : Items) W.WriteItem(Item.data(), std::uint32_t(Item.size()));
        });
        // A reply or an error reply, which the client can decode.
        TRemoteItemReader Replied = Thread.LastReply();
        LastItems.clear();
        for (TRemoteItemReader Walk = Replied; Walk.ItemsLeft();) {
            const std::span<const std::uint8_t> Item = Walk.ReadItemView();
            LastItems.emplace_back(Item.begin(), Item.end());
        }
        if ((Code == REQUEST_OPENDATADIR || Code == REQUEST_CREATECURSOR || Code == REQUEST_CREATESTMT) && Reply == 0)
            Opened.push_back(Replied.ReadInteger<std::uint32_t>());
    }
    THarness::Detach(*H.Server, *H.Admin);
    THarness::Detach(*H.Server, *H.Reader);
    if (AdminMode) {
        H.DetachConsole();
        H.CheckConfiguration();
    }
    H.Verify();
    H.CheckFolder();
    return 0;
}

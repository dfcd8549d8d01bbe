// Three processes write one table at once: each inserts, modifies and
// deletes its own records through record editing, logs every modification
// in a second table, and keeps reading everybody's records in name order.
// Afterwards the test process compares the tables with the rows each worker
// says it left, walks every index and audits both tables, before and after
// a close and reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/md5.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/text/key_encoding.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace storage_acceptance_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using rezezo::TDataCursor;
using rezezo::TRecord;

// Each worker's script.
constexpr int InsertCount = 6000;
constexpr int ModifyCount = 2500;
constexpr int DeleteCount = 1500;
constexpr int OperationCount = InsertCount + ModifyCount + DeleteCount;
constexpr int ReadEvery = 100;      // operations between two reads
constexpr int ReadLength = 50;      // records per read
constexpr int TransactionSize = 50; // B's operations per transaction
constexpr int GraphicEvery = 50;    // inserts per graphic
const char WorkerNames[] = {'A', 'B', 'C'};
constexpr int WorkerCount = 3;

// Artikli's fields and Dnevnik's.
enum : int { fZapst = 1, fKoda, fNaziv, fDatum, fKolicina, fCena, fOpis, fSlika };
enum : int { dZapst = 1, dKoda, dCas, dZapis };
const char* const ArtikliIndexNames[] = {"", "PoKodi", "PoNazivu", "PoDatumu"};

rezezo::TTableDefinition ArtikliDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    auto Naziv = CursorField(fNaziv, "Naziv", rezezo::TypeString, 0, 60);
    Naziv.SetRequired(true);
    auto Cena = CursorField(fCena, "Cena", rezezo::TypeFloat);
    Cena.SetMinValue("0");
    auto Opis = CursorField(fOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo);
    Opis.SetCompression(6);
    D.Fields = {CursorField(fZapst, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                CursorField(fKoda, "Koda", rezezo::TypeString, 0, 20),
                Naziv,
                CursorField(fDatum, "Datum", rezezo::TypeDate),
                CursorField(fKolicina, "Kolicina", rezezo::TypeInteger),
                Cena,
                Opis,
                CursorField(fSlika, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic)};
    D.Indexes[0] = CursorIndex("", {fZapst});
    D.Indexes[1] = CursorIndex("PoKodi", {fKoda});
    D.Indexes[1].SetCaseInsensitive(true);
    D.Indexes[2] = CursorIndex("PoNazivu", {fNaziv}, false);
    D.Indexes[3] = CursorIndex("PoDatumu", {fDatum, fKolicina}, false);
    D.Indexes[3].SetFieldDescending(0, true);
    D.Indexes[3].SetCompression(rezezo::icFull);
    D.IndexCount = 3;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {fNaziv, fOpis}, false);
    return D;
}

rezezo::TTableDefinition DnevnikDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.Fields = {CursorField(dZapst, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                CursorField(dKoda, "Koda", rezezo::TypeString, 0, 20),
                CursorField(dCas, "Cas", rezezo::TypeTimestamp),
                CursorField(dZapis, "Zapis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Indexes[0] = CursorIndex("", {dZapst});
    D.Indexes[1] = CursorIndex("PoKodiInCasu", {dKoda, dCas}, false);
    D.IndexCount = 1;
    return D;
}

// Windows-1250: č, š, ž and their capitals.
constexpr char LowC = char(0xE8), LowS = char(0x9A), LowZ = char(0x9E);

// 200 distinct words of two to four syllables; none is a stop word (every
// stop word longer than three letters holds an H or a W, which no syllable
// has).
std::vector<std::string> Vocabulary() {
    const std::vector<std::string> Onsets = {"b", "c", std::string(1, LowC), "d", "g", "k", "l", "m", "n",
                                             "p", "r", "s", std::string(1, LowS), "t", "v", "z",
                                             std::string(1, LowZ)};
    const char Vowels[] = {'a', 'e', 'i', 'o', 'u'};
    std::mt19937 Random(1060);
    std::set<std::string> Seen;
    std::vector<std::string> Words;
    while (Words.size() < 200) {
        std::string Word;
        const int Syllables = 2 + int(Random() % 3);
        for (int s = 0; s < Syllables; ++s) Word += Onsets[Random() % Onsets.size()] + Vowels[Random() % 5];
        if (Seen.insert(Word).second) Words.push_back(Word);
    }
    return Words;
}

// Vocabulary words joined by spaces and cut to Length bytes, without a
// space at either end (so at least one byte for Length >= 1).
std::string Phrase(std::mt19937& Random, const std::vector<std::string>& Words, std::size_t Length) {
    std::string Text;
    while (Text.size() < Length) {
        if (!Text.empty()) Text += ' ';
        Text += Words[Random() % Words.size()];
    }
    Text.resize(Length);
    while (!Text.empty() && Text.back() == ' ') Text.pop_back();
    return Text;
}

std::vector<std::uint8_t> Picture(std::mt19937& Random) {
    std::vector<std::uint8_t> Bytes(1024 + Random() % (15 * 1024 + 1));
    for (auto& B : Bytes) B = std::uint8_t(Random());
    return Bytes;
}

std::string Digest(const void* Data, std::size_t Size) {
    if (Size == 0) return "-";
    rezezo::TMD5Digest D{};
    rezezo::MD5DigestBuffer(Data, Size, D);
    static const char Hex[] = "0123456789abcdef";
    std::string Text;
    for (auto B : D) {
        Text += Hex[B >> 4];
        Text += Hex[B & 15];
    }
    return Text;
}

std::string HexText(const std::string& Text) {
    static const char Hex[] = "0123456789abcdef";
    std::string Out;
    for (unsigned char C : Text) {
        Out += Hex[C >> 4];
        Out += Hex[C & 15];
    }
    return Out;
}

// One Artikli row as the expected files and the final check write it: the
// texts in hex, the price exactly, the BLOBs as digests.
struct TArtikel {
    std::uint32_t Zapst = 0;
    std::string Koda, Naziv;
    std::int32_t Datum = 0, Kolicina = 0;
    double Cena = 0;
    std::string Opis, Slika;  // digests

    std::string Line() const {
        char Price[64];
        std::snprintf(Price, sizeof Price, "%a", Cena);
        std::ostringstream Out;
        Out << Zapst << '\t' << Koda << '\t' << HexText(Naziv) << '\t' << Datum << '\t' << Kolicina << '\t'
            << Price << '\t' << Opis << '\t' << Slika;
        return Out.str();
    }
};

std::string LogLine(const std::string& Koda, double Cas, const std::string& ZapisDigest) {
    std::ostringstream Out;
    Out << Koda << '\t' << std::int64_t(Cas) << '\t' << ZapisDigest;
    return Out.str();
}

std::string ExpectedPath(const fs::path& Folder, char Worker, const char* Table) {
    return (Folder / (std::string("expected-") + Worker + "-" + Table + ".txt")).string();
}

std::string ErrorPath(const fs::path& Folder, char Worker) {
    return (Folder / (std::string("worker-") + Worker + ".err")).string();
}

// Column n (from 0) of a tab-separated line.
std::string Column(const std::string& Line, int n) {
    std::size_t From = 0;
    for (int i = 0; i < n && From != std::string::npos; ++i) From = Line.find('\t', From) + 1;
    return Line.substr(From, Line.find('\t', From) - From);
}

std::string TimePath(const fs::path& Folder, char Worker) {
    return (Folder / (std::string("worker-") + Worker + ".time")).string();
}

std::vector<std::string> ReadLines(const std::string& Path) {
    std::vector<std::string> Lines;
    std::ifstream In(Path);
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    return Lines;
}

// Every file of the database folder but the lock file, by name, with the
// digest of its bytes.
std::map<std::string, std::string> FolderDigests(const fs::path& Folder) {
    std::map<std::string, std::string> Digests;
    for (const auto& Entry : fs::directory_iterator(Folder)) {
        if (!Entry.is_regular_file() || Entry.path().extension() == ".lck") continue;
        const std::string Bytes = korvex::testing::GetFileContents(Entry.path().string());
        Digests[Entry.path().filename().string()] =
            std::to_string(Bytes.size()) + ":" + Digest(Bytes.data(), Bytes.size());
    }
    return Digests;
}

// ---- Field access on a cursor's record buffer ----

void PutText(TDataCursor& C, int Field, TRecord& R, const std::string& Text) {
    C.PutField(Field, R, Text.c_str());
}

std::string GetText(TDataCursor& C, int Field, const TRecord& R) {
    std::vector<char> Value(std::size_t(C.GetFieldDesc(Field)->PhysicalSize()) + 1, '\0');
    bool IsNull = true;
    C.GetField(Field, R, Value.data(), IsNull);
    return IsNull ? std::string() : std::string(Value.data());
}

template <class T>
T GetValue(TDataCursor& C, int Field, const TRecord& R) {
    T Value{};
    bool IsNull = true;
    C.GetField(Field, R, &Value, IsNull);
    return IsNull ? T{} : Value;
}

// The value becomes Bytes (nothing: empty) when the record is written; the
// engine frees the open value then.
void WriteBlobValue(TDataCursor& C, int Field, TRecord& R, const void* Bytes, std::size_t Size) {
    std::int32_t Old = 0;
    C.OpenBlob(Field, R, rezezo::BlobModeReadWrite, false, true, Old);
    C.TruncateBlob(Field, R, 0, false);
    if (Size > 0) C.PutBlob(Field, R, 0, Bytes, std::int32_t(Size), false);
}

std::string ReadBlobValue(TDataCursor& C, int Field, TRecord& R, std::string* Text = nullptr) {
    bool IsNull = true;
    std::int32_t First = 0;
    C.GetField(Field, R, &First, IsNull);
    if (IsNull) return "-";
    std::int32_t Size = 0;
    C.OpenBlob(Field, R, rezezo::BlobModeRead, false, false, Size);
    std::vector<char> Bytes(std::size_t(Size), '\0');
    std::int32_t Copied = 0;
    if (Size > 0) C.GetBlob(Field, R, 0, Bytes.data(), Size, Copied, false);
    C.FreeBlob(Field, R, false);
    if (Copied != Size) throw std::runtime_error("a BLOB read short");
    if (Text != nullptr) Text->assign(Bytes.begin(), Bytes.end());
    return Digest(Bytes.data(), Bytes.size());
}

std::unique_ptr<TDataCursor> OpenCursor(rezezo::TDataDirectory& Directory, const std::string& Table) {
    auto C = std::make_unique<TDataCursor>(Directory, false);
    C->SetTableName(Table);
    C->OpenCursor();
    return C;
}

// ---- The engine and the workers ----

// Lock waits short enough that a writer waiting behind another (or behind
// B's transaction of 50 operations) tries again within a millisecond, with
// retries that outlast any single holder.
class TAcceptanceEngine {
public:
    TAcceptanceEngine() {
        rezezo::TDataEngine& E = Installed.engine();
        E.TableReadLockWaitTime = 1;
        E.TableReadLockRetryCount = 65535;
        E.TableWriteLockWaitTime = 1;
        E.TableWriteLockRetryCount = 65535;
        E.TableTransLockWaitTime = 2;
        E.TableTransLockRetryCount = 65535;
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    }
    ~TAcceptanceEngine() { Installed.engine().Stop(); }
    rezezo::TDataEngine& engine() { return Installed.engine(); }

private:
    korvex::testing::InstalledEngine Installed;
};

struct TWorkerSettings {
    char Name;
    rezezo::TLockProtocol Protocol;
    bool Strict;
    bool Transactions;
};

const TWorkerSettings Settings[WorkerCount] = {
    {'A', rezezo::TLockProtocol::lpPessimistic, true, false},
    {'B', rezezo::TLockProtocol::lpOptimistic, false, true},
    {'C', rezezo::TLockProtocol::lpPessimistic, false, false},
};

class TWorker {
public:
    TWorker(const TWorkerSettings& Settings, std::string DatabasePath)
        : My(Settings), Path(std::move(DatabasePath)), Words(Vocabulary()),
          Random(std::uint32_t(0x4B56 + Settings.Name)) {}

    void Run(const fs::path& Folder) {
        rezezo::Engine().CreateSession(Session);
        Session->SetLockProtocol(My.Protocol);
        Session->SetStrictChangeDetection(My.Strict);
        // Record locks wait only for a slot freed by a transaction that is
        // still releasing it. On a loaded machine the releasing process can
        // stand still for longer than half a second, so the wait allows
        // seconds: a lock that is never released still fails the worker.
        Session->SetLockRetryCount(250);
        Session->SetLockWaitTime(20);
        Directory = Session->OpenDataDirectory({"Baza", Path});
        Artikli = OpenCursor(*Directory, "Artikli");
        Artikli->SetIndexName("PoKodi");
        Reader = OpenCursor(*Directory, "Artikli");
        Reader->SetIndexName("PoNazivu");
        Dnevnik = OpenCursor(*Directory, "Dnevnik");
        Record = Artikli->Table()->AllocRecord();
        Read = Artikli->Table()->AllocRecord();
        Entry = Dnevnik->Table()->AllocRecord();

        int Inserts = InsertCount, Modifies = ModifyCount, Deletes = DeleteCount;
        for (int Step = 0; Step < OperationCount; ++Step) {
            if (My.Transactions && Step % TransactionSize == 0) {
                const std::vector<std::string> Tables = {"Artikli", "Dnevnik"};
                Directory->StartTransaction(false, Tables);
            }
            const int Left = Inserts + Modifies + Deletes;
            int Pick = int(Random() % std::uint32_t(Left));
            if (Pick >= Inserts && Live.empty()) Pick = 0;  // nothing to change yet
            if (Pick >= Inserts + Modifies && Live.size() < 2 && Inserts > 0) Pick = 0;
            if (Pick < Inserts) {
                Insert();
                --Inserts;
            } else if (Pick < Inserts + Modifies) {
                Modify(Step);
                --Modifies;
            } else {
                Delete();
                --Deletes;
            }
            if (My.Transactions && (Step % TransactionSize == TransactionSize - 1 || Step == OperationCount - 1)) {
                Directory->Commit(false, true, false);
                // A client between two transactions: the writers waiting
                // meanwhile get their turn, instead of waiting out all of
                // B's transactions.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (Step % ReadEvery == ReadEvery - 1) ReadByName();
        }
        WriteExpected(Folder);
        Artikli.reset();
        Reader.reset();
        Dnevnik.reset();
        Record.reset();
        Read.reset();
        Entry.reset();
        rezezo::Engine().FreeSession(Session);
    }

private:
    TWorkerSettings My;
    std::string Path;
    std::vector<std::string> Words;
    std::mt19937 Random;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    std::unique_ptr<TDataCursor> Artikli, Reader, Dnevnik;
    std::unique_ptr<TRecord> Record, Read, Entry;
    std::map<std::string, TArtikel> Rows;  // the live rows by Koda
    std::vector<std::string> Live;         // their codes, for random picks
    std::vector<std::string> Logged;       // the Dnevnik rows as lines
    int Serial = 0;

    [[noreturn]] void Fail(const std::string& Why) { throw std::runtime_error(std::string(1, My.Name) + ": " + Why); }

    std::string NewName() { return Phrase(Random, Words, 1 + Random() % 60); }
    std::string NewMemo() { return Phrase(Random, Words, Random() % 201); }
    double NewPrice() { return double(Random() % 1'000'000) / 100.0; }

    void Insert() {
        TArtikel Row;
        char Code[21];
        std::snprintf(Code, sizeof Code, "%c-%06d", My.Name, ++Serial);
        Row.Koda = Code;
        Row.Naziv = NewName();
        Row.Datum = 738000 + std::int32_t(Random() % 3000);
        Row.Kolicina = std::int32_t(Random() % 1000);
        Row.Cena = NewPrice();
        const std::string Memo = NewMemo();
        std::vector<std::uint8_t> Graphic;
        if (Serial % GraphicEvery == 0) Graphic = Picture(Random);

        Artikli->InitRecord(*Record);
        PutText(*Artikli, fKoda, *Record, Row.Koda);
        PutText(*Artikli, fNaziv, *Record, Row.Naziv);
        Artikli->PutField(fDatum, *Record, &Row.Datum);
        Artikli->PutField(fKolicina, *Record, &Row.Kolicina);
        Artikli->PutField(fCena, *Record, &Row.Cena);
        if (!Memo.empty()) WriteBlobValue(*Artikli, fOpis, *Record, Memo.data(), Memo.size());
        if (!Graphic.empty()) WriteBlobValue(*Artikli, fSlika, *Record, Graphic.data(), Graphic.size());
        Artikli->AppendRecord(*Record, true, true, false, false, false);
        // The cursor stands on the record it stored.
        const TRecord& Stored = Artikli->GetCurrentRecord();
        if (GetText(*Artikli, fKoda, Stored) != Row.Koda) Fail("the append left the cursor on another record");
        Row.Zapst = GetValue<std::uint32_t>(*Artikli, fZapst, Stored);
        Row.Opis = Digest(Memo.data(), Memo.size());
        Row.Slika = Digest(Graphic.data(), Graphic.size());
        Rows[Row.Koda] = Row;
        Live.push_back(Row.Koda);
    }

    // Stands Artikli on the record of Code and reads it into Record.
    void Locate(const std::string& Code) {
        Artikli->ClearRecord(*Record);
        PutText(*Artikli, fKoda, *Record, Code);
        std::vector<std::uint8_t> Key(TDataCursor::KeyImageSize, 0);
        Artikli->BuildKey(*Record, Key.data());
        // The key as a bookmark of the unique index: the search and the read
        // in one read bracket, so no refresh between them moves the cursor.
        if (!Artikli->SetToBookmark(std::span<const std::uint8_t>(Key.data(), Artikli->KeyLength()), false))
            Fail("record " + Code + " not found");
        const auto Code0 = Artikli->GetCurRecord(*Record, false);
        if (Code0 != 0) Fail("reading " + Code + " gave " + std::to_string(Code0));
        if (GetText(*Artikli, fKoda, *Record) != Code)
            Fail("the search for " + Code + " found " + GetText(*Artikli, fKoda, *Record) + " (record " +
                 std::to_string(Artikli->GetPhysicalRecordNumber()) + ", status " +
                 std::to_string(Artikli->GetRecordStatus(*Record)) + ")");
    }

    std::size_t PickLive() { return Random() % Live.size(); }

    void Modify(int Step) {
        const std::string Code = Live[PickLive()];
        TArtikel& Row = Rows[Code];
        Locate(Code);
        const auto Code1 = Artikli->GetCurRecord(*Record, true);
        if (Code1 != 0) Fail("edit of " + Code + " gave " + std::to_string(Code1));
        Row.Naziv = NewName();
        Row.Cena = NewPrice();
        PutText(*Artikli, fNaziv, *Record, Row.Naziv);
        Artikli->PutField(fCena, *Record, &Row.Cena);
        std::string Change = "Naziv=" + Row.Naziv;
        const std::uint32_t MemoChoice = Random() % 4;  // 0, 1 rewritten; 2 emptied; 3 kept
        if (MemoChoice < 3) {
            const std::string Memo = MemoChoice < 2 ? NewMemo() : std::string();
            WriteBlobValue(*Artikli, fOpis, *Record, Memo.data(), Memo.size());
            Row.Opis = Digest(Memo.data(), Memo.size());
            Change += " Opis=" + Row.Opis;
        }
        const std::uint32_t GraphicChoice = Random() % 10;  // 0 rewritten; 1 emptied; else kept
        if (GraphicChoice < 2) {
            std::vector<std::uint8_t> Graphic;
            if (GraphicChoice == 0) Graphic = Picture(Random);
            WriteBlobValue(*Artikli, fSlika, *Record, Graphic.data(), Graphic.size());
            Row.Slika = Digest(Graphic.data(), Graphic.size());
            Change += " Slika=" + Row.Slika;
        }
        Artikli->ModifyRecord(*Record, true, true, false);

        // One Dnevnik row per modification, in B's transaction with it.
        const double When = (double(My.Name) * 1e7 + Step) * 1000.0;
        Dnevnik->InitRecord(*Entry);
        PutText(*Dnevnik, dKoda, *Entry, Code);
        Dnevnik->PutField(dCas, *Entry, &When);
        WriteBlobValue(*Dnevnik, dZapis, *Entry, Change.data(), Change.size());
        Dnevnik->AppendRecord(*Entry, false, true, false, false, false);
        Logged.push_back(LogLine(Code, When, Digest(Change.data(), Change.size())));
    }

    void Delete() {
        const std::size_t At = PickLive();
        const std::string Code = Live[At];
        Locate(Code);
        Artikli->DeleteRecord(*Record, true);
        Rows.erase(Code);
        Live[At] = Live.back();
        Live.pop_back();
    }

    // 50 records of all workers from a random place in name order, each
    // with its own hash. With strict detection each read starts from the
    // table as it is, so the keys ascend; without it a read may pair a
    // cached index page with a record another worker has since renamed,
    // which is that setting's bargain, so only the hashes are checked.
    void ReadByName() {
        const std::int32_t Count = std::max<std::int32_t>(Reader->GetRecordCount(), 1);
        Reader->SetToRecNo(1 + std::int32_t(Random() % std::uint32_t(Count)));
        std::vector<std::uint8_t> Last(TDataCursor::KeyImageSize, 0), Key(TDataCursor::KeyImageSize, 0);
        auto Code = Reader->GetCurRecord(*Read, false);
        for (int n = 0; n < ReadLength && Code == 0; ++n) {
            if (Reader->CalcRecordHash(*Read) != Reader->GetRecordHash(*Read))
                Fail("record " + GetText(*Reader, fKoda, *Read) + " read with a wrong hash");
            Reader->BuildKey(*Read, Key.data());
            if (My.Strict && n > 0 && Reader->CompareKeys(Last.data(), Key.data(), Reader->KeyLength()) >= 0)
                Fail("names read out of order at " + GetText(*Reader, fKoda, *Read));
            Last.swap(Key);
            Code = Reader->GetNextRecord(Read->Data.get());
        }
        if (Code != 0 && Code != rezezo::REZEZO_EOF && Code != rezezo::REZEZO_BOF)
            Fail("the read by name gave " + std::to_string(Code));
    }

    void WriteExpected(const fs::path& Folder) {
        std::ofstream Out(ExpectedPath(Folder, My.Name, "artikli"));
        for (const auto& [Code, Row] : Rows) Out << Row.Line() << '\n';
        std::ofstream Log(ExpectedPath(Folder, My.Name, "dnevnik"));
        for (const auto& Line : Logged) Log << Line << '\n';
        if (!Out || !Log) Fail("the expected rows were not written");
    }
};

// The body of a worker's process: it waits for the start, runs its
// script and leaves what went wrong in its error file.
void RunWorker(korvex::testing::ChildProcess& Self, const TWorkerSettings& Settings, const std::string& Database,
               const fs::path& Folder) {
    if (Self.Listen() != 'g') return;
    rezezo::Engine().Random().Seed();
    const auto Started = std::chrono::steady_clock::now();
    try {
        TWorker(Settings, Database).Run(Folder);
        std::ofstream(TimePath(Folder, Settings.Name))
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count() << '\n';
    } catch (const std::exception& Error) {
        std::ofstream(ErrorPath(Folder, Settings.Name)) << Error.what() << '\n';
        throw;
    }
}

// ---- The checks of the test process ----

// The upper-case form of a word of the vocabulary under locale 1060.
std::string UpperWord(const std::string& Word) {
    std::string Out = Word;
    for (char& C : Out) {
        if (C >= 'a' && C <= 'z') C = char(C - 'a' + 'A');
        else if (C == LowC) C = char(0xC8);
        else if (C == LowS) C = char(0x8A);
        else if (C == LowZ) C = char(0x8E);
    }
    return Out;
}

// The distinct words of a text of vocabulary words and spaces.
std::set<std::string> TextWords(const std::string& Text) {
    std::set<std::string> Out;
    std::istringstream In(Text);
    for (std::string Word; In >> Word;) Out.insert(UpperWord(Word));
    return Out;
}

struct TFound {
    std::map<std::string, TArtikel> Rows;  // by Koda
    std::map<std::string, int> WordCounts; // "field:WORD" over the live records
    std::vector<std::string> Problems;
};

// Every index of Artikli walked in its order: the count and strictly
// ascending keys; on the primary index every row read with its BLOBs.
TFound WalkArtikli(TDataCursor& C, const std::set<std::string>& CountedWords) {
    TFound Found;
    auto Record = C.Table()->AllocRecord();
    for (const char* Name : ArtikliIndexNames) {
        C.SetIndexName(Name);
        C.SetToBegin();
        const std::uint16_t Length = C.KeyLength();
        std::vector<std::uint8_t> Last;
        int Count = 0, Disorder = 0;
        while (C.GetNextRecord(Record->Data.get()) == 0) {
            const std::uint8_t* Key = C.GetCurrentKey();
            if (!Last.empty() && C.CompareKeys(Last.data(), Key, Length) >= 0) ++Disorder;
            Last.assign(Key, Key + Length);
            ++Count;
            if (*Name != '\0') continue;
            TArtikel Row;
            Row.Zapst = GetValue<std::uint32_t>(C, fZapst, *Record);
            Row.Koda = GetText(C, fKoda, *Record);
            Row.Naziv = GetText(C, fNaziv, *Record);
            Row.Datum = GetValue<std::int32_t>(C, fDatum, *Record);
            Row.Kolicina = GetValue<std::int32_t>(C, fKolicina, *Record);
            Row.Cena = GetValue<double>(C, fCena, *Record);
            std::string Memo;
            Row.Opis = ReadBlobValue(C, fOpis, *Record, &Memo);
            Row.Slika = ReadBlobValue(C, fSlika, *Record);
            if (!Found.Rows.emplace(Row.Koda, Row).second) Found.Problems.push_back("Koda twice: " + Row.Koda);
            for (const auto& [Field, Text] : {std::pair{fNaziv, Row.Naziv}, std::pair{fOpis, Memo}})
                for (const auto& Word : TextWords(Text))
                    if (CountedWords.count(Word)) ++Found.WordCounts[std::to_string(Field) + ":" + Word];
        }
        const std::string Index = *Name ? Name : "the primary index";
        if (Count != WorkerCount * (InsertCount - DeleteCount))
            Found.Problems.push_back(Index + " walked " + std::to_string(Count) + " records");
        if (Disorder != 0) Found.Problems.push_back(Index + ": " + std::to_string(Disorder) + " keys out of order");
    }
    return Found;
}

// The text-index keys of Word in Field, counted in the leaves.
int TextKeyCount(const std::vector<std::vector<std::uint8_t>>& Keys, int Field, const std::string& Word) {
    std::vector<std::uint8_t> Prefix(64, 0);
    Prefix[0] = 1;
    rezezo::EncodeWordKey(std::uint16_t(Field), &Prefix[1]);
    std::memcpy(&Prefix[3], Word.data(), Word.size());
    int Count = 0;
    for (const auto& Key : Keys)
        if (Key.size() >= 64 && std::equal(Prefix.begin(), Prefix.end(), Key.begin())) ++Count;
    return Count;
}

std::string Joined(const std::vector<std::string>& Lines, std::size_t Max = 20) {
    std::string Out;
    for (std::size_t n = 0; n < Lines.size() && n < Max; ++n) Out += Lines[n] + "\n";
    if (Lines.size() > Max) Out += "... " + std::to_string(Lines.size() - Max) + " more\n";
    return Out;
}

class StorageAcceptance : public ::testing::Test {
protected:
    korvex::testing::TempDir Folder;
    std::string Database = (Folder.path() / "baza").string() + "/";
    TAcceptanceEngine Engine;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;

    void SetUp() override { fs::create_directory(Folder.path() / "baza"); }
    void TearDown() override { CloseSession(); }

    void OpenSession() {
        Engine.engine().CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", Database});
    }
    void CloseSession() {
        if (Session != nullptr) Engine.engine().FreeSession(Session);
        Session = nullptr;
        Directory = nullptr;
    }
    void CreateTables() {
        OpenSession();
        for (auto [Name, Definition] : {std::pair{"Artikli", ArtikliDefinition()},
                                        std::pair{"Dnevnik", DnevnikDefinition()}}) {
            TDataCursor Cursor(*Directory, false);
            Cursor.SetTableName(Name);
            Cursor.Exclusive = true;
            Cursor.CreateTable(Definition);
        }
        // Forked workers must find no file of the directory open here.
        CloseSession();
    }
    void Audit(const char* When) {
        for (const char* Table : {"Artikli", "Dnevnik"}) {
            const auto Findings = korvex::testing::TableAudit::Check(*Directory, Table);
            EXPECT_TRUE(Findings.empty()) << Table << " " << When << ":\n" << Joined(Findings);
        }
    }
};

TEST_F(StorageAcceptance, ThreeProcessesInsertModifyAndDeleteInOneTable) {
    const auto Started = std::chrono::steady_clock::now();
    CreateTables();
    {
        std::vector<std::unique_ptr<korvex::testing::ChildProcess>> Workers;
        for (const auto& S : Settings)
            Workers.push_back(std::make_unique<korvex::testing::ChildProcess>(
                [&S, this](korvex::testing::ChildProcess& Self) { RunWorker(Self, S, Database, Folder.path()); }));
        for (auto& W : Workers) W->Tell('g');
        for (int n = 0; n < WorkerCount; ++n) {
            const int Status = Workers[std::size_t(n)]->Join();
            const auto Error = ReadLines(ErrorPath(Folder.path(), WorkerNames[n]));
            EXPECT_EQ(Status, 0) << "worker " << WorkerNames[n] << ": " << Joined(Error);
        }
    }
    const auto Worked = std::chrono::steady_clock::now();
    ASSERT_FALSE(HasFailure());
    // The files as the workers left them, which the checks below read.
    const auto Left = FolderDigests(Database);

    std::map<std::string, std::string> Expected;  // Koda: line
    std::vector<std::string> ExpectedLog;
    for (const char W : WorkerNames) {
        for (const auto& Line : ReadLines(ExpectedPath(Folder.path(), W, "artikli")))
            Expected[Column(Line, 1)] = Line;
        for (const auto& Line : ReadLines(ExpectedPath(Folder.path(), W, "dnevnik"))) ExpectedLog.push_back(Line);
    }
    ASSERT_EQ(Expected.size(), std::size_t(WorkerCount * (InsertCount - DeleteCount)));
    ASSERT_EQ(ExpectedLog.size(), std::size_t(WorkerCount * ModifyCount));

    // Five words spread over the vocabulary, their keys predicted from the
    // texts the records hold (which match the expected digests).
    const auto Words = Vocabulary();
    std::set<std::string> Counted;
    for (std::size_t n : {0, 40, 80, 120, 160}) Counted.insert(UpperWord(Words[n]));

    OpenSession();
    {
        auto Artikli = OpenCursor(*Directory, "Artikli");
        EXPECT_EQ(Artikli->GetRecordCount(), WorkerCount * (InsertCount - DeleteCount));
        EXPECT_EQ(Artikli->GetLastAutoInc(), std::uint32_t(WorkerCount * InsertCount));
        TFound Found = WalkArtikli(*Artikli, Counted);
        EXPECT_TRUE(Found.Problems.empty()) << Joined(Found.Problems);

        std::vector<std::string> Differences;
        std::set<std::uint32_t> Numbers;
        for (const auto& [Code, Row] : Found.Rows) {
            Numbers.insert(Row.Zapst);
            const auto It = Expected.find(Code);
            if (It == Expected.end()) Differences.push_back("not expected: " + Row.Line());
            else if (It->second != Row.Line()) Differences.push_back("expected " + It->second + "\n   found " + Row.Line());
        }
        for (const auto& [Code, Line] : Expected)
            if (!Found.Rows.count(Code)) Differences.push_back("missing: " + Line);
        EXPECT_TRUE(Differences.empty()) << Joined(Differences);
        EXPECT_EQ(Numbers.size(), Found.Rows.size()) << "Zapst values repeat";

        Artikli->SetIndexNumber(TDataCursor::TextIndexNumber);
        korvex::testing::BTreeChecker Words31(*Artikli);
        const auto TreeFaults = Words31.Check();
        EXPECT_TRUE(TreeFaults.empty()) << korvex::testing::JoinProblems(TreeFaults);
        const auto Keys = Words31.Keys();
        for (const auto& Word : Counted) {
            int Occurrences = 0;
            for (const int Field : {fNaziv, fOpis}) {
                const int Predicted = Found.WordCounts[std::to_string(Field) + ":" + Word];
                EXPECT_EQ(TextKeyCount(Keys, Field, Word), Predicted) << "field " << Field << ", " << HexText(Word);
                Occurrences += Predicted;
            }
            EXPECT_GT(Occurrences, 0) << HexText(Word);
        }
        Artikli->SetIndexName("");

        auto Dnevnik = OpenCursor(*Directory, "Dnevnik");
        EXPECT_EQ(Dnevnik->GetRecordCount(), WorkerCount * ModifyCount);
        auto Entry = Dnevnik->Table()->AllocRecord();
        std::vector<std::string> FoundLog;
        Dnevnik->SetToBegin();
        while (Dnevnik->GetNextRecord(Entry->Data.get()) == 0)
            FoundLog.push_back(LogLine(GetText(*Dnevnik, dKoda, *Entry), GetValue<double>(*Dnevnik, dCas, *Entry),
                                       ReadBlobValue(*Dnevnik, dZapis, *Entry)));
        std::sort(FoundLog.begin(), FoundLog.end());
        std::sort(ExpectedLog.begin(), ExpectedLog.end());
        EXPECT_EQ(FoundLog, ExpectedLog);
    }
    Audit("after the workers");
    CloseSession();

    OpenSession();
    {
        auto Artikli = OpenCursor(*Directory, "Artikli");
        EXPECT_EQ(Artikli->GetRecordCount(), WorkerCount * (InsertCount - DeleteCount));
    }
    // The audit above read these very bytes through a session of its own:
    // only what the checks' session wrote, at work or at its close, is
    // left for a second audit to find.
    const bool Changed = FolderDigests(Database) != Left;
    if (Changed) Audit("after the reopen");

    const auto Seconds = [](auto From, auto To) { return std::chrono::duration<double>(To - From).count(); };
    std::printf("storage acceptance: workers %.1f s (", Seconds(Started, Worked));
    for (const char W : WorkerNames) {
        const auto Time = ReadLines(TimePath(Folder.path(), W));
        std::printf("%c %s s%s", W, Time.empty() ? "?" : Time[0].c_str(), W == 'C' ? "" : ", ");
    }
    std::printf("), checks %.1f s%s\n", Seconds(Worked, std::chrono::steady_clock::now()),
                Changed ? "" : " (files unchanged by the checks: one audit)");
}

}  // namespace
}  // namespace storage_acceptance_test

/*
 * Checks a closed table for the tests and returns its faults as lines of text, beside two helpers
 * that put a record's words into the text index and read that index back. The check runs the
 * engine's verify on one cursor, then walks the files on a second one. There the record scan has
 * to come first: it sorts the record numbers into live and deleted, and the free-chain, index and
 * text-index passes compare with those. A standard exception in a pass becomes a finding and the
 * next pass still runs, so one fault does not hide the others.
 */
#include "engine/cursor/maintenance/table_audit_testsupport.h"

#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>

#include "engine/core/data_directory.h"
#include "engine/core/engine_error.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/text_index_key_format.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"

namespace korvex::testing {

namespace {

using rezezo::TDataCursor;
using rezezo::TRecord;

std::string ErrorText(const std::exception& Error) {
    if (const auto* Engine = dynamic_cast<const rezezo::EREZEZOEngineError*>(&Error))
        return "error " + std::to_string(Engine->ErrorCode) + " (" + Engine->what() + ")";
    return std::string("error (") + Error.what() + ")";
}

void KeepVerifyLine(void* Owner, std::string_view Text) {
    static_cast<std::vector<std::string>*>(Owner)->emplace_back(Text);
}

// The engine's verify makes the record-level checks: the three headers, the
// text-index parameters, each record's hash, RecordID, keys, words and BLOB
// chains, and the counters. Each of its fault lines is a finding.
void VerifyFindings(rezezo::TDataDirectory& Directory, const std::string& Name, std::vector<std::string>& Findings) {
    std::vector<std::string> Lines;
    bool Sound = false;
    try {
        TDataCursor Verifier(Directory, false);
        Verifier.SetTableName(Name);
        Verifier.Exclusive = true;
        Verifier.SetOnLog(&Lines, &KeepVerifyLine);
        Sound = Verifier.RepairTable(true, false, false, true, false);
    } catch (const std::exception& Error) {
        Findings.push_back("verify: " + ErrorText(Error));
        return;
    }
    // The audit's own open reads the files afresh.
    Directory.CloseUnusedTables();
    bool Reported = false;
    for (const std::string& Line : Lines) {
        // Searching from position 0 matches the phrase only at the start, so a fault line that
        // holds it further on is kept.
        if (Line.rfind("Verification of table ", 0) == 0) continue;  // the start and end lines
        Findings.push_back("verify: " + Line);
        Reported = true;
    }
    // Without this line a failed verify that logged no fault would add nothing, and an empty
    // result means a sound table.
    if (!Sound && !Reported) Findings.push_back("verify: unsound without a log line");
}

class TAudit {
public:
    TAudit(TDataCursor& Cursor, std::vector<std::string>& Findings) : Cursor(Cursor), Findings(Findings) {}

    // Good for one call per object: Records appends to Live without clearing it, so a second run
    // would count each live record twice.
    void Run() {
        Guarded("records", [&] { Records(); });
        Guarded("free chain", [&] { FreeChain(); });
        // The primary is index 0 and is not in the count: with a count of 2 the passes are 0, 1
        // and 2.
        for (std::uint8_t n = 0; n <= Cursor.GetIndexCount(); ++n)
            Guarded("index " + std::to_string(n), [&] { Index(n); });
        Guarded("text index", [&] { TextIndex(); });
        if (Cursor.Table()->HasBlobs())
            Guarded("BLOB file", [&] {
                for (const std::string& Line : BlobChainChecker::Check(Cursor)) Note("BLOB file: " + Line);
            });
    }

private:
    TDataCursor& Cursor;
    std::vector<std::string>& Findings;
    std::vector<std::uint32_t> Live;  // live record numbers in order
    std::set<std::uint32_t> Deleted;

    void Note(std::string Line) { Findings.push_back(std::move(Line)); }

    // What a pass noted before its exception stays in Findings. TextIndex nests a second guard
    // round each record, so there a failure ends only that record's part.
    template <class Body>
    void Guarded(const std::string& What, Body&& Run) {
        try {
            Run();
        } catch (const std::exception& Error) {
            Note(What + ": " + ErrorText(Error));
        }
    }

    // Record Number pinned for Use; released on every path.
    template <class Use>
    void WithRecord(std::uint32_t Number, Use&& Body) {
        TRecord* Record = nullptr;
        if (!Cursor.GetRecordBuffer(Number, Record, true, rezezo::TReadDirection::Forward))
            throw std::runtime_error("record " + std::to_string(Number) + " reported a change");
        try {
            Body(*Record);
        } catch (...) {
            Cursor.ReleaseRecordBuffer(Record);
            throw;
        }
        Cursor.ReleaseRecordBuffer(Record);
    }

    // Live and deleted records, as far as the file holds them: the first
    // record that cannot be read ends the scan.
    void Records() {
        const std::uint32_t Physical = Cursor.Table()->GetPhysicalRecordCount();
        // If record 5 of 10 cannot be read, Live and Deleted cover records 1 to 4 only, and the
        // later passes compare with that.
        for (std::uint32_t n = 1; n <= Physical; ++n)
            WithRecord(n, [&](TRecord& Record) {
                if (Record.GetStatus() == rezezo::record_layout::StatusDeleted)
                    Deleted.insert(n);
                else
                    Live.push_back(n);
            });
    }

    void FreeChain() {
        rezezo::TDataTable& T = *Cursor.Table();
        const std::uint32_t Physical = T.GetPhysicalRecordCount();
        std::set<std::uint32_t> Chain;
        std::uint32_t Next =
            T.DataFile.GetDataHeader().Get<std::uint32_t, rezezo::data_header_layout::FirstFreeRecord>();
        // Ends on a damaged chain too: each turn adds a new number from 1 to Physical to Chain or
        // leaves the loop. A first number of 0 is an empty chain.
        while (Next != 0) {
            if (Next > Physical) {
                Note("free chain: names record " + std::to_string(Next) + ", outside the file");
                break;
            }
            // In a chain 5, 3, 5 the set refuses the second 5, which stops an endless walk.
            if (!Chain.insert(Next).second) {
                Note("free chain: returns to record " + std::to_string(Next));
                break;
            }
            // Taken out inside the body, since the buffer is released when WithRecord returns. The
            // link of a live record is followed too.
            std::uint32_t Link = 0;
            WithRecord(Next, [&](TRecord& Record) {
                if (Record.GetStatus() != rezezo::record_layout::StatusDeleted)
                    Note("free chain: record " + std::to_string(Next) + " is live");
                Link = rezezo::GetLittleEndian<std::uint32_t>(Record.Data.get() + rezezo::record_layout::Link);
            });
            Next = Link;
        }
        // The other direction: with 3 and 8 deleted and only 3 on the chain, 8 is reported.
        for (std::uint32_t n : Deleted)
            if (Chain.count(n) == 0) Note("free chain: deleted record " + std::to_string(n) + " is not on it");
    }

    void Index(std::uint8_t n) {
        const std::string At = "index " + std::to_string(n) + " (" + Cursor.GetIndexDesc(n).Name() + ")";
        Cursor.SetIndexNumber(n);
        BTreeChecker Checker(Cursor);
        for (const std::string& Line : Checker.Check(std::int64_t(Live.size()))) Note(At + ": " + Line);
        // One key for each live record: a key left behind by a deleted record gives, say, 11 keys
        // against 10 live records.
        if (Checker.Records().size() != Live.size())
            Note(At + ": " + std::to_string(Checker.Records().size()) + " keys, " + std::to_string(Live.size()) +
                 " live records");
    }

    // The stored text of a text-indexed field of a live record; IsNull for
    // a string without a value.
    std::string FieldText(const rezezo::TFieldDescriptor& Field, TRecord& Record, bool& IsNull) {
        IsNull = false;
        Cursor.CheckFieldBounds(Field, Record);
        const std::uint8_t* Stored = Record.Data.get() + Field.NullOffset();
        if (Field.EngineDataType() == rezezo::TypeString) {
            IsNull = Stored[0] == 0;
            const char* Text = reinterpret_cast<const char*>(Stored + 1);
            // Stored[0] is the null flag and the text follows it. The limit matters for a value
            // that fills its field: such a text need not end in a zero byte.
            return IsNull ? std::string() : std::string(Text, strnlen(Text, Field.PhysicalSize()));
        }
        // The open writes its handle into the record: a copy takes it.
        std::unique_ptr<TRecord> Copy = Cursor.Table()->AllocRecord();
        Copy->Assign(Record);
        std::int32_t Size = 0;
        Cursor.OpenBlob(Field.FieldNo(), *Copy, rezezo::BlobModeRead, true, true, Size);
        std::string Text(std::size_t(Size), '\0');
        std::int32_t Copied = 0;
        try {
            Cursor.GetBlob(Field.FieldNo(), *Copy, 0, Text.data(), Size, Copied, true);
        } catch (...) {
            Cursor.FreeBlob(Field.FieldNo(), *Copy, true);
            throw;
        }
        Cursor.FreeBlob(Field.FieldNo(), *Copy, true);
        // Cut to the bytes the read delivered. IsNull stays false for a memo, so even an empty one
        // is handed on as text.
        Text.resize(std::size_t(Copied));
        return Text;
    }

    void TextIndex() {
        const rezezo::TIndexDescriptor& Words = Cursor.GetIndexDesc(TDataCursor::TextIndexNumber);
        std::vector<const rezezo::TFieldDescriptor*> Fields;
        for (std::size_t Slot = 0; Slot < rezezo::TIndexDescriptor::Slots && Words.FieldNumber(Slot) != 0; ++Slot) {
            const rezezo::TFieldDescriptor* Field = Cursor.GetPhysicalFieldDesc(Words.FieldNumber(Slot));
            if (Field == nullptr) {
                Note("text index: names field " + std::to_string(Words.FieldNumber(Slot)) + ", which is none");
                // With an unknown field the expected number of keys cannot be worked out, so the
                // whole pass ends here.
                return;
            }
            const bool Memo = Field->EngineDataType() == rezezo::TypeBLOB &&
                              Field->EngineDataSubType() == rezezo::SubTypeMemo;
            if (Field->EngineDataType() == rezezo::TypeString || Memo) Fields.push_back(Field);
        }
        Cursor.SetIndexNumber(TDataCursor::TextIndexNumber);
        BTreeChecker Checker(Cursor);
        // No key count is given here, unlike in Index: it is known only after the records' texts
        // are split into words below.
        for (const std::string& Line : Checker.Check()) Note("text index: " + Line);
        std::size_t Expected = 0;
        for (std::uint32_t r : Live) {
            Guarded("text index, record " + std::to_string(r), [&] {
                WithRecord(r, [&](TRecord& Record) {
                    for (const rezezo::TFieldDescriptor* Field : Fields) {
                        bool IsNull = false;
                        const std::string Text = FieldText(*Field, Record, IsNull);
                        if (IsNull) continue;
                        // A new list for each field: a word found in two fields of a record counts
                        // twice, matching keys that carry the field number.
                        rezezo::TLocaleStringList List;
                        Cursor.IndexedTextWords(Field->FieldName(), Text, List);
                        Expected += std::size_t(List.Count());
                    }
                });
            });
        }
        // A key left from an older text shifts the totals: 41 keys against 40 words is a finding.
        if (Checker.Records().size() != Expected)
            Note("text index: " + std::to_string(Checker.Records().size()) + " keys, the records' words " +
                 std::to_string(Expected));
    }
};

}  // namespace

std::vector<std::string> TableAudit::Check(rezezo::TDataDirectory& Directory, const std::string& Name) {
    std::vector<std::string> Findings;
    VerifyFindings(Directory, Name, Findings);
    TDataCursor Cursor(Directory, false);
    Cursor.SetTableName(Name);
    Cursor.Exclusive = true;
    Cursor.RepairMode = true;
    try {
        Cursor.OpenCursor();
    } catch (const std::exception& Error) {
        Findings.push_back("open: " + ErrorText(Error));
        return Findings;
    }
    TAudit(Cursor, Findings).Run();
    try {
        Cursor.CloseCursor();
    } catch (const std::exception& Error) {
        Findings.push_back("close: " + ErrorText(Error));
    }
    return Findings;
}

void AddRecordWordsOf(rezezo::TDataCursor& Cursor, std::uint32_t Number, int MemoField, std::string_view Memo) {
    TRecord* Record = nullptr;
    if (!Cursor.GetRecordBuffer(Number, Record)) throw std::runtime_error("the table changed under the test");
    try {
        // The memo is replaced before AddRecordWords runs, while its value stays open in the
        // record; the write sequence follows only after the words are in.
        if (MemoField != 0) {
            std::int32_t Size = 0;
            Cursor.OpenBlob(MemoField, *Record, rezezo::BlobModeReadWrite, true, false, Size);
            // A put alone could keep the tail of a longer old value: "red" over "alpha" would read
            // "redha".
            Cursor.TruncateBlob(MemoField, *Record, 0, true);
            Cursor.PutBlob(MemoField, *Record, 0, Memo.data(), std::int32_t(Memo.size()), true);
        }
        Cursor.AddRecordWords(*Record);
        if (MemoField != 0) {
            Cursor.AssignBlobIds(*Record, true);
            Cursor.WriteChangedBlobs();
            Cursor.StoreOpenBlobs(*Record, true);
            Cursor.FreeAllBlobs(true);
        }
    } catch (...) {
        Cursor.FreeAllBlobs(true);
        Cursor.ReleaseRecordBuffer(Record);
        throw;
    }
    // Reached only when every step went through; the failing path above releases the record
    // without setting this.
    Record->Dirty = true;
    Cursor.ReleaseRecordBuffer(Record);
}

std::vector<std::string> TextIndexEntries(rezezo::TDataCursor& Cursor) {
    namespace tk = rezezo::text_index_key_layout;
    const std::uint8_t Active = Cursor.GetIndexNumber();
    Cursor.SetIndexNumber(TDataCursor::TextIndexNumber);
    BTreeChecker Checker(Cursor);
    const std::vector<std::string> Problems = Checker.Check();
    // Put back before the result is judged, so that an unsound index also leaves the caller's
    // choice in place.
    Cursor.SetIndexNumber(Active);
    if (!Problems.empty()) throw std::runtime_error("text index unsound:\n" + JoinProblems(Problems));
    const auto Keys = Checker.Keys();
    std::vector<std::string> Entries;
    for (std::size_t i = 0; i < Keys.size(); ++i) {
        const std::vector<std::uint8_t>& Key = Keys[i];
        if (Key.size() < tk::Size) throw std::runtime_error("a text-index key shorter than a word key");
        // High byte first: the bytes 1 and 4 give field 260.
        const unsigned Field = unsigned(Key[tk::FieldNumber]) << 8 | Key[tk::FieldNumber + 1];
        const char* Word = reinterpret_cast<const char*>(Key.data() + tk::Word);
        // Also high byte first, with the top bit flipped back: it is stored inverted so that
        // signed numbers sort as plain bytes. 80 00 00 07 in hex gives 7.
        const std::uint32_t ID = (std::uint32_t(Key[tk::RecordID]) << 24 | std::uint32_t(Key[tk::RecordID + 1]) << 16 |
                                  std::uint32_t(Key[tk::RecordID + 2]) << 8 | Key[tk::RecordID + 3]) ^
                                 0x80000000u;
        // Record i belongs to key i. Field 2, word FOX, RecordID 7 in record 5 gives "2 FOX 7 @5".
        Entries.push_back(std::to_string(Field) + " " + std::string(Word, strnlen(Word, tk::WordSize)) + " " +
                          std::to_string(ID) + " @" + std::to_string(Checker.Records()[i]));
    }
    return Entries;
}

}  // namespace korvex::testing

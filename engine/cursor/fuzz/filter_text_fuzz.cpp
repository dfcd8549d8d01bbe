// Filters over any input on a small real table: 300 seeded records, 50 of
// them deleted, an exclusive cursor. The first byte chooses: bit 0
// CaseInsensitive, bit 1 NoPartialCompare, bit 2 Estimate, bits 3-4 the
// active index (physical order or one of three indexes), bit 7 the rest is a
// tree stream handed over as a server hands a client's tree (Token with
// OwnsTree), else the rest is the filter text.
//
// Allowed from AddFilter and ActivateFilter: a coded engine error, a
// conversion or floating-point error; afterwards the list holds what it held
// and the record count is the live count. After an activation without
// error the walk's set equals the set of the same tree forced to level 0
// and tested record by record and, for a text, the oracle's. The comparison
// is skipped when one of them raised, and for a TEXTSEARCH made only of stop
// words (or of words that are no constant), which the index answers with
// nothing and a record-by-record test with everything. Dropping the filter brings back the live count.
// Leaks and sanitizer reports fail the run.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/fuzz/fuzz_scratch.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/filter_oracle.h"
#include "engine/cursor/testing/level_zero_tree.h"
#include "engine/cursor/testing/random_filter_generator.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/fuzz/fuzz_engine.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;

using namespace rezezo;

constexpr int FieldKolicina = 1, FieldCena = 2, FieldDatum = 3, FieldNaziv = 4, FieldOpis2 = 5, FieldOpis = 6,
              FieldOpomba = 7;
// The indexes bits 3-4 pick after physical order.
constexpr std::uint8_t Indexes[] = {TDataCursor::NoIndex, 1, 4, 2};

void Check(bool Condition) {
    if (!Condition) std::abort();
}

// Locale 1060, index pages of 1024: Kolicina integer (ascending index, and
// a longer one that starts with it), Cena float (descending), Datum date,
// Naziv string(30) (case-sensitive and case-insensitive indexes), Opis2
// string without an index, Opis and Opomba memos in one word index (their
// keys apart by the field number alone).
TTableDefinition FuzzDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.Fields = {CursorField(FieldKolicina, "Kolicina", TypeInteger), CursorField(FieldCena, "Cena", TypeFloat),
                CursorField(FieldDatum, "Datum", TypeDate), CursorField(FieldNaziv, "Naziv", TypeString, 0, 30),
                CursorField(FieldOpis2, "Opis2", TypeString, 0, 20),
                CursorField(FieldOpis, "Opis", TypeBLOB, SubTypeMemo),
                CursorField(FieldOpomba, "Opomba", TypeBLOB, SubTypeMemo)};
    D.Indexes[1] = CursorIndex("PoKolicini", {FieldKolicina}, false);
    D.Indexes[2] = CursorIndex("PoCeni", {FieldCena}, false);
    D.Indexes[2].SetFieldDescending(0, true);
    D.Indexes[3] = CursorIndex("PoDatumu", {FieldDatum}, false);
    D.Indexes[4] = CursorIndex("PoNazivu", {FieldNaziv}, false);
    D.Indexes[5] = CursorIndex("PoNazivuCI", {FieldNaziv}, false);
    D.Indexes[5].SetCaseInsensitive(true);
    D.Indexes[6] = CursorIndex("PoKoliciniInNazivu", {FieldKolicina, FieldNaziv}, false);
    D.IndexCount = 6;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {FieldOpis, FieldOpomba}, false);
    return D;
}

std::string Folder;
TDataSession* Session = nullptr;
TDataCursor* Cursor = nullptr;
std::int32_t LiveCount = 0;

void RemoveFolder() {
    std::error_code Ignored;
    if (!Folder.empty()) std::filesystem::remove_all(Folder, Ignored);
}

void FillTable() {
    korvex::testing::RandomFilterGenerator Words({}, 300);
    std::mt19937 Random(300);
    std::unique_ptr<TRecord> R = Cursor->Table()->AllocRecord();
    for (int i = 0; i < 300; ++i) {
        Cursor->InitRecord(*R);
        if (Random() % 10 != 0) {
            const std::int32_t Kolicina = std::int32_t(Random() % 70) - 5;
            Cursor->PutField(FieldKolicina, *R, &Kolicina);
        }
        if (Random() % 10 != 0) {
            const double Cena = double(std::int32_t(Random() % 800) - 400) / 8;
            Cursor->PutField(FieldCena, *R, &Cena);
        }
        if (Random() % 10 != 0) {
            const std::int32_t Datum = 737791 + std::int32_t(Random() % 1400) - 700;  // around 2021-01-01
            Cursor->PutField(FieldDatum, *R, &Datum);
        }
        if (Random() % 10 != 0) Cursor->PutField(FieldNaziv, *R, Words.WordVariant().c_str());
        Cursor->PutField(FieldOpis2, *R, Words.WordVariant().c_str());
        std::string Memo;
        for (unsigned n = Random() % 6; n > 0; --n) Memo += Words.WordVariant() + (Random() % 4 == 0 ? " the " : " ");
        const std::string Note = Words.WordVariant() + " " + Words.WordVariant();
        std::int32_t Size = 0;
        Cursor->OpenBlob(FieldOpis, *R, BlobModeReadWrite, false, false, Size);
        Cursor->PutBlob(FieldOpis, *R, 0, Memo.data(), std::int32_t(Memo.size()), false);
        Cursor->OpenBlob(FieldOpomba, *R, BlobModeReadWrite, false, false, Size);
        Cursor->PutBlob(FieldOpomba, *R, 0, Note.data(), std::int32_t(Note.size()), false);
        Cursor->AppendRecord(*R, false, true, false, false, false);
        Cursor->FreeRecordBlobs(*R);
    }
    // 50 deleted, found by their physical numbers.
    Cursor->SetActiveIndex(TDataCursor::NoIndex);
    std::vector<std::uint32_t> Numbers(300);
    for (std::uint32_t n = 0; n < 300; ++n) Numbers[n] = n + 1;
    std::shuffle(Numbers.begin(), Numbers.end(), Random);
    for (int i = 0; i < 50; ++i) {
        std::uint8_t Bookmark[4];
        std::memcpy(Bookmark, &Numbers[std::size_t(i)], 4);
        Check(Cursor->SetToBookmark({Bookmark, 4}, false));
        Check(Cursor->GetCurRecord(*R, false) == 0);
        Cursor->DeleteRecord(*R, false);
    }
    LiveCount = std::int32_t(Cursor->GetTableRecordCount());
    Check(LiveCount == 250);
}

// A TEXTSEARCH whose words are all stop words, or not a constant.
bool HasUnanswerableTextSearch(const TExpToken* Node) {
    if (Node == nullptr) return false;
    if (TExpressionVerifier::IsTextSearchCall(Node)) {
        const TExpToken* Words = Node->GetArgument(0);
        const TExpToken* Column = Node->GetArgument(1);
        if (Words == nullptr || Column == nullptr || Words->Kind != TokenKind::ConstantValue || Words->IsNull ||
            Words->Value() == nullptr)
            return true;
        const std::string Text(reinterpret_cast<const char*>(Words->Value()),
                               strnlen(reinterpret_cast<const char*>(Words->Value()),
                                       std::size_t(std::max(0, std::min(Words->ValueSize(), Words->ValueCapacity())))));
        TLocaleStringList List;
        try {
            Cursor->ParseTextWords(Cursor->GetTableName(), Column->ColumnName(), true, false, List, Text);
        } catch (...) {
            return true;
        }
        bool OnlyStops = true;
        for (int i = 0; i < List.Count(); ++i) OnlyStops = OnlyStops && Cursor->IsStopWord(List[i]);
        if (OnlyStops) return true;
    }
    if (HasUnanswerableTextSearch(Node->Left) || HasUnanswerableTextSearch(Node->Right)) return true;
    for (const TExpToken* Argument : Node->Arguments)
        if (HasUnanswerableTextSearch(Argument)) return true;
    return false;
}

std::vector<std::int32_t> Members(const TRecordsBitmap& Set) {
    std::vector<std::int32_t> Out;
    for (std::int32_t n = 0; Set.FindNextRecord(n, 1);) Out.push_back(n);
    return Out;
}

// Runs Body; false when it raised an allowed error.
template <class Body>
bool Allowed(Body&& Run) {
    try {
        Run();
        return true;
    } catch (const EREZEZOEngineError&) {
    } catch (const EConversionError&) {
    } catch (const EFloatingPointError&) {
    } catch (...) {
        std::abort();
    }
    return false;
}

void CheckLiveView() {
    Check(Cursor->GetFilterCount() == 0);
    Check(Cursor->GetRecordCount() == LiveCount);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvex::fuzz::InstallFuzzEngine();
    TDataEngine& Engine = rezezo::Engine();
    Engine.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    SetMaxEvaluatedValueSize(64 << 10);
    std::string Template = korvex::fuzz::ScratchParent() + "/filter_text_fuzz.XXXXXX";
    Check(mkdtemp(Template.data()) != nullptr);
    Folder = Template;
    std::atexit(RemoveFolder);
    Engine.CreateSession(Session);
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Fuzz";
    Options.Directory = Folder;
    TDataDirectory& Directory = *Session->OpenDataDirectory(Options);
    {
        TDataCursor Creator(Directory, false);
        Creator.SetTableName("Artikli");
        Creator.Exclusive = true;
        TTableDefinition Definition = FuzzDefinition();
        Creator.CreateTable(Definition);
    }
    Cursor = new TDataCursor(Directory, false);
    Cursor->SetTableName("Artikli");
    Cursor->Exclusive = true;
    Cursor->OpenCursor();
    FillTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) return 0;
    const bool CaseInsensitive = (Data[0] & 1) != 0, NoPartialCompare = (Data[0] & 2) != 0;
    const bool Estimate = (Data[0] & 4) != 0;
    Cursor->SetActiveIndex(Indexes[(Data[0] >> 3) & 3]);
    TExpTreePtr Given;
    std::string Text;
    if ((Data[0] & 0x80) != 0) {
        if (!ReadExpressionTree(std::span(Data + 1, Size - 1), Given).Accepted() || !Given) return 0;
    } else {
        Text.assign(reinterpret_cast<const char*>(Data + 1), Size - 1);
        Text.resize(strnlen(Text.c_str(), Text.size()));
    }

    TFilter* Filter = nullptr;
    const bool Added = Allowed([&] {
        Filter = Cursor->AddFilter(nullptr, Given ? nullptr : Text.c_str(), Given.get(), true, nullptr, false,
                                   Estimate, CaseInsensitive, NoPartialCompare);
        // The filter owns the tree now.
        Given.release();
    });
    if (!Added) {
        CheckLiveView();
        return 0;
    }
    Check(Cursor->GetFilterCount() == 1 && Filter != nullptr && Filter->Tree != nullptr);
    if (!Allowed([&] { Cursor->ActivateFilter(Filter); })) {
        Check(Cursor->GetFilterCount() == 1);
        Cursor->DropFilter(nullptr);
        CheckLiveView();
        return 0;
    }

    std::vector<std::int32_t> Walked;
    const bool WalkDone = Allowed([&] {
        Cursor->SetToBegin();
        while (Cursor->GetNextRecord(nullptr) == 0) Walked.push_back(Cursor->GetPhysicalRecordNumber());
    });
    if (WalkDone && !HasUnanswerableTextSearch(Filter->Tree)) {
        std::sort(Walked.begin(), Walked.end());
        Check(std::int32_t(Walked.size()) == Cursor->GetRecordCount());
        TExpTreePtr Plain = korvex::testing::LevelZeroCopy(*Filter->Tree);
        TRecordsBitmap Tested;
        if (Allowed([&] {
                Cursor->TestRecordsOneByOne(Tested, Plain.get(), nullptr, nullptr, TFilterBuildMode::All);
            }))
            Check(Members(Tested) == Walked);
        if (!Text.empty()) {
            std::unique_ptr<TRecordsBitmap> Oracle;
            if (Allowed([&] { Oracle = korvex::testing::FilterOracle(*Cursor, Text, CaseInsensitive, NoPartialCompare); }))
                Check(Members(*Oracle) == Walked);
        }
    }
    Cursor->DropFilter(nullptr);
    CheckLiveView();
    return 0;
}

// Indexes built from their keys in order (a forced rebuild, a copy) against
// the same indexes filled one append at a time: the same keys in the same
// order, sound trees, and pages byte for byte as key-by-key insertion of the
// sorted keys makes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"

namespace index_build_order_test {
namespace {

using korvex::testing::BTreeChecker;
using rezezo::TDataCursor;

enum : int { boZapst = 1, boKoda, boNaziv, boCena };
constexpr const char* BuildTable = "Gradnja";
constexpr std::uint32_t BuildPageSize = 1024;

// Unique and non-unique, case-sensitive and not, descending as a whole and
// per field, several fields, every compression; pages of 1024 so that a few
// hundred records make trees of three levels.
rezezo::TTableDefinition BuildDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = BuildPageSize;
    D.Fields = {korvex::testing::CursorField(boZapst, "Zapst", rezezo::TypeInteger),
                korvex::testing::CursorField(boKoda, "Koda", rezezo::TypeString, 0, 12),
                korvex::testing::CursorField(boNaziv, "Naziv", rezezo::TypeString, 0, 30),
                korvex::testing::CursorField(boCena, "Cena", rezezo::TypeInteger)};
    D.Indexes[0] = korvex::testing::CursorIndex("", {boZapst});
    D.Indexes[1] = korvex::testing::CursorIndex("PoKodi", {boKoda});
    D.Indexes[1].SetCompression(rezezo::icFull);
    D.Indexes[2] = korvex::testing::CursorIndex("PoNazivu", {boNaziv}, false);
    D.Indexes[2].SetCaseInsensitive(true);
    D.Indexes[2].SetCompression(rezezo::icDuplicateByte);
    D.Indexes[3] = korvex::testing::CursorIndex("PoCeni", {boCena}, false);
    D.Indexes[3].SetDescending(true);
    D.Indexes[3].SetFieldDescending(0, true);
    D.Indexes[4] = korvex::testing::CursorIndex("Vec", {boNaziv, boCena}, false);
    D.Indexes[4].SetFieldDescending(1, true);
    D.Indexes[4].SetCompression(rezezo::icTrailingByte);
    D.IndexCount = 4;
    return D;
}

// Each index's leaf keys and record numbers in leaf order.
using TIndexEntries = std::vector<std::pair<std::vector<std::vector<std::uint8_t>>, std::vector<std::uint32_t>>>;

class IndexBuildOrder : public korvex::testing::TCursorFixture, public ::testing::Test {
public:
    // Records of Count appended one at a time, the primary key in a
    // scattered order; names repeat in other cases.
    void Fill(const std::string& Name, std::uint32_t Count) {
        Create(Name, BuildDefinition());
        TDataCursor& C = NewCursor(Name, true);
        C.OpenCursor();
        static const char* const Words[] = {"miza", "Stol", "omara", "POLICA", "zavesa", "Stol"};
        for (std::uint32_t i = 0; i < Count; ++i) {
            const std::uint32_t Zapst = (i * 7919u) % Count + 1;
            auto R = korvex::testing::NewRecordBuffer(C);
            C.InitRecord(*R);
            korvex::testing::SetIntField(C, *R, "Zapst", Zapst);
            korvex::testing::SetTextField(C, *R, "Koda", "K" + std::to_string(100000 + (Zapst * 31u) % 99991));
            std::string Name = std::string(Words[Zapst % 6]) + " " + Words[(Zapst / 6) % 6];
            if (Zapst % 5 == 0) Name += " " + std::to_string(Zapst % 13);
            korvex::testing::SetTextField(C, *R, "Naziv", Name);
            if (Zapst % 11 != 0) korvex::testing::SetIntField(C, *R, "Cena", std::int32_t(Zapst % 17) - 8);
            C.AppendRecord(*R, false, true, false, false, false);
        }
        C.CloseCursor();
    }

    // Every index of Name checked sound and holding Count records.
    TIndexEntries Entries(const std::string& Name, std::uint32_t Count) {
        TDataCursor& C = NewCursor(Name, true);
        C.OpenCursor();
        TIndexEntries All;
        for (std::uint8_t n = 0; n <= C.GetIndexCount(); ++n) {
            C.SetIndexNumber(n);
            BTreeChecker Checker(C);
            const std::vector<std::string> Problems = Checker.Check(Count);
            EXPECT_TRUE(Problems.empty()) << Name << " index " << int(n) << ":\n"
                                          << korvex::testing::JoinProblems(Problems);
            EXPECT_EQ(Checker.Records().size(), Count) << Name << " index " << int(n);
            All.emplace_back(Checker.Keys(), Checker.Records());
        }
        C.CloseCursor();
        return All;
    }

    void ExpectSound(const std::string& Name) {
        const std::vector<std::string> Findings = korvex::testing::TableAudit::Check(directory(), Name);
        EXPECT_TRUE(Findings.empty()) << Name << ":\n" << korvex::testing::JoinProblems(Findings);
        TDataCursor& C = NewCursor(Name, true);
        EXPECT_TRUE(C.RepairTable(true, false, false, false, false)) << Name;
    }
};

TEST_F(IndexBuildOrder, ARebuildAndACopyHoldTheKeysOfAppendsInTheirOrder) {
    for (const std::uint32_t Count : {0u, 1u, 700u}) {
        SCOPED_TRACE("records " + std::to_string(Count));
        const std::string Name = BuildTable + std::to_string(Count);
        const std::string Copy = "Kopija" + std::to_string(Count);
        Fill(Name, Count);
        const TIndexEntries Appended = Entries(Name, Count);

        EXPECT_TRUE(NewCursor(Name, true).RepairTable(false, false, false, false, true));
        const TIndexEntries Rebuilt = Entries(Name, Count);
        EXPECT_EQ(Rebuilt, Appended);
        ExpectSound(Name);

        // The copy's records take new numbers; its keys, RecordIDs among
        // them, stay as they were.
        TDataCursor& Source = NewCursor(Name);
        Source.OpenCursor();
        Source.CopyTable("", Copy, true, false);
        Source.CloseCursor();
        const TIndexEntries Copied = Entries(Copy, Count);
        ASSERT_EQ(Copied.size(), Appended.size());
        for (std::size_t n = 0; n < Copied.size(); ++n) EXPECT_EQ(Copied[n].first, Appended[n].first) << n;
        ExpectSound(Copy);
    }
}

TEST_F(IndexBuildOrder, TheRebuiltPagesAreThoseOfInsertingTheSortedKeysOneByOne) {
    constexpr std::uint32_t Count = 700;
    Fill(BuildTable, Count);
    ASSERT_TRUE(NewCursor(BuildTable, true).RepairTable(false, false, false, false, true));
    const TIndexEntries Sorted = Entries(BuildTable, Count);
    const std::vector<std::uint8_t> Built = korvex::testing::ReadFileBytes(path() + BuildTable + ".idx");

    TDataCursor& C = NewCursor(BuildTable, true);
    C.OpenCursor();
    C.Table()->EmptyIndexFile();
    for (std::uint8_t n = 0; n < Sorted.size(); ++n) {
        C.SetIndexNumber(n);
        for (std::size_t i = 0; i < Sorted[n].second.size(); ++i)
            C.InsertKey(Sorted[n].first[i].data(), Sorted[n].second[i]);
    }
    C.CloseCursor();
    const std::vector<std::uint8_t> OneByOne = korvex::testing::ReadFileBytes(path() + BuildTable + ".idx");

    // The trees take the first pages in both; the text-index parameters
    // follow them only in the rebuilt file.
    std::size_t TreeBytes = 0;
    {
        TDataCursor& Walk = NewCursor(BuildTable, true);
        Walk.OpenCursor();
        for (std::uint8_t n = 0; n < Sorted.size(); ++n) {
            Walk.SetIndexNumber(n);
            BTreeChecker Checker(Walk);
            Checker.Check(Count);
            TreeBytes += std::size_t{Checker.TreePages()} * BuildPageSize;
        }
        Walk.CloseCursor();
    }
    constexpr std::size_t Pages = 0x6200;
    ASSERT_GT(TreeBytes, 3u * BuildPageSize * Sorted.size());
    ASSERT_GE(Built.size(), Pages + TreeBytes);
    ASSERT_GE(OneByOne.size(), Pages + TreeBytes);
    // The root page of each index.
    EXPECT_EQ(std::memcmp(Built.data() + 34, OneByOne.data() + 34, 4 * Sorted.size()), 0);
    for (std::size_t At = Pages; At < Pages + TreeBytes; At += BuildPageSize)
        ASSERT_EQ(std::memcmp(Built.data() + At, OneByOne.data() + At, BuildPageSize), 0)
            << "page " << (At - Pages) / BuildPageSize + 1;
}

}  // namespace
}  // namespace index_build_order_test

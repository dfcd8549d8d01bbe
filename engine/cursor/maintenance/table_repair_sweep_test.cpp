// A mutation sweep over the whole verify and repair. A 40-record table is
// built once and kept as the three files' bytes; each case writes them
// afresh with its damage, as the memory files of a table in "Memory", and
// runs verify, repair and verify. Every byte of a region is set in turn to
// 0x00, 0xFF and its value + 1 (by default its typed bytes, and its text and
// reserved bytes in steps; KORVEX_SWEEP_FULL=1 every byte); then seeded
// rounds change one to eight random bytes anywhere in the three files.
//
// Each run completes or raises a code the open raises for a damaged header.
// A verify writes nothing. After a completed repair the table verifies
// clean, every index is a sound tree and every live BLOB reads back. Only
// two outcomes are let through: a repair that logged "error cannot be
// fixed", and a counter at 2,147,483,647, which a repair cannot give a next
// value and which leaves its counter line alone in the second verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/md5.h"
#include "engine/core/values/date_time.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/maintenance/table_repair_testsupport.h"
#include "engine/cursor/testing/memory_table_files.h"

namespace table_repair_sweep_test {
namespace {

using namespace korvex::testing::repair_table;
using rezezo::TDataCursor;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

constexpr const char* SweepTable = "Artikli";
constexpr int SweepRecords = 40;
constexpr const char* SweepExtensions[] = {".dat", ".idx", ".blb"};
enum : int { fData, fIndex, fBlob };
// The rounds of random damage, in test cases of this many.
constexpr int SweepRounds = 500;
constexpr int SweepRoundsPerCase = 100;
constexpr std::uint32_t SweepSeed = 20261213;
constexpr std::uint32_t CounterLimit = 2147483647;
// A region's typed bytes (counts, pointers, types, lengths, flags, the
// slots in use) are swept in full; its text and its unused or reserved
// bytes every SweepStep-th byte, at a phase the seed gives, so that the
// whole sweep stays within two CPU-minutes under the sanitizers. Another
// seed sweeps other bytes.
constexpr std::size_t SweepStep = 6;
// A test case stops after this many findings.
constexpr int SweepFindingsShown = 10;

using TSweepFiles = korvex::testing::TTableImages;

// Bytes Length from At of one file.
struct TSweepSpan {
    int File = 0;
    std::size_t At = 0;
    std::size_t Length = 0;
    // The bytes swept in full, as [from, to) inside the region; none: all.
    std::vector<std::pair<std::size_t, std::size_t>> Typed = {};
    bool IsTyped(std::size_t Offset) const {
        return Typed.empty() || std::any_of(Typed.begin(), Typed.end(), [&](const auto& Span) {
                   return Offset >= Span.first && Offset < Span.second;
               });
    }
};

// SweepSeed, or KORVEX_SWEEP_SEED when set.
std::uint32_t SweepBaseSeed() {
    if (const char* Set = std::getenv("KORVEX_SWEEP_SEED")) return std::uint32_t(std::strtoul(Set, nullptr, 10));
    return SweepSeed;
}
std::size_t SweepPhase() { return SweepBaseSeed(); }

void SweepLogTo(void* Owner, std::string_view Text) { static_cast<Lines*>(Owner)->emplace_back(Text); }

bool Mentions(const Lines& All, std::string_view Text) {
    return std::any_of(All.begin(), All.end(), [&](const std::string& L) { return L.find(Text) != std::string::npos; });
}

std::string SweepJoin(const Lines& All) {
    std::string Text;
    for (const std::string& L : All) Text += "    " + L + "\n";
    return Text;
}

// The three files' digest: the runs after a repair depend on these bytes
// alone.
rezezo::TMD5Digest SweepDigest(const TSweepFiles& Files) {
    rezezo::TMD5Context Context;
    rezezo::MD5Init(Context);
    for (const Bytes& File : Files.File) {
        const std::uint64_t Size = File.size();
        rezezo::MD5Update(Context, &Size, sizeof Size);
        rezezo::MD5Update(Context, File.data(), File.size());
    }
    rezezo::TMD5Digest Digest;
    rezezo::MD5Final(Digest, Context);
    return Digest;
}

class TableRepairSweep : public korvex::testing::TCursorFixture, public ::testing::TestWithParam<std::string> {
protected:
    TableRepairSweep() {
        // A repair stamps the time into the data header: a fixed clock lets
        // two repairs that mend alike leave the same bytes.
        SavedClock = rezezo::SetLocalClock([] {
            return *rezezo::TryEncodeDate(2020, 6, 15) + *rezezo::TryEncodeTime(10, 20, 30, 0);
        });
        // In-memory names under the test's own folder: a file that reached
        // the disk would land there, not in the working directory.
        rezezo::TOpenDirectoryOptions Options;
        Options.DatabaseName = "Memory";
        Options.Directory = path();
        Options.MatchName = true;
        Memory = session().OpenDataDirectory(Options);
    }
    ~TableRepairSweep() override { rezezo::SetLocalClock(SavedClock); }

    // The fixture's files as built, once per process.
    const TSweepFiles& Pristine() {
        static TSweepFiles Kept;
        if (Kept.File[fData].empty()) {
            FillRepairTable(*this, SweepTable, SweepRecords);
            directory().CloseUnusedTables();
            for (int f = 0; f < 3; ++f)
                Kept.File[f] = korvex::testing::ReadFileBytes(path() + SweepTable + SweepExtensions[f]);
        }
        return Kept;
    }

    // The region the test case names, found in the fixture's bytes.
    TSweepSpan Region(const std::string& Name) {
        namespace dh = rezezo::data_header_layout;
        namespace ih = rezezo::index_header_layout;
        const TSweepFiles& P = Pristine();
        const auto U16 = [&](int File, std::size_t At) { return rezezo::GetLittleEndian<std::uint16_t>(&P.File[File][At]); };
        const auto U32 = [&](int File, std::size_t At) { return rezezo::GetLittleEndian<std::uint32_t>(&P.File[File][At]); };
        const std::size_t Header = rezezo::table_file_layout::HeaderSize;
        const std::size_t Descriptor = rezezo::FieldDescriptorSize;
        const std::size_t Records = dh::DescriptorsOffset + Descriptor * U16(fData, dh::FieldCount);
        const std::size_t RecordLength = U16(fData, dh::RecordLength);
        const std::size_t PageSize = U32(fData, dh::IndexPageSize);
        const std::size_t BlockSize = U32(fData, dh::BlobBlockSize);
        const auto PageAt = [&](std::uint32_t Page) {
            return std::size_t(rezezo::IndexFileHeaderSize) + (Page - 1) * PageSize;
        };
        const auto BlockAt = [&](std::uint32_t Block) { return Header + (Block - 1) * BlockSize; };
        // The first page of the given types, in file order.
        const auto FirstPage = [&](std::initializer_list<std::uint8_t> Types) {
            const std::uint32_t Pages = U32(fIndex, ih::NextPage) - 1;
            for (const std::uint8_t Type : Types)
                for (std::uint32_t n = 1; n <= Pages; ++n)
                    if (P.File[fIndex][PageAt(n) + rezezo::index_page_layout::PageType] == Type &&
                        U16(fIndex, PageAt(n) + rezezo::index_page_layout::EntryCount) > 0)
                        return n;
            ADD_FAILURE() << "no page of the type";
            return 1u;
        };
        // The first memo chain of three blocks or more.
        const auto LongChain = [&] {
            const std::size_t OpisAt = U16(fData, dh::DescriptorsOffset + (rOpis - 1) * Descriptor +
                                                      rezezo::field_descriptor_layout::NullOffset);
            for (int r = 1; r <= SweepRecords; ++r) {
                const std::uint32_t First = U32(fData, Records + (r - 1) * RecordLength + OpisAt + 1);
                if (First == 0) continue;
                const std::uint32_t Second = U32(fBlob, BlockAt(First) + rezezo::block_layout::NextBlock);
                if (Second != 0 && U32(fBlob, BlockAt(Second) + rezezo::block_layout::NextBlock) != 0)
                    return First;
            }
            ADD_FAILURE() << "no chain of three blocks";
            return 1u;
        };
        namespace fd = rezezo::field_descriptor_layout;
        namespace id = rezezo::index_descriptor_layout;
        // The counters, counts, lengths and marks; not the description's
        // text nor the reserved rest.
        if (Name == "DataHeader") return {fData, 0, Header, {{0, dh::Description + 1}, {dh::Encrypted, dh::ChangedMark + 1}}};
        // The number, types, sizes, offsets and flags, and each text's
        // length byte.
        const std::vector<std::pair<std::size_t, std::size_t>> FieldTyped = {
            {fd::FieldNo, fd::FieldName + 1},
            {fd::Description, fd::Description + 1},
            {fd::EngineDataType, fd::MinValue + 1},
            {fd::MaxValue, fd::MaxValue + 1},
            {fd::DefaultValue, fd::DefaultValue + 1},
            {fd::Compression, fd::SourceName + 1},
            {fd::SourceFieldNo, fd::SourceDatabase + 1}};
        if (Name == "KodaDescriptor")
            return {fData, dh::DescriptorsOffset + (rKoda - 1) * Descriptor, Descriptor, FieldTyped};
        if (Name == "OpisDescriptor")
            return {fData, dh::DescriptorsOffset + (rOpis - 1) * Descriptor, Descriptor, FieldTyped};
        // Record 8 holds a memo; every byte of a record is typed.
        if (Name == "Record") return {fData, Records + 7 * RecordLength, RecordLength};
        // The counts and chain heads, and the roots and data roots of the
        // indexes in use, one past them and the text index.
        const std::size_t Used = 4 * (std::size_t(P.File[fIndex][ih::IndexCount]) + 2);
        if (Name == "IndexHeader")
            return {fIndex, 0, Header,
                    {{0, ih::RootPages + Used},
                     {ih::RootPages + 4 * 31, ih::RootPages + 4 * 32},
                     {ih::DataRootPages, ih::DataRootPages + Used},
                     {ih::DataRootPages + 4 * 31, ih::ChangedMark + 1}}};
        for (const int n : {0, 1, 31}) {
            if (Name != "IndexDescriptor" + std::to_string(n)) continue;
            const std::size_t At = rezezo::IndexDescriptorsOffset + std::size_t(n) * id::Size;
            // The key fields in use and the slot after them, which ends the
            // list.
            const std::size_t Slots = std::size_t(P.File[fIndex][At + id::FieldCount]) + 1;
            return {fIndex, At, id::Size,
                    {{id::Name, id::Name + 1},
                     {id::KeyLength, id::KeyLength + 2},
                     {id::Descending, id::FieldDescending + Slots},
                     {id::FieldNumbers, id::FieldNumbers + 2 * Slots},
                     {id::NoCounts, id::RemovalMark + 1}}};
        }
        // A page's header; its entries and free space are stepped.
        const std::vector<std::pair<std::size_t, std::size_t>> PageTyped = {{0, rezezo::index_page_layout::HeaderSize}};
        if (Name == "LeafPage") return {fIndex, PageAt(FirstPage({rezezo::PageLeaf})), PageSize, PageTyped};
        if (Name == "InnerPage")
            return {fIndex, PageAt(FirstPage({rezezo::PageInner, rezezo::PageRootInner})), PageSize, PageTyped};
        if (Name == "ParameterPage") return {fIndex, PageAt(U32(fIndex, ih::DataRootPages + 4 * 31)), PageSize, PageTyped};
        if (Name == "BlobHeader")
            return {fBlob, 0, Header, {{0, rezezo::blob_header_layout::ChangedMark + 1}}};
        if (Name == "FirstBlockHeader") return {fBlob, BlockAt(LongChain()), rezezo::block_layout::HeaderSize};
        if (Name == "MiddleBlockHeader")
            return {fBlob, BlockAt(U32(fBlob, BlockAt(LongChain()) + rezezo::block_layout::NextBlock)),
                    rezezo::block_layout::HeaderSize};
        ADD_FAILURE() << "no region " << Name;
        return {};
    }

    void Write(const TSweepFiles& Files) {
        // The copies an earlier repair made go, or each repair would look
        // past more of them for a free name.
        korvex::testing::RemoveOtherMemoryFiles(*Memory, SweepTable);
        korvex::testing::WriteTableImages(*Memory, SweepTable, Files);
    }
    TSweepFiles Read() { return korvex::testing::ReadTableImages(*Memory, SweepTable); }

    // One verify or repair on a fresh exclusive cursor; the table leaves
    // the directory after it, so that the next run reads the files afresh.
    bool Repair(bool VerifyOnly, Lines& Log) {
        struct TForget {
            rezezo::TDataDirectory& D;
            ~TForget() { D.CloseUnusedTables(); }
        } Forget{*Memory};
        TDataCursor C(*Memory, false);
        C.SetTableName(SweepTable);
        C.Exclusive = true;
        C.SetOnLog(&Log, SweepLogTo);
        return C.RepairTable(VerifyOnly, false, false, true, false);
    }

    // What a completed repair must leave: sound trees and readable BLOBs.
    void CheckRepaired(const std::string& What) {
        try {
            {
                auto C = std::make_unique<TDataCursor>(*Memory, false);
                C->SetTableName(SweepTable);
                C->Exclusive = true;
                C->OpenCursor();
                const std::int64_t Live = C->Table()->GetRecordCount();
                for (std::uint8_t n = 0; n <= C->GetIndexCount(); ++n) {
                    C->SetIndexNumber(n);
                    const auto Problems = korvex::testing::BTreeChecker(*C).Check(Live);
                    EXPECT_TRUE(Problems.empty()) << What << ": index " << int(n) << "\n"
                                                  << korvex::testing::JoinProblems(Problems);
                }
                C->SetIndexNumber(TDataCursor::TextIndexNumber);
                const auto Problems = korvex::testing::BTreeChecker(*C).Check();
                EXPECT_TRUE(Problems.empty()) << What << ": text index\n" << korvex::testing::JoinProblems(Problems);
                C->SetIndexNumber(TDataCursor::NoIndex);
                C->CloseCursor();
            }
            int Read = 0;
            const auto Failed = UnreadableBlobs(*Memory, SweepTable, Read);
            EXPECT_TRUE(Failed.empty()) << What << ":\n" << SweepJoin(Failed);
        } catch (const std::exception& E) {
            ADD_FAILURE() << What << ": the repaired table raised " << E.what();
        }
        Memory->CloseUnusedTables();
    }

    // Verify, repair and verify over Damaged; false after the first finding.
    bool Sweep(const std::string& What, const TSweepFiles& Damaged);

    rezezo::TLocalClock SavedClock;
    rezezo::TDataDirectory* Memory = nullptr;
    int Cases = 0;
};

class TSweepSteps : public korvex::testing::TDamageSweep {
public:
    TSweepSteps()
        : TDamageSweep({rezezo::REZEZO_HEADERCORRUPT, rezezo::REZEZO_NOTSUFFTABLERIGHTS, rezezo::REZEZO_OLDVERSION,
                        rezezo::REZEZO_BADSIGNATURE, rezezo::REZEZO_CANNOTLOADLDDRV}) {}
    using TDamageSweep::Begin;
    using TDamageSweep::Sound;
    using TDamageSweep::Step;
};

bool TableRepairSweep::Sweep(const std::string& What, const TSweepFiles& Damaged) {
    // Repaired files an earlier case has seen verify clean and pass every
    // check: the same bytes give the same outcome.
    static std::set<rezezo::TMD5Digest> Passed;
    ++Cases;
    Write(Damaged);
    TSweepSteps Steps;
    Steps.Begin(What);
    Lines Verified, Repaired, Again;
    const bool Verify = Steps.Step("verify", [&] { Repair(true, Verified); });
    const TSweepFiles AfterVerify = Read();
    for (int f = 0; f < 3; ++f) {
        if (AfterVerify.File[f] == Damaged.File[f]) continue;
        ADD_FAILURE() << What << ": the verify wrote " << SweepExtensions[f] << "\n" << SweepJoin(Verified);
        return false;
    }
    if (!Verify) return Steps.Sound;
    if (!Steps.Step("repair", [&] { Repair(false, Repaired); })) return Steps.Sound;
    if (Mentions(Repaired, "error cannot be fixed")) return true;
    const rezezo::TMD5Digest Digest = SweepDigest(Read());
    if (Passed.contains(Digest)) return true;
    bool Clean = false;
    try {
        Clean = Repair(true, Again);
    } catch (const std::exception& E) {
        ADD_FAILURE() << What << ": the verify after the repair raised " << E.what() << "\nrepair:\n"
                      << SweepJoin(Repaired);
        return false;
    }
    // Between its start and end lines, only a counter at its limit.
    const std::string Limit = std::to_string(CounterLimit);
    const bool OnlyLimit = Again.size() >= 2 && std::all_of(Again.begin() + 1, Again.end() - 1, [&](const std::string& L) {
                               return L.starts_with("Invalid next available ") && L.ends_with(" of " + Limit);
                           });
    if (!OnlyLimit || (!Clean && Again.size() == 2)) {
        ADD_FAILURE() << What << ": not clean after the repair\nrepair:\n"
                      << SweepJoin(Repaired) << "verify:\n"
                      << SweepJoin(Again);
        return false;
    }
    const auto* Result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int Before = Result->total_part_count();
    CheckRepaired(What);
    if (Result->total_part_count() != Before) return false;
    Passed.insert(Digest);
    return true;
}

std::string SweepCaseName(const ::testing::TestParamInfo<std::string>& Info) { return Info.param; }

// ---- Every byte of a region ----

class TableRepairSweepRegion : public TableRepairSweep {};

TEST_P(TableRepairSweepRegion, EveryByteSetToZeroAllOnesAndOneMore) {
    const TSweepFiles& Sound = Pristine();
    const TSweepSpan Span = Region(GetParam());
    ASSERT_GT(Span.Length, 0u);
    ASSERT_LE(Span.At + Span.Length, Sound.File[Span.File].size());
    std::cout << "seed " << SweepBaseSeed() << " (KORVEX_SWEEP_SEED)\n";
    const auto Started = std::chrono::steady_clock::now();
    TSweepFiles Damaged = Sound;
    int Findings = 0;
    // KORVEX_SWEEP_BYTE=n runs byte n of the region alone, to follow one
    // finding; KORVEX_SWEEP_FULL=1 every byte.
    std::size_t From = Span.At, To = Span.At + Span.Length, Step = SweepStep;
    if (const char* Only = std::getenv("KORVEX_SWEEP_BYTE")) {
        From = Span.At + std::strtoul(Only, nullptr, 10);
        To = std::min(From + 1, To);
    }
    if (std::getenv("KORVEX_SWEEP_FULL") != nullptr) Step = 1;
    const std::size_t Phase = SweepPhase() % Step;
    for (std::size_t At = From; At < To; ++At) {
        const std::size_t Offset = At - Span.At;
        if (!Span.IsTyped(Offset) && Offset % Step != Phase) continue;
        const std::uint8_t Was = Sound.File[Span.File][At];
        std::set<std::uint8_t> Values = {0x00, 0xFF, std::uint8_t(Was + 1)};
        Values.erase(Was);
        for (const std::uint8_t Value : Values) {
            Damaged.File[Span.File][At] = Value;
            const std::string What = GetParam() + " byte " + std::to_string(At - Span.At) + " (" +
                                     SweepExtensions[Span.File] + " " + std::to_string(At) + ") = " +
                                     std::to_string(Value);
            if (!Sweep(What, Damaged) && ++Findings == SweepFindingsShown) return;
        }
        Damaged.File[Span.File][At] = Was;
    }
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    std::cout << Cases << " cases in " << Seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Regions, TableRepairSweepRegion,
                         ::testing::Values("DataHeader", "KodaDescriptor", "OpisDescriptor", "Record", "IndexHeader",
                                           "IndexDescriptor0", "IndexDescriptor1", "IndexDescriptor31", "LeafPage",
                                           "InnerPage", "ParameterPage", "BlobHeader", "FirstBlockHeader",
                                           "MiddleBlockHeader"),
                         SweepCaseName);

// ---- Random bytes anywhere ----

class TableRepairSweepRandom : public TableRepairSweep {};

TEST_P(TableRepairSweepRandom, OneToEightRandomBytes) {
    const TSweepFiles& Sound = Pristine();
    const int Part = std::stoi(GetParam().substr(GetParam().find_last_of('_') + 1));
    const std::uint32_t Seed = SweepBaseSeed() + std::uint32_t(Part);
    std::cout << "seed " << Seed << " (KORVEX_SWEEP_SEED=" << SweepBaseSeed() << ")\n";
    std::mt19937 Gen(Seed);
    const std::size_t Total = Sound.File[0].size() + Sound.File[1].size() + Sound.File[2].size();
    int Findings = 0;
    for (int Round = 1; Round <= SweepRoundsPerCase; ++Round) {
        TSweepFiles Damaged = Sound;
        std::string What = "seed " + std::to_string(Seed) + " round " + std::to_string(Round) + ":";
        const int Count = 1 + int(Gen() % 8);
        for (int i = 0; i < Count; ++i) {
            std::size_t At = Gen() % Total;
            int f = 0;
            while (At >= Damaged.File[f].size()) At -= Damaged.File[f++].size();
            const auto Value = std::uint8_t(Gen());
            Damaged.File[f][At] = Value;
            What += std::string(" ") + SweepExtensions[f] + "@" + std::to_string(At) + "=" + std::to_string(Value);
        }
        if (!Sweep(What, Damaged) && ++Findings == SweepFindingsShown) return;
    }
}

std::vector<std::string> RandomParts() {
    std::vector<std::string> Parts;
    for (int i = 0; i < SweepRounds / SweepRoundsPerCase; ++i) Parts.push_back("Rounds_" + std::to_string(i));
    return Parts;
}

INSTANTIATE_TEST_SUITE_P(Seeded, TableRepairSweepRandom, ::testing::ValuesIn(RandomParts()), SweepCaseName);

}  // namespace
}  // namespace table_repair_sweep_test

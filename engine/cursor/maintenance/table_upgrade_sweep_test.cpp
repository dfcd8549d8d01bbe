// Mutation sweep of the upgrade: each byte of a region of an old table's
// files set in turn to 0x00, 0xFF and its value + 1. Every upgrade completes
// and verifies, or raises a damaged-file code and leaves the old files as
// they were with no temporary file beside them. The files are memory files
// of a table in "Memory", written afresh for each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/maintenance/old_table_writer_testsupport.h"
#include "engine/cursor/testing/memory_table_files.h"

namespace table_upgrade_sweep_test {
namespace {

using korvex::testing::OldValueInt32;
using korvex::testing::OldValueScaledBCD;
using korvex::testing::OldValueString;
using korvex::testing::OldField;
using korvex::testing::TOldFieldSpec;
using korvex::testing::TOldRecordSpec;
using korvex::testing::TOldTableFiles;
using korvex::testing::TOldTableSpec;
using korvex::testing::TOldTableWriter;
using korvex::testing::TOldValue;
using rezezo::TDataCursor;
using TImages = std::map<std::string, std::vector<std::uint8_t>>;

constexpr const char* Name = "Sweep";
constexpr const char* SweepPassword = "Staro";

enum class TFile { Data, Index, Blob };

struct TRegion {
    const char* Label;  // the test's name
    std::uint8_t Version;
    TFile File;
    std::size_t From;
    std::size_t To;
};

void PrintTo(const TRegion& R, std::ostream* Out) { *Out << R.Label; }

// Four records, one deleted, each with a memo of two or three blocks; v5
// adds a text index with stop words on a parameter chain of two pages, and
// v3 is encrypted, so that the password bytes are swept too.
TOldTableSpec SweepSpec(std::uint8_t Version) {
    TOldTableSpec S;
    S.Version = Version;
    S.BlobBlockSize = 1020;
    S.Description = "Sweep";
    if (Version == 3) S.Password = SweepPassword;
    S.Fields = {OldField(1, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                OldField(2, "Naziv", rezezo::TypeString, 0, 12), OldField(3, "Cena", rezezo::TypeBCD, 0, 0, 2),
                OldField(4, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    for (std::uint32_t i = 1; i <= 4; ++i) {
        TOldRecordSpec R;
        R.RecordID = i;
        R.Deleted = i == 3;
        const std::string Cena = OldValueScaledBCD(std::int64_t(i) * 12500);
        R.Values = {OldValueInt32(std::int32_t(i)), OldValueString("Artikel " + std::to_string(i), 12),
                    Version == 5 ? TOldValue() : TOldValue(Cena),
                    std::string(1000 + 700 * i, char('a' + i))};
        S.Records.push_back(std::move(R));
    }
    S.Primary = {"", 0, false, false, true, 0, {1}};
    S.Secondaries = {{"PoNazivu", 0, false, true, false, 0, {2}}};
    if (Version == 5) {
        S.TextFields = {2};
        for (int w = 0; w < 500; ++w) S.StopWords.push_back("beseda" + std::to_string(w));
    }
    return S;
}

bool Mentions(const std::vector<std::string>& Lines, const std::string& Text) {
    return std::any_of(Lines.begin(), Lines.end(),
                       [&](const std::string& Line) { return Line.find(Text) != std::string::npos; });
}
void LogTo(void* Owner, std::string_view Text) {
    static_cast<std::vector<std::string>*>(Owner)->emplace_back(Text);
}

class UpgradeMutationSweep : public korvex::testing::TCursorFixture,
                     public korvex::testing::TDamageSweep,
                     public ::testing::TestWithParam<TRegion> {
protected:
    UpgradeMutationSweep()
        : TDamageSweep({rezezo::REZEZO_HEADERCORRUPT, rezezo::REZEZO_FILECORRUPT, rezezo::REZEZO_MEMOCORRUPT,
                        rezezo::REZEZO_INDEXCORRUPT, rezezo::REZEZO_NOTSUFFTABLERIGHTS,
                        rezezo::REZEZO_BADSIGNATURE}) {
        session().SetPrivateDir(path());
        // In-memory names under the test's own folder: a file that reached
        // the disk would land there, not in the working directory.
        rezezo::TOpenDirectoryOptions Options;
        Options.DatabaseName = "Memory";
        Options.Directory = path();
        Options.MatchName = true;
        Memory = session().OpenDataDirectory(Options);
    }

    bool Exists(const std::string& Extension) const {
        rezezo::TEngineFile File;
        File.InMemory = true;
        File.FileName = Memory->Path + Name + Extension;
        return File.Exists();
    }

    // The directory holds Files as the table's three files and nothing
    // else: what it holds is returned without reading it back.
    TImages Lay(const TOldTableFiles& Files) {
        // The last case's table leaves the directory: its files are about
        // to change under it.
        Memory->CloseUnusedTables();
        korvex::testing::RemoveOtherMemoryFiles(*Memory, Name);
        const korvex::testing::TTableImages Laid{{Files.Data, Files.Index, Files.Blob}};
        korvex::testing::WriteTableImages(*Memory, Name, Laid);
        TImages Held;
        for (int File = 0; File < 3; ++File)
            Held.emplace(Name + korvex::testing::TableFileExtension(File), Laid.File[File]);
        return Held;
    }
    TImages Images() const { return korvex::testing::MemoryDirectoryFiles(*Memory); }
    TDataCursor* NewMemoryCursor() {
        auto* C = new TDataCursor(*Memory, false);
        C->SetTableName(Name);
        C->Exclusive = true;
        return C;
    }

    rezezo::TDataDirectory* Memory = nullptr;

    // One damaged table: the upgrade, then either the verify or the check
    // that nothing changed.
    void Run(const TOldTableFiles& Damaged, const std::string& Label) {
        const TImages Before = Lay(Damaged);
        std::vector<std::string> UpgradeLog;
        std::unique_ptr<TDataCursor> C(NewMemoryCursor());
        C->SetOnLog(&UpgradeLog, LogTo);
        if (!Step(Label, [&] { C->UpgradeTable(false, true); })) {
            EXPECT_TRUE(Images() == Before) << Label;
            return;
        }
        C.reset();
        // A version byte of 6 or above: only the log line, nothing moved.
        if (!Exists(".dup")) {
            EXPECT_TRUE(Images() == Before) << Label;
            EXPECT_EQ(UpgradeLog.size(), 1u) << Label;
            return;
        }
        std::vector<std::string> VerifyLog;
        std::unique_ptr<TDataCursor> V(NewMemoryCursor());
        V->SetOnLog(&VerifyLog, LogTo);
        bool Clean = false;
        if (!Step(Label + " verify", [&] { Clean = V->RepairTable(true, false, false, true, false); })) return;
        // The excuses of the repair's own sweep: a fault its repair cannot
        // fix, or a counter at the largest RecordID.
        const bool Excused = Mentions(UpgradeLog, "error cannot be fixed") || Mentions(VerifyLog, "2147483647") ||
                             Mentions(UpgradeLog, "2147483647");
        if (!Excused) {
            EXPECT_TRUE(Clean) << Label << "\n" << ::testing::PrintToString(VerifyLog);
            if (!Clean) Sound = false;
        }
    }
};

TEST_P(UpgradeMutationSweep, EveryChangeUpgradesOrFailsCleanly) {
    const TRegion& R = GetParam();
    if (R.Version == 3) session().AddPassword(SweepPassword);
    const TOldTableFiles Original = TOldTableWriter(SweepSpec(R.Version)).Build();
    // The undamaged table upgrades and verifies, or the sweep means nothing.
    Begin(std::string(R.Label) + " undamaged");
    Run(Original, "undamaged");
    ASSERT_TRUE(Exists(".dup"));
    ASSERT_TRUE(Sound);
    if (R.Version == 5) {
        ASSERT_GE(Original.ParamPages.size(), 2u);
    }

    Begin(R.Label);
    // One copy, each byte changed in it and put back after its cases.
    TOldTableFiles Damaged = Original;
    std::vector<std::uint8_t>& Bytes =
        R.File == TFile::Data ? Damaged.Data : R.File == TFile::Index ? Damaged.Index : Damaged.Blob;
    ASSERT_LE(R.To, Bytes.size());
    for (std::size_t At = R.From; At < R.To; ++At) {
        const std::uint8_t Was = Bytes[At];
        for (int Change = 0; Change < 3; ++Change) {
            const std::uint8_t Value = Change == 0 ? 0x00 : Change == 1 ? 0xFF : std::uint8_t(Was + 1);
            if (Value == Was) continue;
            Bytes[At] = Value;
            Run(Damaged, "byte " + std::to_string(At) + " set " + std::to_string(Change));
        }
        Bytes[At] = Was;
    }
    EXPECT_TRUE(Sound);
}

// Regions in parts of at most a few hundred bytes, so that CTest runs them
// side by side: the v5 table over every region (fields of 768 bytes from
// 127; one block of 1020 from 512), the encrypted v3 table over its data
// header and field definitions.
const TRegion Regions[] = {
    {"V5DataHeader", 5, TFile::Data, 0, 127},
    {"V5Field1A", 5, TFile::Data, 127, 383},
    {"V5Field1B", 5, TFile::Data, 383, 639},
    {"V5Field1C", 5, TFile::Data, 639, 895},
    {"V5Field2A", 5, TFile::Data, 895, 1151},
    {"V5Field2B", 5, TFile::Data, 1151, 1407},
    {"V5Field2C", 5, TFile::Data, 1407, 1663},
    {"V5IndexHeaderA", 5, TFile::Index, 0, 150},
    {"V5IndexHeaderB", 5, TFile::Index, 150, 300},
    {"V5BlobHeaderA", 5, TFile::Blob, 0, 256},
    {"V5BlobHeaderB", 5, TFile::Blob, 256, 512},
    {"V5BlockA", 5, TFile::Blob, 512, 682},
    {"V5BlockB", 5, TFile::Blob, 682, 852},
    {"V5BlockC", 5, TFile::Blob, 852, 1022},
    {"V5BlockD", 5, TFile::Blob, 1022, 1192},
    {"V5BlockE", 5, TFile::Blob, 1192, 1362},
    {"V5BlockF", 5, TFile::Blob, 1362, 1532},
    {"V3DataHeader", 3, TFile::Data, 0, 127},
    {"V3Field1A", 3, TFile::Data, 127, 383},
    {"V3Field1B", 3, TFile::Data, 383, 639},
    {"V3Field1C", 3, TFile::Data, 639, 895},
    {"V3Field2A", 3, TFile::Data, 895, 1151},
    {"V3Field2B", 3, TFile::Data, 1151, 1407},
    {"V3Field2C", 3, TFile::Data, 1407, 1663},
};

INSTANTIATE_TEST_SUITE_P(Regions, UpgradeMutationSweep, ::testing::ValuesIn(Regions),
                         [](const ::testing::TestParamInfo<TRegion>& Info) { return std::string(Info.param.Label); });

}  // namespace
}  // namespace table_upgrade_sweep_test

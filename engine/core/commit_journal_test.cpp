#include "engine/core/commit_journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace rezezo {
namespace {

std::vector<std::uint8_t> Joined(const TCommitJournalWriter::TParts& Parts) {
    std::vector<std::uint8_t> Image;
    for (const auto& [Data, Size] : Parts) {
        const auto* From = static_cast<const std::uint8_t*>(Data);
        Image.insert(Image.end(), From, From + Size);
    }
    return Image;
}

// One commit's journal: a table, a file and Ranges ranges of Length bytes
// of Fill, the last of them dropped again.
std::vector<std::uint8_t> Write(TCommitJournalWriter& Journal, std::uint32_t Ranges, std::uint32_t Length,
                                std::uint8_t Fill) {
    Journal.AddTable("Racuni");
    const std::uint32_t File = Journal.AddFile("Racuni.dat", 123456);
    for (std::uint32_t n = 0; n <= Ranges; ++n)
        std::memset(Journal.AddRange(File, std::int64_t{n} * 8192, Length), Fill + n, Length);
    Journal.DropLastRange();
    return Joined(Journal.Finish());
}

// The directory keeps one writer for all its commits: a journal written
// after a Clear, whatever came before it (a larger one, one whose commit
// failed), is byte for byte the one a new writer makes, and parses back.
TEST(CommitJournalWriter, AJournalAfterAClearIsTheOneANewWriterMakes) {
    TCommitJournalWriter Fresh;
    const std::vector<std::uint8_t> Expected = Write(Fresh, 3, 5000, 0x40);
    TCommitJournalWriter Reused;
    Write(Reused, 40, 4096, 0x10);  // grows the room past the next one
    Reused.Clear();
    Reused.AddTable("Drugi");       // a commit that failed before Finish
    Reused.AddRange(Reused.AddFile("Drugi.dat", 1), 0, 10);
    Reused.Clear();
    EXPECT_EQ(Reused.RangeCount(), 0u);
    ASSERT_EQ(Write(Reused, 3, 5000, 0x40), Expected);

    TCommitJournal Parsed;
    ASSERT_TRUE(TCommitJournal::Parse(Expected, Parsed));
    ASSERT_EQ(Parsed.Tables, std::vector<std::string>{"Racuni"});
    ASSERT_EQ(Parsed.Files.size(), 1u);
    EXPECT_EQ(Parsed.Files[0].OldSize, 123456);
    ASSERT_EQ(Parsed.Ranges.size(), 3u);
    for (std::uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(Parsed.Ranges[n].Offset, std::int64_t{n} * 8192);
        ASSERT_EQ(Parsed.Ranges[n].Length, 5000u);
        EXPECT_EQ(Parsed.Ranges[n].Bytes[0], 0x40 + n);
        EXPECT_EQ(Parsed.Ranges[n].Bytes[4999], 0x40 + n);
    }
}

}  // namespace
}  // namespace rezezo

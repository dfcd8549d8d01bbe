// Test helpers for the index file: a table whose data file answers what the
// index file asks of it, the golden table's index definitions, and the
// offsets of the index file's parts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/tables/data_file.h"
#include "engine/core/tables/index_file.h"
#include "engine/core/tables/table_files_testsupport.h"

namespace korvex::testing {

// The test table whose field lookups and index page size come from its
// open data file, as an open table's do.
class TIndexTableOwner : public TTestTableOwner {
public:
    using TTestTableOwner::TTestTableOwner;
    const rezezo::TFieldDescriptor* GetFieldDescByNumber(std::int16_t Number) override {
        return DataFile != nullptr ? DataFile->FindFieldDescByNumber(Number) : nullptr;
    }
    std::uint32_t GetIndexPageSize() const override {
        return DataFile != nullptr ? DataFile->GetIndexPageSize() : 0;
    }
};

// A table in Dir: its data file created (encrypted when a password is
// given) and open, and its index file object, not yet created or opened.
class TIndexTable {
public:
    TIndexTable(const std::string& Dir, rezezo::TDataTableInfo Info = ArtikliInfo(),
                const std::vector<rezezo::TFieldDescriptor>& Fields = ArtikliFields(),
                const std::string& Password = "");
    ~TIndexTable();

    TIndexTableOwner Owner;
    rezezo::TDataFile Data;
    std::string DataPath;
    std::string IndexPath;
    rezezo::TIndexFile Index;

    // Closes the index file if open and opens it again.
    void ReopenIndex();
};

// An index definition as the cursor hands it over.
rezezo::TIndexDescriptor IndexDef(const std::string& Name, std::initializer_list<std::int16_t> Fields,
                                  bool Unique, std::uint8_t Compression, bool CaseInsensitive = false);
// The golden table's indexes: the primary on Zapst (unique, icNone), the
// secondary "PoNazivu" on Naziv (non-unique, case-insensitive, icFull) and
// the word index on Naziv.
rezezo::TIndexDescriptor ZapstPrimary();
rezezo::TIndexDescriptor PoNazivu();
rezezo::TIndexDescriptor NazivTextIndex();

// Creates the index file as a new table does: create, the primary, each
// secondary, the text index, then header and descriptors written (forced).
void CreateIndexFile(rezezo::TIndexFile& Index, const rezezo::TIndexDescriptor& Primary,
                     const std::vector<rezezo::TIndexDescriptor>& Secondaries,
                     const rezezo::TIndexDescriptor& TextIndex);

// Offset of byte At of descriptor block n in the file.
inline std::size_t IndexDescAt(std::uint32_t n, std::size_t At) { return 512 + std::size_t{n} * 768 + At; }
// Offset of byte At of page n.
inline std::size_t PageAt(std::uint32_t n, std::uint32_t PageSize, std::size_t At = 0) {
    return 0x6200 + std::size_t{n - 1} * PageSize + At;
}
// Writes K, unique, compression and no-counts into block n of a closed
// index file: pages of any shape, whatever the key fields say.
void PatchIndexValues(const std::string& IndexPath, std::uint32_t n, std::uint16_t KeyLength, bool Unique,
                      std::uint8_t Compression, bool NoCounts = false);

// What a page takes from its index's descriptor.
struct TPageShape {
    std::uint16_t KeyLength;
    bool Unique;
    std::uint8_t Compression;
    bool NoCounts = false;
};
// Creates T's index file with one secondary index per shape (index n has
// shape n - 1), then opens it: pages of any shape for the page codec.
void CreateShapedIndexFile(TIndexTable& T, const std::vector<TPageShape>& Shapes);

std::vector<std::uint8_t> Le16(std::uint16_t Value);
std::vector<std::uint8_t> Le32(std::uint32_t Value);

}  // namespace korvex::testing

/*
 * Sets up a table in a directory, with an open data file and an index file object under one owner,
 * and writes index files for it. The constructor leaves the index file uncreated; CreateIndexFile
 * creates it from given definitions. CreateShapedIndexFile builds on that: it closes the file,
 * overwrites descriptor bytes on disk and opens it again, so that the object works with the
 * patched values.
 */
#include "engine/core/tables/index_file_testsupport.h"

#include "engine/core/little_endian.h"

namespace korvex::testing {

using namespace rezezo;

TIndexTable::TIndexTable(const std::string& Dir, TDataTableInfo Info, const std::vector<TFieldDescriptor>& Fields,
                         const std::string& Password)
    : Data(Owner), DataPath(Dir + "/Artikli.dat"), IndexPath(Dir + "/Artikli.idx"), Index(Owner) {
    // The password must be set before CreateDataFile, since Info carries the owner's check block
    // into the new file.
    if (!Password.empty()) {
        Owner.SetPassword(Password);
        Info.Encrypted = true;
        Info.PasswordCheck = Owner.PasswordBlock();
    }
    CreateDataFile(Owner, DataPath, Info, Fields);
    Data.FileName = DataPath;
    Data.OpenFile();
    // From here the owner answers field lookups and the index page size from the data file; before
    // this it gives null and 0.
    Owner.DataFile = &Data;
    Index.FileName = IndexPath;
}

TIndexTable::~TIndexTable() {
    // The index goes first, while the data file that answers for its fields and page size is still
    // open.
    Index.CloseFile();
    Data.CloseFile();
}

void TIndexTable::ReopenIndex() {
    Index.CloseFile();
    Index.OpenFile();
}

TIndexDescriptor IndexDef(const std::string& Name, std::initializer_list<std::int16_t> Fields, bool Unique,
                          std::uint8_t Compression, bool CaseInsensitive) {
    TIndexDescriptor Index;
    Index.SetName(Name);
    Index.SetFields(Fields);
    Index.SetUnique(Unique);
    Index.SetCompression(Compression);
    Index.SetCaseInsensitive(CaseInsensitive);
    return Index;
}

TIndexDescriptor ZapstPrimary() { return IndexDef("", {1}, true, icNone); }
TIndexDescriptor PoNazivu() { return IndexDef("PoNazivu", {2}, false, icFull, true); }
TIndexDescriptor NazivTextIndex() { return TIndexDescriptor::TextIndex({2}); }

void CreateIndexFile(TIndexFile& Index, const TIndexDescriptor& Primary,
                     const std::vector<TIndexDescriptor>& Secondaries, const TIndexDescriptor& TextIndex) {
    Index.CreateFile();
    Index.SetPrimaryIndexDesc(Primary);
    for (const TIndexDescriptor& Secondary : Secondaries) Index.AddSecondaryIndexDesc(Secondary);
    Index.SetTextIndexDesc(TextIndex);
    Index.WriteHeader(true);
    Index.WriteIndexDescs(true);
}

void PatchIndexValues(const std::string& IndexPath, std::uint32_t n, std::uint16_t KeyLength, bool Unique,
                      std::uint8_t Compression, bool NoCounts) {
    namespace ix = index_descriptor_layout;
    PatchFile(IndexPath, IndexDescAt(n, ix::KeyLength), Le16(KeyLength));
    // Two bytes in one write: the compression byte directly follows the unique byte in the block.
    PatchFile(IndexPath, IndexDescAt(n, ix::Unique), {std::uint8_t(Unique ? 1 : 0), Compression});
    PatchFile(IndexPath, IndexDescAt(n, ix::NoCounts), {std::uint8_t(NoCounts ? 1 : 0)});
}

void CreateShapedIndexFile(TIndexTable& T, const std::vector<TPageShape>& Shapes) {
    std::vector<TIndexDescriptor> Secondaries;
    // Block 0 is the primary, so Shapes[0] becomes "Oblika1" in block 1.
    for (std::size_t i = 0; i < Shapes.size(); ++i)
        Secondaries.push_back(IndexDef("Oblika" + std::to_string(i + 1), {1}, true, icNone));
    CreateIndexFile(T.Index, ZapstPrimary(), Secondaries, NazivTextIndex());
    T.Index.CloseFile();
    for (std::size_t i = 0; i < Shapes.size(); ++i)
        PatchIndexValues(T.IndexPath, static_cast<std::uint32_t>(i + 1), Shapes[i].KeyLength, Shapes[i].Unique,
                         Shapes[i].Compression, Shapes[i].NoCounts);
    T.Index.OpenFile();
}

// Low byte first: 0x1234 gives 0x34, 0x12.
std::vector<std::uint8_t> Le16(std::uint16_t Value) { return {std::uint8_t(Value), std::uint8_t(Value >> 8)}; }

std::vector<std::uint8_t> Le32(std::uint32_t Value) {
    std::vector<std::uint8_t> Bytes(4);
    PutLittleEndian(Bytes.data(), Value);
    return Bytes;
}

}  // namespace korvex::testing

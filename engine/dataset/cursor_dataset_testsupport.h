// TCursorDataSetForTests: a TREZEZODataSet over a named table of an open
// database, until the table component exists. It counts the cursor reads
// it makes (each GetRecord and each quiet row read), and lets a test ask
// for one record read with its mode and check.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_dataset.h"
#include "engine/dataset/rezezo_db_dataset.h"

namespace korvex::testing {

// A record of the trigger tests' "Artikli"; Naziv in Windows-1250.
struct TArtikelRow {
    std::int32_t Id = 0;
    std::string Naziv;
    std::int32_t Kolicina = 0;
    double Cena = 0;
};

// Appends Rows to "Artikli" below record editing, with every index's key,
// through an exclusive cursor of Directory that is closed again (its
// buffers written) before this returns: no other cursor may have the table
// open meanwhile.
void LoadArtikli(rezezo::TDataDirectory& Directory, const std::vector<TArtikelRow>& Rows);
// Count rows: Id I, Kolicina I mod 1000, Naziv "Artikel I" (five digits), Cena
// I * 1.5 + 1233 (so row 1's is 1234.50).
std::vector<TArtikelRow> NumberedArtikli(int Count);

class TCursorDataSetForTests : public rezezo::dataset::TREZEZODBDataSet {
public:
    // Bound to Database by its name and session, which hold it through the
    // usage flags; IndexName "" keeps the primary index.
    TCursorDataSetForTests(rezezo::dataset::TREZEZODatabase& Database, std::string TableName,
                           std::string IndexName = {}, bool Exclusive = false, bool ReadOnly = false);
    ~TCursorDataSetForTests() override;

    int Reads() const { return ReadCount; }
    // And the largest read-ahead count the cursor had at any of them.
    int MostReadAhead() const { return MostAhead; }
    void ResetReads() { ReadCount = MostAhead = 0; }
    // One GetRecord into the spare buffer, the cursor first put back on the
    // active record.
    rezezo::dataset::TGetResult ReadRecord(rezezo::dataset::TGetMode Mode, bool DoCheck);
    rezezo::dataset::TRecordBuffer SpareRecord() const { return TempBuffer(); }

    void ImportTable(const std::string&, char) override { Unsupported(); }
    void ExportTable(const std::string&, char) override { Unsupported(); }
    void LoadFromStream(rezezo::dataset::TStream&) override { Unsupported(); }
    void SaveToStream(rezezo::dataset::TStream&) override { Unsupported(); }

protected:
    rezezo::TDataCursor* CreateEngineCursor() override;
    rezezo::dataset::TGetResult GetRecord(rezezo::dataset::TRecordBuffer Buffer, rezezo::dataset::TGetMode GetMode,
                                          bool DoCheck) override;
    void InternalReadRecordAt(int RecNo, rezezo::dataset::TRecordBuffer Buffer) override;

private:
    [[noreturn]] static void Unsupported() { throw std::logic_error("not available on the test dataset"); }

    std::string Table;
    std::string Index;
    bool Exclusive;
    bool ReadOnly;
    int ReadCount = 0;
    int MostAhead = 0;
    bool InQuietRead = false;  // its one read counts once
};

}  // namespace korvex::testing

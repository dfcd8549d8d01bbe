// Test support: writes the data, index and BLOB files of a table of format
// version 2, 3, 4 or 5 from a description, since no old files exist. It
// shares only old_table_format.h and ScrambleBuffer with the upgrade's
// readers; hand-written fixtures pin its bytes independently.
//
// Choices the old formats leave open, made here once: the version byte
// stands at offset 8 of the index and BLOB headers as in the data header;
// parameter chain pages carry the current page header (type 4 at byte 0,
// previous page at 3, next page at 7) with the stream after byte 13, each
// stream unit whole on one page as the current engine writes it, and the
// chain lies in the file in reverse order (page n first) so that chain and
// file order differ. BLOB values are full blocks but the last, with the
// ids of the version's rule (computed in versions 2-3, given out in order
// from 1 in 4-5); deleted records keep their values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/tables/old_table_format.h"

namespace korvex::testing {

struct TOldFieldSpec {
    std::uint16_t Number = 0;  // 0: the field's position from 1
    std::string Name;
    std::string Description;
    std::uint8_t DataType = 0;
    std::uint8_t SubType = 0;
    std::uint8_t DeclaredSize = 0;
    std::uint8_t DeclaredDecimals = 0;
    std::uint8_t Scale = 0;
    bool Required = false;
    std::uint8_t CharCase = 0;  // written in versions 4-5
    std::string MinValue;
    std::string MaxValue;
    std::string DefaultValue;
};

// A field's value in an old record: its value bytes as the old record
// holds them after the null flag (OldValue* below), or for a BLOB field
// the BLOB's bytes. nullopt is null.
using TOldValue = std::optional<std::string>;

struct TOldRecordSpec {
    bool Deleted = false;
    std::uint32_t RecordID = 0;
    std::vector<TOldValue> Values;  // one per field, in field order
};

struct TOldIndexSpec {
    std::string Name;
    std::uint16_t KeyLength = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    std::uint8_t Compression = 0;  // written in versions 3-5
    std::vector<std::uint16_t> FieldNumbers;
};

struct TOldTableSpec {
    std::uint8_t Version = 5;  // 2-5
    std::vector<TOldFieldSpec> Fields;
    std::vector<TOldRecordSpec> Records;
    std::uint32_t BlobBlockSize = 1020;
    std::uint16_t LanguageID = 1060;
    std::uint16_t SortID = 0;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
    std::string Description;
    std::uint32_t ChangeCounter = 1;
    double LastUpdated = 0;
    // Encrypted by scrambling when not empty.
    std::string Password;
    // Blocks appended to the BLOB file on its free chain.
    std::uint32_t FreeBlocks = 0;

    // No index file is written when false.
    bool WriteIndex = true;
    TOldIndexSpec Primary;
    std::vector<TOldIndexSpec> Secondaries;
    bool NoPrimary = false;  // versions 3-5
    // Version 5: the text index's fields and its parameter stream, written
    // as a chain when it has stop words or sets.
    std::vector<std::uint16_t> TextFields;
    std::vector<std::string> StopWords;
    std::optional<std::string> SpaceChars;    // 32 bytes
    std::optional<std::string> IncludeChars;  // 32 bytes
};

// The file bytes of a table as TOldTableWriter writes them.
struct TOldTableFiles {
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Index;  // empty when not written
    std::vector<std::uint8_t> Blob;   // empty without BLOB fields
    std::vector<std::uint32_t> ParamPages;  // the chain's pages in chain order
};

class TOldTableWriter {
public:
    explicit TOldTableWriter(TOldTableSpec Spec);
    // The three files' bytes.
    TOldTableFiles Build() const;
    // Writes Path + ".dat", ".idx" and ".blb" (those Build makes).
    void Write(const std::string& PathWithoutExtension) const;

    // Each field's offset in the old record and the record length.
    std::vector<std::uint16_t> FieldOffsets() const;
    std::uint16_t RecordLength() const;

private:
    TOldTableSpec Spec;
};

// A field of the description; the scale follows the decimals.
TOldFieldSpec OldField(std::uint16_t Number, const std::string& Name, std::uint8_t Type, std::uint8_t SubType = 0,
                       std::uint8_t Size = 0, std::uint8_t Decimals = 0, const std::string& Default = "");

// Value bytes for TOldValue.
std::string OldValueInt16(std::int16_t Value);
std::string OldValueInt32(std::int32_t Value);
std::string OldValueInt64(std::int64_t Value);
std::string OldValueDouble(double Value);
// A string field of DeclaredSize characters: the text, #0 and zero fill.
std::string OldValueString(const std::string& Text, std::uint8_t DeclaredSize);
// A BCD of versions 2-4: the value x 10,000 as an i64.
std::string OldValueScaledBCD(std::int64_t Scaled);

}  // namespace korvex::testing

// TableDamage: damage a closed table's three files in place, one field of
// one unit at a time, the way a torn write or a bad disk leaves them. The
// units (a record, a BLOB block, an index page, the index and BLOB headers,
// the descriptor area) are read whole, deciphered when the table is
// encrypted, changed and enciphered again, so that a patch on an encrypted
// table lands on the plain value it names. Sizes and offsets are read from
// the files at each call, so that patches may follow one another, the
// header's own included. The table must not be open in this process, nor
// held by a directory after its cursors closed (CloseUnusedTables).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

class TTestTableOwner;

class TableDamage {
public:
    // Table Name of Folder; an encrypted table needs its Password.
    TableDamage(const std::filesystem::path& Folder, const std::string& Name, const std::string& Password = "");
    ~TableDamage();
    TableDamage(const TableDamage&) = delete;
    TableDamage& operator=(const TableDamage&) = delete;

    std::string DataPath() const;
    std::string IndexPath() const;
    std::string BlobPath() const;

    // ---- Records: physical numbers from 1; fields by stored number ----
    void SetStatus(std::uint32_t Record, std::uint8_t Status);
    void SetLink(std::uint32_t Record, std::uint32_t Link);
    void SetRecordID(std::uint32_t Record, std::uint32_t ID);
    void SetHash(std::uint32_t Record, const std::vector<std::uint8_t>& Hash);
    void SetNullFlag(std::uint32_t Record, int Field, std::uint8_t Flag);
    // Bytes into Field's value from byte At of it (after the null flag).
    void SetFieldBytes(std::uint32_t Record, int Field, std::size_t At, const std::vector<std::uint8_t>& Bytes);
    // A u32 of Field's value: a BLOB reference's first block at 0, its id at 4.
    void SetFieldWord(std::uint32_t Record, int Field, std::size_t At, std::uint32_t Value);
    // Bytes into the record image from byte At of the record.
    void SetRecordBytes(std::uint32_t Record, std::size_t At, const std::vector<std::uint8_t>& Bytes);
    // The plain record image.
    std::vector<std::uint8_t> RecordImage(std::uint32_t Record) const;
    std::uint32_t RecordID(std::uint32_t Record) const;
    std::uint32_t FieldWord(std::uint32_t Record, int Field, std::size_t At) const;
    // Record put at the head of the free chain as a delete does, the
    // record count lowered; its keys, words and BLOB chains stay.
    void MarkDeleted(std::uint32_t Record);

    // ---- Field descriptors of the data file ----
    // A u16 of Field's descriptor at At (field_descriptor_layout: the
    // null-flag offset, the physical size).
    void SetDescriptorWord(int Field, std::size_t At, std::uint16_t Value);
    std::uint16_t DescriptorWord(int Field, std::size_t At) const;

    // ---- The data header's counters (never enciphered) ----
    enum class TCounter { FirstFreeRecord, NextRecord, LastRecordID, LastAutoInc, RecordCount, BlobCounter };
    void SetCounter(TCounter Counter, std::uint32_t Value);
    std::uint32_t Counter(TCounter Counter) const;

    // ---- BLOB blocks: numbers from 1 ----
    enum class TBlockField { Previous, Next, Used, BlobID, Total };
    void SetBlock(std::uint32_t Block, TBlockField Field, std::uint32_t Value);
    std::uint32_t Block(std::uint32_t Block, TBlockField Field) const;
    std::uint32_t BlockCount() const;

    // ---- The index file ----
    // Bytes into page Page (from 1) from byte At of it.
    void SetPageBytes(std::uint32_t Page, std::size_t At, const std::vector<std::uint8_t>& Bytes);
    std::vector<std::uint8_t> PageImage(std::uint32_t Page) const;
    std::uint32_t PageCount() const;
    // A u32 of the index header: the free-page head, a root at 34 + 4n.
    void SetIndexHeaderWord(std::size_t At, std::uint32_t Value);
    std::uint32_t IndexHeaderWord(std::size_t At) const;
    void SetRoot(std::uint8_t Index, std::uint32_t Page);
    std::uint32_t Root(std::uint8_t Index) const;

    // ---- Through a cursor ----
    // Record's key leaves index Index (0..30) of table Name; the record,
    // its words and the other indexes stay. Opens an exclusive cursor on
    // Directory and closes it again.
    static void RemoveKey(rezezo::TDataDirectory& Directory, const std::string& Name, std::uint8_t Index,
                          std::uint32_t Record);
    // Word's key of Field for Record leaves the text index.
    static void RemoveWord(rezezo::TDataDirectory& Directory, const std::string& Name, std::uint16_t Field,
                           const std::string& Word, std::uint32_t Record);

private:
    struct TLayout;
    TLayout Layout() const;
    bool Encrypted() const;
    // Length bytes of Path at Offset, plain.
    std::vector<std::uint8_t> ReadUnit(const std::string& Path, std::size_t Offset, std::size_t Length) const;
    // The unit deciphered, changed by Change, enciphered and written back.
    void ChangeUnit(const std::string& Path, std::size_t Offset, std::size_t Length,
                    const std::function<void(std::uint8_t*)>& Change);
    std::size_t RecordOffset(const TLayout& L, std::uint32_t Record) const;
    std::size_t FieldOffset(int Field) const;

    std::filesystem::path Folder;
    std::string Name;
    std::unique_ptr<TTestTableOwner> Key;  // deciphers an encrypted table
};

}  // namespace korvex::testing

/*
 * Writes and reads the records of a backup file: a header with signature, version, time,
 * description and a list of names, then entries that give a file's name and size. Numbers are
 * little-endian and text is a length byte followed by its characters. Writer and reader both work
 * from the file's current position, so calls must follow the order of the records in the file. The
 * reader checks the signature, sizes and name count as it goes and reports bad input through one
 * engine error.
 */
#include "engine/core/backup_file.h"

#include <cstring>

#include "engine/core/backup_file_format.h"
#include "engine/core/data_engine.h"
#include "engine/core/little_endian.h"
#include "engine/core/short_string.h"

namespace rezezo {

namespace bf = backup_file_format;

// ---- Writer ----

void TBackupWriter::WriteShortString(std::string_view Text) {
    // The length has to fit in one byte, so the text is cut to a short string first. "abc" is
    // stored as 3 and three characters; empty text is a single 0.
    const std::string Cut = ShortString(Text);
    const auto Length = static_cast<std::uint8_t>(Cut.size());
    File.WriteBuffer(&Length, 1);
    if (Length > 0) File.WriteBuffer(Cut.data(), Length);
}

void TBackupWriter::WriteHeader(const TBackupHeader& Header) {
    std::uint8_t Fixed[bf::SignatureSize + bf::VersionSize + bf::DateTimeSize];
    std::memcpy(Fixed + bf::SignatureOffset, Header.Signature.data(), bf::SignatureSize);
    PutLittleEndian<std::uint64_t>(Fixed + bf::VersionOffset, Header.Version);
    std::uint64_t Bits = 0;
    // The time's bits are copied into an integer so that it can be stored little-endian like the
    // other numbers.
    std::memcpy(&Bits, &Header.DateTime, sizeof Bits);
    PutLittleEndian<std::uint64_t>(Fixed + bf::DateTimeOffset, Bits);
    File.WriteBuffer(Fixed, sizeof Fixed);
    WriteShortString(Header.Description);
    std::uint8_t Count[bf::CountSize];
    PutLittleEndian<std::uint32_t>(Count, static_cast<std::uint32_t>(Header.Names.size()));
    File.WriteBuffer(Count, bf::CountSize);
    for (const std::string& Name : Header.Names) WriteShortString(Name);
}

// Differs from WriteFileEntry by the blob field count between name and size, so it must be read
// back with ReadDataEntry.
void TBackupWriter::WriteDataEntry(const TBackupFileEntry& Entry) {
    WriteShortString(Entry.FileName);
    std::uint8_t Fields[bf::BlobFieldCountSize + bf::FileSizeSize];
    PutLittleEndian<std::uint32_t>(Fields, Entry.BlobFieldCount);
    PutLittleEndian<std::int64_t>(Fields + bf::BlobFieldCountSize, Entry.Size);
    File.WriteBuffer(Fields, sizeof Fields);
}

void TBackupWriter::WriteFileEntry(const TBackupFileEntry& Entry) {
    WriteShortString(Entry.FileName);
    std::uint8_t Size[bf::FileSizeSize];
    PutLittleEndian<std::int64_t>(Size, Entry.Size);
    File.WriteBuffer(Size, bf::FileSizeSize);
}

// ---- Reader ----

bool IsAcceptedBackupSignature(const TMD5Digest& Digest) {
    // The default signature is accepted beside the engine's current one, so backups made with the
    // default stay readable under another setting.
    TMD5Digest Default{};
    MD5DigestString(DefaultEngineSignature, Default);
    return MD5DigestsEqual(Digest, Engine().SignatureDigest()) || MD5DigestsEqual(Digest, Default);
}

TBackupReader::TBackupReader(TEngineFile& File, std::string BackupName)
    : File(File), BackupName(std::move(BackupName)) {
    // Taken once, so the file must not change length while it is read.
    FileSize = File.GetSize();
}

// Callers go straight on after this call, so they depend on RaiseError throwing.
void TBackupReader::RaiseInvalid() const {
    Engine().RaiseError(REZEZO_BADSIGNATURE, "", "", "", BackupName, "", "", "", "", "", 0, 0);
}

std::int64_t TBackupReader::BytesLeft() {
    const std::int64_t Position = File.Seek(SeekFromCurrent, 0);
    return Position < FileSize ? FileSize - Position : 0;
}

void TBackupReader::ReadExactly(void* Buffer, std::int32_t Count) {
    if (File.ReadBuffer(Buffer, Count, true) != Count) RaiseInvalid();
}

std::string TBackupReader::ReadShortString() {
    std::uint8_t Length = 0;
    ReadExactly(&Length, 1);
    std::string Text(Length, '\0');
    if (Length > 0) ReadExactly(Text.data(), Length);
    return Text;
}

std::int64_t TBackupReader::ReadFileSize() {
    std::uint8_t Bytes[bf::FileSizeSize];
    ReadExactly(Bytes, bf::FileSizeSize);
    const auto Size = GetLittleEndian<std::int64_t>(Bytes);
    // A negative size is refused before the unsigned comparison with the engine's limit.
    if (Size < 0 || static_cast<std::uint64_t>(Size) > Engine().MaxFileSize) RaiseInvalid();
    return Size;
}

void TBackupReader::ReadHeader(TBackupHeader& Header) {
    std::uint8_t Fixed[bf::SignatureSize + bf::VersionSize + bf::DateTimeSize];
    // The signature is read and tested alone, so a foreign file is refused before its other bytes
    // are interpreted.
    ReadExactly(Fixed, bf::SignatureSize);
    std::memcpy(Header.Signature.data(), Fixed + bf::SignatureOffset, bf::SignatureSize);
    if (!IsAcceptedBackupSignature(Header.Signature)) RaiseInvalid();
    ReadExactly(Fixed + bf::VersionOffset, bf::VersionSize + bf::DateTimeSize);
    Header.Version = GetLittleEndian<std::uint64_t>(Fixed + bf::VersionOffset);
    const auto Bits = GetLittleEndian<std::uint64_t>(Fixed + bf::DateTimeOffset);
    std::memcpy(&Header.DateTime, &Bits, sizeof Bits);
    Header.Description = ReadShortString();
    std::uint8_t Count[bf::CountSize];
    ReadExactly(Count, bf::CountSize);
    // Widened to 64 bits in the test below, so a huge count cannot wrap. With 10 bytes left, a
    // count of 11 fails.
    const auto N = GetLittleEndian<std::uint32_t>(Count);
    // Each name takes at least its length byte: a count the rest of the
    // file cannot hold is refused before the list grows by it.
    if (std::int64_t{N} * bf::MinShortStringSize > BytesLeft()) RaiseInvalid();
    Header.Names.clear();
    Header.Names.reserve(N);
    for (std::uint32_t i = 0; i < N; ++i) Header.Names.push_back(ReadShortString());
}

void TBackupReader::ReadDataEntry(TBackupFileEntry& Entry) {
    Entry.FileName = ReadShortString();
    std::uint8_t Count[bf::BlobFieldCountSize];
    ReadExactly(Count, bf::BlobFieldCountSize);
    Entry.BlobFieldCount = GetLittleEndian<std::uint32_t>(Count);
    Entry.Size = ReadFileSize();
}

void TBackupReader::ReadFileEntry(TBackupFileEntry& Entry) {
    Entry.FileName = ReadShortString();
    // Not stored in this kind of entry; cleared so that a reused Entry keeps no older count.
    Entry.BlobFieldCount = 0;
    Entry.Size = ReadFileSize();
}

}  // namespace rezezo

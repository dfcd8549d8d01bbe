// The backup file's codec (layout in backup_file_format.h): the header and
// the entries that precede each file image. The images themselves go
// through the engine's image operations. Every read is checked before its
// value is used: a file that ends early, a table count that the bytes left
// cannot hold, or a file size above the engine's MaxFileSize raises 12036
// naming the backup file, before anything is allocated or created for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/files/engine_file.h"
#include "engine/core/md5.h"
#include "engine/core/values/date_time.h"

namespace rezezo {

struct TBackupHeader {
    TMD5Digest Signature{};
    std::uint64_t Version = 0;
    TDateTime DateTime = 0;
    std::string Description;         // a short string
    std::vector<std::string> Names;  // short strings
};

// The entry before one file's image. BlobFieldCount belongs to the data
// file's entry only.
struct TBackupFileEntry {
    std::string FileName;
    std::uint32_t BlobFieldCount = 0;
    std::int64_t Size = 0;
};

// Writes at the file's position; texts are cut to short strings. A short
// write raises 9218.
class TBackupWriter {
public:
    explicit TBackupWriter(TEngineFile& File) : File(File) {}
    void WriteHeader(const TBackupHeader& Header);
    void WriteDataEntry(const TBackupFileEntry& Entry);
    void WriteFileEntry(const TBackupFileEntry& Entry);

private:
    void WriteShortString(std::string_view Text);
    TEngineFile& File;
};

// Reads at the file's position. The name in 12036 is BackupName.
class TBackupReader {
public:
    TBackupReader(TEngineFile& File, std::string BackupName);
    // 12036 unless the signature is the digest of the engine's current
    // signature or of the default one.
    void ReadHeader(TBackupHeader& Header);
    void ReadDataEntry(TBackupFileEntry& Entry);
    void ReadFileEntry(TBackupFileEntry& Entry);
    [[noreturn]] void RaiseInvalid() const;

private:
    void ReadExactly(void* Buffer, std::int32_t Count);
    std::string ReadShortString();
    std::int64_t ReadFileSize();
    std::int64_t BytesLeft();

    TEngineFile& File;
    std::string BackupName;
    std::int64_t FileSize = 0;
};

// Whether Digest is one that a restore accepts.
bool IsAcceptedBackupSignature(const TMD5Digest& Digest);

}  // namespace rezezo

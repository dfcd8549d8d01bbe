/*
 * Carries out the calls that the shared file tests repeat: opening by bare name, looking a name up
 * in a table, and moving strings through an opener. The flags that the tables pass back become
 * optional results here.
 */
#include "engine/core/files/shared_files_testsupport.h"

#include <mutex>

namespace korvex::testing {

std::int32_t SharedFilesFixture::Open(const std::string& Bare, rezezo::TBaseFile*& File,
                                      bool ReadOnly, bool Exclusive, bool* Granted,
                                      bool* FileReadOnly)
{
    // A copy, because the tables overwrite the flag: it goes in as asked and comes back as
    // granted.
    bool readOnly = ReadOnly;
    bool fileReadOnly = false;
    std::int32_t result =
        Tables.OpenSharedFile(Name(Bare), InMemory, File, fileReadOnly, readOnly, Exclusive, false, false);
    if (Granted != nullptr) *Granted = readOnly;
    if (FileReadOnly != nullptr) *FileReadOnly = fileReadOnly;
    return result;
}

bool SharedFilesFixture::Listed(const std::string& Bare, bool InMemoryList)
{
    std::string name = InMemoryList ? "Memory/" + Bare : Dir.file(Bare);
    // FindSharedFile expects its caller to hold the section of the very list it searches.
    if (InMemoryList)
        Tables.LockMemoryFiles();
    else
        Tables.LockPhysicalFiles();
    std::size_t index;
    bool found = Tables.FindSharedFile(name, InMemoryList, index);
    if (InMemoryList)
        Tables.UnlockMemoryFiles();
    else
        Tables.UnlockPhysicalFiles();
    return found;
}

std::int32_t SharedFilesFixture::Write(rezezo::TBaseFile* File, std::int32_t Handle,
                                       const std::string& Bytes)
{
    return File->WriteData(Handle, Bytes.data(), std::int32_t(Bytes.size()));
}

std::string SharedFilesFixture::Read(rezezo::TBaseFile* File, std::int32_t Handle, std::int32_t Count)
{
    std::string bytes(std::size_t(Count), '\0');
    std::int32_t got = File->ReadData(Handle, bytes.data(), Count);
    // A short read is cut to the bytes received; a failed one (negative) gives an empty string.
    bytes.resize(got < 0 ? 0 : std::size_t(got));
    return bytes;
}

}  // namespace korvex::testing

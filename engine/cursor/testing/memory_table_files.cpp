#include "engine/cursor/testing/memory_table_files.h"

#include "engine/core/data_engine.h"
#include "engine/core/files/engine_file.h"

namespace korvex::testing {

const std::string& TableFileExtension(int File) {
    const rezezo::TDataEngine& E = rezezo::Engine();
    return File == 0 ? E.TableDataExtension : File == 1 ? E.TableIndexExtension : E.TableBlobExtension;
}

TFileImage ReadMemoryFile(const std::string& FileName) {
    rezezo::TEngineFile F;
    F.InMemory = true;
    F.FileName = FileName;
    F.ReadOnly = true;
    F.OpenFile();
    TFileImage Bytes(static_cast<std::size_t>(F.GetSize()));
    if (!Bytes.empty()) F.ReadBuffer(Bytes.data(), static_cast<std::int32_t>(Bytes.size()), false);
    F.CloseFile();
    return Bytes;
}

void WriteMemoryFile(const std::string& FileName, const TFileImage& Bytes) {
    rezezo::TEngineFile F;
    F.InMemory = true;
    F.FileName = FileName;
    if (F.Exists()) F.OpenFile();
    else F.CreateFile();
    F.Seek(rezezo::SeekFromStart, 0);
    if (!Bytes.empty()) F.WriteBuffer(Bytes.data(), static_cast<std::int32_t>(Bytes.size()));
    F.WriteBuffer(Bytes.data(), 0);  // cut at the image's end
    F.CloseFile();
}

TTableImages ReadTableImages(rezezo::TDataDirectory& Directory, const std::string& Name) {
    TTableImages Images;
    for (int File = 0; File < 3; ++File)
        Images.File[File] = ReadMemoryFile(Directory.Path + Name + TableFileExtension(File));
    return Images;
}

void WriteTableImages(rezezo::TDataDirectory& Directory, const std::string& Name, const TTableImages& Images) {
    for (int File = 0; File < 3; ++File)
        WriteMemoryFile(Directory.Path + Name + TableFileExtension(File), Images.File[File]);
}

void RemoveOtherMemoryFiles(rezezo::TDataDirectory& Directory, const std::string& Name) {
    std::vector<std::string> Names;
    rezezo::Engine().GetFileNames(true, Directory.Path + "*", Names, true);
    for (const std::string& File : Names) {
        if (File.ends_with(".lck")) continue;
        bool Kept = false;
        for (int n = 0; n < 3; ++n) Kept = Kept || File == Name + TableFileExtension(n);
        if (Kept) continue;
        rezezo::TEngineFile F;
        F.InMemory = true;
        F.FileName = Directory.Path + File;
        F.DeleteFile();
    }
}

}  // namespace korvex::testing

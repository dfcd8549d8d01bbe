// Backup information and restore over any bytes, as a backup file in a
// fresh temporary folder, restoring into a database folder inside it. No
// input may raise out of either call, crash, leak, allocate beyond the
// fuzzer's limit or put a file anywhere but the database folder.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/fuzz/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

// What a folder holds, names only.
std::vector<std::string> Listing(const fs::path& Folder) {
    std::vector<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Folder)) Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static rezezo::TDataEngine Engine;
    rezezo::InstallEngine(Engine);
    Engine.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace rezezo;
    if (Size > (1u << 20)) return 0;
    std::string Pattern = korvex::fuzz::ScratchParent() + "/korvex-backup-fuzz-XXXXXX";
    Check(mkdtemp(Pattern.data()) != nullptr);
    const fs::path Root = Pattern;
    const fs::path Database = Root / "db";
    fs::create_directory(Database);
    const fs::path File = Root / "input.bak";
    {
        std::ofstream Out(File, std::ios::binary);
        Out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }
    const std::vector<std::string> RootBefore = Listing(Root);
    {
        TDataSession* Session = nullptr;
        Engine().CreateSession(Session);
        Session->SetLockRetryCount(1);
        Session->SetLockWaitTime(1);
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Fuzz";
        Options.Directory = Database.string();
        TDataDirectory* Directory = Session->OpenDataDirectory(Options);
        std::string Description;
        std::vector<std::string> Names;
        double When = 0;
        const bool Read = Directory->GetBackupInfo(File.string(), Description, Names, When);
        Check(Read || Names.empty());
        // Every stored table, and the names seeds use, so that a header
        // damaged past its list still reaches the images.
        Names.push_back("Artikli");
        Names.push_back("Zaloga");
        Directory->Restore(File.string(), Names, false, false);
        Engine().FreeSession(Session);
    }
    Check(Listing(Root) == RootBefore);
    for (const std::string& Name : Listing(Database)) Check(Name.find(".rsw") == std::string::npos);
    fs::remove_all(Root);
    return 0;
}

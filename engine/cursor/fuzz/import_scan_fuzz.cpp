// Text imports of any bytes into a table of the in-memory database: the
// first byte chooses the delimiter, the header line, the field list and
// the formats (ImportScanInput), the rest is the file. An import ends clean
// or in one of the codes an import may raise (IsImportOutcome); anything
// else aborts, as does a count that disagrees with the records in view.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/import_scan_input.h"
#include "engine/expr/fuzz/fuzz_engine.h"

namespace {

void Check(bool Condition) {
    if (!Condition) std::abort();
}

rezezo::TDataCursor* Cursor = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace rezezo;
    korvex::fuzz::InstallFuzzEngine();
    Engine().Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    TDataSession* Session = nullptr;
    Engine().CreateSession(Session);
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Memory";
    TDataDirectory* Directory = Session->OpenDataDirectory(Options);
    Cursor = new TDataCursor(*Directory, false);
    Cursor->SetTableName("uvoz");
    Cursor->Exclusive = true;
    TTableDefinition Definition = korvex::testing::ImportScanDefinition();
    Cursor->CreateTable(Definition);
    if (!Cursor->IsOpen()) Cursor->OpenCursor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size > (1u << 18)) return 0;
    Cursor->EmptyTable();
    std::uint32_t Appended = 0;
    try {
        Appended = korvex::testing::ImportScanInput(*Cursor, Data, Size);
    } catch (const rezezo::EREZEZOEngineError& E) {
        Check(korvex::testing::IsImportOutcome(E.ErrorCode));
        return 0;
    }
    Check(std::int64_t(Appended) == Cursor->GetRecordCount());
    return 0;
}

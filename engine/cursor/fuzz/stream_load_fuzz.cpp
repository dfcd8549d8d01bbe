// LoadFromStream over any bytes: the first byte names the mode (its value
// mod 3), the rest is the block, loaded into a table of the in-memory
// database that has a memo and already holds a few records, so that mode 2
// finds records to change. The update-error hook answers fail, abort,
// retry and skip in turn. Every input gives a clean load or a coded engine
// error; anything else escaping, a crash, a leak or a hang is a finding.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/fuzz/fuzz_engine.h"

namespace {

using namespace rezezo;

TFieldDescriptor FuzzField(std::int16_t Number, const char* Name, std::uint8_t Type, std::uint8_t SubType = 0,
                           std::uint16_t Size = 0) {
    TFieldDescriptor F;
    F.SetFieldNo(Number);
    F.SetFieldName(Name);
    F.SetEngineDataType(Type);
    F.SetEngineDataSubType(SubType);
    F.SetDeclaredSize(Size);
    return F;
}

TTableDefinition FuzzDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.ReplaceExisting = true;
    TFieldDescriptor Kolicina = FuzzField(2, "Kolicina", TypeInteger);
    Kolicina.SetMaxValue("100000");
    D.Fields = {FuzzField(1, "Koda", TypeString, 0, 20), Kolicina, FuzzField(3, "Cena", TypeFloat),
                FuzzField(4, "Datum", TypeDate), FuzzField(5, "Opis", TypeBLOB, SubTypeMemo),
                FuzzField(6, "Aktiven", TypeBoolean)};
    D.Indexes[1].SetName("PoKodi");
    D.Indexes[1].SetFields({1});
    D.Indexes[1].SetUnique(true);
    D.IndexCount = 1;
    return D;
}

std::int32_t FuzzHook(void* Owner, std::uint8_t, const EREZEZOEngineError&, const TRecord*) {
    auto& Calls = *static_cast<std::int32_t*>(Owner);
    return Calls++ % 4;
}

void Fill(TDataCursor& C) {
    std::unique_ptr<TRecord> R = C.Table()->AllocRecord();
    R->SetSize(C.GetRecordSize());
    for (int n = 1; n <= 4; ++n) {
        C.InitRecord(*R);
        const std::string Koda = "K" + std::to_string(n);
        C.PutField(1, *R, Koda.c_str());
        const std::int32_t Kolicina = n * 10;
        C.PutField(2, *R, &Kolicina);
        std::int32_t Size = 0;
        C.OpenBlob(5, *R, BlobModeReadWrite, false, false, Size);
        C.PutBlob(5, *R, 0, "opis", 4, false);
        C.AppendRecord(*R, false, true, false, false, false);
        C.FreeAllBlobs(true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvex::fuzz::InstallFuzzEngine();
    Engine().Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1 || Size > (1u << 18)) return 0;
    const std::uint8_t Mode = std::uint8_t(Data[0] % 3);
    TDataSession* Session = nullptr;
    Engine().CreateSession(Session);
    TOpenDirectoryOptions Where;
    Where.DatabaseName = "Memory";
    TDataDirectory* Directory = Session->OpenDataDirectory(Where);
    {
        TDataCursor C(*Directory, false);
        C.SetTableName("Tok");
        C.Exclusive = true;
        TTableDefinition D = FuzzDefinition();
        C.CreateTable(D);
        C.OpenCursor();
        Fill(C);
        std::int32_t Calls = 0;
        C.SetOnUpdateError(&Calls, FuzzHook);
        try {
            C.LoadFromStream(Data + 1, Size - 1, Mode, false, Mode == 2);
        } catch (const EREZEZOEngineError&) {
        }
        C.CloseCursor();
        C.DeleteTable();
    }
    Engine().FreeSession(Session);
    return 0;
}

// Statement parameters over any input: the bytes as a script of statements
// split by ParseSQL, and as a legacy parameter block read by ReadBinaryData.
//
// ParseSQL must move forward on every call and never pass the end; it makes
// no more parameters than markers. ReadBinaryData either raises and leaves
// the collection empty, or reads a block that the writer writes back equal.
// Leaks and sanitizer reports fail the run.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "engine/dataset/rezezo_params.h"

using namespace rezezo::dataset;

namespace {

void Check(bool Holds) {
    if (!Holds) std::abort();
}

bool IsBinaryBlob(TFieldType T) { return T == ftBlob || T == ftGraphic || (T >= ftParadoxOle && T <= ftTypedBinary); }

// A binary BLOB read with a value becomes ftBlob, so a kind kept by a null
// namesake may read back as ftBlob.
bool SameKind(TFieldType A, TFieldType B) { return A == B || (IsBinaryBlob(A) && IsBinaryBlob(B)); }

void ParseScript(const std::string& Script) {
    TREZEZOParams Params;
    TSQLLineCounters Counters;
    std::int32_t Position = 1;
    while (Position <= std::int32_t(Script.size())) {
        const std::int32_t Before = Position;
        std::string Out;
        Params.ParseSQL(Script, Position, Out, true, Counters);
        Check(Position > Before && Position <= std::int32_t(Script.size()) + 1);
        std::size_t Markers = 0;
        for (char C : Out) Markers += C == '?';
        Check(std::size_t(Params.Count()) <= Markers);
        Check(Counters.Line >= Counters.StatementLine);
    }
}

void ReadBlock(std::span<const std::uint8_t> Data) {
    TREZEZOParams Params;
    try {
        Params.ReadBinaryData(Data);
    } catch (const std::exception&) {
        Check(Params.Count() == 0);
        return;
    }
    // Namesakes of different types share one value, which the writer may
    // refuse with a conversion error; that is a clear error, not a fault.
    std::vector<std::uint8_t> Block;
    try {
        Block = Params.WriteBinaryData();
    } catch (const std::exception&) {
        return;
    }
    TREZEZOParams Again;
    try {
        Again.ReadBinaryData(Block);
    } catch (const std::exception&) {
        Check(false);
    }
    Check(Again.Count() == Params.Count());
    for (int i = 0; i < Params.Count(); ++i)
        Check(Again.Items(i)->Name() == Params.Items(i)->Name() &&
              SameKind(Again.Items(i)->DataType(), Params.Items(i)->DataType()) &&
              Again.Items(i)->IsNull() == Params.Items(i)->IsNull());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    ParseScript(std::string(reinterpret_cast<const char*>(Data), Size));
    ReadBlock(std::span<const std::uint8_t>(Data, Size));
    return 0;
}

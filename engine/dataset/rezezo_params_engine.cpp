// The parameters' markers in a statement's text, and their handoff to and
// from the engine and the legacy binary form.
#include <cstring>
#include <limits>

#include "engine/core/values/field_descriptor.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/rezezo_params.h"

namespace rezezo::dataset {

namespace {

// The byte is unsigned so that letters above 127 compare as 128 to 254; 255 is refused. A digit
// may also come first. In ":x_1$!@+1" the name ends before the plus sign.
bool IsNameChar(unsigned char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || (C >= 128 && C <= 254) ||
           (C >= '0' && C <= '9') || C == '!' || C == '$' || C == '@';
}

// Walks the text 0-based, counting every line break it passes.
struct TSQLScanner {
    const std::string& SQL;
    std::size_t At;
    std::string& Out;
    TSQLLineCounters& Counters;

    bool AtEnd() const { return At >= SQL.size(); }
    // Past the end this gives a zero character, so the two-character tests below need no bounds
    // check of their own.
    char Peek(std::size_t Ahead = 0) const { return At + Ahead < SQL.size() ? SQL[At + Ahead] : '\0'; }
    void Pass() {
        const char C = SQL[At++];
        // At has already moved on, so Peek sees the character after this one. A CR before an LF is
        // not counted but the LF is, so the pair makes one line.
        if (C == '\n' || (C == '\r' && Peek() != '\n')) {
            ++Counters.Line;
            Counters.LineStart = std::int32_t(At) + 1;
        }
    }
    void Copy() {
        Out += SQL[At];
        Pass();
    }
    // A "--" or "/*" comment, copied; false when none starts here.
    bool CopyComment() {
        // The line break ends the comment but is left for the caller, which copies it as ordinary
        // white space.
        if (Peek() == '-' && Peek(1) == '-') {
            while (!AtEnd() && Peek() != '\r' && Peek() != '\n') Copy();
            return true;
        }
        if (Peek() == '/' && Peek(1) == '*') {
            Copy();
            Copy();
            while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Copy();
            if (!AtEnd()) {
                Copy();
                Copy();
            }
            return true;
        }
        return false;
    }
};

}  // namespace

// Handles one statement per call. Position is 1-based and on return stands just past that
// statement, so a caller walks a script by passing the same Position and Counters again. OutSQL
// must not be the string that is parsed, as it is emptied first.
void TREZEZOParams::ParseSQL(const std::string& SQL, std::int32_t& Position, std::string& OutSQL, bool DoCreate,
                             TSQLLineCounters& Counters) {
    if (DoCreate) Clear();
    OutSQL.clear();
    TSQLScanner S{SQL, Position > 0 ? std::size_t(Position - 1) : 0, OutSQL, Counters};
    Counters.StatementLine = Counters.Line;
    // At + 1 and LineStart are both 1-based, so the column is their difference plus one: At 10 on
    // a line that starts at 9 gives column 3.
    Counters.StatementColumn = std::int32_t(S.At) + 2 - Counters.LineStart;
    while (!S.AtEnd()) {
        const unsigned char C = static_cast<unsigned char>(S.Peek());
        if (C < 33) {
            S.Copy();
        } else if (S.CopyComment()) {
        } else if (C == '\'' || C == '"') {
            S.Copy();
            while (!S.AtEnd()) {
                if (static_cast<unsigned char>(S.Peek()) == C) {
                    S.Copy();
                    // A doubled quote stays inside the literal: the second one is copied below and
                    // the loop goes on.
                    if (static_cast<unsigned char>(S.Peek()) != C) break;
                }
                S.Copy();
            }
        } else if (C == '[') {
            while (!S.AtEnd() && S.Peek() != ']') S.Copy();
            if (!S.AtEnd()) S.Copy();
        } else if (C == ':') {
            S.Pass();
            std::string Name;
            if (S.Peek() == '"' || S.Peek() == '[') {
                const char Close = S.Peek() == '"' ? '"' : ']';
                S.Pass();
                while (!S.AtEnd()) {
                    if (S.Peek() == Close) {
                        S.Pass();
                        // In a double-quoted name a doubled quote falls through and adds one
                        // quote, so :"q""r" names q"r. A bracketed name ends at its first closing
                        // bracket.
                        if (Close != '"' || S.Peek() != '"') break;
                    }
                    Name += S.Peek();
                    S.Pass();
                }
            } else {
                while (!S.AtEnd() && IsNameChar(static_cast<unsigned char>(S.Peek()))) {
                    Name += S.Peek();
                    S.Pass();
                }
            }
            OutSQL += '?';
            // A repeated name gets an item of its own too. A colon without a name has left a
            // question mark but adds no item.
            if (DoCreate && !Name.empty()) Add()->SetName(FromEngineText(Name));
        } else if (C == ';') {
            S.Pass();
            // What follows up to the next statement belongs to this one.
            while (!S.AtEnd()) {
                if (static_cast<unsigned char>(S.Peek()) < 33)
                    S.Copy();
                else if (!S.CopyComment())
                    break;
            }
            break;
        } else {
            S.Copy();
        }
    }
    Position = std::int32_t(S.At) + 1;
}

// --- to and from the engine -------------------------------------------------

TProcedureParams TREZEZOParams::BuildEngineParams() const {
    // Two passes: the first collects the views and adds up the sizes, so the limits are checked
    // before anything is laid out; the second fills the buffers.
    TProcedureParams Out;
    if (Count() > std::numeric_limits<std::uint16_t>::max()) DatabaseError("Too many parameters");
    std::size_t BufferSize = 0;
    std::vector<TREZEZOParam::TEngineView> Views;
    Views.reserve(std::size_t(Count()));
    for (int i = 0; i < Count(); ++i) {
        const TREZEZOParam* P = Items(i);
        if (P->DataType() == ftUnknown)
            DatabaseErrorFmt("No parameter type for parameter '%s'", {P->Name()},
                             dynamic_cast<const TComponent*>(Owner()));
        Views.push_back(P->EngineView());
        BufferSize += std::size_t(Views.back().Size) + 1;
    }
    // A descriptor addresses its value with 16 bits.
    if (BufferSize > std::size_t(std::numeric_limits<std::uint16_t>::max()) + 1)
        DatabaseError("The parameter values are too large");
    Out.Count = std::uint16_t(Count());
    Out.Descriptors.assign(std::size_t(Count()) * TFieldDescriptor::Size, 0);
    // The zero fill matters: a null slot keeps its flag at 0, and a text shorter than its slot is
    // followed by zero bytes.
    Out.Values.assign(BufferSize, 0);
    std::size_t Offset = 0;
    for (int i = 0; i < Count(); ++i) {
        const TREZEZOParam* P = Items(i);
        TREZEZOParam::TEngineView& View = Views[std::size_t(i)];
        TFieldDescriptor D;
        D.SetFieldNo(std::int16_t(i + 1));
        const std::string Name = ToEngineText(P->Name(), "parameter '" + P->Name() + "'");
        D.SetFieldName(Name.substr(0, field_descriptor_layout::NameLength));
        const std::uint8_t Type = View.Type;
        const std::int32_t Size = View.Size;
        D.SetEngineDataType(Type);
        D.SetEngineDataSubType(View.SubType);
        // The total is at most 65,536 with a flag byte per slot, so a size is at most 65,535 and
        // fits, as does the last slot's offset.
        D.SetPhysicalSize(std::uint16_t(Size));
        if (Type == 8) D.SetPhysicalDecimals(4);
        D.SetNullOffset(std::uint16_t(Offset));
        std::memcpy(Out.Descriptors.data() + std::size_t(i) * TFieldDescriptor::Size, D.Bytes.data(),
                    TFieldDescriptor::Size);
        std::uint8_t* Value = Out.Values.data() + Offset;
        if (!P->IsNull()) {
            if (Type == 3) {
                // A BLOB kind's bytes are read only here, a long text's were.
                const std::string Bytes = View.Text.empty() ? P->EngineText() : std::move(View.Text);
                Out.Blobs.emplace_back(Bytes.begin(), Bytes.end());
                // The slot holds a reference instead of the bytes: their length and the blob's
                // number. The blob is already appended, so size() is its number and the first one
                // is 1.
                WriteParamBlobReference(std::span<std::uint8_t>(Value + 1, param_blob_reference_layout::Size),
                                        {std::int32_t(Bytes.size()), std::uint32_t(Out.Blobs.size())});
                Value[0] = 1;
            } else if (Type == 1) {
                std::string& Text = View.Text;
                // Subtype 31, the fixed-width text, keeps its trailing blanks. Three blanks of
                // another text become empty and, by the flag below, null.
                if (View.SubType != 31)
                    while (!Text.empty() && Text.back() == ' ') Text.pop_back();
                std::memcpy(Value + 1, Text.data(), Text.size());
                Value[0] = Text.empty() ? 0 : 1;
            } else {
                const std::vector<std::uint8_t> Data = P->GetData();
                // The smaller length keeps a longer value out of the next slot.
                std::memcpy(Value + 1, Data.data(), std::min(Data.size(), std::size_t(Size)));
                Value[0] = 1;
            }
        }
        Offset += std::size_t(Size) + 1;
    }
    return Out;
}

// Rebuilds the list from the layout that BuildEngineParams writes. An error empties the list
// before it goes on to the caller, so no half-loaded set remains.
void TREZEZOParams::LoadFromEngine(std::uint16_t ParamCount, std::span<const std::uint8_t> Descriptors,
                                   std::span<const std::uint8_t> Values, std::span<const TParamBlobView> Blobs) {
    Clear();
    try {
        if (Descriptors.size() < std::size_t(ParamCount) * TFieldDescriptor::Size) DatabaseError("Invalid parameter data");
        for (std::size_t i = 0; i < ParamCount; ++i) {
            TFieldDescriptor D;
            std::memcpy(D.Bytes.data(), Descriptors.data() + i * TFieldDescriptor::Size, TFieldDescriptor::Size);
            TREZEZOParam* P = Add();
            // The name comes before the checks so that their messages can give it.
            P->SetName(FromEngineText(D.FieldName()));
            P->SetEngineType(D.EngineDataType(), D.EngineDataSubType());
            const std::size_t Offset = D.NullOffset();
            const std::size_t Size = D.PhysicalSize();
            // The offset is tested first, so the subtraction cannot wrap. With 10 value bytes and
            // the flag at 7, two bytes are left for the value.
            if (Offset >= Values.size() || Size > Values.size() - Offset - 1)
                DatabaseErrorFmt("Invalid parameter data for parameter '%s'", {P->Name()});
            if (Values[Offset] == 0) {
                P->Clear();
                continue;
            }
            const auto Value = Values.subspan(Offset + 1, Size);
            if (D.EngineDataType() == 3) {
                const auto Reference = ReadParamBlobReference(Value);
                const auto Bytes = Reference ? ResolveParamBlob(*Reference, Blobs) : std::nullopt;
                if (!Bytes) DatabaseErrorFmt("Invalid parameter data for parameter '%s'", {P->Name()});
                P->SetBlobData(*Bytes);
            } else {
                P->SetData(Value);
            }
        }
    } catch (...) {
        Clear();
        throw;
    }
}

void TREZEZOParams::LoadFromEngine(const TProcedureParams& Params) {
    std::vector<TParamBlobView> Views(Params.Blobs.begin(), Params.Blobs.end());
    LoadFromEngine(Params.Count, Params.Descriptors, Params.Values, Views);
}

// --- the legacy binary form -------------------------------------------------

namespace {

// Take is the one place that moves At, and it checks first, so Left cannot wrap. The parts it
// returns point into the caller's bytes.
struct TBinaryReader {
    std::span<const std::uint8_t> Data;
    std::size_t At = 0;

    std::size_t Left() const { return Data.size() - At; }
    std::span<const std::uint8_t> Take(std::size_t Count) {
        if (Count > Left()) DatabaseError("Invalid parameter data");
        auto Part = Data.subspan(At, Count);
        At += Count;
        return Part;
    }
    std::uint32_t U32() {
        auto B = Take(4);
        return std::uint32_t(B[0]) | std::uint32_t(B[1]) << 8 | std::uint32_t(B[2]) << 16 | std::uint32_t(B[3]) << 24;
    }
    std::uint8_t U8() { return Take(1)[0]; }
};

// The counterpart of U32, lowest byte first: 300 is written as 44, 1, 0, 0.
void PutU32(std::vector<std::uint8_t>& Out, std::uint32_t V) {
    for (int i = 0; i < 4; ++i) Out.push_back(std::uint8_t(V >> (8 * i)));
}

// Depends on the order of TFieldType: a kind placed between ftMemo and ftTypedBinary counts as a
// blob for the reader and the writer alike.
bool IsBlobType(TFieldType T) { return T == ftBlob || (T >= ftMemo && T <= ftTypedBinary); }

// The smallest parameter: a name length, a type, the null and bound bytes.
constexpr std::size_t MinBinaryParamSize = 4 + 1 + 1 + 1;

}  // namespace

// Layout: a count, then for each parameter the name length and name, a type byte, the value length
// and value unless the type is ftUnknown, and the null and bound bytes. Counts and lengths take
// four bytes, and no byte may be left over.
void TREZEZOParams::ReadBinaryData(std::span<const std::uint8_t> Data) {
    Clear();
    try {
        TBinaryReader R{Data};
        const std::uint32_t ParamCount = R.U32();
        // Bounds the count before any item is added: a 40-byte block has 36 bytes after the count,
        // room for at most 36 / 7 = 5 parameters.
        if (ParamCount > R.Left() / MinBinaryParamSize) DatabaseError("Invalid parameter data");
        for (std::uint32_t i = 0; i < ParamCount; ++i) {
            const auto NameBytes = R.Take(R.U32());
            TREZEZOParam* P = Add();
            P->SetName(FromEngineText(std::string_view(reinterpret_cast<const char*>(NameBytes.data()), NameBytes.size())));
            const std::uint8_t Type = R.U8();
            if (Type >= FieldTypeCount) DatabaseErrorFmt("Invalid parameter data for parameter '%s'", {P->Name()});
            std::span<const std::uint8_t> Value;
            if (Type != ftUnknown) Value = R.Take(R.U32());
            const bool Null = R.U8() != 0;
            const bool Bound = R.U8() != 0;
            // Set directly, because SetDataType would clear or convert a value that an item of the
            // same name already holds.
            P->Type = TFieldType(Type);
            if (!Null && Type != ftUnknown) {
                if (IsBlobType(P->Type))
                    P->SetBlobData(Value);
                else
                    P->SetData(Value);
            }
            if (Null) P->Clear();
            // Goes last, so the stored flag stands whatever the calls above did to it.
            P->SetBound(Bound);
        }
        if (R.Left() != 0) DatabaseError("Invalid parameter data");
    } catch (...) {
        Clear();
        throw;
    }
}

// Writes what ReadBinaryData reads, field for field, so a change to one needs the same change to
// the other.
std::vector<std::uint8_t> TREZEZOParams::WriteBinaryData() const {
    std::vector<std::uint8_t> Out;
    PutU32(Out, std::uint32_t(Count()));
    for (int i = 0; i < Count(); ++i) {
        const TREZEZOParam* P = Items(i);
        const std::string Name = ToEngineText(P->Name(), "parameter '" + P->Name() + "'");
        PutU32(Out, std::uint32_t(Name.size()));
        Out.insert(Out.end(), Name.begin(), Name.end());
        const TFieldType Type = P->DataType();
        Out.push_back(std::uint8_t(Type));
        if (Type != ftUnknown) {
            std::vector<std::uint8_t> Value;
            if (!P->IsNull()) {
                // The reader takes no byte-array value; written, it would
                // make a block that cannot be read back.
                if (Type == ftBytes || Type == ftVarBytes) P->TypeError(false);
                if (IsBlobType(Type)) {
                    const std::string Bytes = P->EngineText();
                    Value.assign(Bytes.begin(), Bytes.end());
                } else {
                    Value = P->GetData();
                }
            }
            // A null value is written with length 0, which the reader still expects for a typed
            // parameter.
            PutU32(Out, std::uint32_t(Value.size()));
            Out.insert(Out.end(), Value.begin(), Value.end());
        }
        Out.push_back(P->IsNull() ? 1 : 0);
        Out.push_back(P->Bound() ? 1 : 0);
    }
    return Out;
}

}  // namespace rezezo::dataset

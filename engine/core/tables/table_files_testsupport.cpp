/*
 * Gives the table tests a started engine, a table owner with an optional password, a small sample
 * table, raw file access and the step runner of the damage sweep. The shown tests start the engine
 * first, build a closed file with CreateDataFile, reopen it through TDataFile and add rows with
 * AppendRecords. The byte helpers use standard streams instead of the engine's file classes, so a
 * test can compare or alter what lies on disk.
 */
#include "engine/core/tables/table_files_testsupport.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "engine/core/engine_crypto.h"
#include "engine/core/engine_error.h"
#include "engine/core/values/field_types.h"

namespace korvex::testing {

using rezezo::Engine;
using rezezo::TFieldDescriptor;

// Returns 0 when Action raises nothing. Only engine errors become a code; another exception, such
// as the logic_error of a helper below, passes through to the test.
rezezo::TErrorCode ErrorCodeOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const rezezo::EREZEZOEngineError& E) {
        return E.ErrorCode;
    }
    return 0;
}

TTestTableOwner::~TTestTableOwner() = default;

void TTestTableOwner::SetPassword(const std::string& Text) { Password.SetPassword(Text); }

rezezo::TPasswordCheckBlock TTestTableOwner::PasswordBlock() { return Password.MakeCheckBlock(); }

void TTestTableOwner::EncryptBuffer(void* Buffer, std::int32_t Length) {
    // A logic_error rather than an engine error, so that ErrorCodeOf and TDamageSweep::Step cannot
    // take a badly set up test for an expected rights error.
    if (Password.Text.empty()) throw std::logic_error("the test table holds no key");
    Engine().EncryptBuffer(Password.Key, Buffer, Length);
}

void TTestTableOwner::DecryptBuffer(void* Buffer, std::int32_t Length) {
    if (Password.Text.empty()) throw std::logic_error("the test table holds no key");
    Engine().DecryptBuffer(Password.Key, Buffer, Length);
}

void TTestTableOwner::CheckPassword(const rezezo::TPasswordCheckBlock& Block) {
    if (Password.CheckBlock(Block)) return;
    Engine().RaiseError(rezezo::REZEZO_NOTSUFFTABLERIGHTS, "", "", DatabaseName, DisplayName, "", "", "", "",
                        "", 0, 0);
}

// Declared first in a test, this object is destroyed last, so the engine is stopped only after the
// tables and files declared below it are gone.
StartedEngine::StartedEngine() { engine().Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", ""); }

StartedEngine::~StartedEngine() { engine().Stop(); }

TFieldDescriptor MakeField(std::int16_t Number, const std::string& Name, std::uint8_t Type,
                           std::uint8_t SubType, std::uint16_t Size, std::uint16_t Offset) {
    TFieldDescriptor Field;
    Field.SetFieldNo(Number);
    Field.SetFieldName(Name);
    Field.SetEngineDataType(Type);
    Field.SetEngineDataSubType(SubType);
    Field.SetDeclaredSize(Size);
    // These two calls get nothing but Field to work from, so the type, subtype and declared size
    // have to be set before them.
    rezezo::SetFieldPhysicalSize(Field);
    rezezo::SetFieldPhysicalDecimals(Field);
    Field.SetNullOffset(Offset);
    return Field;
}

std::vector<TFieldDescriptor> ArtikliFields() {
    // The last argument is the offset of the field's null-flag byte, and the first field follows
    // the 25-byte record prefix. Zapst takes 1 + 4 bytes, so Naziv starts at 30; Naziv takes 1 +
    // 31, so Cena starts at 62; Cena takes 1 + 8, so Opis starts at 71. Changing a type or size
    // moves every later offset.
    std::vector<TFieldDescriptor> Fields = {
        MakeField(1, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc, 0, 25),
        MakeField(2, "Naziv", rezezo::TypeString, 0, 30, 30),
        MakeField(3, "Cena", rezezo::TypeFloat, rezezo::SubTypeCurrency, 0, 62),
        MakeField(4, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo, 0, 71),
    };
    // Index 3 is field number 4, Opis: the vector counts from 0, field numbers from 1.
    Fields[3].SetCompression(6);
    return Fields;
}

rezezo::TDataTableInfo ArtikliInfo() {
    rezezo::TDataTableInfo Info;
    Info.LocaleID = 1060;
    Info.UserMajorVersion = 1;
    Info.UserMinorVersion = 0;
    Info.Description = "Artikli";
    Info.IndexPageSize = 1024;
    // Less the 18-byte block header this leaves 494 data bytes a block, which is why the mutation
    // test splits its 1,000-byte BLOB into 494 + 494 + 12.
    Info.BlobBlockSize = 512;
    return Info;
}

void CreateDataFile(rezezo::TTableFileOwner& Owner, const std::string& Path,
                    const rezezo::TDataTableInfo& Info, const std::vector<TFieldDescriptor>& Fields) {
    rezezo::TDataFile File(Owner);
    File.FileName = Path;
    File.CreateFile();
    File.SetTableInfo(Info);
    File.SetFieldDescs(Fields);
    // The header fills bytes 0-511 and the descriptors follow at 768 bytes each, so with four
    // fields the records start at 512 + 4 x 768 = 3,584.
    File.WriteHeader(true);
    File.WriteFieldDescs();
    File.CloseFile();
}

void AppendRecords(rezezo::TDataFile& File, int Count) {
    for (int i = 0; i < Count; ++i) {
        rezezo::TRecord* Record = nullptr;
        if (!File.TakeRecordSlot(nullptr, Record)) throw std::logic_error("no cursor, no change");
        Record->SetStatus(rezezo::record_layout::StatusLive);
        Record->SetRecordID(File.NextRecordID());
        File.ReleaseBuffer(Record);
        File.IncRecordCount();
    }
    // One flush and one header write cover the whole batch. Both are needed before returning,
    // since callers look at the file's bytes on disk right afterwards.
    File.FlushBuffers(false);
    File.WriteHeader(false);
}

std::vector<std::uint8_t> ReadHexFixture(const std::string& Name) {
    // The folder is found from this source file's compiled-in path, so the source tree has to be
    // in place when the tests run.
    return ReadHexFixture(Name, std::filesystem::path(__FILE__).parent_path() / "testdata");
}

// Reads a text fixture into bytes. A token is two hex digits for one byte, zeros:n for n zero
// bytes, or @n to assert that n bytes came before it, with n in decimal. For example, "0A zeros:3
// @4 FF" gives five bytes. Any other token raises with the fixture's name and line.
std::vector<std::uint8_t> ReadHexFixture(const std::string& Name, const std::filesystem::path& Folder) {
    const std::filesystem::path Path = Folder / Name;
    std::ifstream In(Path);
    if (!In) throw std::runtime_error("no fixture " + Path.string());
    std::vector<std::uint8_t> Bytes;
    std::string Line;
    int LineNo = 0;
    while (std::getline(In, Line)) {
        ++LineNo;
        // Without a '#' find gives npos, and substr then keeps the whole line.
        Line = Line.substr(0, Line.find('#'));
        std::istringstream Tokens(Line);
        std::string Token;
        while (Tokens >> Token) {
            const std::string Where = Name + ":" + std::to_string(LineNo) + ": ";
            if (Token[0] == '@') {
                if (std::stoul(Token.substr(1)) != Bytes.size())
                    throw std::runtime_error(Where + Token + " but " + std::to_string(Bytes.size()) +
                                             " bytes came before");
            } else if (Token.rfind("zeros:", 0) == 0) {
                Bytes.insert(Bytes.end(), std::stoul(Token.substr(6)), 0);
            } else if (Token.size() == 2 && std::isxdigit(static_cast<unsigned char>(Token[0])) &&
                       std::isxdigit(static_cast<unsigned char>(Token[1]))) {
                Bytes.push_back(static_cast<std::uint8_t>(std::stoul(Token, nullptr, 16)));
            } else {
                throw std::runtime_error(Where + "not a byte: " + Token);
            }
        }
    }
    return Bytes;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& Path) {
    // One read of the whole file: the sweeps read files after every case.
    std::ifstream In(Path, std::ios::binary | std::ios::ate);
    // A file that cannot be opened reads as empty, so callers cannot tell it from a file of no
    // bytes.
    if (!In) return {};
    // The stream was opened at its end, so tellg is the file's size.
    std::vector<std::uint8_t> Bytes(static_cast<std::size_t>(In.tellg()));
    In.seekg(0);
    In.read(reinterpret_cast<char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    Bytes.resize(static_cast<std::size_t>(In.gcount()));
    return Bytes;
}

void WriteFileBytes(const std::string& Path, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

std::vector<std::uint8_t> FileBytes(const std::string& Path, std::size_t Offset, std::size_t Count) {
    const std::vector<std::uint8_t> All = ReadFileBytes(Path);
    if (Offset + Count > All.size()) throw std::runtime_error("the file is shorter than asked");
    return std::vector<std::uint8_t>(All.begin() + static_cast<std::ptrdiff_t>(Offset),
                                     All.begin() + static_cast<std::ptrdiff_t>(Offset + Count));
}

void PatchFile(const std::string& Path, std::size_t Offset, const std::vector<std::uint8_t>& Bytes) {
    // Opening for both reading and writing keeps the rest of the file; output alone would truncate
    // it. The file must already exist.
    std::fstream File(Path, std::ios::binary | std::ios::in | std::ios::out);
    File.seekp(static_cast<std::streamoff>(Offset));
    File.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

rezezo::TMD5Digest FileDigest(const std::string& Path) {
    const std::vector<std::uint8_t> Bytes = ReadFileBytes(Path);
    rezezo::TMD5Digest Digest{};
    rezezo::MD5DigestBuffer(Bytes.data(), Bytes.size(), Digest);
    return Digest;
}

bool TDamageSweep::Step(const std::string& Name, const std::function<void()>& Action) {
    try {
        Action();
        return true;
    } catch (const rezezo::EREZEZOEngineError& E) {
        // An expected code returns false but leaves Sound alone, so a caller can skip the steps
        // that depend on this one without the run counting as failed. An unexpected code or
        // another standard exception also clears Sound.
        if (Expected.count(E.ErrorCode) == 0) {
            ADD_FAILURE() << Where << ": " << Name << " raised " << E.ErrorCode;
            Sound = false;
        }
    } catch (const std::exception& E) {
        ADD_FAILURE() << Where << ": " << Name << " threw " << E.what();
        Sound = false;
    }
    return false;
}

}  // namespace korvex::testing

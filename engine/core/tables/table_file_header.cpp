/*
 * Carries the 512-byte header block between a table file and memory and decides whether an engine
 * may open the file. ReadTableHeader only fetches and deciphers, so Check has to be called on the
 * result. A change either goes out at once through a forced WriteTableHeader or is noted by
 * MarkTableHeaderChanged, whose mark byte makes a later unforced write go through.
 */
#include "engine/core/tables/table_file_header.h"

#include "engine/core/files/cache_seams.h"
#include "engine/core/data_engine.h"
#include "engine/core/files/engine_file.h"

namespace rezezo {

const TMD5Digest& DefaultSignatureDigest() {
    // Computed on the first call and shared from then on; the language makes that one
    // initialization thread-safe.
    static const TMD5Digest Digest = [] {
        TMD5Digest D{};
        MD5DigestString(DefaultEngineSignature, D);
        return D;
    }();
    return Digest;
}

TMD5Digest TTableFileHeader::Signature() const {
    TMD5Digest Digest{};
    std::memcpy(Digest.data(), Bytes.data() + table_file_layout::Signature, Digest.size());
    return Digest;
}

void TTableFileHeader::Init(const TMD5Digest& Signature) {
    // Clears the change counter and the mark byte as well, so an unforced WriteTableHeader writes
    // nothing until the header is marked.
    Bytes.fill(0);
    SetVersion(TableFormatVersion);
    std::memcpy(Bytes.data() + table_file_layout::Signature, Signature.data(), Signature.size());
}

TErrorCode TTableFileHeader::Check(const TMD5Digest& EngineDigest) const {
    // The version is tested before the signature, so a file of a known other version reports that
    // whatever its digest is.
    if (Version() != TableFormatVersion)
        return TDataEngine::IsKnownVersion(Version()) ? REZEZO_OLDVERSION : REZEZO_BADSIGNATURE;
    const TMD5Digest Digest = Signature();
    if (!MD5DigestsEqual(Digest, EngineDigest) && !MD5DigestsEqual(Digest, DefaultSignatureDigest()))
        return REZEZO_BADSIGNATURE;
    return 0;
}

void ReadTableHeader(TEngineFile& File, TTableFileOwner& Table, TTableFileHeader& Header,
                     std::size_t MarkAt, bool Enciphered) {
    TTableFileHeader Read;
    {
        TFileSectionGuard Section(File);
        File.Seek(SeekFromStart, 0);
        File.ReadBuffer(Read.Bytes.data(), static_cast<std::int32_t>(Read.Bytes.size()), false);
        // The head is kept before deciphering because it has to match the bytes in the file.
        File.KeepHead(Read.Bytes.data(), Read.Bytes.size());
    }
    if (Enciphered) Table.DecryptBuffer(Read.Bytes.data(), static_cast<std::int32_t>(Read.Bytes.size()));
    // Header is assigned last, so a read or a decipher that raises leaves the caller's block as it
    // was.
    Header = Read;
    Header.Bytes[MarkAt] = 0;
}

bool WriteTableHeader(TEngineFile& File, TTableFileOwner& Table, TTableFileHeader& Header,
                      std::size_t MarkAt, bool Enciphered, bool Force) {
    if (!Force && Header.Bytes[MarkAt] == 0) return false;
    // This step comes on top of the one made by MarkTableHeaderChanged: a counter of 5 is 6 after
    // the mark and 7 after the write.
    Header.SetChangeCounter(Header.ChangeCounter() + 1);
    // Enciphering works on a copy so that Header stays plain. The copy is taken before the mark is
    // cleared, so a marked header reaches the disk with its mark byte still 1.
    TTableFileHeader Image = Header;
    if (Enciphered) Table.EncryptBuffer(Image.Bytes.data(), static_cast<std::int32_t>(Image.Bytes.size()));
    {
        TFileSectionGuard Section(File);
        File.Seek(SeekFromStart, 0);
        File.WriteBuffer(Image.Bytes.data(), static_cast<std::int32_t>(Image.Bytes.size()));
        File.KeepHead(Image.Bytes.data(), Image.Bytes.size());
    }
    Table.SetHeadersChanged();
    // Cleared only after the transfer: if the write raises, a marked header stays marked and the
    // next unforced call tries again.
    Header.Bytes[MarkAt] = 0;
    return true;
}

void MarkTableHeaderChanged(TTableFileOwner& Table, TTableFileHeader& Header, std::size_t MarkAt) {
    Header.SetChangeCounter(Header.ChangeCounter() + 1);
    Header.Bytes[MarkAt] = 1;
    Table.SetHeadersChanged();
}

void CutFile(TEngineFile& File, std::int64_t NewSize, bool Flush) {
    {
        TFileSectionGuard Section(File);
        File.Seek(SeekFromStart, NewSize);
        File.WriteBuffer(nullptr, 0);
    }
    if (Flush) File.FlushFile();
}

void RaiseTableError(const TTableFileOwner& Table, TErrorCode Code) {
    Engine().RaiseError(Code, "", "", Table.GetDatabaseName(), Table.GetDisplayName(), "", "", "", "",
                        "", 0, 0);
}

// A table without a password: nothing enciphered opens, nothing is
// enciphered.
void TTableFileOwner::EncryptBuffer(void*, std::int32_t) { RaiseTableError(*this, REZEZO_NOTSUFFTABLERIGHTS); }
void TTableFileOwner::DecryptBuffer(void*, std::int32_t) { RaiseTableError(*this, REZEZO_NOTSUFFTABLERIGHTS); }
void TTableFileOwner::CheckPassword(const TPasswordCheckBlock&) {
    RaiseTableError(*this, REZEZO_NOTSUFFTABLERIGHTS);
}

}  // namespace rezezo

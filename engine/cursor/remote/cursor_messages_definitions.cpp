/*
 * Packs table definitions and text import/export settings into items and rebuilds them. Creating
 * and altering a table share two helper pairs, one for the properties and one for the descriptors,
 * and put their own flags between the two blocks. Writers check limits first and then write, while
 * readers check what arrives as they go. The order of items is the whole contract, so a change to
 * a writer needs the same change in its reader, and in the comparison functions when a field is
 * added.
 */
#include "engine/cursor/remote/cursor_messages_definitions.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "engine/core/remote/remote_frame_format.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/cursor/remote/cursor_messages_indexes.h"

namespace rezezo {

namespace {

// A text the reader would refuse is refused before anything is written:
// cutting it would send another name or password than the caller gave.
void CheckTexts(std::initializer_list<std::string_view> Texts) {
    for (const std::string_view Text : Texts)
        if (Text.size() > RemoteTextMax) RaiseRemoteItemError();
}

// Both counts are checked here because WriteDescriptors narrows or loops over them without looking
// again. With 65,536 fields the 16-bit count would become 0 while the descriptors still followed
// it.
void CheckDefinition(const TTableDefinition& D) {
    CheckTexts({D.Password, D.Description});
    // Words count only while the flag is set; leftovers in StopWords are not sent, so their length
    // must not fail the call.
    if (D.HasStopWords)
        for (const std::string& Word : D.StopWords) CheckTexts({Word});
    if (D.Fields.size() > 0xFFFF || D.IndexCount > MaxSecondaryIndexes) RaiseRemoteItemError();
}

// A table name has a tighter limit than other texts, so it is checked again after ReadText: 60
// bytes pass, 61 raise the item error.
std::string ReadName(TRemoteItemReader& Reader) {
    std::string Name = Reader.ReadText();
    if (Name.size() > RemoteTableNameMax) RaiseRemoteItemError();
    return Name;
}

// Serves field and index descriptors alike, as it needs only a Bytes member. The item is requested
// with the size of the target itself, so the copy fills the block exactly.
template <class Block>
void ReadBlockInto(TRemoteItemReader& Reader, Block& Into) {
    const TRemoteView Item = ReadFixedItem(Reader, Into.Bytes.size());
    std::copy(Item.begin(), Item.end(), Into.Bytes.begin());
}

void WriteProperties(TRemoteItemWriter& Writer, const TTableDefinition& D) {
    Writer.WriteInteger<std::uint32_t>(D.LocaleID);
    Writer.WriteInteger<std::uint16_t>(D.UserMajorVersion);
    Writer.WriteInteger<std::uint16_t>(D.UserMinorVersion);
    WriteFlagItem(Writer, D.Encrypted);
    Writer.WriteText(D.Password);
    Writer.WriteText(D.Description);
    Writer.WriteInteger<std::uint32_t>(D.IndexPageSize);
    Writer.WriteInteger<std::uint32_t>(D.BlobBlockSize);
    Writer.WriteInteger<std::uint32_t>(D.LastAutoInc);
    TRemoteTextIndexParams Params;
    // Words stays unset without the flag, and ReadProperties rebuilds HasStopWords from whether a
    // list is present. The flag therefore has no item of its own in this function.
    if (D.HasStopWords) Params.Words = D.StopWords;
    Params.Separators = D.SpaceChars;
    Params.Includes = D.IncludeChars;
    WriteTextIndexParams(Writer, Params);
}

void ReadProperties(TRemoteItemReader& Reader, TTableDefinition& D) {
    D.LocaleID = Reader.ReadInteger<std::uint32_t>();
    D.UserMajorVersion = Reader.ReadInteger<std::uint16_t>();
    D.UserMinorVersion = Reader.ReadInteger<std::uint16_t>();
    D.Encrypted = ReadFlagItem(Reader);
    D.Password = Reader.ReadText();
    D.Description = Reader.ReadText();
    D.IndexPageSize = Reader.ReadInteger<std::uint32_t>();
    D.BlobBlockSize = Reader.ReadInteger<std::uint32_t>();
    D.LastAutoInc = Reader.ReadInteger<std::uint32_t>();
    TRemoteTextIndexParams Params = ReadTextIndexParams(Reader);
    D.HasStopWords = Params.Words.has_value();
    // The list is moved out of Params, which is local and not asked for its words again. When none
    // came, D.StopWords is left as it was, and HasStopWords tells the caller to ignore it.
    if (Params.Words) D.StopWords = std::move(*Params.Words);
    D.SpaceChars = Params.Separators;
    D.IncludeChars = Params.Includes;
}

void WriteDescriptors(TRemoteItemWriter& Writer, const TTableDefinition& D) {
    Writer.WriteInteger<std::uint16_t>(std::uint16_t(D.Fields.size()));
    for (const TFieldDescriptor& F : D.Fields) WriteFixedItem(Writer, F.Bytes);
    Writer.WriteInteger<std::uint8_t>(D.IndexCount);
    // The bound is inclusive because slot 0 is sent besides the counted indexes. An IndexCount of
    // 2 writes slots 0, 1 and 2, then the text index slot below, four blocks in all; with a count
    // of 0 there are still two.
    for (std::size_t j = 0; j <= D.IndexCount; ++j) WriteFixedItem(Writer, D.Indexes[j].Bytes);
    WriteFixedItem(Writer, D.Indexes[TDataCursor::TextIndexNumber].Bytes);
}

// Appends to D.Fields rather than replacing it, so D must come in with no fields. Both callers
// pass the definition of a request they have just constructed.
void ReadDescriptors(TRemoteItemReader& Reader, TTableDefinition& D) {
    const std::uint16_t FieldCount = Reader.ReadInteger<std::uint16_t>();
    for (std::uint16_t i = 0; i < FieldCount; ++i) ReadBlockInto(Reader, D.Fields.emplace_back());
    D.IndexCount = Reader.ReadInteger<std::uint8_t>();
    // This has to stand before the loop: the count comes from the message and is used as a
    // subscript into Indexes, so a 200 would otherwise write far past the last slot.
    if (D.IndexCount > MaxSecondaryIndexes) RaiseRemoteItemError();
    for (std::size_t j = 0; j <= D.IndexCount; ++j) ReadBlockInto(Reader, D.Indexes[j]);
    ReadBlockInto(Reader, D.Indexes[TDataCursor::TextIndexNumber]);
}

bool IsZeroBlock(const TFieldDescriptor& F) {
    return std::all_of(F.Bytes.begin(), F.Bytes.end(), [](std::uint8_t B) { return B == 0; });
}

}  // namespace

void WriteCreateTable(TRemoteItemWriter& Writer, const TCreateTableRequest& Request) {
    CheckTexts({Request.TableName});
    CheckDefinition(Request.Definition);
    WriteHandle(Writer, Request.Handle);
    Writer.WriteText(Request.TableName);
    WriteFlagItem(Writer, Request.TemporaryExtensions);
    WriteProperties(Writer, Request.Definition);
    WriteFlagItem(Writer, Request.Definition.ReplaceExisting);
    WriteDescriptors(Writer, Request.Definition);
}

TCreateTableRequest ReadCreateTable(TRemoteItemReader& Reader) {
    TCreateTableRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.TableName = ReadName(Reader);
    Request.TemporaryExtensions = ReadFlagItem(Reader);
    ReadProperties(Reader, Request.Definition);
    Request.Definition.ReplaceExisting = ReadFlagItem(Reader);
    ReadDescriptors(Reader, Request.Definition);
    return Request;
}

void WriteAlterTable(TRemoteItemWriter& Writer, const TAlterTableRequest& Request) {
    CheckTexts({Request.TableName});
    CheckDefinition(Request.Definition);
    WriteHandle(Writer, Request.Handle);
    Writer.WriteText(Request.TableName);
    WriteProperties(Writer, Request.Definition);
    WriteFlagItem(Writer, Request.NoBackup);
    WriteFlagItem(Writer, Request.HasPercentHandler);
    WriteFlagItem(Writer, Request.HasDataLostHandler);
    WriteDescriptors(Writer, Request.Definition);
}

TAlterTableRequest ReadAlterTable(TRemoteItemReader& Reader) {
    TAlterTableRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.TableName = ReadName(Reader);
    // ReplaceExisting is not among the items of this message, so the definition keeps its default
    // for it.
    ReadProperties(Reader, Request.Definition);
    Request.NoBackup = ReadFlagItem(Reader);
    Request.HasPercentHandler = ReadFlagItem(Reader);
    Request.HasDataLostHandler = ReadFlagItem(Reader);
    ReadDescriptors(Reader, Request.Definition);
    return Request;
}

// Compares what the writers send and leaves out what they skip. With an IndexCount of 2 a
// difference in slot 5 does not matter, while one in the text index slot does. ReplaceExisting is
// compared as well, although only the create message carries it.
bool SameTravellingDefinition(const TTableDefinition& A, const TTableDefinition& B) {
    const auto SameBlocks = [](const auto& X, const auto& Y) {
        return std::equal(X.begin(), X.end(), Y.begin(), Y.end(),
                          [](const auto& P, const auto& Q) { return P.Bytes == Q.Bytes; });
    };
    if (A.HasStopWords != B.HasStopWords || (A.HasStopWords && A.StopWords != B.StopWords)) return false;
    if (A.IndexCount != B.IndexCount) return false;
    // The definitions may not have passed CheckDefinition, so the count is capped to keep the
    // subscript inside Indexes.
    for (std::size_t j = 0; j <= std::min<std::size_t>(A.IndexCount, MaxSecondaryIndexes); ++j)
        if (A.Indexes[j].Bytes != B.Indexes[j].Bytes) return false;
    return A.LocaleID == B.LocaleID && A.UserMajorVersion == B.UserMajorVersion &&
           A.UserMinorVersion == B.UserMinorVersion && A.Encrypted == B.Encrypted && A.Password == B.Password &&
           A.Description == B.Description && A.IndexPageSize == B.IndexPageSize &&
           A.BlobBlockSize == B.BlobBlockSize && A.LastAutoInc == B.LastAutoInc && A.SpaceChars == B.SpaceChars &&
           A.IncludeChars == B.IncludeChars && A.ReplaceExisting == B.ReplaceExisting && SameBlocks(A.Fields, B.Fields) &&
           A.Indexes[TDataCursor::TextIndexNumber].Bytes == B.Indexes[TDataCursor::TextIndexNumber].Bytes;
}

bool TTextTransferRequest::operator==(const TTextTransferRequest& Other) const {
    // Two skipped entries are equal, and a skipped one never equals a descriptor. Q is
    // dereferenced only after both are known to hold a value.
    const auto SameField = [](const std::optional<TFieldDescriptor>& P, const std::optional<TFieldDescriptor>& Q) {
        return P.has_value() == Q.has_value() && (!P || P->Bytes == Q->Bytes);
    };
    return Handle == Other.Handle && Position == Other.Position && FileName == Other.FileName &&
           Delimiter == Other.Delimiter &&
           std::equal(Fields.begin(), Fields.end(), Other.Fields.begin(), Other.Fields.end(), SameField) &&
           DateFormat == Other.DateFormat && TimeFormat == Other.TimeFormat &&
           DecimalSeparator == Other.DecimalSeparator && HeaderLine == Other.HeaderLine &&
           HasPercentHandler == Other.HasPercentHandler;
}

void WriteTextTransfer(TRemoteItemWriter& Writer, const TTextTransferRequest& Request) {
    CheckTexts({Request.FileName, Request.DateFormat, Request.TimeFormat});
    if (Request.Fields.size() > 0xFFFF) RaiseRemoteItemError();
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    Writer.WriteText(Request.FileName);
    // The cast through an unsigned byte keeps characters above 127 intact: where char is signed,
    // -89 travels as 167 and the reader's cast makes it -89 again.
    Writer.WriteInteger<std::uint8_t>(std::uint8_t(Request.Delimiter));
    Writer.WriteInteger<std::uint16_t>(std::uint16_t(Request.Fields.size()));
    // Skipped entries are sent as a default descriptor so that the others keep their positions: a
    // list of A, none, B gives the count 3 and three blocks. This relies on a default descriptor
    // being all zeros, the only pattern ReadTextTransfer turns back into an empty entry.
    const TFieldDescriptor Skipped;
    for (const std::optional<TFieldDescriptor>& F : Request.Fields) WriteFixedItem(Writer, F ? F->Bytes : Skipped.Bytes);
    Writer.WriteText(Request.DateFormat);
    Writer.WriteText(Request.TimeFormat);
    Writer.WriteInteger<std::uint8_t>(std::uint8_t(Request.DecimalSeparator));
    WriteFlagItem(Writer, Request.HeaderLine);
    WriteFlagItem(Writer, Request.HasPercentHandler);
}

// KeyLength is needed to read the position and must be that of the key it was written with.
TTextTransferRequest ReadTextTransfer(TRemoteItemReader& Reader, std::uint16_t KeyLength) {
    TTextTransferRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    Request.FileName = Reader.ReadText();
    Request.Delimiter = char(Reader.ReadInteger<std::uint8_t>());
    const std::uint16_t Count = Reader.ReadInteger<std::uint16_t>();
    for (std::uint16_t i = 0; i < Count; ++i) {
        TFieldDescriptor F;
        ReadBlockInto(Reader, F);
        // The block alone decides, so a real descriptor of nothing but zeros would also come back
        // as skipped.
        Request.Fields.push_back(IsZeroBlock(F) ? std::nullopt : std::optional<TFieldDescriptor>(F));
    }
    Request.DateFormat = Reader.ReadText();
    Request.TimeFormat = Reader.ReadText();
    Request.DecimalSeparator = char(Reader.ReadInteger<std::uint8_t>());
    Request.HeaderLine = ReadFlagItem(Reader);
    Request.HasPercentHandler = ReadFlagItem(Reader);
    return Request;
}

}  // namespace rezezo

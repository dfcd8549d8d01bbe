/*
 * Turns index requests and text-index parameters into items and back. The items carry no names, so
 * a reader has to take them in exactly the order its writer put them, and both must change
 * together. Where the layout depends on the peer version, the two sides must be given the same
 * one.
 */
#include "engine/cursor/remote/cursor_messages_indexes.h"

#include <algorithm>
#include <climits>

#include "engine/core/remote/remote_session_messages.h"

namespace rezezo {

void WriteAddIndex(TRemoteItemWriter& Writer, const TAddIndexRequest& Request, std::uint32_t PeerVersion) {
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    WriteFixedItem(Writer, Request.Definition.Bytes);
    WriteFlagItem(Writer, Request.HasPercentHandler);
    if (PeerVersion >= RemoteIndexDataLostVersion) WriteFlagItem(Writer, Request.HasDataLostHandler);
}

TAddIndexRequest ReadAddIndex(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t PeerVersion) {
    TAddIndexRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    // The item must have exactly the size of Bytes, so the copy below fills the whole descriptor
    // and cannot run past it.
    const TRemoteView Definition = ReadFixedItem(Reader, Request.Definition.Bytes.size());
    std::copy(Definition.begin(), Definition.end(), Request.Definition.Bytes.begin());
    Request.HasPercentHandler = ReadFlagItem(Reader);
    if (PeerVersion >= RemoteIndexDataLostVersion) Request.HasDataLostHandler = ReadFlagItem(Reader);
    return Request;
}

void WriteTextIndexParams(TRemoteItemWriter& Writer, const TRemoteTextIndexParams& Params) {
    // No list and an empty list are different values: the first is written as -1, the second as 0
    // with no words after it.
    if (!Params.Words) {
        Writer.WriteInteger<std::int32_t>(-1);
    } else {
        Writer.WriteInteger<std::int32_t>(std::int32_t(std::min<std::size_t>(Params.Words->size(), INT_MAX)));
        for (const std::string& Word : *Params.Words) Writer.WriteText(Word);
    }
    Writer.WriteText(CharSetToString(Params.Separators));
    Writer.WriteText(CharSetToString(Params.Includes));
}

namespace {

// A set may hold all 256 characters: one more than a text item.
TCharSet ReadCharSet(TRemoteItemReader& Reader) {
    const TRemoteView Members = Reader.ReadItemView();
    if (Members.size() > 256) RaiseRemoteItemError();
    return StringToCharSet({reinterpret_cast<const char*>(Members.data()), Members.size()});
}

}  // namespace

TRemoteTextIndexParams ReadTextIndexParams(TRemoteItemReader& Reader) {
    TRemoteTextIndexParams Params;
    const std::int32_t Count = Reader.ReadInteger<std::int32_t>();
    if (Count < -1) RaiseRemoteItemError();
    if (Count >= 0) {
        // Creates the list even for a count of 0, so that an empty list does not come back as no
        // list.
        Params.Words.emplace();
        for (std::int32_t i = 0; i < Count; ++i) Params.Words->push_back(Reader.ReadText());
    }
    Params.Separators = ReadCharSet(Reader);
    Params.Includes = ReadCharSet(Reader);
    return Params;
}

}  // namespace rezezo

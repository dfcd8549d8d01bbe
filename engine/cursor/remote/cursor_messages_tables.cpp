/*
 * Turns the requests and replies of whole-table operations into items and back. One request shape
 * serves several messages, with the texts before the flags. It carries no counts, so the reader's
 * caller must know how many of each the message has.
 */
#include "engine/cursor/remote/cursor_messages_tables.h"

#include <algorithm>

#include "engine/core/remote/remote_session_messages.h"

namespace rezezo {

void WriteTableRequest(TRemoteItemWriter& Writer, const TTableRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    for (const std::string& Text : Request.Texts) Writer.WriteText(Text);
    for (const bool Flag : Request.Flags) WriteFlagItem(Writer, Flag);
}

TTableRequest ReadTableRequest(TRemoteItemReader& Reader, std::size_t TextCount, std::size_t FlagCount) {
    TTableRequest Request;
    Request.Handle = ReadHandle(Reader);
    // Reads exactly the number asked for; a wrong count would take a flag for a text or leave
    // items unread.
    for (std::size_t i = 0; i < TextCount; ++i) Request.Texts.push_back(Reader.ReadText());
    for (std::size_t i = 0; i < FlagCount; ++i) Request.Flags.push_back(ReadFlagItem(Reader));
    return Request;
}

void WriteDataHeaderReply(TRemoteItemWriter& Writer, const TDataHeaderReply& Reply) {
    WriteFixedItem(Writer, Reply.Header);
    Writer.WriteText(Reply.Password);
}

TDataHeaderReply ReadDataHeaderReply(TRemoteItemReader& Reader) {
    TDataHeaderReply Reply;
    const TRemoteView Header = ReadFixedItem(Reader, Reply.Header.size());
    std::copy(Header.begin(), Header.end(), Reply.Header.begin());
    Reply.Password = Reader.ReadText();
    return Reply;
}

void WriteRunCount(TRemoteItemWriter& Writer, std::uint32_t Count) { Writer.WriteInteger<std::uint32_t>(Count); }

std::uint32_t ReadRunCount(TRemoteItemReader& Reader) {
    // A message with no items left counts as 0, so a reply without the count is accepted.
    return Reader.ItemsLeft() ? Reader.ReadInteger<std::uint32_t>() : 0;
}

}  // namespace rezezo

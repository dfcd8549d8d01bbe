/*
 * Turns server settings and session entries into a sequence of items and back, for both ends of
 * the admin connection. The items are told apart by position alone, so a reader must take them in
 * the order and width its writer used, and a change to one needs the same change to the other.
 * Single texts pass through CutConfigText before they are written, while the address lists go to
 * WriteNameList as they are.
 */
#include "engine/server/admin/admin_messages.h"

#include "engine/core/remote/remote_session_messages.h"
#include "engine/server/config_contents.h"

namespace rezezo::server {

void WriteSettingsBlock(TRemoteItemWriter& Writer, const TConfigSettings& Settings) {
    Writer.WriteInteger<std::uint8_t>(Settings.DenyLogins ? 1 : 0);
    Writer.WriteInteger<std::uint16_t>(Settings.MaxConnections);
    Writer.WriteInteger<std::uint16_t>(Settings.ConnectionTimeout);
    Writer.WriteInteger<std::uint16_t>(Settings.DeadSessionInterval);
    Writer.WriteInteger<std::uint16_t>(Settings.DeadSessionExpiration);
    Writer.WriteInteger<std::uint16_t>(Settings.MaxDeadSessions);
    Writer.WriteText(CutConfigText(Settings.TempDirectory));
    WriteNameList(Writer, Settings.AuthorizedAddresses);
    WriteNameList(Writer, Settings.BlockedAddresses);
}

TConfigSettings ReadSettingsBlock(TRemoteItemReader& Reader) {
    TConfigSettings Settings;
    // Any byte other than 0 counts as true, although the writer sends only 0 or 1.
    Settings.DenyLogins = Reader.ReadInteger<std::uint8_t>() != 0;
    Settings.MaxConnections = Reader.ReadInteger<std::uint16_t>();
    Settings.ConnectionTimeout = Reader.ReadInteger<std::uint16_t>();
    Settings.DeadSessionInterval = Reader.ReadInteger<std::uint16_t>();
    Settings.DeadSessionExpiration = Reader.ReadInteger<std::uint16_t>();
    Settings.MaxDeadSessions = Reader.ReadInteger<std::uint16_t>();
    Settings.TempDirectory = Reader.ReadText();
    Settings.AuthorizedAddresses = ReadNameList(Reader);
    Settings.BlockedAddresses = ReadNameList(Reader);
    return Settings;
}

void WriteSessionInfo(TRemoteItemWriter& Writer, const std::optional<TDataServer::TSessionInfo>& Info) {
    // This byte is the whole message when there is no entry.
    Writer.WriteInteger<std::uint8_t>(Info ? 1 : 0);
    if (!Info) return;
    Writer.WriteInteger<std::uint32_t>(Info->Handle);
    Writer.WriteDouble(Info->CreatedAt);
    Writer.WriteDouble(Info->LastActivity);
    Writer.WriteText(CutConfigText(Info->UserName));
    Writer.WriteText(CutConfigText(Info->CurrentAddress));
    Writer.WriteInteger<std::uint8_t>(Info->Encrypted ? 1 : 0);
    Writer.WriteText(CutConfigText(Info->LastAddress));
}

std::optional<TDataServer::TSessionInfo> ReadSessionInfo(TRemoteItemReader& Reader) {
    // After a 0 nothing more may be read, because the writer stopped there.
    if (Reader.ReadInteger<std::uint8_t>() == 0) return std::nullopt;
    TDataServer::TSessionInfo Info;
    Info.Handle = Reader.ReadInteger<std::uint32_t>();
    Info.CreatedAt = Reader.ReadDouble();
    Info.LastActivity = Reader.ReadDouble();
    Info.UserName = Reader.ReadText();
    Info.CurrentAddress = Reader.ReadText();
    Info.Encrypted = Reader.ReadInteger<std::uint8_t>() != 0;
    Info.LastAddress = Reader.ReadText();
    return Info;
}

}  // namespace rezezo::server

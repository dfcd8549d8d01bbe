// FTP client of the transfer window: one logged-in connection that serves
// command after command. Transfers are always passive and binary.
//
// Server paths are relative to the current folder and take "\" or "/"
// between folders; names travel as UTF-8. Every failure raises ENetError,
// except a local file that Put cannot open, which raises
// std::filesystem::filesystem_error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/curl_easy.h"
#include "platform/net/net_error.h"

namespace korvex::net {

class TFtpClient {
public:
    std::string Host;
    int Port = 21;
    std::string Username;
    std::string Password;
    std::chrono::milliseconds ConnectTimeout{15000};
    // A transfer that moves no byte for this long fails.
    std::chrono::milliseconds StallLimit{60000};
    // Called inside Get and Put on the calling thread, each time the count
    // grows; the last call carries the file's full size (0 for an empty file).
    TWorkEvent OnWork;

    TFtpClient() = default;
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    // Logs in, proving the login with a real command; the current folder is
    // then the one the server put us in.
    void Connect();
    bool Connected() const { return IsConnected; }
    // Any number of times. From inside OnWork it ends the running transfer,
    // which raises, and closes the connection once the transfer returns.
    void Disconnect();

    // Changes to Folder below the current folder once the server has changed
    // into it; a folder the server refuses leaves the current one as it was.
    void ChangeDir(const std::string& Folder);
    // The server's size of the file, or -1 when it gives none or the file is
    // missing.
    std::int64_t Size(const std::string& Path);
    // Downloads into a temporary file beside Local and puts it in place only
    // when the whole file has arrived; on failure Local stays as it was.
    void Get(const std::string& Remote, const std::string& Local);
    // Stores Local under Remote, replacing a server file of that name.
    void Put(const std::string& Local, const std::string& Remote);
    void Rename(const std::string& From, const std::string& To);
    // The lines of the detailed listing of the current folder, as sent.
    std::vector<std::string> List();

private:
    CURL* Begin(const std::string& Operation);
    std::string UrlOf(const std::vector<std::string>& Segments, bool Folder) const;
    std::vector<std::string> Resolve(const std::string& Operation, const std::string& Path) const;
    std::string AbsolutePath(const std::vector<std::string>& Segments) const;
    void CloseAfterAbort();

    detail::TCurlEasy Easy;
    bool IsConnected = false;
    std::vector<std::string> CurrentDir;  // below the login folder
    std::string EntryPath;                // the login folder, as the server named it
};

}  // namespace korvex::net

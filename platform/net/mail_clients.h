// The mail clients of the mail window: a POP3 login kept open while the
// message goes out over SMTP with login authentication. Every failure raises
// ENetError.
#pragma once

#include <chrono>
#include <string>

#include "platform/net/curl_easy.h"
#include "platform/net/mail_message.h"
#include "platform/net/net_error.h"

namespace korvex::net {

class TPop3Client {
public:
    std::string Host;
    int Port = 110;
    std::string Username;
    std::string Password;
    std::chrono::milliseconds ConnectTimeout{15000};
    std::chrono::milliseconds StallLimit{60000};

    TPop3Client() = default;
    TPop3Client(const TPop3Client&) = delete;
    TPop3Client& operator=(const TPop3Client&) = delete;

    // Logs in with USER and PASS and keeps the connection open.
    void Connect();
    bool Connected() const { return Easy.Open(); }
    // Sends QUIT; any number of times.
    void Disconnect() { Easy.Close(); }

private:
    detail::TCurlEasy Easy;
};

class TSmtpClient {
public:
    std::string Host;
    int Port = 25;
    std::string Username;
    std::string Password;
    // Announced in every message's X-Mailer header.
    std::string MailAgent;
    std::chrono::milliseconds ConnectTimeout{15000};
    std::chrono::milliseconds StallLimit{60000};
    // Called inside Send on the calling thread as the message goes out; the
    // last call carries the message's size as sent (SMTP doubles a dot that
    // starts a line).
    TWorkEvent OnWork;

    TSmtpClient() = default;
    TSmtpClient(const TSmtpClient&) = delete;
    TSmtpClient& operator=(const TSmtpClient&) = delete;

    // Greets and logs in with AUTH LOGIN; an empty host or port 0 raises
    // before any connection is tried.
    void Connect();
    bool Connected() const { return Easy.Open(); }
    // Checks every address before anything is sent, then sends the message
    // from its sender to each To and CC address.
    void Send(const TMailMessage& Message);
    void Disconnect();

private:
    CURL* Begin();
    detail::TCurlEasy Easy;
};

}  // namespace korvex::net

// The program's fixed values that name the maker's servers. The values are
// the program's own and point at no real server; a test points the accounts
// at its own peer with SetMakerServices.
#pragma once

#include <functional>
#include <string>

namespace korvex::shell {

struct TFtpAccount {
    std::string Host;
    int Port = 21;
    std::string Username;
    std::string Password;
};

// A mail account of the maker: POP3 login first, then SMTP on the same
// server with the same login.
struct TMailAccount {
    std::string Host;
    int Pop3Port = 110;
    int SmtpPort = 25;
    std::string Username;
    std::string Password;
    // The sender of a customer's message.
    std::string Sender;
};

struct TMakerServices {
    // The maintenance server's account (installers, remote help).
    TFtpAccount Vzdrzevanje;
    // The phone-service and product accounts share the product server; their
    // user names have the form of e-mail addresses of the service domain.
    TFtpAccount Quennet;
    TFtpAccount Korvex;
    // The e-mail window's accounts by the setting KateriEmail.
    TMailAccount PostaHalmira;
    TMailAccount PostaTamberic;
    // The own account's SMTP port: the settings hold only its POP3 port.
    int SmtpPortLastnega = 25;
    // A message to the support goes to the support, with the company in CC.
    std::string NaslovPodpore;
    std::string NaslovPodjetja;
    // The maker's web address: what a promotion without a link of its own
    // opens.
    std::string Splet;
    // The company-register service that the lookup library asks: an http
    // URL whose path is "/publicservices/publicservices.asmx".
    std::string JavnaBaza;
    // Whether the computer is on line; the operating system's answer.
    std::function<bool()> NaSpletu;

    // The tax number whose fiscal calls go to the test endpoint.
    static constexpr const char* TestnaDavcna = "10031685";
    // The maker's own contact data, refused as a customer's.
    static constexpr const char* NaslovIzdelovalca = "Tovarniška ulica 7";
    static constexpr const char* EmailIzdelovalca = "info@halmira.si";
    static constexpr const char* TelefonIzdelovalca = "01 555 20 48";
};

const TMakerServices& MakerServices();
void SetMakerServices(const TMakerServices& Services);

}  // namespace korvex::shell

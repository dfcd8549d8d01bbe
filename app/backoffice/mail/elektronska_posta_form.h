// The e-mail window ("Elektronska pošta"): one message through the mail
// account that the setting KateriEmail chooses, logged in to its POP3 server
// before it goes out over SMTP. Its mode lies in the hidden Edit1:
// "TAMBERIC" (the design value) writes to the maker's support, and with the
// archive box uploads the shop's data archive and its description to the
// maker's FTP folder instead of mailing; "UPORABNIK" writes to a customer,
// the accounting and the management, with the document of Edit2 attached.
// Created for one modal showing; frees itself on close.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "app/shell/settings/okvirno_okno.h"
#include "platform/net/mail_clients.h"
#include "platform/net/mail_message.h"
#include "platform/zip/zip_archiver.h"

namespace korvex::ui {
class TCheckBox;
class TEdit;
class TLabel;
class TMemo;
class TPageControl;
class TProgressBar;
class TTabSheet;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::shell {
struct TPostaDokumenta;
}

namespace korvex::backoffice {

class TElektronskaPosta : public shell::TOkvirnoOkno {
public:
    explicit TElektronskaPosta(shell::TdZentavo& Main);
    ~TElektronskaPosta() override;

    // The settings' part of creation: the accounting and management boxes
    // unchecked and hidden for a blank address, the reply address, and the
    // captions of the "HR" and "SRB" languages.
    void FormCreate() override;

    // The send button: the support's archive upload, or the message with
    // its copies. An error stops it where it happened, with the button
    // left disabled and what went out already sent.
    void OdposljiMail();
    // Builds the data archive in the program folder's Backup and returns
    // its full name in Ime.
    void PripraviArhiv(std::string& Ime);
    // The file's size in bytes; raises, naming the file, when it cannot be
    // read.
    std::int64_t VelikostPriponke(const std::string& Datoteka);
    void AdvGlowButton11Click() { Close(); }

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    ui::TPageControl* AdvOfficePager1;
    ui::TTabSheet* AdvOfficePage3;
    ui::TEdit* Stranka;  // comma-separated recipients
    ui::TEdit* Edit3;    // the reply address, shown only
    ui::TMemo* Memo1;
    ui::TCheckBox* AdvOfficeCheckBox16;  // the archive (support mode)
    ui::TCheckBox* AdvOfficeCheckBox1;   // the accounting copy
    ui::TCheckBox* AdvOfficeCheckBox2;   // the management copy
    ui::TProgressBar* AdvProgressBar1;
    ui::TTouchButton* AdvGlowButton1;   // send
    ui::TTouchButton* AdvGlowButton11;  // close
    ui::TEdit* Edit1;                   // hidden: the mode
    ui::TEdit* Edit2;                   // hidden: the attachment's full path

    net::TPop3Client POP;
    net::TSmtpClient SMTP;
    net::TMailMessage IdMsgSend;
    zip::TZipArchiver VCLZip1;

private:
    void NaloziNaFTP(const std::string& Datoteka);
    void ZapisiOpis(const std::string& Arhiv);
    // Connects, sends IdMsgSend and disconnects, also after a failing send.
    void Poslji();
    QString Nastavitev(const char* Polje) const;
};

// The openers of TBackOfficeOperations: the document's values applied to
// the window in customer mode, or the window as designed (support mode);
// each shown modally over the main window.
void ElektronskaPostaDokumenta(shell::TdZentavo& Main, const shell::TPostaDokumenta& Posta);
void ElektronskaPosta(shell::TdZentavo& Main);

}  // namespace korvex::backoffice

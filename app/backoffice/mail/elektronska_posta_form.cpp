/*
 * Sends a message to the support or to a customer, or delivers an archive of the program's data to
 * the support over FTP. The hidden Edit1 selects the mode: "TAMBERIC" means the support, any other
 * text a customer, for whom the hidden Edit2 may name an attachment. OdposljiMail drives the whole
 * run: it either archives, describes and uploads, or checks the attachment, picks the account,
 * logs in to POP3 and sends over SMTP. One message object is refilled between the main message and
 * its copies, so the order of those steps matters. A completed run closes the window.
 */
#include "app/backoffice/mail/elektronska_posta_form.h"

#include <unistd.h>

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/backup_repair.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/neighbour_services.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_files.h"
#include "platform/os/replace_file.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

constexpr int kEpUra = 60000;
constexpr int kEpStraniLeft = 20;
constexpr int kEpStraniTop = 64;
constexpr int kEpStraniSirina = shell::TOkvirnoOkno::DesignWidth - 2 * kEpStraniLeft;
constexpr int kEpStraniVisina = 520;
constexpr int kEpNotranjaSirina = kEpStraniSirina - 44;
constexpr int kEpNapisSirina = 200;
constexpr int kEpPoljeLeft = 20 + kEpNapisSirina + 10;
constexpr int kEpPoljeSirina = 600;
constexpr int kEpGumbiTop = kEpStraniTop + kEpStraniVisina + 16;

// Where the support's archive and its description go below the maker's
// maintenance folder.
const char* const kMapaPodatkovStrank = "Tamberic\\PodatkiStrank";

// A size on the bar, whose range is an int.
int EpNaVrstici(std::int64_t Vrednost) { return int(std::clamp<std::int64_t>(Vrednost, 0, INT_MAX)); }

std::string EpUtf8(const QString& Besedilo) { return Besedilo.toStdString(); }

// The description file beside an archive: its name with ".txt".
std::string OpisArhiva(const std::string& Arhiv) { return Arhiv.substr(0, Arhiv.size() - 4) + ".txt"; }

// Takes a copy, so lines added to the memo later do not reach a body that is already filled.
std::vector<std::string> EpVrstice(ui::TMemo& Memo)
{
    std::vector<std::string> Vse;
    for (int I = 0; I < Memo.Lines().Count(); ++I) Vse.push_back(EpUtf8(Memo.Lines()[I]));
    return Vse;
}

// The addresses of a comma list, trimmed; empty items fall away.
std::vector<std::string> EpNaslovi(const QString& Seznam)
{
    // For example "x, ,y " gives "x" and "y". An empty or blank list gives no addresses at all.
    std::vector<std::string> Vsi;
    for (const QString& Naslov : Seznam.split(','))
        if (!Naslov.trimmed().isEmpty()) Vsi.push_back(EpUtf8(Naslov.trimmed()));
    return Vsi;
}

ui::TCheckBox* EpIzbira(QWidget* Stran, const char* Name, int Left, int Top, int Width, const QString& Napis)
{
    auto* Box = new ui::TCheckBox(Stran);
    Box->SetName(Name);
    Box->SetBounds(Left, Top, Width, 34);
    Box->SetCaption(Napis);
    shell::OkvirFont(*Box, 13, true, os::clWhite);
    return Box;
}

}  // namespace

TElektronskaPosta::TElektronskaPosta(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Elektronska pošta"), QStringLiteral("ELEKTRONSKA POŠTA"), kEpUra)
{
    AdvOfficePager1 = new ui::TPageControl(Okvir);
    AdvOfficePager1->SetName("AdvOfficePager1");
    AdvOfficePager1->SetBounds(kEpStraniLeft, kEpStraniTop, kEpStraniSirina, kEpStraniVisina);
    shell::OkvirFont(*AdvOfficePager1, 12, true, os::clBlack);
    AdvOfficePage3 = new ui::TTabSheet(AdvOfficePager1);
    AdvOfficePage3->SetName("AdvOfficePage3");
    AdvOfficePage3->SetCaption(QStringLiteral("Elektronsko sporočilo podpori Tamberic"));
    AdvOfficePager1->SetActivePage(AdvOfficePage3);

    NapisVnosa(AdvOfficePage3, "LabelStranka", 20, 24, kEpNapisSirina, 34, 12, QStringLiteral("Email naslovnika:"));
    Stranka = PoljeVnosa(AdvOfficePage3, "Stranka", kEpPoljeLeft, 20, kEpPoljeSirina, 38, 13);
    NapisVnosa(AdvOfficePage3, "LabelEdit3", 20, 72, kEpNapisSirina, 34, 12, QStringLiteral("Email za odgovor:"));
    Edit3 = PoljeVnosa(AdvOfficePage3, "Edit3", kEpPoljeLeft, 68, kEpPoljeSirina, 38, 13);
    Edit3->SetReadOnly(true);

    Memo1 = new ui::TMemo(AdvOfficePage3);
    Memo1->SetName("Memo1");
    Memo1->SetBounds(20, 116, kEpNotranjaSirina, 240);
    shell::OkvirFont(*Memo1, 12, false, os::clBlack);

    AdvOfficeCheckBox16 = EpIzbira(AdvOfficePage3, "AdvOfficeCheckBox16", 20, 366, kEpNotranjaSirina,
                                 QStringLiteral("priloži arhiv mojih podatkov"));
    AdvOfficeCheckBox1 = EpIzbira(AdvOfficePage3, "AdvOfficeCheckBox1", 20, 404, 240, QStringLiteral("računovodstvo"));
    AdvOfficeCheckBox2 = EpIzbira(AdvOfficePage3, "AdvOfficeCheckBox2", 280, 404, 240, QStringLiteral("uprava"));

    AdvProgressBar1 = new ui::TProgressBar(AdvOfficePage3);
    AdvProgressBar1->SetName("AdvProgressBar1");
    AdvProgressBar1->SetBounds(20, 446, kEpNotranjaSirina, 24);
    AdvProgressBar1->SetVisible(false);

    AdvGlowButton1 = shell::GumbOkvirja(Okvir, "AdvGlowButton1", kEpStraniLeft, kEpGumbiTop, 620, 70,
                                        QStringLiteral("Pošlji sporočilo podpori Tamberic"), 0x0000B977);
    AdvGlowButton11 = shell::GumbOkvirja(Okvir, "AdvGlowButton11", DesignWidth - kEpStraniLeft - 200, kEpGumbiTop,
                                         200, 70, QStringLiteral("Zapri"), 0x00FFAE1F);
    AdvGlowButton1->OnClick = [this](ui::TControl*) { OdposljiMail(); };
    AdvGlowButton11->OnClick = [this](ui::TControl*) { AdvGlowButton11Click(); };

    // The window starts in support mode; ElektronskaPostaDokumenta switches it by putting another
    // text here before the showing.
    Edit1 = SkritoPolje(Okvir, "Edit1", QStringLiteral("TAMBERIC"));
    Edit2 = SkritoPolje(Okvir, "Edit2");

    SMTP.MailAgent = "Tamberic";
    // Here the bar counts bytes, against a maximum taken from the attachment's size, while the
    // archiving below counts percent against 100. Each path therefore sets the maximum before its
    // work starts. Pumping the messages keeps the window painted during the transfer, but it also
    // lets taps through in the middle of it.
    SMTP.OnWork = [this](std::int64_t Bytes) {
        AdvProgressBar1->SetPosition(EpNaVrstici(Bytes));
        ui::Application.ProcessMessages();
    };
    VCLZip1.OnTotalPercentDone = [this](int Percent) {
        AdvProgressBar1->SetPosition(Percent);
        ui::Application.ProcessMessages();
    };
}

TElektronskaPosta::~TElektronskaPosta() = default;

void TElektronskaPosta::FormCreate()
{
    TOkvirnoOkno::FormCreate();
    // A copy without an address in the settings cannot be offered. The box is cleared as well as
    // hidden, so that no invisible tick asks for a copy.
    if (Nastavitev("EMAILRac").trimmed().isEmpty()) {
        AdvOfficeCheckBox1->SetChecked(false);
        AdvOfficeCheckBox1->SetVisible(false);
    }
    if (Nastavitev("EMAILUprava").trimmed().isEmpty()) {
        AdvOfficeCheckBox2->SetChecked(false);
        AdvOfficeCheckBox2->SetVisible(false);
    }
    Edit3->SetText(Nastavitev("MailKontakta"));
    const QString Jezik = Nastavitev("Jezik");
    if (Jezik == "HR" || Jezik == "SRB") {
        SetCaption(QStringLiteral("Email"));
        AdvOfficePage3->SetCaption(QStringLiteral("Email Belvix servisu"));
        AdvOfficeCheckBox16->SetCaption(QStringLiteral("dodaj backup mojih podataka"));
        AdvGlowButton1->SetCaption(QStringLiteral("Šalji mail servisu Belvix"));
    }
}

void TElektronskaPosta::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

QString TElektronskaPosta::Nastavitev(const char* Polje) const
{
    return QString::fromStdString(Main_.MaticniPodatki->FieldByName(Polje)->AsString());
}

// Proves that the file exists and can be read before anything connects, and returns its size for
// the progress bar. The size alone is not enough, since it can be read for a file whose content
// the user may not open; hence the second test, whose errno joins the same error path.
std::int64_t TElektronskaPosta::VelikostPriponke(const std::string& Datoteka)
{
    std::error_code Napaka;
    const std::uintmax_t Velikost = std::filesystem::file_size(Datoteka, Napaka);
    if (!Napaka && ::access(Datoteka.c_str(), R_OK) != 0) Napaka = std::error_code(errno, std::generic_category());
    if (Napaka) throw std::runtime_error("Priponke \"" + Datoteka + "\" ni mogoče prebrati: " + Napaka.message());
    return std::int64_t(Velikost);
}

void TElektronskaPosta::PripraviArhiv(std::string& Ime)
{
    int Leto = 0, Mesec = 0, Dan = 0;
    rezezo::DecodeDate(rezezo::LocalNow(), Leto, Mesec, Dan);
    // The name begins with the tax id and the unit's code, then day, month and year, each closed
    // by a dash. Dots and spaces are removed from the whole: "12.3" and "A 1" on day 5 of month 3
    // start it as "123A1-05-03-". PrvoProstoIme then completes it within the backup folder.
    QString Osnova = Nastavitev("ID") + Nastavitev("KodaEnote") + QString::asprintf("-%02d-%02d-%04d-", Dan, Mesec, Leto);
    Osnova.remove('.');
    Osnova.remove(' ');
    const std::string Backup = Main_.Folders().InProgram("Backup") + "/";
    // The caller's string is set before the archiving starts, because the description and both
    // uploads derive their names from it.
    Ime = Backup + shell::PrvoProstoIme(Backup, EpUtf8(Osnova));
    AdvProgressBar1->SetMax(100);
    AdvProgressBar1->SetPosition(0);
    AdvProgressBar1->SetVisible(true);
    shell::ArhivirajPodatke(Main_.Folders(), VCLZip1, Ime);
}

void TElektronskaPosta::ZapisiOpis(const std::string& Arhiv)
{
    const std::string Opis = OpisArhiva(Arhiv);
    const rezezo::TDateTime Zdaj = rezezo::LocalNow();
    int Leto = 0, Mesec = 0, Dan = 0, Ura = 0, Minuta = 0, Sekunda = 0, Milisekunda = 0;
    rezezo::DecodeDate(Zdaj, Leto, Mesec, Dan);
    rezezo::DecodeTime(Zdaj, Ura, Minuta, Sekunda, Milisekunda);
    QStringList Vrstice{
        QString::asprintf("%02d.%02d.%04d-%02d:%02d", Dan, Mesec, Leto, Ura, Minuta),
        Nastavitev("Naziv1") + " " + Nastavitev("Naziv2"),
        "ID:" + Nastavitev("ID"),
        "Kontakt:" + Nastavitev("ImeKontakta"),
        "Email:" + Nastavitev("MailKontakta"),
        "Telefon:" + Nastavitev("TelefonKontakta"),
        "Verzija: " + Nastavitev("Verzija"),
        QString(),
        QStringLiteral("Sporočilo:"),
    };
    // The message always takes five lines here: missing ones are written empty and a sixth or
    // later one is left out. With the nine lines above, the description has 14 lines, each ended
    // by CR LF.
    for (int I = 0; I < 5; ++I) Vrstice.append(I < Memo1->Lines().Count() ? Memo1->Lines()[I] : QString());
    std::string Bajti;
    for (const QString& Vrstica : Vrstice) Bajti += os::Utf8ToCp1250Substituted(EpUtf8(Vrstica)) + "\r\n";

    // Written beside the archive and put in place whole (the swap flushes it).
    const std::string Zacasna = Opis + ".tmp";
    std::ofstream Izhod(Zacasna, std::ios::binary | std::ios::trunc);
    Izhod.write(Bajti.data(), std::streamsize(Bajti.size()));
    Izhod.close();
    // The stream is tested after its close, since a full disk may show only when the last buffer
    // is written out. The cause is saved before the temporary file is removed, because the removal
    // can change errno, and its own failure is ignored so that the first error is the one
    // reported. EIO stands in when no cause was recorded.
    if (!Izhod || !os::OSReplaceDocument(Zacasna, Opis)) {
        const int Vzrok = errno != 0 ? errno : EIO;
        std::error_code Prezri;
        std::filesystem::remove(Zacasna, Prezri);
        throw os::EInOutError(Vzrok);
    }
}

void TElektronskaPosta::NaloziNaFTP(const std::string& Datoteka)
{
    shell::TdZentavo* Okno = &Main_;
    auto* Prenos = ui::Create<shell::TPrenosNaFTP>(this, [Okno] { Okno->OdpriPomocNaDaljavo(); });
    shell::PrenosNaFTP = Prenos;
    // A guard object, so that the connection is dropped and the transfer window closed on every
    // way out, including an exception during the upload. It is declared before the window is
    // shown, so a failing Show is covered too.
    struct TZapri {
        shell::TPrenosNaFTP* Prenos;
        ~TZapri()
        {
            Prenos->PrekiniPovezavo();
            Prenos->Close();
        }
    } Zapri{Prenos};
    Prenos->Show();
    // A server that cannot be reached skips the upload.
    if (Prenos->VzpostaviPovezavo("")) Prenos->SkopirajDatoteko(Datoteka, kMapaPodatkovStrank);
}

void TElektronskaPosta::Poslji()
{
    // Connecting stays outside the try: if it fails, no session exists that would need closing.
    // After a failed Send the session is closed and the error passed on. Each message gets a
    // connection of its own, so a customer message with both copies makes three.
    SMTP.Connect();
    try {
        SMTP.Send(IdMsgSend);
    } catch (...) {
        SMTP.Disconnect();
        throw;
    }
    SMTP.Disconnect();
}

void TElektronskaPosta::OdposljiMail()
{
    const bool Podpora = Edit1->Text() == "TAMBERIC";
    // With the archive box ticked for the support no mail is sent: the typed text travels as the
    // five message lines of the description, and the two copy boxes have no effect. The archive
    // has to exist before its description, whose name comes from it, and the two files go up in
    // separate transfers.
    if (Podpora && AdvOfficeCheckBox16->Checked()) {
        if (!os::OSForceDirectories(Main_.Folders().InProgram("Backup"))) throw os::EInOutError(errno);
        std::string Arhiv;
        PripraviArhiv(Arhiv);
        ZapisiOpis(Arhiv);
        NaloziNaFTP(Arhiv);
        NaloziNaFTP(OpisArhiva(Arhiv));
        Close();
        return;
    }

    // The progress handler pumps messages while sending, so an enabled button could start a second
    // send inside the first.
    AdvGlowButton1->SetEnabled(false);
    IdMsgSend = {};
    // A named attachment is sent or the message is not: a missing file
    // stops here, before any connection.
    std::int64_t Velikost = -1;
    if (!Podpora && !Edit2->Text().trimmed().isEmpty()) {
        Velikost = VelikostPriponke(EpUtf8(Edit2->Text()));
        IdMsgSend.Attachments.push_back(EpUtf8(Edit2->Text()));
    }
    AdvProgressBar1->SetPosition(0);
    if (Velikost >= 0) {
        AdvProgressBar1->SetMax(EpNaVrstici(Velikost));
        AdvProgressBar1->SetVisible(true);
    }

    const shell::TMakerServices& Izdelovalec = shell::MakerServices();
    const QString KateriEmail = Nastavitev("KateriEmail");
    shell::TMailAccount Racun;
    Racun.SmtpPort = 0;
    bool Prijava = true;
    if (KateriEmail == "Halmira") {
        Racun = Izdelovalec.PostaHalmira;
    } else if (KateriEmail == "Tamberic") {
        Racun = Izdelovalec.PostaTamberic;
    } else if (KateriEmail == "lastni") {
        // The braces fill the account by position, so their order has to follow the members of
        // TMailAccount; two exchanged port numbers would still compile. The SMTP port comes from
        // the maker's services, the rest from the user's own settings.
        Racun = {EpUtf8(Nastavitev("MailHost")), Main_.MaticniPodatki->FieldByName("MailPort")->AsInteger(),
                 Izdelovalec.SmtpPortLastnega, EpUtf8(Nastavitev("MailUserID")), EpUtf8(Nastavitev("MailGeslo")),
                 EpUtf8(Nastavitev("MailNaslov"))};
    } else {
        Prijava = false;
    }

    try {
        // The POP3 login comes before any sending, as servers with POP-before-SMTP require, and
        // stays open until the last copy is out.
        if (Prijava) {
            POP.Host = Racun.Host;
            POP.Port = Racun.Pop3Port;
            POP.Username = Racun.Username;
            POP.Password = Racun.Password;
            POP.Connect();
        }
        SMTP.Host = Racun.Host;
        SMTP.Port = Racun.SmtpPort;
        SMTP.Username = Racun.Username;
        SMTP.Password = Racun.Password;

        const QString Kontakt = Nastavitev("MailKontakta");
        // These ten lines go into the memo itself, below the typed text. They must be added before
        // the bodies are copied from it, or the message would leave without the contact data.
        for (const QString& Vrstica :
             {QStringLiteral(" "), QStringLiteral("*** To je avtomatsko sporočilo na katerega ne odgovarjajte. "),
              "*** ODGOVOR NA MAIL POŠLJITE NA " + Kontakt, QStringLiteral(" "), QStringLiteral("Kontaktni podatki:"),
              QStringLiteral("---------------------------------------------"), "Oseba  : " + Nastavitev("ImeKontakta"),
              "Telefon: " + Nastavitev("TelefonKontakta"), "Email  : " + Kontakt, "Verzija: " + Nastavitev("Verzija")})
            Memo1->Lines().Add(Vrstica);

        const std::string Naziv1 = EpUtf8(Nastavitev("Naziv1"));
        // A customer message without an address skips the main sending, but the copies below can
        // still go out. The support needs no typed address, as its recipients come from the
        // maker's services.
        if (Podpora || !Stranka->Text().trimmed().isEmpty()) {
            IdMsgSend.Body = EpVrstice(*Memo1);
            if (Podpora) {
                IdMsgSend.From = Racun.Username;
                IdMsgSend.Recipients = {Izdelovalec.NaslovPodpore};
                IdMsgSend.CCList = {Izdelovalec.NaslovPodjetja};
            } else {
                IdMsgSend.From = Racun.Sender;
                IdMsgSend.Recipients = EpNaslovi(Stranka->Text());
            }
            IdMsgSend.Subject = "Tamberic pošta - " + Naziv1 + " - BREZ ODGOVORA";
            Poslji();
        }
        // The copies: in customer mode a message of their own, the
        // attachment kept; to the support the same message again.
        for (auto [Izbrana, Polje] : {std::pair{AdvOfficeCheckBox1, "EMAILRac"}, std::pair{AdvOfficeCheckBox2, "EMAILUprava"}}) {
            const QString Naslov = Nastavitev(Polje).trimmed();
            if (!Izbrana->Checked() || Naslov.isEmpty()) continue;
            if (!Podpora) {
                IdMsgSend.Body = EpVrstice(*Memo1);
                IdMsgSend.From = EpUtf8(Nastavitev("MailNaslov"));
                IdMsgSend.Recipients = {EpUtf8(Naslov)};
                IdMsgSend.Subject = "Tamberic - " + Naziv1;
            }
            Poslji();
        }
    } catch (...) {
        // This also runs when no login was made or the login itself failed, so Disconnect has to
        // cope with a session that was never opened.
        POP.Disconnect();
        throw;
    }
    POP.Disconnect();
    Close();
}

namespace {

TElektronskaPosta* EpNovoOkno(shell::TdZentavo& Main)
{
    auto* Okno = ui::Create<TElektronskaPosta>(Main);
    Okno->Razporedi(ui::Screen.Width(), ui::Screen.Height());
    return Okno;
}

}  // namespace

// Values that are not given leave the window's defaults in place. Without Edit1 it therefore stays
// in support mode, where an attachment path in Edit2 is not used; a document for a customer needs
// both. The memo lines are added to the text and do not replace it. Everything is set before
// ShowModal, which returns once the window is closed.
void ElektronskaPostaDokumenta(shell::TdZentavo& Main, const shell::TPostaDokumenta& Posta)
{
    TElektronskaPosta* Okno = EpNovoOkno(Main);
    if (!Posta.AdvOfficePage3.isEmpty()) Okno->AdvOfficePage3->SetCaption(Posta.AdvOfficePage3);
    if (!Posta.AdvGlowButton1.isEmpty()) Okno->AdvGlowButton1->SetCaption(Posta.AdvGlowButton1);
    if (Posta.AdvOfficeCheckBox16) {
        Okno->AdvOfficeCheckBox16->SetChecked(true);
        Okno->AdvOfficeCheckBox16->SetCaption(Posta.AdvOfficeCheckBox16Caption);
    }
    if (Posta.Edit2) Okno->Edit2->SetText(*Posta.Edit2);
    for (const QString& Vrstica : Posta.Memo1) Okno->Memo1->Lines().Add(Vrstica);
    if (!Posta.Edit1.isEmpty()) Okno->Edit1->SetText(Posta.Edit1);
    if (Posta.AdvOfficeCheckBox1) Okno->AdvOfficeCheckBox1->SetChecked(*Posta.AdvOfficeCheckBox1);
    if (Posta.Stranka) Okno->Stranka->SetText(*Posta.Stranka);
    Okno->ShowModal();
}

void ElektronskaPosta(shell::TdZentavo& Main) { EpNovoOkno(Main)->ShowModal(); }

}  // namespace korvex::backoffice

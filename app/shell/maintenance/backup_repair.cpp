/*
 * Archives the database files on the way out of the program and rebuilds tables whose files are
 * damaged; both jobs show their progress in a TPrenosNaFTP window. For the archive, GumbZapriClick
 * asks, BekapiranjePodatkov prepares that window and shows it modally, and PripraviArhiv picks the
 * name, packs the data folder and copies the zip to the chosen drive. For the repair,
 * PoskodovanaTabela turns an engine error into a table name, PonudiPopravilo asks and closes the
 * shared datasets, and IndeksiranjePodatkov works through the list. The repair's progress callback
 * finds its window through the global PrenosNaFTP.
 */
#include "app/shell/maintenance/backup_repair.h"

#include <fcntl.h>
#include <unistd.h>

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/shell/dzentavo_form.h"
#include "app/shell/schema/make_db.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/cursor/data_cursor.h"  // rezezo_table.h needs it first
#include "engine/core/engine_error.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_files.h"
#include "platform/os/replace_file.h"
#include "platform/ui/application.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

// The order shows on a failure: tables before the failing one are already rebuilt, those after it
// untouched. The count is part of the type here and in the header; with fewer names than that the
// rest would be null pointers, from which IndeksiranjePodatkov cannot build its strings.
const std::array<const char*, 18> PopravljeneTabele = {
    "Artikli",    "BlagovneSkupine", "Pozicije",           "Dokumenti",    "ZakljuckiBlagajne", "Uporabniki",
    "Kuponi",     "Mize",            "MizeNazivi",         "Sestavnice",   "Stranke",           "TipkovnicaArtiklov",
    "DDVDokumenti", "DDVPozicije",   "DokumentiKopije",    "NacinPlacila", "Prijave",           "FURS"};

namespace {

constexpr os::TColor kZelena = 0x0000B977;
constexpr os::TColor kRdeca = 0x00001EB0;

void Pobarvaj(ui::TTouchButton& Button, os::TColor Colour)
{
    Button.SetColor(Colour);
    Button.SetColorTo(Colour);
    Button.SetColorMirror(Colour);
    Button.SetColorMirrorTo(Colour);
}

std::string Polje(const rezezo::dataset::TREZEZOQuery& Query, const char* Field)
{
    return Query.FieldByName(Field)->AsString();
}

// Closes the descriptor and removes the temporary file, keeping errno.
void Pospravi(int Fd, const std::string& Temporary)
{
    // close and unlink may each overwrite errno, and Kopiraj throws with errno straight after one
    // of these calls.
    const int Saved = errno;
    // A negative Fd or an empty name means there is nothing of that kind to clear away.
    if (Fd >= 0) ::close(Fd);
    if (!Temporary.empty()) ::unlink(Temporary.c_str());
    errno = Saved;
}

// For days and months: 5 gives "05" and 12 stays "12".
std::string Dvomestno(int Value)
{
    return (Value < 10 ? "0" : "") + std::to_string(Value);
}

}  // namespace

std::string ImeArhiva(bool Dnevni, const std::string& BackupFolder, rezezo::TDateTime Today)
{
    // The fixed name is returned without a look at the folder, so each such archive takes the
    // place of the one before.
    if (!Dnevni) return "Korvex-VarnostnaKopija.zip";
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Today, Year, Month, Day);
    // For 5 March 2026 the stem is "Zentavo--05-03-2026-"; with numbers 1 and 2 already in the
    // folder the result ends in "-3.zip".
    return PrvoProstoIme(BackupFolder,
                         "Zentavo--" + Dvomestno(Day) + "-" + Dvomestno(Month) + "-" + std::to_string(Year) + "-");
}

std::string PrvoProstoIme(const std::string& Folder, const std::string& Stem)
{
    // Counting starts at 1 each time, so a gap is filled: with 1 and 3 present the answer is 2.
    // Folder and name are joined as they are, with no separator put between them.
    for (int N = 1;; ++N) {
        std::string Name = Stem + std::to_string(N) + ".zip";
        if (!os::OSFileExists(Folder + Name)) return Name;
    }
}

int ArhivirajPodatke(const TShellFolders& Mape, zip::TZipArchiver& Archiver, const std::string& ZipName)
{
    // The tables lie in the data folder, which need not be the program's.
    const std::string Podatki =
        Mape.DataFolder.empty() ? std::filesystem::current_path().string() + "/" : Mape.DataFolder;
    // The patterns are appended straight to Podatki, so a named data folder must end with a slash,
    // as the fallback above does. Files go in pattern by pattern: data, then indexes, then BLOBs.
    Archiver.FilesList = {Podatki + "*.dat", Podatki + "*.idx", Podatki + "*.blb"};
    Archiver.ZipName = ZipName;
    const int Stevilo = Archiver.Zip();
    if (Stevilo == 0) throw zip::EZipError("No database files in " + Podatki);
    return Stevilo;
}

void Kopiraj(const std::string& Source, const std::string& Target)
{
    const int In = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (In < 0) throw os::EInOutError(errno);
    std::string Temporary = Target + ".XXXXXX";
    // mkstemp writes the name it chose over the six X characters, so from here Temporary names the
    // real file and is what the error paths remove.
    const int Out = ::mkstemp(Temporary.data());
    if (Out < 0) {
        // No temporary file was made, so only In is closed; the errno of mkstemp survives for the
        // throw.
        Pospravi(In, "");
        throw os::EInOutError(errno);
    }
    // Blocks of 65536 bytes: a file of 200000 bytes takes three full reads, one of 3392 and a last
    // one that returns 0 and ends the loop.
    std::vector<char> Buffer(1 << 16);
    for (;;) {
        const ssize_t Read = ::read(In, Buffer.data(), Buffer.size());
        // A signal that arrives before any byte is read is no failure; the same read is tried
        // again.
        if (Read < 0 && errno == EINTR) continue;
        if (Read < 0) {
            const int Error = errno;
            Pospravi(In, "");
            Pospravi(Out, Temporary);
            throw os::EInOutError(Error);
        }
        if (Read == 0) break;
        // write may accept fewer bytes than asked, so the rest of the block is sent from Done on
        // until all of it is out.
        for (ssize_t Done = 0; Done < Read;) {
            const ssize_t Written = ::write(Out, Buffer.data() + Done, std::size_t(Read - Done));
            if (Written < 0 && errno == EINTR) continue;
            if (Written < 0) {
                const int Error = errno;
                Pospravi(In, "");
                Pospravi(Out, Temporary);
                throw os::EInOutError(Error);
            }
            Done += Written;
        }
    }
    ::close(In);
    // A late write error may only show at close, so its result is checked, and a failed close
    // skips the swap and leaves Target alone. Out is not closed a second time on this path, hence
    // the -1 below.
    if (::close(Out) != 0 || !os::OSReplaceDocument(Temporary, Target)) {
        const int Error = errno;
        Pospravi(-1, Temporary);
        throw os::EInOutError(Error);
    }
}

void GumbZapriClick(TdZentavo& Main)
{
    if (!Main.AliSeStrinja("VPRAŠANJE", "Ves promet je shranjen. Izhod iz programa?", "", {}, 2)) return;
    // The backup window is modal, so the main window closes only after it is done with.
    BekapiranjePodatkov(Main);
    Main.Close();
}

void BekapiranjePodatkov(TdZentavo& Main)
{
    TdZentavo* Opener = &Main;
    // The callback keeps a plain pointer to the main window, which therefore has to outlive this
    // one.
    auto* Okno = ui::Create<TPrenosNaFTP>(Opener, [Opener] { Opener->OdpriPomocNaDaljavo(); });
    PrenosNaFTP = Okno;
    Okno->SetCaption("Arhiviranje podatkov");
    Okno->Memo1->SetVisible(false);
    Okno->AdvComboBox1->SetVisible(true);
    Okno->AdvComboBox1->Items().Clear();
    const ui::TStrings& Pogoni = Okno->DriveComboBox1->Items();
    // AdvComboBox1 is the list the user sees and the one PripraviArhiv later reads the drive from.
    for (int I = 0; I < Pogoni.Count(); ++I) Okno->AdvComboBox1->Items().Add(Pogoni[I]);
    Okno->ModeDelovanja->SetText("ARHIVA");
    Okno->NaslovSporocila->SetCaption("ARHIVIRANJE PODATKOV");
    // The prompt keeps its own line under the title: beside the buttons,
    // they would cover it.
    Okno->PrvaVrstica->SetCaption("KLIKNI ZA ARHIV PODATKOV!");
    Okno->GumbIzberi->SetVisible(true);
    Pobarvaj(*Okno->GumbIzberi, kZelena);
    Pobarvaj(*Okno->GumbNO, kRdeca);

    ui::TComboBox& Izbira = *Okno->AdvComboBox1;
    // The first drive is the fallback; the loop below replaces it only when an entry matches.
    if (Izbira.Items().Count() > 0) Izbira.SetItemIndex(0);
    const QString Nastavitev = QString::fromStdString(Polje(*Main.MaticniPodatki, "DriveArhiva")).toUpper();
    // The first letter of an entry is compared with the whole setting, ignoring case: "d" and "D"
    // choose drive d, while "DE" or an empty setting match no drive entry and leave the first
    // chosen.
    for (int I = 0; I < Izbira.Items().Count(); ++I)
        if (Izbira.Items()[I].left(1).toUpper() == Nastavitev) Izbira.SetItemIndex(I);
    Okno->ShowModal();
}

void IndeksiranjeRepairProgress(const std::string&, std::uint16_t PercentDone)
{
    // The messages handled below may let the window go between two calls, so the pointer is tested
    // on each one.
    if (PrenosNaFTP) PrenosNaFTP->AdvProgressBar1->SetPosition(PercentDone);
    ui::Application.ProcessMessages();
}

bool IndeksiranjePodatkov(TdZentavo& Main, const std::string& Dodatna)
{
    TdZentavo* Opener = &Main;
    auto* Okno = ui::Create<TPrenosNaFTP>(Opener, [Opener] { Opener->OdpriPomocNaDaljavo(); });
    PrenosNaFTP = Okno;
    Okno->NaslovSporocila->SetCaption("INDEKSIRANJE PODATKOV");
    Okno->SetCaption("Indeksiranje podatkov");
    Okno->GumbNO->SetVisible(false);
    Okno->PrvaVrstica->SetCaption("OBDELAVA V TEKU...OBVEZNO POČAKATI!!");
    // Not modal, because the work runs in this very function; handling the messages once paints
    // the window before the first table starts.
    Okno->Show();
    ui::Application.ProcessMessages();

    rezezo::dataset::TREZEZOTable& Tabela = *Main.Indeksiranje;
    Tabela.OnRepairProgress = [](rezezo::dataset::TDataSet*, const std::string& Step, std::uint16_t Percent) {
        IndeksiranjeRepairProgress(Step, Percent);
    };
    std::vector<std::string> Tabele(PopravljeneTabele.begin(), PopravljeneTabele.end());
    // The comparison ignores case: "pozicije" is already in the list and keeps its place there,
    // while a name outside it goes to the front and makes 19 tables.
    if (!Dodatna.empty() && std::none_of(Tabele.begin(), Tabele.end(), [&Dodatna](const std::string& Ime) {
            return QString::fromStdString(Ime).compare(QString::fromStdString(Dodatna), Qt::CaseInsensitive) == 0;
        }))
        Tabele.insert(Tabele.begin(), Dodatna);
    bool Vse = true;
    for (const std::string& Ime : Tabele) {
        const QString Naziv = QString::fromStdString(Ime);
        // The newest name goes on top, so the first line is the table in work.
        if (PrenosNaFTP) PrenosNaFTP->Memo1->Lines().Insert(0, Naziv + ".dat");
        try {
            Tabela.SetTableName(Ime);
            Tabela.RepairTableData(true);
        } catch (const std::exception&) {
            // Written to the main window's memo, since the progress window closes at the end.
            Main.Memo1->Lines().Insert(0, "Datoteka " + Naziv + " nima dostopa!");
            Vse = false;
            break;
        }
    }
    // Also reached after a failed table, as the catch only leaves the loop. The table object
    // belongs to the main window, so its handler and name are cleared for the next user.
    Tabela.OnRepairProgress = nullptr;
    Tabela.SetTableName("");
    if (PrenosNaFTP) PrenosNaFTP->Close();
    return Vse;
}

std::string PoskodovanaTabela(const std::exception& Napaka)
{
    const auto* Motor = dynamic_cast<const rezezo::EREZEZOEngineError*>(&Napaka);
    if (Motor == nullptr) return {};
    // A header, data, BLOB or index file that does not read as the table's.
    switch (Motor->ErrorCode) {
    case rezezo::REZEZO_HEADERCORRUPT:
    case rezezo::REZEZO_FILECORRUPT:
    case rezezo::REZEZO_MEMOCORRUPT:
    case rezezo::REZEZO_INDEXCORRUPT:
    case rezezo::REZEZO_READERR:
        break;
    default:
        return {};
    }
    // "/podatki/pozicije.dat" becomes "pozicije.dat", then "pozicije", and the schema's spelling
    // turns it into "Pozicije".
    std::string Ime = std::filesystem::path(Motor->ErrorTableName).filename().string();
    const QString Dat = QStringLiteral(".dat");
    QString Naziv = QString::fromStdString(Ime);
    if (Naziv.endsWith(Dat, Qt::CaseInsensitive)) Naziv.chop(Dat.size());
    if (Naziv.isEmpty()) return {};
    for (const TTableSpec& Spec : ApplicationSchema()) {
        QString Shema = QString::fromLatin1(Spec.FileName);
        Shema.chop(Dat.size());
        if (Shema.compare(Naziv, Qt::CaseInsensitive) == 0) return Shema.toStdString();
    }
    // A table the schema does not know keeps the name the engine gave.
    return Naziv.toStdString();
}

bool PonudiPopravilo(TdZentavo& Main, const std::string& Tabela)
{
    if (!Main.AliSeStrinja("VPRAŠANJE", "Tabela " + QString::fromStdString(Tabela) + " je poškodovana.",
                           "Popravim tabele?", {}, 2))
        return false;
    // Done only after a yes; on no the datasets stay as they were.
    Main.PozapriBaze();
    return IndeksiranjePodatkov(Main, Tabela);
}

void TPrenosNaFTP::VCLZip1TotalPercentDone(int Percent)
{
    AdvProgressBar1->SetPosition(Percent);
    ui::Application.ProcessMessages();
}

// Errors up to and including the packing leave by exception, with the window still open for the
// caller to deal with. Once the archive exists, a failed copy only changes the caption, and the
// window closes either way.
void TPrenosNaFTP::PripraviArhiv(bool CopyToMedium)
{
    TdZentavo* Main = dZentavo.get();
    if (Main == nullptr) throw std::logic_error("PripraviArhiv needs the main window");
    const TShellFolders& Mape = Main->Folders();
    const std::string Backup = Mape.InProgram("Backup") + "/";
    // The folder has to exist before the free name is looked up and the archive written into it.
    if (!os::OSForceDirectories(Backup)) throw os::EInOutError(errno);
    const bool Dnevni = Main->MaticniPodatki->FieldByName("DnevniArhiv")->AsBoolean();
    const std::string Ime = ImeArhiva(Dnevni, Backup, rezezo::LocalNow());
    const std::string Arhiv = Backup + Ime;

    AdvProgressBar1->SetMax(100);
    VCLZip1.OnTotalPercentDone = [this](int Percent) { VCLZip1TotalPercentDone(Percent); };
    ArhivirajPodatke(Mape, VCLZip1, Arhiv);

    if (CopyToMedium) {
        try {
            // Only the first character counts: "d: x" gives "d". An empty choice or a letter
            // without a root is thrown to the catch below, like any failure of the copy itself.
            const QString Crka = AdvComboBox1->Text().left(1).trimmed();
            if (Crka.isEmpty()) throw std::runtime_error("no drive");
            const QString Koren = ui::DriveRoot(Crka[0]);
            if (Koren.isEmpty()) throw std::runtime_error("no such drive");
            std::string Mapa = Koren.toStdString();
            const QString Podmapa = QString::fromStdString(Polje(*Main->MaticniPodatki, "MapaArhiva")).trimmed();
            if (!Podmapa.isEmpty()) {
                // The setting may use backslashes: "Arhiv\2026" becomes "/Arhiv/2026" under the
                // drive's root.
                Mapa += "/" + QString(Podmapa).replace('\\', '/').toStdString();
                if (!os::OSForceDirectories(Mapa)) throw os::EInOutError(errno);
            }
            Kopiraj(Arhiv, Mapa + "/" + Ime);
            PrvaVrstica->SetCaption("Varnostna kopija narejena.");
        } catch (const std::exception&) {
            PrvaVrstica->SetCaption("Varnostna kopija narejena. Ni skopirana na noben medij!");
        }
    }
    Close();
}

}  // namespace korvex::shell

// Leaving the program with a backup of the database files, and the repair
// of the busy tables that start-up runs after a schema upgrade. The backup
// archive itself is written by the transfer window (PripraviArhiv).
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <exception>
#include <string>

#include "app/shell/shell_folders.h"
#include "engine/core/values/date_time.h"
#include "platform/zip/zip_archiver.h"

namespace korvex::shell {

class TdZentavo;

// The tables the repair rebuilds, in its order.
extern const std::array<const char*, 18> PopravljeneTabele;

// The exit button: asks, and on yes offers the backup and closes the main
// window, whatever was chosen in the backup window.
void GumbZapriClick(TdZentavo& Main);
// The transfer window in archive mode, pre-set to the drive DriveArhiva,
// shown modally.
void BekapiranjePodatkov(TdZentavo& Main);
// Repairs the tables with a forced index rebuild, in a progress window; at
// the first table that fails the rest are skipped and Main's Memo1 says so.
// True when every table was rebuilt. Dodatna, a table outside the list, is
// repaired first.
bool IndeksiranjePodatkov(TdZentavo& Main, const std::string& Dodatna = {});
// Start-up meeting a table whose files do not read: names it, offers the
// repair of it and the list's, and runs it on yes (the shared datasets
// closed). True when the repair was accepted and every table rebuilt.
bool PonudiPopravilo(TdZentavo& Main, const std::string& Tabela);
// The application's name of the table a damage error of the engine names
// ("Pozicije" for "pozicije"), or "" when the error is of another kind.
std::string PoskodovanaTabela(const std::exception& Napaka);
void IndeksiranjeRepairProgress(const std::string& Step, std::uint16_t PercentDone);

// Copies Source to Target through a temporary file beside Target that is
// swapped in only when complete. Raises os::EInOutError when Source cannot
// be read or Target not written; an older Target then stays as it was and
// no temporary file is left.
void Kopiraj(const std::string& Source, const std::string& Target);

// Packs the database files, the "*.dat", "*.idx" and "*.blb" of the data
// folder (the current directory when it is not named), into ZipName with
// the archiver's defaults; its OnTotalPercentDone is the caller's. Returns
// the number archived; raises zip::EZipError when the folder holds none,
// so that no archive without a table passes for a backup.
int ArhivirajPodatke(const TShellFolders& Mape, zip::TZipArchiver& Archiver, const std::string& ZipName);

// Stem + n + ".zip" with the first n from 1 that Folder (ending with "/")
// does not hold.
std::string PrvoProstoIme(const std::string& Folder, const std::string& Stem);

// The archive's file name: "Korvex-VarnostnaKopija.zip", or with Dnevni
// "Zentavo--dd-mm-yyyy-n.zip" with the first n from 1 that BackupFolder
// (ending with "/") does not hold.
std::string ImeArhiva(bool Dnevni, const std::string& BackupFolder, rezezo::TDateTime Today);

}  // namespace korvex::shell

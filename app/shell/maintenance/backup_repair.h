// Leaving the program with a backup of the database files, and the repair
// of the busy tables that start-up runs after a schema upgrade. The backup
// archive itself is written by the transfer window (PripraviArhiv).
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <string>

#include "engine/core/values/date_time.h"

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
// True when every table was rebuilt.
bool IndeksiranjePodatkov(TdZentavo& Main);
void IndeksiranjeRepairProgress(const std::string& Step, std::uint16_t PercentDone);

// Copies Source to Target through a temporary file beside Target that is
// swapped in only when complete. Raises os::EInOutError when Source cannot
// be read or Target not written; an older Target then stays as it was and
// no temporary file is left.
void Kopiraj(const std::string& Source, const std::string& Target);

// The archive's file name: "Korvex-VarnostnaKopija.zip", or with Dnevni
// "Zentavo--dd-mm-yyyy-n.zip" with the first n from 1 that BackupFolder
// (ending with "/") does not hold.
std::string ImeArhiva(bool Dnevni, const std::string& BackupFolder, rezezo::TDateTime Today);

}  // namespace korvex::shell

// What the program fetches from the maker's servers by itself: the arrow
// pictures at start-up and the remote-support client. The program entry
// installs both as the main window's seams.
#pragma once

#include <QString>
#include <functional>
#include <string>

namespace korvex::shell {

class TdZentavo;
class TPrenosNaFTP;

// Whether anything lies at Path; a path that cannot be read counts as none.
bool Exists(const std::string& Path);

// Runs Job with a hidden transfer window that is closed (and so freed, its
// session ended) however the job ends.
void WithHiddenTransferWindow(TdZentavo& Main, const std::function<void(TPrenosNaFTP&)>& Job);

// Fetches File from the maintenance account's "Tamberic" into the program
// folder through a hidden transfer window; raises what the transfer raises.
void PrenesiIzTamberic(TdZentavo& Main, const std::string& File);

// Starts the program at Path. One that is missing is told as Line1 over
// Manjka, one that does not start as Line1 over the system's reason, in a
// notice titled Naslov.
void ZazeniNamestitev(TdZentavo& Main, const std::string& Path, const QString& Naslov, const QString& Line1,
                      const QString& Manjka);

// Fetches each missing arrow picture into the program folder's Slike from
// the product account's "Slike"; every failure is swallowed (the pictures
// are tried again at the next start).
void PrenesiPuscice(TdZentavo& Main);

// Remote help: fetches the support client from the maintenance account when
// the program folder has none, then starts it; a client that is missing or
// does not start is told in a notice.
void PomocNaDaljavo(TdZentavo& Main);

}  // namespace korvex::shell

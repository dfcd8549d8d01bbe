// A document sent by e-mail: the values the e-mail window gets for a
// document file, to a customer or to the accountant.
#pragma once

#include <QString>

#include "app/shell/neighbour_services.h"

namespace korvex::shell {

class TdZentavo;

// Recipient: "RACUNOVODSTVO" for the accountant (the setting EMAILRac), a
// customer code (its e-mail address, empty when it has none), or blank to
// leave the recipient alone.
TPostaDokumenta PripraviPostoDokumenta(TdZentavo& Main, const QString& FileName, const QString& Description,
                                       const QString& Recipient);

// Shows the back office's e-mail window with those values.
void PosljiEmail(TdZentavo& Main, const QString& FileName, const QString& Description, const QString& Recipient);

}  // namespace korvex::shell

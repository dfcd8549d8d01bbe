/*
 * Replaces process-wide conversion state on construction and puts the saved state back on
 * destruction, so nested scopes must end in reverse order.
 */
#include "engine/core/values/conversion_testsupport.h"

namespace korvex::testing {

ScopedFormatSettings::ScopedFormatSettings() { rezezo::SaveFormatSettings(Saved_); }

// Delegating saves the old settings first; should loading the locale then throw, the destructor
// still restores them.
ScopedFormatSettings::ScopedFormatSettings(std::uint32_t Locale) : ScopedFormatSettings() {
    rezezo::TFormatSettings Settings;
    rezezo::GetLocaleFormatSettings(Locale, Settings);
    rezezo::RestoreFormatSettings(Settings);
}

ScopedFormatSettings::~ScopedFormatSettings() { rezezo::RestoreFormatSettings(Saved_); }

// Copies the whole record, changes one field and installs it again; Saved_ is not touched.
void ScopedFormatSettings::SetDecimalSeparator(char Separator) {
    rezezo::TFormatSettings Settings;
    rezezo::SaveFormatSettings(Settings);
    Settings.DecimalSeparator = Separator;
    rezezo::RestoreFormatSettings(Settings);
}

ScopedLocalClock::ScopedLocalClock(rezezo::TDateTime Now)
    : Saved_(rezezo::SetLocalClock([Now] { return Now; })) {}

ScopedLocalClock::~ScopedLocalClock() { rezezo::SetLocalClock(Saved_); }

}  // namespace korvex::testing

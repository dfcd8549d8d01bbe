// Test helpers for conversions: the process-wide format settings and the
// local clock, each set for one scope and put back exactly afterwards.
#pragma once

#include <cstdint>

#include "engine/core/values/date_time.h"
#include "engine/core/text/format_settings.h"

namespace korvex::testing {

// Saves the process-wide format settings and restores them on destruction.
class ScopedFormatSettings {
public:
    ScopedFormatSettings();
    // Installs the settings of Locale for the scope.
    explicit ScopedFormatSettings(std::uint32_t Locale);
    ~ScopedFormatSettings();
    ScopedFormatSettings(const ScopedFormatSettings&) = delete;
    ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

    // Changes one field of the process-wide record for the scope.
    void SetDecimalSeparator(char Separator);

private:
    rezezo::TFormatSettings Saved_;
};

// Makes the local clock read a fixed date-time for the scope.
class ScopedLocalClock {
public:
    explicit ScopedLocalClock(rezezo::TDateTime Now);
    ~ScopedLocalClock();
    ScopedLocalClock(const ScopedLocalClock&) = delete;
    ScopedLocalClock& operator=(const ScopedLocalClock&) = delete;

private:
    rezezo::TLocalClock Saved_;
};

}  // namespace korvex::testing

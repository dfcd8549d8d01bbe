/*
 * Turns each fault of a run into one log line and a lasting verdict: Fixable and Unfixable both go
 * through Log, which marks the run unsound even when no cursor takes the line.
 */
#include "engine/core/tables/repair_log.h"

#include "engine/core/files/cache_seams.h"
#include "engine/core/short_string.h"

namespace rezezo {

std::string RepairLogLine(std::string_view Fault, TRepairEnd End, std::string_view Mend) {
    std::string Line(Fault);
    switch (End) {
        case TRepairEnd::Verified: break;
        case TRepairEnd::Fixed:
            Line += ", error fixed";
            Line += Mend;
            break;
        case TRepairEnd::CannotFix: Line += ", error cannot be fixed"; break;
    }
    return ShortString(Line);
}

void TRepairLog::Log(std::string_view Fault, TRepairEnd End, std::string_view Mend) {
    Sound_ = false;
    // A verify-only run replaces the ending with Verified, so Mend is dropped too.
    if (Cursor != nullptr) Cursor->DoLog(RepairLogLine(Fault, VerifyOnly ? TRepairEnd::Verified : End, Mend));
}

bool TRepairLog::Fixable(std::string_view Fault, std::string_view Mend) {
    Log(Fault, TRepairEnd::Fixed, Mend);
    return !VerifyOnly;
}

void TRepairLog::Unfixable(std::string_view Fault) { Log(Fault, TRepairEnd::CannotFix); }

}  // namespace rezezo

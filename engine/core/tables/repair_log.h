// The lines that verify and repair write for the faults they find in a
// table file's header: one line per fault, through the cursor's log. The
// verify form is the fault's text alone; the repair form adds how the mend
// ended. Every line is cut to 255 characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rezezo {

class TCacheCursor;

enum class TRepairEnd : std::uint8_t {
    Verified,   // verify only: the text as it stands
    Fixed,      // ", error fixed"
    CannotFix,  // ", error cannot be fixed"
};

// Mend, when given, follows ", error fixed" and says how the fault was mended.
std::string RepairLogLine(std::string_view Fault, TRepairEnd End, std::string_view Mend = {});

// One verify or repair run over a file's checks. Each fault logs its line
// and makes the run unsound; the caller mends only when told to.
class TRepairLog {
public:
    // Lines go to Cursor's log; with no cursor they are dropped, but the
    // verdict is still kept.
    TRepairLog(TCacheCursor* Cursor, bool VerifyOnly) : Cursor(Cursor), VerifyOnly(VerifyOnly) {}

    // A fault the repair can mend. True when the caller is to mend it now
    // (repair mode). Mend goes after ", error fixed" in the repair line.
    bool Fixable(std::string_view Fault, std::string_view Mend = {});
    // A fault nothing mends.
    void Unfixable(std::string_view Fault);

    bool IsVerifyOnly() const { return VerifyOnly; }
    // No fault was logged.
    bool Sound() const { return Sound_; }

private:
    TCacheCursor* Cursor;
    bool VerifyOnly;
    bool Sound_ = true;

    void Log(std::string_view Fault, TRepairEnd End, std::string_view Mend = {});
};

}  // namespace rezezo

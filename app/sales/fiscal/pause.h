// The waits of the fiscal confirmation: a refused bill is sent again after a
// pause. The pause blocks the calling thread (the window's), as the
// confirmation does. Tests install their own pause to record the waits
// instead of sleeping through them.
#pragma once

#include <functional>

namespace korvex::sales {

using TPause = std::function<void(int Milliseconds)>;

// Waits Milliseconds through the installed pause, or sleeps them.
void Pause(int Milliseconds);
// Installs Replacement (an empty one sleeps again); returns the pause it
// replaces.
TPause SetPause(TPause Replacement);

}  // namespace korvex::sales

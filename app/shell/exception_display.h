// How the program shows an exception that no caller takes: the dataset
// layer's handler and the window guard both end in the application's
// message box, and an engine error shows its UTF-8 message, not its
// Windows-1250 bytes.
#pragma once

namespace korvex::shell {

void InstallExceptionDisplay();

}  // namespace korvex::shell

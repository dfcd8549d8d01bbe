// Swaps a complete temporary file into place in one step: readers see the
// old file or the new one, never a part. The one exception to our rule that
// renames never replace; used for configuration saves, downloads and
// rendered files.
#pragma once

#include <string_view>

namespace korvex::os {

// Moves Source over Target (which may exist). Source is flushed to disk
// first. Across file systems it is copied into a temporary file beside
// Target, which is then renamed over it, and Source is removed. Returns
// false with errno set when it fails; Target is then unchanged.
// Target gets Source's mode as it stands: a file that holds secrets makes
// its Source 0600 before it writes a byte.
bool OSReplaceFile(std::string_view Source, std::string_view Target);

// OSReplaceFile for what a user saves and other programs open (reports,
// downloads): the result has the mode a user expects of a saved file,
// whatever the temporary Source had. A replaced Target keeps its
// permissions; a new one gets 0666 less the process's umask.
bool OSReplaceDocument(std::string_view Source, std::string_view Target);

// For the steps of a larger replacement that a marker makes repeatable
// and one flush of the folder after the last step makes durable (the
// engine's whole-table swaps; their files are flushed before the marker):
// OSReplaceNamedFile's swap (os_files.h: names resolved, both files
// probed) without any flush.
bool OSReplaceNamedFileUnflushed(std::string_view Source, std::string_view Target);

// Starts writing the changed pages of file Name to the disk and returns
// without waiting for them, so that the flush that follows has less left
// to write. Returns false with errno set when the file cannot be opened.
bool OSStartWriteBack(std::string_view Name);

}  // namespace korvex::os

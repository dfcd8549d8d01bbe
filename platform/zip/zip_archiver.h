// The backup archiver: files of a folder, chosen by masks, packed into one
// zip archive under their bare names.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::zip {

// A failure to write the archive: libzip's message and the file it concerns.
class EZipError : public std::runtime_error {
public:
    explicit EZipError(const std::string& Message) : std::runtime_error(Message) {}
};

class TZipArchiver {
public:
    // Patterns such as "<folder>/*.dat": a folder, then a file mask with "*"
    // and "?", matched without regard to case. "\" and "/" both separate.
    std::vector<std::string> FilesList;
    // The archive; an existing file of that name is replaced.
    std::string ZipName;
    // The percentage written so far: whole numbers, rising, the last 100.
    std::function<void(int Percent)> OnTotalPercentDone;

    // Archives the files that match, in the order of the patterns and by name
    // within one, each file once. Only regular files directly in the folder
    // count; a symbolic link is followed. Returns the number archived; with
    // no match, writes nothing and returns 0. On failure raises EZipError and
    // leaves no archive of this run nor a temporary file.
    int Zip();
};

}  // namespace korvex::zip

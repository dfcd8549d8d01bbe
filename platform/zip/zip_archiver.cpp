/*
 * Expands folder-and-mask patterns into a list of distinct regular files, then packs them deflated
 * into one archive through libzip. A set of device and inode pairs is shared across the patterns,
 * so a later pattern skips what an earlier one took. Adding a file only registers a source; the
 * data is read and compressed inside zip_close, which is also when the progress and cancel
 * callbacks run. An exception from the progress event is parked in TProgress, becomes a cancel,
 * and is rethrown once libzip has returned.
 */
#include "platform/zip/zip_archiver.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/os/codepage1250.h"
#include "platform/os/os_files.h"

namespace korvex::zip {
namespace {

// Names fold as the database directory's do: through Windows-1250 where the
// name has a form there, else by ASCII letters alone.
std::string Fold(const std::string& Name) {
    if (std::optional<std::string> Narrow = os::Utf8ToCp1250(Name)) return os::Cp1250Upper(*Narrow);
    std::string Upper = Name;
    // The bytes of a multi-byte UTF-8 character are all above 0x7F, so this loop leaves them
    // whole.
    for (char& C : Upper)
        if (C >= 'a' && C <= 'z') C = char(C - 'a' + 'A');
    return Upper;
}

struct TMatch {
    std::string Key;   // folded name, the sort order within a pattern
    std::string Name;  // as it is on disk: the entry's name
    std::string Path;
};

std::string Describe(zip_error_t* Error) { return zip_error_strerror(Error); }

// The regular files of one pattern, followed through symbolic links, sorted.
std::vector<TMatch> Matches(const std::string& Pattern, std::set<std::pair<dev_t, ino_t>>& Seen) {
    std::string Normal = Pattern;
    std::replace(Normal.begin(), Normal.end(), '\\', '/');
    const size_t Slash = Normal.rfind('/');
    const std::string Folder = Slash == std::string::npos ? "." : (Slash == 0 ? "/" : Normal.substr(0, Slash));
    const std::string Mask = Fold(Slash == std::string::npos ? Normal : Normal.substr(Slash + 1));

    std::vector<TMatch> Found;
    std::unique_ptr<DIR, int (*)(DIR*)> Dir(opendir(Folder.c_str()), &closedir);
    if (Dir == nullptr) return Found;  // a missing folder holds nothing to match
    while (const dirent* Entry = readdir(Dir.get())) {
        const std::string Name = Entry->d_name;
        if (Name == "." || Name == "..") continue;
        std::string Key = Fold(Name);
        if (!os::OSMatchWildcards(Key, Mask)) continue;
        const std::string Path = Folder == "/" ? "/" + Name : Folder + "/" + Name;
        struct stat St {};
        // stat follows links, so a dangling link raises here, but only if its name passed the
        // mask.
        if (stat(Path.c_str(), &St) != 0)
            throw EZipError(std::string("Cannot read ") + Path + ": " + std::strerror(errno));
        if (!S_ISREG(St.st_mode)) continue;
        Found.push_back({std::move(Key), Name, Path});
    }
    std::sort(Found.begin(), Found.end(), [](const TMatch& A, const TMatch& B) {
        return A.Key != B.Key ? A.Key < B.Key : A.Name < B.Name;
    });
    // Duplicates go after sorting, so of two hard links to one file the first by name is kept,
    // whatever order readdir gave.
    std::vector<TMatch> Unique;
    for (TMatch& Match : Found) {
        struct stat St {};
        if (stat(Match.Path.c_str(), &St) != 0)
            throw EZipError(std::string("Cannot read ") + Match.Path + ": " + std::strerror(errno));
        if (Seen.insert({St.st_dev, St.st_ino}).second) Unique.push_back(std::move(Match));
    }
    return Unique;
}

// State of the callbacks that libzip calls while the archive is written.
struct TProgress {
    const std::function<void(int)>* Event = nullptr;
    // Starts below zero so that 0 percent is itself reported.
    int Last = -1;
    std::exception_ptr Failure;

    void Report(int Percent) {
        if (Failure || Percent <= Last || Event == nullptr || !*Event) return;
        Last = Percent;
        try {
            (*Event)(Percent);
        } catch (...) {
            Failure = std::current_exception();  // never through libzip's frames
        }
    }
};

void OnProgress(zip_t*, double Done, void* State) {
    // Rounds down: 0.999 gives 99, so 100 is not announced early.
    static_cast<TProgress*>(State)->Report(int(std::floor(std::clamp(Done, 0.0, 1.0) * 100.0)));
}

// A nonzero result makes libzip abandon the write, and zip_close then fails.
int OnCancel(zip_t*, void* State) { return static_cast<TProgress*>(State)->Failure ? 1 : 0; }

}  // namespace

int TZipArchiver::Zip() {
    std::set<std::pair<dev_t, ino_t>> Seen;
    std::vector<TMatch> Files;
    for (const std::string& Pattern : FilesList)
        for (TMatch& Match : Matches(Pattern, Seen)) Files.push_back(std::move(Match));
    if (Files.empty()) return 0;

    int Code = 0;
    // With ZIP_TRUNCATE the old contents are ignored, so an existing file need not be a valid
    // archive.
    zip_t* Archive = zip_open(ZipName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Code);
    if (Archive == nullptr) {
        zip_error_t Error;
        zip_error_init_with_code(&Error, Code);
        const std::string Message = Describe(&Error);
        zip_error_fini(&Error);
        throw EZipError(Message + ": " + ZipName);
    }
    // Until zip_close succeeds nothing is written: discarding drops it all.
    auto Discard = [&](const std::string& Message) {
        // Always throws, so code after a Discard call never sees a null source or a negative
        // index.
        zip_discard(Archive);
        throw EZipError(Message);
    };
    for (const TMatch& File : Files) {
        zip_error_t Error;
        zip_error_init(&Error);
        zip_source_t* Source = zip_source_file_create(File.Path.c_str(), 0, -1, &Error);
        if (Source == nullptr) {
            const std::string Message = Describe(&Error) + ": " + File.Path;
            zip_error_fini(&Error);
            Discard(Message);
        }
        zip_error_fini(&Error);
        const zip_int64_t Index = zip_file_add(Archive, File.Name.c_str(), Source, ZIP_FL_ENC_UTF_8);
        if (Index < 0) {
            // The archive owns the source only after a successful add; on failure it must be freed
            // here.
            zip_source_free(Source);
            Discard(std::string(zip_strerror(Archive)) + ": " + File.Path);
        }
        if (zip_set_file_compression(Archive, zip_uint64_t(Index), ZIP_CM_DEFLATE, 0) != 0)
            Discard(std::string(zip_strerror(Archive)) + ": " + File.Path);
    }

    TProgress Progress;
    Progress.Event = &OnTotalPercentDone;
    // 0.01 asks for a call about once per percent.
    zip_register_progress_callback_with_state(Archive, 0.01, &OnProgress, nullptr, &Progress);
    zip_register_cancel_callback_with_state(Archive, &OnCancel, nullptr, &Progress);
    if (zip_close(Archive) != 0) {
        // The text belongs to the archive, so it is copied before the discard. A failed zip_close
        // leaves the archive open, hence the discard.
        const std::string Message = std::string(zip_strerror(Archive)) + ": " + ZipName;
        zip_discard(Archive);
        // The event's own exception takes precedence over libzip's message about the cancel.
        if (Progress.Failure) std::rethrow_exception(Progress.Failure);
        throw EZipError(Message);
    }
    if (Progress.Failure) std::rethrow_exception(Progress.Failure);
    // Does nothing if 100 was already delivered, since Report drops repeats.
    Progress.Report(100);
    if (Progress.Failure) std::rethrow_exception(Progress.Failure);
    return int(Files.size());
}

}  // namespace korvex::zip

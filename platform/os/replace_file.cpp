/*
 * Puts a finished file in another's place by flushing it, renaming it over the target and flushing
 * the folder so that the new name reaches the disk too. When the rename would cross file systems,
 * the bytes first go into a temporary file beside the target, and that file is renamed instead.
 * The document variant only settles the permission bits and then takes the same path. Cleanup
 * calls can overwrite errno, so the error paths save it first and put it back for the caller.
 */
#include "platform/os/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace korvex::os {
namespace {

// A read-only descriptor is enough for fsync and can also be opened on a folder, so this one
// helper serves both.
bool SyncFile(const std::string& Name) {
    const int Fd = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    const bool Ok = ::fsync(Fd) == 0;
    const int Saved = errno;
    ::close(Fd);
    errno = Saved;
    return Ok;
}

// "cfg" gives ".", "/cfg" gives "/" and "/etc/cfg" gives "/etc".
std::string FolderOf(const std::string& Name) {
    const auto Slash = Name.find_last_of('/');
    if (Slash == std::string::npos) return ".";
    return Slash == 0 ? "/" : Name.substr(0, Slash);
}

// Copies Source into a new temporary file in Target's folder; its name.
bool CopyBeside(const std::string& Source, const std::string& Target, std::string& Copy) {
    const int In = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (In < 0) return false;
    struct stat St;
    if (::fstat(In, &St) != 0) {
        const int Saved = errno;
        ::close(In);
        errno = Saved;
        return false;
    }
    // The copy has to be on Target's file system for the later rename to work. mkostemp overwrites
    // the six X's in place, so Template then holds the real name.
    std::string Template = Target + ".XXXXXX";
    const int Out = ::mkostemp(Template.data(), O_CLOEXEC);
    if (Out < 0) {
        const int Saved = errno;
        ::close(In);
        errno = Saved;
        return false;
    }
    bool Ok = true;
    char Buffer[65536];
    while (Ok) {
        const ssize_t N = ::read(In, Buffer, sizeof Buffer);
        if (N == 0) break;
        if (N < 0) {
            // An interrupted read leaves Ok true and is tried again; another error ends the loop.
            Ok = errno == EINTR;
            continue;
        }
        // write may take fewer bytes than asked, so the rest goes out from Done onwards.
        for (ssize_t Done = 0; Ok && Done < N;) {
            const ssize_t W = ::write(Out, Buffer + Done, static_cast<std::size_t>(N - Done));
            if (W < 0 && errno == EINTR) continue;
            if (W <= 0) Ok = false;
            else Done += W;
        }
    }
    // mkostemp creates the file 0600, so Source's mode has to be set explicitly; fchmod ignores
    // the umask. The flush comes before the caller's rename, so that Target's name does not reach
    // the disk ahead of its data.
    Ok = Ok && ::fchmod(Out, St.st_mode & 07777) == 0 && ::fsync(Out) == 0;
    const int Saved = errno;
    ::close(In);
    if (::close(Out) != 0) Ok = false;
    if (!Ok) {
        ::unlink(Template.c_str());
        errno = Saved;
        return false;
    }
    Copy = Template;
    return true;
}

// The process's umask, read without setting it: umask() can only be read
// by changing it, which would hand another thread's new file the wrong mode.
mode_t ProcessUmask() {
    if (std::FILE* Status = std::fopen("/proc/self/status", "re")) {
        char Line[256];
        unsigned Mask = 0;
        bool Found = false;
        while (!Found && std::fgets(Line, sizeof Line, Status) != nullptr)
            Found = std::sscanf(Line, "Umask: %o", &Mask) == 1;
        std::fclose(Status);
        if (Found) return static_cast<mode_t>(Mask & 0777);
    }
    // Reached when /proc is not mounted or its status has no Umask line.
    const mode_t Mask = ::umask(022);
    ::umask(Mask);
    return Mask;
}

}  // namespace

bool OSReplaceDocument(std::string_view SourceView, std::string_view TargetView) {
    const std::string Source(SourceView), Target(TargetView);
    struct stat St;
    // Only the permission bits carry over: a saved document never inherits
    // set-id bits.
    const mode_t Mode = ::stat(Target.c_str(), &St) == 0 && S_ISREG(St.st_mode) ? St.st_mode & 0777
                                                                                 : 0666 & ~ProcessUmask();
    // The mode is set before the swap, so Target appears with its final permissions at once.
    if (::chmod(Source.c_str(), Mode) != 0) return false;
    return OSReplaceFile(Source, Target);
}

bool OSReplaceFile(std::string_view SourceView, std::string_view TargetView) {
    const std::string Source(SourceView), Target(TargetView);
    if (!SyncFile(Source)) return false;
    if (::rename(Source.c_str(), Target.c_str()) == 0) {
        SyncFile(FolderOf(Target));
        return true;
    }
    // Only a rename across file systems is worth a copy; other errors go to the caller as they
    // are.
    if (errno != EXDEV) return false;
    std::string Copy;
    if (!CopyBeside(Source, Target, Copy)) return false;
    if (::rename(Copy.c_str(), Target.c_str()) != 0) {
        const int Saved = errno;
        ::unlink(Copy.c_str());
        errno = Saved;
        return false;
    }
    // Source goes last: until Target is in place, the complete data still exists under its old
    // name.
    SyncFile(FolderOf(Target));
    ::unlink(Source.c_str());
    return true;
}

}  // namespace korvex::os

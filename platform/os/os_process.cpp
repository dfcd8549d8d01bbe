/*
 * Checks a path, then starts it as a detached child. OSStartProgram makes its tests before it
 * changes anything: a regular file, header bytes through LooksExecutable, then the execute bit,
 * and only then the spawn. Each step that fails returns false with errno holding the cause.
 */
#include "platform/os/os_process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace korvex::os {
namespace {

// A file that is no program for this system (neither ELF nor "#!") is
// refused before it is given the execute bit it would not need.
bool LooksExecutable(const std::string& Path)
{
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    unsigned char Head[4] = {};
    const ssize_t Got = ::read(Fd, Head, sizeof Head);
    // close may overwrite errno, so the read's error is kept across it.
    const int ReadError = errno;
    ::close(Fd);
    if (Got < 0) {
        errno = ReadError;
        return false;
    }
    const bool Elf = Got == 4 && Head[0] == 0x7f && Head[1] == 'E' && Head[2] == 'L' && Head[3] == 'F';
    const bool Script = Got >= 2 && Head[0] == '#' && Head[1] == '!';
    if (!Elf && !Script) errno = ENOEXEC;
    return Elf || Script;
}

}  // namespace

bool OSStartProgram(const std::string& Path)
{
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) != 0) return false;
    if (!S_ISREG(Info.st_mode)) {
        errno = EACCES;
        return false;
    }
    if (!LooksExecutable(Path)) return false;
    // The mask drops the file type bits and keeps the rest: 0600 becomes 0700, 0644 becomes 0744.
    if ((Info.st_mode & S_IXUSR) == 0 && ::chmod(Path.c_str(), (Info.st_mode & 07777) | S_IXUSR) != 0) return false;

    posix_spawnattr_t Attributes;
    if (int Error = posix_spawnattr_init(&Attributes); Error != 0) {
        errno = Error;
        return false;
    }
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&Attributes, 0);
    char* Argv[] = {const_cast<char*>(Path.c_str()), nullptr};
    pid_t Child = -1;
    // posix_spawn returns its error instead of setting errno, so it is copied below.
    const int Error = posix_spawn(&Child, Path.c_str(), nullptr, &Attributes, Argv, environ);
    posix_spawnattr_destroy(&Attributes);
    if (Error != 0) {
        errno = Error;
        return false;
    }
    // Child is captured by value because the detached thread outlives this call.
    std::thread([Child] {
        int Status = 0;
        while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace korvex::os

/*
 * Wraps Linux calls for folders, machine and process identity, clocks, GUIDs and a growable
 * buffer; the functions keep no state between calls. The working and temporary folders pass
 * through EngineText, which gives CP1250 text of limited length. Checked failures show as an empty
 * string, 0, false or a fallback, except that ResizeBuffer throws std::bad_alloc.
 */
#include "platform/os/os_system.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <new>
#include <optional>
#include <string_view>

#include "platform/os/codepage1250.h"

namespace korvex::os {

namespace {

constexpr std::size_t kEngineTextMax = 255;

std::optional<std::string> EngineText(std::string_view Utf8)
{
    std::optional<std::string> text = Utf8ToCp1250(Utf8);
    // Measured after conversion, since a letter such as č takes two bytes in UTF-8 and one in
    // CP1250. Text that is too long is refused rather than cut.
    if (text && text->size() > kEngineTextMax) text.reset();
    return text;
}

}  // namespace

std::string OSCurrentDirectory()
{
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) return {};
    return EngineText(buffer).value_or(std::string());
}

std::string OSProgramFolder()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator and cuts silently, so a full buffer may hold a cut path and is
    // refused.
    if (length <= 0 || std::size_t(length) >= sizeof buffer) return {};
    std::string path(buffer, std::size_t(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash + 1);
    return path;
}

std::string OSTempPath()
{
    const char* env = std::getenv("TMPDIR");
    std::string path = env != nullptr && *env != '\0' ? env : "/tmp";
    // The slash goes on before the length check: /var/tmp becomes /var/tmp/, and text that cannot
    // be converted or is too long gives /tmp/.
    if (path.back() != '/') path += '/';
    return EngineText(path).value_or(std::string("/tmp/"));
}

bool OSIsOnline()
{
    ifaddrs* List = nullptr;
    if (getifaddrs(&List) == -1) return false;
    bool Online = false;
    for (const ifaddrs* Entry = List; Entry != nullptr && !Online; Entry = Entry->ifa_next) {
        if (Entry->ifa_addr == nullptr || (Entry->ifa_flags & IFF_LOOPBACK) != 0 || (Entry->ifa_flags & IFF_UP) == 0)
            continue;
        const int Family = Entry->ifa_addr->sa_family;
        Online = Family == AF_INET || Family == AF_INET6;
    }
    freeifaddrs(List);
    return Online;
}

std::string OSComputerName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) == -1) return {};
    // Cuts the name to 15 bytes; the zeroed spare byte keeps buffer terminated.
    return std::string(buffer, strnlen(buffer, 15));
}

std::uint32_t OSProcessID() { return std::uint32_t(getpid()); }

std::uint32_t OSThreadID() { return std::uint32_t(gettid()); }

std::uint32_t OSTickCount()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction of two ticks stays right
    // across one wrap.
    return std::uint32_t(std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u);
}

double UTCNow()
{
    constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 counted from 1899-12-30
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t ms = std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // Whole days plus a fraction: noon on 1970-01-01 is 25569 + 43200000 / 86400000 = 25569.5.
    return kUnixEpochDay + double(ms) / 86400000.0;
}

std::string NewGUIDString()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n == -1) {
            if (errno == EINTR) continue;
            return {};
        }
        got += std::size_t(n);
    }
    // Sets the fixed bits and keeps the random rest: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF
    // on the next line.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
    // Holds 32 digits, 4 hyphens, 2 braces and the terminator.
    char text[39];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                  bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                  bytes[15]);
    return text;
}

double OSVersionNumber()
{
    utsname name;
    if (uname(&name) == -1) return 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(name.release, "%u.%u", &major, &minor) < 1) return 0;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u", major, minor);
    return std::strtod(text, nullptr);
}

int OSLastError() { return errno; }

// Buffer must come from the malloc family, and a Size of 0 means nothing is owned, as calloc then
// replaces the pointer unread.
void ResizeBuffer(std::int64_t NewSize, void*& Buffer, std::int64_t& Size, bool AllowShrink)
{
    if (NewSize <= 0) {
        if (Size > 0) {
            std::free(Buffer);
            Buffer = nullptr;
            Size = 0;
        }
        return;
    }
    if (NewSize > Size) {
        void* grown = Size == 0 ? std::calloc(std::size_t(NewSize), 1)
                                : std::realloc(Buffer, std::size_t(NewSize));
        if (grown == nullptr) throw std::bad_alloc();
        // Size is still the old one here: growing from 100 to 160 clears bytes 100 to 159.
        if (Size > 0) std::memset(static_cast<char*>(grown) + Size, 0, std::size_t(NewSize - Size));
        Buffer = grown;
        Size = NewSize;
    } else if (AllowShrink && NewSize < Size) {
        void* shrunk = std::realloc(Buffer, std::size_t(NewSize));
        // On failure realloc keeps the old block, and Buffer and Size still describe it.
        if (shrunk == nullptr) throw std::bad_alloc();
        Buffer = shrunk;
        Size = NewSize;
    }
}

}  // namespace korvex::os

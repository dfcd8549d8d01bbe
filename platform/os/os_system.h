// Identities, clocks and memory blocks of the engine on POSIX.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace korvex::os {

// The current directory in Windows-1250; empty when it has no such form or
// is longer than 255 bytes.
std::string OSCurrentDirectory();
// The folder of the running executable (/proc/self/exe) with a trailing
// "/", in the file system's own bytes (UTF-8); empty when it cannot be read.
std::string OSProgramFolder();
// $TMPDIR, or /tmp, with a trailing "/".
std::string OSTempPath();
// True when a network interface other than loopback is up and has an
// address; false when none is, or the list of interfaces cannot be read.
bool OSIsOnline();
// The host name, cut to 15 bytes.
std::string OSComputerName();
std::uint32_t OSProcessID();
std::uint32_t OSThreadID();
// Milliseconds of the monotonic clock; wraps after 49.7 days.
std::uint32_t OSTickCount();
// Now - Start across a wrap of the tick count.
inline std::uint32_t ElapsedTicks(std::uint32_t Start, std::uint32_t Now) { return Now - Start; }
// The current UTC time as days since 1899-12-30 with the time of day as fraction.
double UTCNow();
// A fresh random (version 4) GUID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
// Empty only when the system cannot give random bytes.
std::string NewGUIDString();
// The kernel's major and minor version read as "major.minor" (6.1 for
// 6.1.0, and 4.1 for 4.10 too).
double OSVersionNumber();
// 2: the platform family the engine treats as current.
inline int OSPlatformID() { return 2; }
int OSLastError();

// Memory blocks of the engine: malloc'ed, freed with FreeMemAndNil.
template <class T>
void FreeMemAndNil(T*& Block)
{
    std::free(Block);
    Block = nullptr;
}

// NewSize <= 0 frees the block (Size 0). Growing keeps the first Size bytes
// and zeroes the rest. A smaller NewSize shrinks the block only when
// AllowShrink; otherwise a buffer keeps its largest size. Throws
// std::bad_alloc when memory runs out, leaving Buffer and Size as they were.
void ResizeBuffer(std::int64_t NewSize, void*& Buffer, std::int64_t& Size, bool AllowShrink);
template <class T>
void ResizeBuffer(std::int64_t NewSize, T*& Buffer, std::int64_t& Size, bool AllowShrink)
{
    void* block = Buffer;
    ResizeBuffer(NewSize, block, Size, AllowShrink);
    Buffer = static_cast<T*>(block);
}

// Value rounded up to a multiple of Unit (> 0), with division toward zero.
inline std::int64_t RoundUpToMultiple(std::int64_t Value, std::int64_t Unit)
{
    return Value % Unit == 0 ? Value : (Value / Unit) * Unit + Unit;
}

}  // namespace korvex::os

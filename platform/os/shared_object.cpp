/*
 * Finds a shared object by name in a folder, checks from its ELF headers that the whole file is
 * there, and only then hands it to dlopen. The check reads the file with ordinary stream reads, so
 * a short file shows up as an error message and not as a fault in mapped memory. Each step that
 * fails stops the chain and leaves its reason in the caller's Error string.
 */
#include "platform/os/shared_object.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace korvex::os {
namespace {

std::string AsciiLower(std::string Text)
{
    // The cast matters: tolower is undefined for the negative values a plain char can have.
    for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
}

}  // namespace

std::string OSFindFileAnyCase(const std::string& Folder, const std::string& Name)
{
    namespace fs = std::filesystem;
    std::error_code Error;
    std::vector<fs::path> Matches;
    const std::string Wanted = AsciiLower(Name);
    // The error_code forms keep an unreadable folder from throwing; an error ends the walk with
    // the matches found so far.
    for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) {
        std::error_code KindError;
        if (AsciiLower(It->path().filename().string()) == Wanted && It->is_regular_file(KindError))
            Matches.push_back(It->path());
    }
    if (Matches.empty()) return {};
    // Directory order is arbitrary, so sorting makes the choice repeatable. If "FOO.so" and
    // "Foo.so" both match "foo.so", neither is exact and "FOO.so" wins, as capitals sort first.
    std::sort(Matches.begin(), Matches.end());
    for (const auto& Match : Matches)
        if (Match.filename() == Name) return Match.string();
    return Matches.front().string();
}

bool OSSharedObjectWhole(const std::string& Path, std::string& Error)
{
    // Opened at its end, so that tellg gives the size.
    std::ifstream In(Path, std::ios::binary | std::ios::ate);
    if (!In) {
        Error = "cannot read " + Path;
        return false;
    }
    const auto Size = static_cast<std::uint64_t>(In.tellg());
    Elf64_Ehdr Header{};
    In.seekg(0);
    if (Size < sizeof Header || !In.read(reinterpret_cast<char*>(&Header), sizeof Header) ||
        std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 || Header.e_ident[EI_CLASS] != ELFCLASS64 ||
        Header.e_ident[EI_DATA] != ELFDATA2LSB || Header.e_type != ET_DYN || Header.e_machine != EM_X86_64 ||
        Header.e_phentsize != sizeof(Elf64_Phdr)) {
        Error = Path + " is not a shared object of this machine";
        return false;
    }
    // Subtracts where Offset + Length could wrap around. With Size 1000, Offset 900 and Length
    // 200, the test is 200 <= 100 and fails.
    auto Fits = [Size](std::uint64_t Offset, std::uint64_t Length) { return Offset <= Size && Length <= Size - Offset; };
    // The counts are widened to 64 bits first, since a product of two 16-bit fields can overflow
    // int.
    if (!Fits(Header.e_phoff, std::uint64_t{Header.e_phnum} * sizeof(Elf64_Phdr)) ||
        !Fits(Header.e_shoff, std::uint64_t{Header.e_shnum} * Header.e_shentsize)) {
        Error = Path + " is cut short";
        return false;
    }
    In.seekg(static_cast<std::streamoff>(Header.e_phoff));
    for (unsigned I = 0; I < Header.e_phnum; ++I) {
        // p_filesz is what the segment takes up in the file; p_memsz may be larger, because
        // zero-filled memory has no bytes there.
        Elf64_Phdr Segment{};
        if (!In.read(reinterpret_cast<char*>(&Segment), sizeof Segment) || !Fits(Segment.p_offset, Segment.p_filesz)) {
            Error = Path + " is cut short";
            return false;
        }
    }
    return true;
}

void* OSOpenSharedObject(const std::string& Folder, const std::string& Name, std::string& Error)
{
    const std::string Path = OSFindFileAnyCase(Folder, Name);
    if (Path.empty()) {
        Error = Name + " not found in " + Folder;
        return nullptr;
    }
    if (!OSSharedObjectWhole(Path, Error)) return nullptr;
    // RTLD_NOW resolves all symbols here, so a missing one fails with a reason now and not at its
    // first call.
    void* Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle == nullptr) {
        // Read once and kept, because dlerror clears its message when called.
        const char* Reason = dlerror();
        Error = Reason != nullptr ? Reason : "cannot load " + Path;
    }
    return Handle;
}

}  // namespace korvex::os

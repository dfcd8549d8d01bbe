#include "platform/fiscal/fiscal_library.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/fiscal/fiscal_texts.h"

namespace korvex::fiscal {
namespace {

std::string AsciiLower(std::string Text) {
    for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
}

// The library file in the folder, matched without regard to case; the
// exact name wins when several match.
std::string FindLibrary(const std::string& Folder) {
    namespace fs = std::filesystem;
    std::error_code Error;
    std::vector<std::string> Matches;
    const std::string Wanted = AsciiLower(TFiscalLibrary::kFileName);
    for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) {
        std::string Name = It->path().filename().string();
        if (AsciiLower(Name) == Wanted && It->is_regular_file(Error)) Matches.push_back(It->path().string());
    }
    if (Matches.empty()) return {};
    std::sort(Matches.begin(), Matches.end());
    for (const auto& Match : Matches)
        if (std::filesystem::path(Match).filename() == TFiscalLibrary::kFileName) return Match;
    return Matches.front();
}

// dlopen maps a shared object's segments before it reads them, so a file
// cut short (a broken download) ends the process with SIGBUS instead of an
// error. The file's own headers say how long it must be: check that first.
bool ElfLooksComplete(const std::string& Path, std::string& Error) {
    std::ifstream In(Path, std::ios::binary | std::ios::ate);
    if (!In) {
        Error = "cannot read " + Path;
        return false;
    }
    const auto Size = static_cast<uint64_t>(In.tellg());
    Elf64_Ehdr Header{};
    In.seekg(0);
    if (Size < sizeof Header || !In.read(reinterpret_cast<char*>(&Header), sizeof Header) ||
        std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 || Header.e_ident[EI_CLASS] != ELFCLASS64 ||
        Header.e_ident[EI_DATA] != ELFDATA2LSB || Header.e_type != ET_DYN || Header.e_machine != EM_X86_64 ||
        Header.e_phentsize != sizeof(Elf64_Phdr)) {
        Error = Path + " is not a shared object of this machine";
        return false;
    }
    auto Fits = [Size](uint64_t Offset, uint64_t Length) { return Offset <= Size && Length <= Size - Offset; };
    if (!Fits(Header.e_phoff, uint64_t{Header.e_phnum} * sizeof(Elf64_Phdr)) ||
        !Fits(Header.e_shoff, uint64_t{Header.e_shnum} * Header.e_shentsize)) {
        Error = Path + " is cut short";
        return false;
    }
    In.seekg(static_cast<std::streamoff>(Header.e_phoff));
    for (unsigned I = 0; I < Header.e_phnum; ++I) {
        Elf64_Phdr Segment{};
        if (!In.read(reinterpret_cast<char*>(&Segment), sizeof Segment) || !Fits(Segment.p_offset, Segment.p_filesz)) {
            Error = Path + " is cut short";
            return false;
        }
    }
    return true;
}

template <typename T>
bool Lookup(void* Handle, const char* Name, T& Target) {
    Target = reinterpret_cast<T>(dlsym(Handle, Name));
    return Target != nullptr;
}

std::string Copy(const char* Result) { return Result != nullptr ? Result : std::string(kMarkError); }

}  // namespace

std::string TFiscalLibrary::Find(const std::string& Folder) { return FindLibrary(Folder); }

TFiscalLibrary::~TFiscalLibrary() { Unload(); }

void TFiscalLibrary::Unload() {
    if (Handle != nullptr) dlclose(Handle);
    Handle = nullptr;
    KodirajZOI = nullptr;
    PodpisiXML = nullptr;
    PosljiXML = nullptr;
    PodpisiXMLpp = nullptr;
    PosljiXMLpp = nullptr;
    PosljiEcho = nullptr;
}

bool TFiscalLibrary::Load(const std::string& Folder) {
    Unload();
    LoadError.clear();
    std::string Path = FindLibrary(Folder);
    if (Path.empty()) {
        LoadError = std::string(kFileName) + " not found in " + Folder;
        return false;
    }
    if (!ElfLooksComplete(Path, LoadError)) return false;
    Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle == nullptr) {
        const char* Reason = dlerror();
        LoadError = Reason != nullptr ? Reason : "cannot load " + Path;
        return false;
    }
    if (!Lookup(Handle, "tqKodirajZOI", KodirajZOI) || !Lookup(Handle, "tqPodpisiXML", PodpisiXML) ||
        !Lookup(Handle, "tqPosljiXML", PosljiXML) || !Lookup(Handle, "tqPodpisiXMLpp", PodpisiXMLpp) ||
        !Lookup(Handle, "tqPosljiXMLpp", PosljiXMLpp) || !Lookup(Handle, "tqPosljiEcho", PosljiEcho)) {
        LoadError = Path + " lacks an entry point";
        Unload();
        return false;
    }
    return true;
}

std::string TFiscalLibrary::tqKodirajZOI(const std::string& Source, const std::string& Path,
                                         const std::string& Password) {
    if (KodirajZOI == nullptr) return std::string(kMarkError);
    return Copy(KodirajZOI(Source.c_str(), Path.c_str(), Password.c_str()));
}

std::string TFiscalLibrary::tqPodpisiXML(const std::string& Document, const std::string& Source,
                                         const std::string& Path, const std::string& Password) {
    if (PodpisiXML == nullptr) return std::string(kMarkError);
    return Copy(PodpisiXML(Document.c_str(), Source.c_str(), Path.c_str(), Password.c_str()));
}

std::string TFiscalLibrary::tqPosljiXML(const std::string& Request, const std::string& Empty,
                                        const std::string& Endpoint, const std::string& Path,
                                        const std::string& Password) {
    if (PosljiXML == nullptr) return std::string(kMarkError);
    return Copy(PosljiXML(Request.c_str(), Empty.c_str(), Endpoint.c_str(), Path.c_str(), Password.c_str()));
}

std::string TFiscalLibrary::tqPodpisiXMLpp(const std::string& Document, const std::string& Path,
                                           const std::string& Password) {
    if (PodpisiXMLpp == nullptr) return std::string(kMarkError);
    return Copy(PodpisiXMLpp(Document.c_str(), Path.c_str(), Password.c_str()));
}

std::string TFiscalLibrary::tqPosljiXMLpp(const std::string& Request, const std::string& Endpoint,
                                          const std::string& Path, const std::string& Password) {
    if (PosljiXMLpp == nullptr) return std::string(kMarkError);
    return Copy(PosljiXMLpp(Request.c_str(), Endpoint.c_str(), Path.c_str(), Password.c_str()));
}

std::string TFiscalLibrary::tqPosljiEcho(const std::string& Text, const std::string& Endpoint,
                                         const std::string& Path, const std::string& Password) {
    if (PosljiEcho == nullptr) return std::string(kMarkError);
    return Copy(PosljiEcho(Text.c_str(), Endpoint.c_str(), Path.c_str(), Password.c_str()));
}

}  // namespace korvex::fiscal

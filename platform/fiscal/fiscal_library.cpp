/*
 * Loads the fiscal library at run time and passes calls on to its six C functions. Load must
 * succeed first; it either finds every entry point or leaves the object unloaded, so the handle
 * and the function pointers are set and cleared together. Each forwarding method checks its own
 * pointer, answers kMarkError when it is null, and otherwise returns its own copy of the library's
 * text. Unloading therefore does not affect results already returned.
 */
#include "platform/fiscal/fiscal_library.h"

#include <dlfcn.h>

#include "platform/fiscal/fiscal_texts.h"
#include "platform/os/shared_object.h"

namespace korvex::fiscal {
namespace {

// T is deduced from the pointer member passed in, so the member's declared type decides the
// signature. dlsym knows only names: a declaration that differs from the library's function would
// still be found and then called wrongly.
template <typename T>
bool Lookup(void* Handle, const char* Name, T& Target) {
    Target = reinterpret_cast<T>(dlsym(Handle, Name));
    return Target != nullptr;
}

// The library keeps its result in one buffer that the next call overwrites and unloading destroys,
// so the text is copied before anything else can run. A null result becomes kMarkError.
std::string Copy(const char* Result) { return Result != nullptr ? Result : std::string(kMarkError); }

}  // namespace

std::string TFiscalLibrary::Find(const std::string& Folder) { return os::OSFindFileAnyCase(Folder, kFileName); }

TFiscalLibrary::~TFiscalLibrary() { Unload(); }

// The pointers are cleared with the handle because they point into code that may be gone after
// dlclose; null also makes the forwarding methods answer kMarkError. Calling it with nothing
// loaded is harmless.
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
    // A repeated Load releases the earlier library first, so its handle is not lost and an old
    // error text does not outlive a success.
    Unload();
    LoadError.clear();
    Handle = os::OSOpenSharedObject(Folder, kFileName, LoadError);
    if (Handle == nullptr) return false;
    // The lookups stop at the first missing name. Pointers found before it are already set, and
    // the Unload below clears them again.
    if (!Lookup(Handle, "tqKodirajZOI", KodirajZOI) || !Lookup(Handle, "tqPodpisiXML", PodpisiXML) ||
        !Lookup(Handle, "tqPosljiXML", PosljiXML) || !Lookup(Handle, "tqPodpisiXMLpp", PodpisiXMLpp) ||
        !Lookup(Handle, "tqPosljiXMLpp", PosljiXMLpp) || !Lookup(Handle, "tqPosljiEcho", PosljiEcho)) {
        // Unload leaves LoadError alone, so the reason survives for Error().
        LoadError = std::string(kFileName) + " in " + Folder + " lacks an entry point";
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
    // Arguments cross as zero-terminated strings, here and in the other calls, so text after an
    // embedded zero byte would not reach the library.
    if (PodpisiXML == nullptr) return std::string(kMarkError);
    return Copy(PodpisiXML(Document.c_str(), Source.c_str(), Path.c_str(), Password.c_str()));
}

std::string TFiscalLibrary::tqPosljiXML(const std::string& Request, const std::string& Empty,
                                        const std::string& Endpoint, const std::string& Path,
                                        const std::string& Password) {
    // Empty only fills the second place in the C signature; the library's function leaves that
    // parameter unnamed and does not read it.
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

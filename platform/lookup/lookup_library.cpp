/*
 * Opens the library, looks up its export and calls it, with Handle and Export as the state the
 * steps share. Load comes first, then FindExport, then the call. Load drops the earlier Export, so
 * FindExport must follow every new Load.
 */
#include "platform/lookup/lookup_library.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/os/shared_object.h"

namespace korvex::lookup {

bool TLookupLibrary::Load(const std::string& Folder)
{
    Release();
    LoadError.clear();
    Handle = os::OSOpenSharedObject(Folder, kLookupFileName, LoadError);
    return Handle != nullptr;
}

bool TLookupLibrary::FindExport()
{
    Export = nullptr;
    if (Handle == nullptr) {
        LoadError = std::string(kLookupFileName) + " is not loaded";
        return false;
    }
    // Clears any older error text, so that the dlerror below can only speak of this dlsym.
    dlerror();
    Export = reinterpret_cast<TJavnaBazaIzbiranje>(dlsym(Handle, kLookupExport));
    if (Export == nullptr) {
        const char* Reason = dlerror();
        LoadError = Reason != nullptr ? Reason : std::string(kLookupFileName) + " has no " + kLookupExport;
        return false;
    }
    return true;
}

TLookupReply TLookupLibrary::JavnaBaza_Izbiranje(const std::string& Url, const std::string& Naziv,
                                                 const std::string& Naslov, const std::string& Davcna, int Limit)
{
    TLookupReply Reply;
    if (Export == nullptr) {
        Reply.Status = kLookupBadArguments;
        return Reply;
    }
    char16_t* Result = nullptr;
    // No code of the library is -1, so an export that never set its status cannot pass for
    // kLookupOk.
    int Status = -1;
    Export(Url.c_str(), Limit, Naziv.c_str(), Naslov.c_str(), 0, 0, Davcna.c_str(), 0, &Status, &Result);
    Reply.Status = Status;
    if (Result != nullptr) {
        Reply.Text = Result;
        std::free(Result);
    }
    return Reply;
}

void TLookupLibrary::Release()
{
    // The pointer leads into the mapped library and would dangle after dlclose.
    Export = nullptr;
    if (Handle != nullptr) dlclose(Handle);
    Handle = nullptr;
}

}  // namespace korvex::lookup

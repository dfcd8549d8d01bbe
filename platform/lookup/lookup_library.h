// The loader of the company-register library Drelisto.dll: loaded from the
// program folder by its full path for one search and released after it.
#pragma once

#include <string>

#include "platform/lookup/lookup_abi.h"

namespace korvex::lookup {

// What one call gave: the code of argument 9 and the reply's text.
struct TLookupReply {
    int Status = kLookupOk;
    std::u16string Text;
};

class TLookupLibrary {
public:
    TLookupLibrary() = default;
    ~TLookupLibrary() { Release(); }
    TLookupLibrary(const TLookupLibrary&) = delete;
    TLookupLibrary& operator=(const TLookupLibrary&) = delete;

    // Finds the library in Folder whatever the case of its name and loads it
    // by its full path; a file that is not a whole shared object of this
    // machine is refused before it is mapped. False with the reason in
    // Error() when the file is missing or cannot be loaded.
    bool Load(const std::string& Folder);
    bool Loaded() const { return Handle != nullptr; }
    // Looks the export up by its name; false with the loader's own text
    // (which names the export) in Error() when the library lacks it.
    bool FindExport();
    // Calls the export found: texts in Windows-1250, Limit in seconds (0:
    // the library's own). The reply is copied and the library's block freed.
    TLookupReply JavnaBaza_Izbiranje(const std::string& Url, const std::string& Naziv, const std::string& Naslov,
                                     const std::string& Davcna, int Limit = 0);
    void Release();
    const std::string& Error() const { return LoadError; }

private:
    void* Handle = nullptr;
    TJavnaBazaIzbiranje Export = nullptr;
    std::string LoadError;
};

}  // namespace korvex::lookup

// The loader of the fiscal-service library tqFurs.dll, for the callers that
// load it for one operation and free it after.
#pragma once

#include <string>

namespace korvex::fiscal {

class TFiscalLibrary {
public:
    static constexpr const char* kFileName = "tqFurs.dll";

    TFiscalLibrary() = default;
    ~TFiscalLibrary();
    TFiscalLibrary(const TFiscalLibrary&) = delete;
    TFiscalLibrary& operator=(const TFiscalLibrary&) = delete;

    // Finds tqFurs.dll in the folder whatever the case of its name, loads it
    // by its full path and looks up all six entry points. False when the
    // file is missing, cannot be loaded or lacks an entry point; the
    // process goes on and Error() says why.
    bool Load(const std::string& Folder);
    // The full path of tqFurs.dll in the folder whatever the case of its
    // name (the exact name first), or "".
    static std::string Find(const std::string& Folder);
    bool Loaded() const { return Handle != nullptr; }
    const std::string& Error() const { return LoadError; }

    // The entry points; each result is copied from the library at once and
    // is UTF-8. Called without a loaded library they return "ERR".
    std::string tqKodirajZOI(const std::string& Source, const std::string& Path, const std::string& Password);
    std::string tqPodpisiXML(const std::string& Document, const std::string& Source, const std::string& Path,
                             const std::string& Password);
    std::string tqPosljiXML(const std::string& Request, const std::string& Empty, const std::string& Endpoint,
                            const std::string& Path, const std::string& Password);
    std::string tqPodpisiXMLpp(const std::string& Document, const std::string& Path, const std::string& Password);
    std::string tqPosljiXMLpp(const std::string& Request, const std::string& Endpoint, const std::string& Path,
                              const std::string& Password);
    std::string tqPosljiEcho(const std::string& Text, const std::string& Endpoint, const std::string& Path,
                             const std::string& Password);

private:
    using TCall3 = const char* (*)(const char*, const char*, const char*);
    using TCall4 = const char* (*)(const char*, const char*, const char*, const char*);
    using TCall5 = const char* (*)(const char*, const char*, const char*, const char*, const char*);

    void Unload();

    void* Handle = nullptr;
    std::string LoadError;
    TCall3 KodirajZOI = nullptr;
    TCall4 PodpisiXML = nullptr;
    TCall5 PosljiXML = nullptr;
    TCall3 PodpisiXMLpp = nullptr;
    TCall4 PosljiXMLpp = nullptr;
    TCall4 PosljiEcho = nullptr;
};

}  // namespace korvex::fiscal

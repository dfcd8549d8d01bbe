// What the fiscal layer needs started: libcurl's global state (counted by
// libcurl itself) and xmlsec1 with its OpenSSL back end. The shared library
// starts it when loaded and stops it when unloaded; a program that calls the
// layer directly holds a TFiscalRuntime while it does. libxml2's and
// OpenSSL's own global state is never torn down: the host process may use
// them itself.
#pragma once

namespace korvex::fiscal {

class TFiscalRuntime {
public:
    TFiscalRuntime();
    ~TFiscalRuntime();
    TFiscalRuntime(const TFiscalRuntime&) = delete;
    TFiscalRuntime& operator=(const TFiscalRuntime&) = delete;

    // False when xmlsec1 or libcurl could not be started; every call then
    // reports an error.
    static bool Started();
};

}  // namespace korvex::fiscal

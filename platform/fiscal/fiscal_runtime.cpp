/*
 * Keeps libcurl and xmlsec1 running while at least one TFiscalRuntime exists: the first holder
 * starts them, the last one stops them, and a mutex guards the count. Separate flags record which
 * of the two came up, so only what started is stopped.
 */
#include "platform/fiscal/fiscal_runtime.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmlsec.h>

#include <mutex>

namespace korvex::fiscal {
namespace {

std::mutex RuntimeLock;
int Holders = 0;
bool CurlUp = false;
bool XmlSecUp = false;

bool StartXmlSec() {
    xmlInitParser();
    if (xmlSecInit() < 0) return false;
    // Each failure from here on undoes the steps that had succeeded, in reverse order.
    if (xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0) {
        xmlSecShutdown();
        return false;
    }
    if (xmlSecCryptoInit() < 0) {
        xmlSecCryptoAppShutdown();
        xmlSecShutdown();
        return false;
    }
    return true;
}

}  // namespace

TFiscalRuntime::TFiscalRuntime() {
    std::lock_guard<std::mutex> Guard(RuntimeLock);
    // A failed start is not retried while a holder remains, since later holders return here.
    if (Holders++ > 0) return;
    CurlUp = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    XmlSecUp = StartXmlSec();
}

TFiscalRuntime::~TFiscalRuntime() {
    std::lock_guard<std::mutex> Guard(RuntimeLock);
    if (--Holders > 0) return;
    if (XmlSecUp) {
        xmlSecCryptoShutdown();
        xmlSecCryptoAppShutdown();
        xmlSecShutdown();
        XmlSecUp = false;
    }
    if (CurlUp) {
        curl_global_cleanup();
        CurlUp = false;
    }
}

bool TFiscalRuntime::Started() {
    std::lock_guard<std::mutex> Guard(RuntimeLock);
    return Holders > 0 && CurlUp && XmlSecUp;
}

}  // namespace korvex::fiscal

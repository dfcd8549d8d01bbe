// The fiscal-service library tqFurs.dll: six C entry points over the fiscal
// layer. Every argument is a zero-terminated 8-bit string; path, password
// and ZOI source are the application's Windows-1250 text, documents,
// requests and results UTF-8. A result stays valid until the next call or
// the unloading; the callers copy it at once.
#include <chrono>
#include <string>

#include "platform/fiscal/fiscal_runtime.h"
#include "platform/fiscal/fiscal_sender.h"
#include "platform/fiscal/fiscal_signer.h"
#include "platform/fiscal/fiscal_zoi.h"

#define TQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace korvex::fiscal;

// Started at loading and stopped at unloading.
TFiscalRuntime Runtime;
std::string LastResult;

constexpr TSendLimits kLimits{std::chrono::seconds(5), std::chrono::seconds(10)};

const char* Text(const char* Argument) { return Argument != nullptr ? Argument : ""; }

const char* Keep(std::string Result) {
    LastResult = std::move(Result);
    return LastResult.c_str();
}

}  // namespace

TQ_EXPORT const char* tqKodirajZOI(const char* Source, const char* Path, const char* Password) {
    return Keep(ProtectedMark(Text(Source), Text(Path), Text(Password)));
}

// The ZOI source is accepted and not used: the document carries the mark.
TQ_EXPORT const char* tqPodpisiXML(const char* Document, const char*, const char* Path, const char* Password) {
    return Keep(SignRequest(TDocumentKind::Invoice, Text(Document), Text(Path), Text(Password)));
}

TQ_EXPORT const char* tqPosljiXML(const char* Request, const char*, const char* Endpoint, const char* Path,
                                  const char* Password) {
    return Keep(SendRequest(TRequestKind::Invoice, Text(Request), Text(Endpoint), Text(Path), Text(Password), kLimits));
}

TQ_EXPORT const char* tqPodpisiXMLpp(const char* Document, const char* Path, const char* Password) {
    return Keep(SignRequest(TDocumentKind::BusinessPremise, Text(Document), Text(Path), Text(Password)));
}

TQ_EXPORT const char* tqPosljiXMLpp(const char* Request, const char* Endpoint, const char* Path,
                                    const char* Password) {
    return Keep(SendRequest(TRequestKind::BusinessPremise, Text(Request), Text(Endpoint), Text(Path), Text(Password),
                            kLimits));
}

TQ_EXPORT const char* tqPosljiEcho(const char* EchoText, const char* Endpoint, const char* Path,
                                   const char* Password) {
    return Keep(SendEcho(Text(EchoText), Text(Endpoint), Text(Path), Text(Password), kLimits));
}

/*
 * Wraps a caller's bare document in a SOAP envelope, signs it and returns the result as UTF-8
 * text. The envelope is built as plain text and parsed, and only then is the tree checked for
 * exactly one document of the expected kind, so pasted text that breaks out of its place is caught
 * on the parsed structure. The same tree then receives the signature and is serialised. Failures
 * come back as error text in the return value, and the runtime must be started before the first
 * call.
 */
#include "platform/fiscal/fiscal_signer.h"

#include <libxml/tree.h>
#include <openssl/rand.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/openssl/evp.h>

#include <ctime>
#include <memory>

#include "platform/fiscal/fiscal_runtime.h"
#include "platform/fiscal/fiscal_texts.h"
#include "platform/fiscal/fiscal_xml.h"

namespace korvex::fiscal {
namespace {

struct TDsigCtxFree {
    void operator()(xmlSecDSigCtx* Ctx) const { xmlSecDSigCtxDestroy(Ctx); }
};
struct TKeyFree {
    void operator()(xmlSecKey* Key) const { xmlSecKeyDestroy(Key); }
};

// Supplies only the closing parenthesis; the opening one is already at the end of
// kInvalidDocument.
std::string Invalid(const std::string& Detail) { return std::string(kInvalidDocument) + Detail + ")"; }

// Local wall-clock time without a zone offset, such as 2024-03-06T17:45:09. That is 19 characters
// and a terminator, so the 32-byte buffer has room to spare.
std::string LocalDateTime() {
    std::time_t Now = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Now, &Local);
    char Text[32];
    std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%S", &Local);
    return Text;
}

const xmlChar* X(const char* Text) { return reinterpret_cast<const xmlChar*>(Text); }

// The one document element inside the request, after our header; nullptr
// when the text put anything else there (a second element, stray text).
xmlNode* SoleDocument(xmlNode* Request, std::string& Detail) {
    xmlNode* Document = nullptr;
    // The first element is taken as the header without looking at its name, because SignRequest
    // always writes its own header ahead of the caller's text.
    bool HeaderSeen = false;
    for (xmlNode* Child = Request->children; Child != nullptr; Child = Child->next) {
        // Line breaks and spaces around the document are text nodes too, so only non-blank text is
        // refused.
        if (Child->type == XML_TEXT_NODE) {
            if (!xmlIsBlankNode(Child)) {
                Detail = "besedilo zunaj elementa";
                return nullptr;
            }
            continue;
        }
        if (Child->type != XML_ELEMENT_NODE) continue;
        if (!HeaderSeen) {
            HeaderSeen = true;
            continue;
        }
        if (Document != nullptr) {
            Detail = "več kot en element";
            return nullptr;
        }
        Document = Child;
    }
    if (Document == nullptr) Detail = "prazen dokument";
    return Document;
}

// xmlsec1 fills only the certificate of X509Data; the subject name and the
// issuer with the serial number are added from the certificate. KeyInfo is
// outside what the signature covers, so adding them after signing is safe.
bool AddCertificateNames(xmlNode* X509Data, const TFiscalCertificate& Certificate) {
    // Reuses the namespace already declared for the signature, so the added elements match their
    // siblings.
    xmlNs* Ds = xmlSearchNsByHref(X509Data->doc, X509Data, X(kDsigNamespace));
    std::string Subject = Certificate.SubjectName();
    std::string Issuer = Certificate.IssuerName();
    std::string Serial = Certificate.SerialNumber();
    if (Subject.empty() || Issuer.empty() || Serial.empty()) return false;
    xmlNode* IssuerSerial = xmlNewChild(X509Data, Ds, X("X509IssuerSerial"), nullptr);
    // xmlNewTextChild escapes characters such as & in its content, which xmlNewChild does not;
    // certificate names may contain them.
    if (xmlNewTextChild(IssuerSerial, Ds, X("X509IssuerName"), X(Issuer.c_str())) == nullptr ||
        xmlNewTextChild(IssuerSerial, Ds, X("X509SerialNumber"), X(Serial.c_str())) == nullptr)
        return false;
    return xmlNewTextChild(X509Data, Ds, X("X509SubjectName"), X(Subject.c_str())) != nullptr;
}

// Builds an empty signature template inside Request, lets xmlsec1 fill it in place and dumps the
// whole document. Doc is changed even when a later step fails, so the caller must not reuse it
// after an error.
std::string Sign(xmlDoc* Doc, xmlNode* Request, const TFiscalCertificate& Certificate) {
    auto Failed = [](const char* What) { return Invalid(std::string("podpis: ") + What); };
    xmlNode* Signature = xmlSecTmplSignatureCreate(Doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha256Id, nullptr);
    if (Signature == nullptr) return Failed("template");
    // The signature sits inside the very element it refers to. The enveloped transform added below
    // leaves it out of the digest; without that, writing the signature would invalidate its own
    // digest.
    xmlAddChild(Request, Signature);
    xmlNode* Reference =
        xmlSecTmplSignatureAddReference(Signature, xmlSecTransformSha256Id, nullptr, X("#data"), nullptr);
    if (Reference == nullptr || xmlSecTmplReferenceAddTransform(Reference, xmlSecTransformEnvelopedId) == nullptr)
        return Failed("reference");
    xmlNode* KeyInfo = xmlSecTmplSignatureEnsureKeyInfo(Signature, nullptr);
    xmlNode* X509Data = KeyInfo != nullptr ? xmlSecTmplKeyInfoAddX509Data(KeyInfo) : nullptr;
    // Adds an empty certificate element as a placeholder, which xmlsec1 fills while signing.
    if (X509Data == nullptr || xmlSecTmplX509DataAddCertificate(X509Data) == nullptr) return Failed("KeyInfo");

    std::unique_ptr<xmlSecKey, TKeyFree> Key(xmlSecKeyCreate());
    // The adopt call below takes over one reference to the key, while Certificate keeps its own.
    // Without the extra reference the key would be released twice.
    if (!Key || EVP_PKEY_up_ref(Certificate.Key()) != 1) return Failed("key");
    xmlSecKeyData* KeyValue = xmlSecOpenSSLEvpKeyAdopt(Certificate.Key());
    if (KeyValue == nullptr) {
        // Nothing was adopted, so the reference taken above has to be given back here.
        EVP_PKEY_free(Certificate.Key());
        return Failed("key");
    }
    if (xmlSecKeySetValue(Key.get(), KeyValue) < 0) {
        // Key owns KeyValue only once it has been set, so a failure leaves it to be destroyed by
        // hand.
        xmlSecKeyDataDestroy(KeyValue);
        return Failed("key");
    }
    // The certificate has to be attached to the signing key, since that is where xmlsec1 looks for
    // what it writes into X509Data.
    std::string Der = Certificate.CertificateDer();
    if (Der.empty() ||
        xmlSecCryptoAppKeyCertLoadMemory(Key.get(), reinterpret_cast<const xmlSecByte*>(Der.data()),
                                         static_cast<xmlSecSize>(Der.size()), xmlSecKeyDataFormatCertDer) < 0)
        return Failed("certificate");

    std::unique_ptr<xmlSecDSigCtx, TDsigCtxFree> Ctx(xmlSecDSigCtxCreate(nullptr));
    if (!Ctx) return Failed("context");
    // The context destroys its signKey, so ownership moves here, after the context is known to
    // exist. Until then Key frees it on every early return.
    Ctx->signKey = Key.release();
    if (xmlSecDSigCtxSign(Ctx.get(), Signature) < 0) return Failed("xmlsec1");
    if (!AddCertificateNames(X509Data, Certificate)) return Failed("X509Data");

    xmlChar* Text = nullptr;
    int Size = 0;
    // This dump adds no indentation; extra whitespace inside the signed element would change its
    // digest.
    xmlDocDumpMemoryEnc(Doc, &Text, &Size, "UTF-8");
    if (Text == nullptr || Size <= 0) return Failed("output");
    std::string Result(reinterpret_cast<const char*>(Text), static_cast<size_t>(Size));
    xmlFree(Text);
    return Result;
}

}  // namespace

std::string NewMessageId() {
    unsigned char Bytes[16];
    if (RAND_bytes(Bytes, sizeof Bytes) != 1) return {};
    // The high half of byte 6 becomes the version, 4: 0xAB turns into 0x4B. The top two bits of
    // byte 8 become binary 10: 0xFF turns into 0xBF, so that digit is 8, 9, a or b.
    Bytes[6] = static_cast<unsigned char>((Bytes[6] & 0x0F) | 0x40);
    Bytes[8] = static_cast<unsigned char>((Bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string Id;
    for (int I = 0; I < 16; ++I) {
        // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
        if (I == 4 || I == 6 || I == 8 || I == 10) Id += '-';
        Id += kHex[Bytes[I] >> 4];
        Id += kHex[Bytes[I] & 0x0F];
    }
    return Id;
}

std::string SignRequest(TDocumentKind Kind, std::string_view DocumentUtf8, const TFiscalCertificate& Certificate) {
    if (!TFiscalRuntime::Started()) return Invalid("xmlsec1 ni zagnan");
    bool Blank = true;
    for (char C : DocumentUtf8)
        if (C != ' ' && C != '\t' && C != '\r' && C != '\n') Blank = false;
    if (Blank) return Invalid("prazen dokument");

    const char* RequestName = Kind == TDocumentKind::Invoice ? "InvoiceRequest" : "BusinessPremiseRequest";
    const char* DocumentName = Kind == TDocumentKind::Invoice ? "Invoice" : "BusinessPremise";
    std::string MessageId = NewMessageId();
    if (MessageId.empty()) return Invalid("naključno število");

    std::string Text;
    Text.reserve(DocumentUtf8.size() + 512);
    Text += "<soapenv:Envelope xmlns:soapenv=\"";
    Text += kSoapNamespace;
    Text += "\" xmlns:fu=\"";
    Text += kFuNamespace;
    Text += "\"><soapenv:Body><fu:";
    Text += RequestName;
    // The Id value must stay equal to the "#data" reference in Sign and to the ID registered
    // before signing.
    Text += " Id=\"data\"><fu:Header><fu:MessageID>" + MessageId + "</fu:MessageID><fu:DateTime>" +
            LocalDateTime() + "</fu:DateTime></fu:Header>";
    // Pasted in unescaped, so the document's fu: prefix resolves through the envelope. An XML
    // declaration at its start would make the whole text ill-formed, as XML allows one only at the
    // very beginning.
    Text += DocumentUtf8;
    Text += "</fu:";
    Text += RequestName;
    Text += "></soapenv:Body></soapenv:Envelope>";

    std::string Error;
    TXmlDocPtr Doc = ParseXml(Text, Error);
    if (!Doc) return Invalid(Error);
    xmlNode* Envelope = xmlDocGetRootElement(Doc.get());
    xmlNode* Body = ChildElement(Envelope, kSoapNamespace, "Body");
    xmlNode* Request = ChildElement(Body, kFuNamespace, RequestName);
    // Text that closes our elements early leaves the request elsewhere.
    if (Request == nullptr || Request->next != nullptr || Body->next != nullptr)
        return Invalid("dokument zapre ovojnico");
    std::string Detail;
    xmlNode* Document = SoleDocument(Request, Detail);
    if (Document == nullptr) return Invalid(Detail);
    if (!IsElement(Document, kFuNamespace, DocumentName))
        return Invalid(std::string("pričakovan element fu:") + DocumentName + ", najden " +
                       reinterpret_cast<const char*>(Document->name));

    // No DTD declares Id as an ID attribute, so it is registered by hand; otherwise "#data" would
    // find nothing. xmlAddID also returns null when that ID is already taken in the document.
    xmlAttr* Id = xmlHasProp(Request, X("Id"));
    if (Id == nullptr || xmlAddID(nullptr, Doc.get(), X("data"), Id) == nullptr) return Invalid("Id");
    return Sign(Doc.get(), Request, Certificate);
}

std::string SignRequest(TDocumentKind Kind, std::string_view DocumentUtf8, const char* PathCp1250,
                        const char* PasswordCp1250) {
    std::string Path;
    // Path is filled in by the loader and used only to name the file in the error text.
    auto Certificate = LoadCallerCertificate(PathCp1250, PasswordCp1250, &Path);
    if (!Certificate) return std::string(kCertificateFailed) + Path + ")";
    return SignRequest(Kind, DocumentUtf8, *Certificate);
}

}  // namespace korvex::fiscal

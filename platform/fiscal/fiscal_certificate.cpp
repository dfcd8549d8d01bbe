/*
 * Turns a PKCS#12 file into a key, its certificate and its CA certificates that live in OpenSSL's
 * default context. Load reads the file into memory, parses it in a short-lived context with the
 * older ciphers, checks that key and certificate are present, RSA and a pair, and keeps only
 * re-encoded copies. A failing step returns null, with a reason in Detail if the caller gave one.
 * LoadCallerCertificate stands in front of Load for Windows-1250 arguments. The accessors at the
 * end read a finished object and rely on Load having filled it.
 */
#include "platform/fiscal/fiscal_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <fstream>
#include <iterator>

#include "platform/os/codepage1250.h"

namespace korvex::fiscal {
namespace {

// PKCS#12 files are a few kilobytes; anything far larger is not one.
constexpr std::streamsize kMaxCertificateFile = 1 << 20;

// A library context with the default and legacy providers, for the one
// decryption that needs the old ciphers.
class TLegacyContext {
public:
    // The default provider is named explicitly because OpenSSL no longer adds it by itself once
    // another provider is loaded into a context. Failures are only recorded as null pointers here;
    // Ok() judges them.
    TLegacyContext() {
        Ctx = OSSL_LIB_CTX_new();
        if (Ctx != nullptr) {
            Default = OSSL_PROVIDER_load(Ctx, "default");
            Legacy = OSSL_PROVIDER_load(Ctx, "legacy");
        }
    }
    // Providers are unloaded before the context they were loaded into. Freeing a null context does
    // nothing, so a half-built object may be destroyed too.
    ~TLegacyContext() {
        if (Legacy != nullptr) OSSL_PROVIDER_unload(Legacy);
        if (Default != nullptr) OSSL_PROVIDER_unload(Default);
        OSSL_LIB_CTX_free(Ctx);
    }
    // A copy would unload the providers and free the context a second time.
    TLegacyContext(const TLegacyContext&) = delete;
    TLegacyContext& operator=(const TLegacyContext&) = delete;
    // The legacy provider may be missing; modern files still open.
    bool Ok() const { return Ctx != nullptr && Default != nullptr; }
    OSSL_LIB_CTX* Get() const { return Ctx; }

private:
    OSSL_LIB_CTX* Ctx = nullptr;
    OSSL_PROVIDER* Default = nullptr;
    OSSL_PROVIDER* Legacy = nullptr;
};

// Takes the oldest queued error and drops the rest, so they cannot turn up as the reason of a
// later, unrelated failure. With an empty queue the plain word "OpenSSL" keeps the detail from
// being empty.
std::string LastOpenSslError() {
    unsigned long Code = ERR_get_error();
    ERR_clear_error();
    if (Code == 0) return "OpenSSL";
    char Buffer[256];
    ERR_error_string_n(Code, Buffer, sizeof Buffer);
    return Buffer;
}

void SetDetail(std::string* Detail, const std::string& Text) {
    if (Detail != nullptr) *Detail = Text;
}

// Re-encodes into the default context, so the objects do not refer to our
// short-lived library context.
TX509Ptr ReencodeCertificate(X509* Cert) {
    // Given a null pointer, i2d allocates the buffer itself, and the caller must free it.
    unsigned char* Der = nullptr;
    int Size = i2d_X509(Cert, &Der);
    if (Size <= 0) return nullptr;
    // d2i moves the pointer it is given past the bytes it read; the copy P leaves Der at the start
    // of the buffer for the free below.
    const unsigned char* P = Der;
    TX509Ptr Result(d2i_X509(nullptr, &P, Size));
    OPENSSL_free(Der);
    return Result;
}

TPKeyPtr ReencodeKey(EVP_PKEY* Key) {
    unsigned char* Der = nullptr;
    int Size = i2d_PrivateKey(Key, &Der);
    if (Size <= 0) return nullptr;
    const unsigned char* P = Der;
    TPKeyPtr Result(d2i_AutoPrivateKey(nullptr, &P, Size));
    // The buffer holds the private key in the clear, so it is wiped before it is released.
    OPENSSL_clear_free(Der, static_cast<size_t>(Size));
    return Result;
}

std::string NameText(const X509_NAME* Name) {
    BIO* Out = BIO_new(BIO_s_mem());
    if (Out == nullptr) return {};
    // The RFC 2253 form prints the last name part first. Taking ESC_MSB out leaves letters beyond
    // ASCII as UTF-8 instead of backslash escapes.
    X509_NAME_print_ex(Out, Name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* Data = nullptr;
    // Data points into the BIO's own memory, so the text must be copied before BIO_free.
    long Size = BIO_get_mem_data(Out, &Data);
    std::string Text(Data, Size > 0 ? static_cast<size_t>(Size) : 0);
    BIO_free(Out);
    return Text;
}

}  // namespace

std::unique_ptr<TFiscalCertificate> TFiscalCertificate::Load(const std::string& Path, const std::string& Password,
                                                             std::string* Detail) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
        SetDetail(Detail, "cannot open " + Path);
        return nullptr;
    }
    std::string Bytes;
    // One byte more than the limit is asked for, so an oversized file shows itself without being
    // read whole: 1048576 bytes still pass, 1048577 fill the buffer and are refused. A shorter
    // file ends the read early, and gcount gives its real size.
    Bytes.resize(static_cast<size_t>(kMaxCertificateFile) + 1);
    In.read(Bytes.data(), kMaxCertificateFile + 1);
    Bytes.resize(static_cast<size_t>(In.gcount()));
    if (Bytes.empty() || Bytes.size() > static_cast<size_t>(kMaxCertificateFile)) {
        SetDetail(Detail, "not a certificate file");
        return nullptr;
    }

    // Declared before the parsed key and certificates, so it is destroyed after them on every
    // return; they refer to this context while they live.
    TLegacyContext Ctx;
    if (!Ctx.Ok()) {
        SetDetail(Detail, LastOpenSslError());
        return nullptr;
    }
    // The empty structure carries the context, and d2i_PKCS12 decodes into it, so the decryption
    // in PKCS12_parse finds the legacy ciphers.
    PKCS12* P12 = PKCS12_init_ex(NID_pkcs7_data, Ctx.Get(), nullptr);
    if (P12 == nullptr) {
        SetDetail(Detail, LastOpenSslError());
        return nullptr;
    }
    const unsigned char* P = reinterpret_cast<const unsigned char*>(Bytes.data());
    if (d2i_PKCS12(&P12, &P, static_cast<long>(Bytes.size())) == nullptr) {
        PKCS12_free(P12);
        SetDetail(Detail, LastOpenSslError());
        return nullptr;
    }
    EVP_PKEY* RawKey = nullptr;
    X509* RawCert = nullptr;
    STACK_OF(X509)* RawCa = nullptr;
    int Parsed = PKCS12_parse(P12, Password.c_str(), &RawKey, &RawCert, &RawCa);
    PKCS12_free(P12);
    // Ownership is taken before Parsed is looked at, so every return below frees whatever the
    // parse handed out.
    TPKeyPtr LegacyKey(RawKey);
    TX509Ptr LegacyCert(RawCert);
    std::vector<TX509Ptr> LegacyCa;
    // Shifting from the front keeps the order of the CA certificates and moves each into an owning
    // pointer; afterwards only the empty stack is left to free.
    if (RawCa != nullptr) {
        while (sk_X509_num(RawCa) > 0) LegacyCa.emplace_back(sk_X509_shift(RawCa));
        sk_X509_free(RawCa);
    }
    if (Parsed != 1) {
        SetDetail(Detail, LastOpenSslError());
        return nullptr;
    }
    // A parse can succeed on a file that holds only certificates or only a key, so both are
    // checked separately.
    if (!LegacyKey || !LegacyCert) {
        SetDetail(Detail, "no private key with its certificate");
        return nullptr;
    }
    // An ECDSA or DSA signature differs at every call; the protective mark
    // must be recomputable, so only RSA will do.
    if (EVP_PKEY_get_base_id(LegacyKey.get()) != EVP_PKEY_RSA) {
        SetDetail(Detail, "the key is not an RSA key");
        return nullptr;
    }

    auto Result = std::unique_ptr<TFiscalCertificate>(new TFiscalCertificate);
    Result->Key_ = ReencodeKey(LegacyKey.get());
    Result->Certificate_ = ReencodeCertificate(LegacyCert.get());
    if (!Result->Key_ || !Result->Certificate_) {
        SetDetail(Detail, LastOpenSslError());
        return nullptr;
    }
    if (X509_check_private_key(Result->Certificate_.get(), Result->Key_.get()) != 1) {
        // The message here is a fixed text, so the queued mismatch error is dropped rather than
        // left for a later call to report.
        ERR_clear_error();
        SetDetail(Detail, "the key does not belong to the certificate");
        return nullptr;
    }
    // One CA certificate that cannot be copied fails the whole load; a shortened chain is never
    // returned.
    for (auto& Ca : LegacyCa) {
        TX509Ptr Copy = ReencodeCertificate(Ca.get());
        if (!Copy) {
            SetDetail(Detail, LastOpenSslError());
            return nullptr;
        }
        Result->Ca_.push_back(std::move(Copy));
    }
    return Result;
}

std::string TFiscalCertificate::CertificateDer() const {
    unsigned char* Der = nullptr;
    int Size = i2d_X509(Certificate_.get(), &Der);
    if (Size <= 0) return {};
    // DER is binary and may contain zero bytes, so the string is built from the size, not from a
    // terminator.
    std::string Result(reinterpret_cast<char*>(Der), static_cast<size_t>(Size));
    OPENSSL_free(Der);
    return Result;
}

std::string TFiscalCertificate::SubjectName() const { return NameText(X509_get_subject_name(Certificate_.get())); }

std::string TFiscalCertificate::IssuerName() const { return NameText(X509_get_issuer_name(Certificate_.get())); }

std::string TFiscalCertificate::SerialNumber() const {
    // A serial number may be longer than any built-in integer, so it goes through a BIGNUM to
    // decimal text.
    BIGNUM* Number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(Certificate_.get()), nullptr);
    if (Number == nullptr) return {};
    char* Text = BN_bn2dec(Number);
    std::string Result = Text != nullptr ? Text : "";
    OPENSSL_free(Text);
    BN_free(Number);
    return Result;
}

std::unique_ptr<TFiscalCertificate> LoadCallerCertificate(const char* PathCp1250, const char* PasswordCp1250,
                                                          std::string* PathUtf8) {
    std::string Path = os::Cp1250ToUtf8(PathCp1250 != nullptr ? PathCp1250 : "");
    // Done on the UTF-8 text, where bytes of multi-byte letters are all above 0x7F, so a matching
    // byte is a real backslash.
    for (char& C : Path)
        if (C == '\\') C = '/';
    // Stored before loading, so the caller has the converted path even when the load fails.
    if (PathUtf8 != nullptr) *PathUtf8 = Path;
    std::string Password = os::Cp1250ToUtf8(PasswordCp1250 != nullptr ? PasswordCp1250 : "");
    auto Result = TFiscalCertificate::Load(Path, Password);
    // Wipes the converted password before its memory is released; a plain memset just before the
    // end of a lifetime could be optimised away.
    OPENSSL_cleanse(Password.data(), Password.size());
    return Result;
}

}  // namespace korvex::fiscal

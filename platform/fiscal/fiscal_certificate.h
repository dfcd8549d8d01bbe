// The taxpayer's certificate: a PKCS#12 file with an RSA key, its
// certificate and any CA certificates. Older files are encrypted with RC2-40
// and 3DES, so the file is read in a library context of our own that has the
// legacy provider; the key and certificates are then re-encoded into the
// default context, where xmlsec1 and libcurl use them. Nothing of the key is
// ever written to a file.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace korvex::fiscal {

struct TPKeyFree {
    void operator()(EVP_PKEY* Key) const { EVP_PKEY_free(Key); }
};
struct TX509Free {
    void operator()(X509* Cert) const { X509_free(Cert); }
};
using TPKeyPtr = std::unique_ptr<EVP_PKEY, TPKeyFree>;
using TX509Ptr = std::unique_ptr<X509, TX509Free>;

class TFiscalCertificate {
public:
    // Path and password in UTF-8. Returns nullptr when the file is missing or
    // unreadable, the password is wrong, or it holds no RSA key with its
    // certificate; Detail then says which.
    static std::unique_ptr<TFiscalCertificate> Load(const std::string& Path, const std::string& Password,
                                                    std::string* Detail = nullptr);

    EVP_PKEY* Key() const { return Key_.get(); }
    X509* Certificate() const { return Certificate_.get(); }
    const std::vector<TX509Ptr>& CaCertificates() const { return Ca_; }

    // DER of the certificate, for xmlsec1.
    std::string CertificateDer() const;
    // RFC 2253 subject and issuer names and the decimal serial number.
    std::string SubjectName() const;
    std::string IssuerName() const;
    std::string SerialNumber() const;

private:
    TPKeyPtr Key_;
    TX509Ptr Certificate_;
    std::vector<TX509Ptr> Ca_;
};

// The certificate path and password as the callers pass them: Windows-1250,
// with "\" or "/" as separator. Converts both to UTF-8 and loads.
std::unique_ptr<TFiscalCertificate> LoadCallerCertificate(const char* PathCp1250, const char* PasswordCp1250,
                                                          std::string* PathUtf8 = nullptr);

}  // namespace korvex::fiscal

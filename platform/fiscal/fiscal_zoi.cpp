/*
 * Computes the mark in two steps: the certificate's private key signs the source, then the
 * signature is hashed with MD5 and spelled in hexadecimal. The overload taking a path loads the
 * certificate and passes it to the other one. Failures come back as kMarkError instead of an
 * exception. PKCS#1 v1.5 padding has no random part, so the same key and source give the same mark
 * again.
 */
#include "platform/fiscal/fiscal_zoi.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "platform/fiscal/fiscal_texts.h"

namespace korvex::fiscal {
namespace {

struct TMdCtxFree {
    void operator()(EVP_MD_CTX* Ctx) const { EVP_MD_CTX_free(Ctx); }
};

}  // namespace

std::string ProtectedMark(std::string_view Source, const TFiscalCertificate& Certificate) {
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> Ctx(EVP_MD_CTX_new());
    // Owned by Ctx once EVP_DigestSignInit has set it, so it is not freed here.
    EVP_PKEY_CTX* KeyCtx = nullptr;
    size_t Size = 0;
    // Setting RSA padding fails for a key of another type, such as EC, which therefore ends as
    // "ERR". The last call has no output buffer and yields just the largest signature size.
    if (!Ctx || EVP_DigestSignInit(Ctx.get(), &KeyCtx, EVP_sha256(), nullptr, Certificate.Key()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(KeyCtx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(Ctx.get(), nullptr, &Size, reinterpret_cast<const unsigned char*>(Source.data()),
                       Source.size()) != 1) {
        // OpenSSL's error queue belongs to the thread; entries left in it could be taken for
        // errors of a later call.
        ERR_clear_error();
        return std::string(kMarkError);
    }
    std::vector<unsigned char> Signature(Size);
    // Size goes in as the buffer's capacity and comes out as the signature's length, which is what
    // the MD5 below covers.
    if (EVP_DigestSign(Ctx.get(), Signature.data(), &Size, reinterpret_cast<const unsigned char*>(Source.data()),
                       Source.size()) != 1) {
        ERR_clear_error();
        return std::string(kMarkError);
    }
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int DigestSize = 0;
    if (EVP_Digest(Signature.data(), Size, Digest, &DigestSize, EVP_md5(), nullptr) != 1) {
        ERR_clear_error();
        return std::string(kMarkError);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string Mark;
    // High half first: the byte 0x0A becomes "0a", so 16 bytes give 32 digits.
    for (unsigned int I = 0; I < DigestSize; ++I) {
        Mark += kHex[Digest[I] >> 4];
        Mark += kHex[Digest[I] & 0x0F];
    }
    return Mark;
}

std::string ProtectedMark(std::string_view Source, const char* PathCp1250, const char* PasswordCp1250) {
    auto Certificate = LoadCallerCertificate(PathCp1250, PasswordCp1250);
    if (!Certificate) return std::string(kMarkError);
    return ProtectedMark(Source, *Certificate);
}

}  // namespace korvex::fiscal

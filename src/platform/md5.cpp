/*
 * Computes MD5 digests with OpenSSL's EVP functions, either in one call as hexadecimal text or
 * piecewise as raw bytes. A piecewise digest is set up by its constructor, fed by update and
 * closed by finish.
 */
#include "platform/md5.h"

#include <openssl/evp.h>


#include "platform/error.h"

namespace gw {

std::string MD5(const void* bytes, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    bool ok = EVP_Digest(bytes, length, digest, &digestLength, EVP_md5(), nullptr) == 1;
    GW_REQUIRE(ok && digestLength == 16, "MD5 digest available");
    std::string hex(32, '0');
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < 16; ++i) {
        // High half first: the byte 0x3c becomes "3" and then "c".
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    return hex;
}

MD5Digest::MD5Digest() : context_(EVP_MD_CTX_new()) {
    GW_REQUIRE(context_ && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_md5(), nullptr) == 1,
               "MD5 digest available");
}

MD5Digest::~MD5Digest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void MD5Digest::update(const void* bytes, size_t length) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes, length);
}

// Ends the computation: call it once, after the last update.
std::array<uint8_t, 16> MD5Digest::finish() {
    std::array<uint8_t, 16> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
    return digest;
}

// Text without a NUL is hashed whole; "ab\0cd" hashes just "ab".
std::string MD5(std::string_view text) {
    size_t end = text.find('\0');
    return MD5(text.data(), end == std::string_view::npos ? text.size() : end);
}

}  // namespace gw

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
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    return hex;
}

std::string MD5(std::string_view text) {
    size_t end = text.find('\0');
    return MD5(text.data(), end == std::string_view::npos ? text.size() : end);
}

}  // namespace gw

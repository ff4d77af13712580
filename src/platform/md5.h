#pragma once
// MD5 digests (RFC 1321) as 32 lower-case hexadecimal characters. Entity keys begin with
// the digest of the source path; paths are bytes on Linux and are hashed as they are.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gw {

std::string MD5(const void* bytes, size_t length);
// The digest of the string's bytes up to its first NUL byte, as the platform's string
// category hashed the C string.
std::string MD5(std::string_view text);

// An MD5 digest of bytes fed in pieces, as its 16 bytes.
class MD5Digest {
public:
    MD5Digest();
    ~MD5Digest();
    MD5Digest(const MD5Digest&) = delete;
    MD5Digest& operator=(const MD5Digest&) = delete;
    void update(const void* bytes, size_t length);
    std::array<uint8_t, 16> finish();

private:
    void* context_;  // the library's digest context
};

}  // namespace gw

#include "platform/file_digest.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/file_io.h"
#include "platform/parallel.h"

namespace gw {
namespace {

// Models are digested on background threads that may still run while the process exits;
// OpenSSL's own clean-up at exit would pull its state from under them.
[[maybe_unused]] const bool kOpenSSLStaysUntilTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

struct DigestContext {
    EVP_MD_CTX* context = (void(kOpenSSLStaysUntilTheEnd), EVP_MD_CTX_new());
    // Digests run on pool threads that live until the process ends: OpenSSL's state for the
    // thread is freed now rather than at a thread exit that never comes.
    ~DigestContext() {
        EVP_MD_CTX_free(context);
        OPENSSL_thread_stop();
    }
    bool begin() { return context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1; }
    bool add(const void* bytes, size_t length) { return EVP_DigestUpdate(context, bytes, length) == 1; }
    bool end(uint8_t* out) {
        unsigned int length = 0;
        return EVP_DigestFinal_ex(context, out, &length) == 1 && length == 32;
    }
};

// The piece's digest, read with pread so that the pieces share one descriptor.
bool digestPiece(int fd, uint64_t offset, uint64_t length, uint8_t* out) {
    constexpr size_t kReadBytes = size_t{1} << 20;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadBytes]);
    DigestContext digest;
    if (!digest.begin()) return false;
    while (length > 0) {
        const ssize_t n = ::pread(fd, buffer.get(), size_t(std::min<uint64_t>(length, kReadBytes)), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the file shrank
        if (!digest.add(buffer.get(), size_t(n))) return false;
        offset += uint64_t(n);
        length -= uint64_t(n);
    }
    return digest.end(out);
}

}  // namespace

std::string FileDigest::hex() const {
    static const char* digits = "0123456789abcdef";
    std::string out(64, '0');
    for (size_t i = 0; i < sha256.size(); ++i) {
        out[2 * i] = digits[sha256[i] >> 4];
        out[2 * i + 1] = digits[sha256[i] & 15];
    }
    return out;
}

std::array<uint8_t, 32> sha256(const void* bytes, size_t length) {
    std::array<uint8_t, 32> out{};
    DigestContext digest;
    const bool ok = digest.begin() && digest.add(bytes, length) && digest.end(out.data());
    if (!ok) throw std::runtime_error("SHA-256 is not available");
    return out;
}

std::optional<FileDigest> fileDigest(const std::filesystem::path& path) {
    FileDigest result;
    const int fd = openRegularFile(path, &result.size);
    if (fd < 0) return std::nullopt;
    bool ok = true;
    {
        const uint64_t pieces = (result.size + kFileDigestPieceBytes - 1) / kFileDigestPieceBytes;
        std::vector<uint8_t> digests(size_t(pieces) * 32);
        std::atomic<bool> failed{false};
        parallelFor(size_t(pieces), [&](size_t i) {
            const uint64_t offset = uint64_t(i) * kFileDigestPieceBytes;
            if (!digestPiece(fd, offset, std::min(kFileDigestPieceBytes, result.size - offset), &digests[i * 32]))
                failed = true;
        });
        DigestContext whole;
        uint8_t sizeBytes[8];
        for (int b = 0; b < 8; ++b) sizeBytes[b] = uint8_t(result.size >> (8 * b));
        ok = !failed && whole.begin() && whole.add(sizeBytes, sizeof sizeBytes) &&
             whole.add(digests.data(), digests.size()) && whole.end(result.sha256.data());
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return result;
}

}  // namespace gw

#pragma once
// A digest of a file's content for keeping derived files (caches) in step with their source:
// SHA-256 over the file's size and the SHA-256 digests of its 8 MiB pieces, which are
// hashed in parallel (one thread alone needs 50-250 ms for a 100 MB model).
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gw {

struct FileDigest {
    uint64_t size = 0;
    std::array<uint8_t, 32> sha256{};

    bool operator==(const FileDigest&) const = default;
    // 64 lower-case hexadecimal characters of sha256.
    std::string hex() const;
};

inline constexpr uint64_t kFileDigestPieceBytes = uint64_t{8} << 20;

// Null when the file cannot be opened or read to its end.
std::optional<FileDigest> fileDigest(const std::filesystem::path& path);

// The plain SHA-256 digest of bytes in memory.
std::array<uint8_t, 32> sha256(const void* bytes, size_t length);

}  // namespace gw

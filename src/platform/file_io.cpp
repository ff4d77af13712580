#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace gw {
namespace {

GWError fileError(const std::string& what, const std::filesystem::path& path, int err) {
    return GWError{kGWFileErrorDomain, err, what + " " + path.string() + ": " + std::strerror(err)};
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<ValueData> readFile(const std::filesystem::path& path, size_t maxSize) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return fileError("cannot open", path, errno);
    ValueData bytes;
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileError("cannot read", path, errno);
        }
        if (n == 0) break;
        if (bytes.size() + size_t(n) > maxSize) return fileError("too large:", path, EFBIG);
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

std::optional<GWError> writeFileAtomically(const std::filesystem::path& path, const ValueData& bytes) {
    static std::atomic<uint64_t> counter{0};
    auto temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    FileDescriptor file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) return fileError("cannot create", temporary, errno);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::unlink(temporary.c_str());
            return fileError("cannot write", temporary, err);
        }
        written += size_t(n);
    }
    int err = ::fsync(file.fd) == 0 ? 0 : errno;
    if (::close(file.fd) != 0 && err == 0) err = errno;
    file.fd = -1;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return fileError("cannot flush", temporary, err);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        return fileError("cannot replace", path, err);
    }
    return std::nullopt;
}

}  // namespace gw

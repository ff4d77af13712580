#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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

namespace {

// Moves temporary to path; without replace, fails with EEXIST when path exists.
int moveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& path, bool replace) {
    if (replace) return ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // Filesystems without the flag: a hard link fails the same way on an existing name.
    if (::link(temporary.c_str(), path.c_str()) != 0) return errno;
    ::unlink(temporary.c_str());
    return 0;
}

std::optional<GWError> writeAtomically(const std::filesystem::path& path, const ValueData& bytes, bool replace) {
    auto temporary = writeTemporaryFileBeside(path, bytes);
    if (!temporary) return temporary.error();
    if (int moved = moveIntoPlace(*temporary, path, replace); moved != 0) {
        ::unlink(temporary->c_str());
        return fileError(replace ? "cannot replace" : "cannot create", path, moved);
    }
    return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> writeTemporaryFileBeside(const std::filesystem::path& path, const ValueData& bytes) {
    static std::atomic<uint64_t> counter{0};
    // A new file of our own: a name that exists (a link planted in a shared folder, a file
    // left by an earlier process with this number) is never opened, another name is taken.
    std::filesystem::path temporary;
    FileDescriptor file;
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
        temporary = path;
        temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file.fd < 0 && errno != EEXIST) break;
    }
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
    return temporary;
}

std::optional<GWError> moveTemporaryFileOver(const std::filesystem::path& temporary, const std::filesystem::path& path) {
    if (int moved = moveIntoPlace(temporary, path, true); moved != 0) return fileError("cannot replace", path, moved);
    return std::nullopt;
}

std::optional<GWError> writeFileAtomically(const std::filesystem::path& path, const ValueData& bytes) {
    return writeAtomically(path, bytes, true);
}

std::optional<GWError> writeNewFileAtomically(const std::filesystem::path& path, const ValueData& bytes) {
    return writeAtomically(path, bytes, false);
}

}  // namespace gw

#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// Room for ".tmp-PID-" and a counter after the name of a temporary.
constexpr size_t kTemporaryMarkRoom = 40;

// The part of a file name that its temporaries begin with: the whole name, or for a name too
// long to take the mark within NAME_MAX, its beginning cut before a character.
std::string temporaryStem(const std::string& name) { return fileNameCutToFit(name, NAME_MAX - kTemporaryMarkRoom); }

// "NAME.tmp-PID-TAG" beside path.
std::filesystem::path temporaryPathBeside(const std::filesystem::path& path, const std::string& tag) {
    return path.parent_path() / (temporaryStem(path.filename().string()) + ".tmp-" + std::to_string(::getpid()) + "-" + tag);
}

}  // namespace

std::string fileNameCutToFit(const std::string& name, size_t maxBytes) {
    if (name.size() <= maxBytes) return name;
    auto byteAt = [&](size_t i) { return static_cast<unsigned char>(name[i]); };
    // A character that the cut would split starts at most three bytes before it.
    size_t lead = maxBytes;
    while (lead > 0 && maxBytes - lead < 3 && (byteAt(lead) & 0xC0) == 0x80) --lead;
    const unsigned char b = byteAt(lead);
    const size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
    bool whole = lead < maxBytes && lead + length > maxBytes && lead + length <= name.size();
    for (size_t i = lead + 1; whole && i < lead + length; ++i) whole = (byteAt(i) & 0xC0) == 0x80;
    return name.substr(0, whole ? lead : maxBytes);
}

int openRegularFile(const std::filesystem::path& path, uint64_t* size, bool followLinks) {
    // Non-blocking so that opening a FIFO does not wait for a writer; a regular file reads
    // the same either way.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info {};
    struct statfs volume {};
    int err = 0;
    if (::fstat(fd, &info) != 0 || ::fstatfs(fd, &volume) != 0)
        err = errno;
    else if (!S_ISREG(info.st_mode) || volume.f_type == PROC_SUPER_MAGIC || volume.f_type == SYSFS_MAGIC)
        err = EINVAL;  // /proc and /sys show pseudo files as regular ones
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    if (size) *size = uint64_t(info.st_size);
    return fd;
}

Result<ValueData> readFile(const std::filesystem::path& path, size_t maxSize) {
    uint64_t size = 0;
    FileDescriptor file{openRegularFile(path, &size)};
    if (file.fd < 0) return fileError(errno == EINVAL ? "not a regular file:" : "cannot open", path, errno);
    if (size > maxSize) return fileError("too large:", path, EFBIG);
    ValueData bytes;
    bytes.reserve(size_t(size));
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
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    // Nor hard links (FAT, some FUSE folders): the name is claimed by an empty file made
    // exclusively, so it still never replaces a file, and the complete temporary is renamed
    // over it: a kill leaves nothing torn under the name.
    FileDescriptor placeholder{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (placeholder.fd < 0) return errno;
    ::close(placeholder.fd);
    placeholder.fd = -1;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        return err;
    }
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
        temporary = temporaryPathBeside(path, std::to_string(counter++));
        file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file.fd < 0 && errno != EEXIST) break;
    }
    // Errors name the file being written: the temporary's name means nothing to the user.
    if (file.fd < 0) return fileError("cannot create", path, errno);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::unlink(temporary.c_str());
            return fileError("cannot write", path, err);
        }
        written += size_t(n);
    }
    int err = ::fsync(file.fd) == 0 ? 0 : errno;
    if (::close(file.fd) != 0 && err == 0) err = errno;
    file.fd = -1;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return fileError("cannot write", path, err);
    }
    return temporary;
}

std::optional<GWError> moveTemporaryFileOver(const std::filesystem::path& temporary, const std::filesystem::path& path) {
    if (int moved = moveIntoPlace(temporary, path, true); moved != 0) return fileError("cannot replace", path, moved);
    return std::nullopt;
}

namespace {

// The process that wrote a temporary of ours ("NAME.tmp-PID-..."), or 0 for another name.
pid_t temporaryOwner(std::string_view entry, const std::string& fileName) {
    const std::string stem = temporaryStem(fileName);
    const std::string_view name = stem;
    static constexpr std::string_view kMark = ".tmp-";
    if (entry.size() <= name.size() + kMark.size() || entry.substr(0, name.size()) != name ||
        entry.substr(name.size(), kMark.size()) != kMark)
        return 0;
    pid_t pid = 0;
    size_t at = name.size() + kMark.size();
    for (; at < entry.size() && entry[at] >= '0' && entry[at] <= '9' && pid < 1 << 24; ++at)
        pid = pid * 10 + (entry[at] - '0');
    return at < entry.size() && entry[at] == '-' ? pid : 0;
}

}  // namespace

bool namesOneFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code first, second;
    const auto canonicalA = std::filesystem::weakly_canonical(a, first);
    const auto canonicalB = std::filesystem::weakly_canonical(b, second);
    if (!first && !second && canonicalA == canonicalB) return true;
    struct stat infoA {}, infoB {};
    return ::stat(a.c_str(), &infoA) == 0 && ::stat(b.c_str(), &infoB) == 0 && infoA.st_dev == infoB.st_dev &&
           infoA.st_ino == infoB.st_ino;
}

bool isReadOnlyFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return ::access(path.c_str(), W_OK) != 0 || (info.st_mode & 0222) == 0;
}

void removeStaleTemporaries(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty()) return;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = temporaryOwner(entry->d_name, name);
        // A writer that still runs (this process's other threads too) keeps its file.
        if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

std::optional<GWError> writeFileAtomically(const std::filesystem::path& path, const ValueData& bytes) {
    removeStaleTemporaries(path);
    return writeAtomically(path, bytes, true);
}

std::optional<GWError> writeNewFileAtomically(const std::filesystem::path& path, const ValueData& bytes) {
    removeStaleTemporaries(path);
    return writeAtomically(path, bytes, false);
}

std::optional<GWError> writeFilesAtomically(const std::vector<std::pair<std::filesystem::path, ValueData>>& files) {
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = i + 1; j < files.size(); ++j)
            if (namesOneFile(files[i].first, files[j].first))
                return fileError("two of the files to write are one:", files[j].first, EINVAL);
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;
    // Every file is complete on the disk under a name of its own before any is renamed: a
    // full disk or any other write error leaves all of them as they were.
    for (const auto& [path, bytes] : files) {
        removeStaleTemporaries(path);
        auto temporary = writeTemporaryFileBeside(path, bytes);
        if (!temporary) {
            for (const auto& move : moves) ::unlink(move.first.c_str());
            return temporary.error();
        }
        moves.emplace_back(*temporary, path);
    }
    if (auto failure = moveTemporaryFilesOver(moves)) return failure->error;
    return std::nullopt;
}

std::optional<TemporaryFilesMoveFailure> moveTemporaryFilesOver(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& moves) {
    static std::atomic<uint64_t> counter{0};
    struct Kept {
        std::filesystem::path path;
        bool movedAway = false;  // renamed rather than linked: its name is empty meanwhile
    };
    std::vector<std::optional<Kept>> kept(moves.size());
    size_t notPutBack = 0;
    auto putBack = [&](size_t upTo) {
        for (size_t j = upTo; j-- > 0;) {
            const auto& path = moves[j].second;
            // A file that was not there before goes again.
            const bool back = kept[j] ? ::rename(kept[j]->path.c_str(), path.c_str()) == 0 : ::unlink(path.c_str()) == 0;
            if (!back) ++notPutBack;
        }
    };
    for (size_t i = 0; i < moves.size(); ++i) {
        const auto& [temporary, path] = moves[i];
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            const auto old = temporaryPathBeside(path, "k" + std::to_string(counter++));
            if (::link(path.c_str(), old.c_str()) == 0) kept[i] = Kept{old, false};
            else if (::rename(path.c_str(), old.c_str()) == 0) kept[i] = Kept{old, true};
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            const int err = errno;
            if (kept[i] && kept[i]->movedAway && ::rename(kept[i]->path.c_str(), path.c_str()) != 0) ++notPutBack;
            else if (kept[i] && !kept[i]->movedAway) ::unlink(kept[i]->path.c_str());
            putBack(i);
            for (size_t j = i; j < moves.size(); ++j) ::unlink(moves[j].first.c_str());
            return TemporaryFilesMoveFailure{fileError("cannot replace", path, err), i, notPutBack};
        }
    }
    for (const auto& old : kept)
        if (old) ::unlink(old->path.c_str());
    return std::nullopt;
}

std::optional<GWError> replaceFileUnchangedSince(const std::filesystem::path& path, const ValueData& bytes,
                                                 std::chrono::system_clock::time_point since) {
    // Whether what is at path now may be replaced: a file that is there and whose status
    // last changed no later than since (a rename into place or a rewrite changes it).
    auto unchanged = [&](bool& present) {
        struct stat info {};
        present = ::lstat(path.c_str(), &info) == 0;
        if (!present) return true;
        if (S_ISDIR(info.st_mode)) return false;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
        return changed <= since;
    };
    bool present = false;
    if (!unchanged(present)) return fileError("changed since it was chosen:", path, EEXIST);
    if (!present) return writeNewFileAtomically(path, bytes);
    removeStaleTemporaries(path);
    auto temporary = writeTemporaryFileBeside(path, bytes);
    if (!temporary) return temporary.error();
    // Looked at again once the new file is complete, just before it takes the name.
    if (!unchanged(present) || !present) {
        ::unlink(temporary->c_str());
        return fileError("changed since it was chosen:", path, EEXIST);
    }
    if (::rename(temporary->c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary->c_str());
        return fileError("cannot replace", path, err);
    }
    return std::nullopt;
}

}  // namespace gw

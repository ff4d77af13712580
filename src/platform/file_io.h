#pragma once
// Whole-file reads and atomic writes (a reader never sees a half-written file).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/value.h"

namespace gw {

inline constexpr const char* kGWFileErrorDomain = "com.kestrova.glintwell.file";

// The most a state file (settings, presets, cached records) may be: a larger one, or a link
// to a device, is damaged rather than worth gigabytes of memory.
inline constexpr size_t kMaxStateFileSize = size_t{256} << 20;

// Opens path for reading only when it is a regular file outside /proc and /sys: a FIFO,
// a device or a socket is refused without waiting for a writer. Returns the descriptor
// (the caller closes it) and its size, or -1 with errno set (EINVAL for the wrong kind of
// file). followLinks false refuses a symbolic link at path itself.
int openRegularFile(const std::filesystem::path& path, uint64_t* size = nullptr, bool followLinks = true);

// Reads at most maxSize bytes of a regular file; a larger file is an error rather than a
// huge allocation.
Result<ValueData> readFile(const std::filesystem::path& path, size_t maxSize = kMaxStateFileSize);
// Writes a temporary file beside path, flushes it and renames it over path.
std::optional<GWError> writeFileAtomically(const std::filesystem::path& path, const ValueData& bytes);
// The same, but never replaces a file: when one exists at path (even one that appeared
// while writing) nothing is left behind and the error's code is EEXIST. A folder that can
// neither refuse a replacing rename nor hold hard links gets the name claimed exclusively by
// an empty file, which the complete temporary then replaces.
std::optional<GWError> writeNewFileAtomically(const std::filesystem::path& path, const ValueData& bytes);
// Several files that belong together: each is written and flushed beside its path first, and
// only when all are on the disk are they renamed into place, so an error while writing
// (a full disk) leaves every one of them as it was. The renames come one after the other;
// one that fails puts back the files renamed before it. Two paths naming one file are refused
// (EINVAL) before anything is written.
std::optional<GWError> writeFilesAtomically(const std::vector<std::pair<std::filesystem::path, ValueData>>& files);
// Whether path is an existing file that may not be written: its own permissions decide, and
// a file nobody may write counts as read-only also for the superuser (a rename over it would
// succeed).
bool isReadOnlyFile(const std::filesystem::path& path);
// Whether two paths name one file: the same words once made absolute and links resolved, or
// one existing file (a hard link).
bool namesOneFile(const std::filesystem::path& a, const std::filesystem::path& b);
// Removes the temporaries ("NAME.tmp-PID-...", NAME cut to leave room within NAME_MAX) that writers of path which no longer run left
// beside it (a killed save); the writes above do it before writing.
void removeStaleTemporaries(const std::filesystem::path& path);

// The two halves of writeFileAtomically, for a caller that moves several files into place
// only once all of them are written: a new temporary file beside path (created exclusively,
// never through a link), flushed; then its rename over path.
Result<std::filesystem::path> writeTemporaryFileBeside(const std::filesystem::path& path, const ValueData& bytes);
std::optional<GWError> moveTemporaryFileOver(const std::filesystem::path& temporary, const std::filesystem::path& path);

// The second half of writeFilesAtomically: temporaries (temporary, path) renamed over their
// paths one after the other, each earlier file kept under a name of its own (linked, or moved
// where links are not had) until all are in place. A rename that fails puts back the ones
// before it and removes the temporaries; the failure says which move failed and how many
// paths could not be put back as they were.
struct TemporaryFilesMoveFailure {
    GWError error;
    size_t failed = 0;
    size_t notPutBack = 0;
};
std::optional<TemporaryFilesMoveFailure> moveTemporaryFilesOver(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& moves);

// The beginning of a file name at most maxBytes long, cut before a character, never inside
// one: a whole UTF-8 sequence is one character, any other byte one of its own.
std::string fileNameCutToFit(const std::string& name, size_t maxBytes);

// Writes path as writeFileAtomically does, but replaces only a file that has not changed
// since the time given (the moment a user agreed to replace it); a file changed or put there
// later stays, and the error's code is EEXIST. Without a file at path, writeNewFileAtomically.
std::optional<GWError> replaceFileUnchangedSince(const std::filesystem::path& path, const ValueData& bytes,
                                                 std::chrono::system_clock::time_point since);

}  // namespace gw

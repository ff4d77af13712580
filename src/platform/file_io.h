#pragma once
// Whole-file reads and atomic writes (a reader never sees a half-written file).
#include <filesystem>
#include <optional>

#include "platform/result.h"
#include "platform/value.h"

namespace gw {

inline constexpr const char* kGWFileErrorDomain = "com.kestrova.glintwell.file";

// Reads at most maxSize bytes; a larger file is an error rather than a huge allocation.
Result<ValueData> readFile(const std::filesystem::path& path, size_t maxSize = size_t{1} << 31);
// Writes a temporary file beside path, flushes it and renames it over path.
std::optional<GWError> writeFileAtomically(const std::filesystem::path& path, const ValueData& bytes);
// The same, but never replaces a file: when one exists at path (even one that appeared
// while writing) nothing is left behind and the error's code is EEXIST.
std::optional<GWError> writeNewFileAtomically(const std::filesystem::path& path, const ValueData& bytes);

// The two halves of writeFileAtomically, for a caller that moves several files into place
// only once all of them are written: a new temporary file beside path (created exclusively,
// never through a link), flushed; then its rename over path.
Result<std::filesystem::path> writeTemporaryFileBeside(const std::filesystem::path& path, const ValueData& bytes);
std::optional<GWError> moveTemporaryFileOver(const std::filesystem::path& temporary, const std::filesystem::path& path);

}  // namespace gw

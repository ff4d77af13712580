#pragma once
// OpenJPEG's own command-line decoder as the outside reader of the JPEG 2000 files we write:
// it converts a file to a TIFF (applying the embedded ICC profile, as a viewer would).
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace gw::testing {

// True when opj_decompress read the file and wrote the TIFF.
inline bool decodeWithOpenJPEG(const std::filesystem::path& jp2, const std::filesystem::path& tiff) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Its progress lines are not the test's output.
        if (FILE* quiet = std::freopen("/dev/null", "w", stdout)) (void)quiet;
        ::execlp("opj_decompress", "opj_decompress", "-quiet", "-i", jp2.c_str(), "-o", tiff.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(tiff);
}

}  // namespace gw::testing

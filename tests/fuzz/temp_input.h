// The readers take an InputStream, which is a file: a fuzz input is written
// to a temporary file of this process and opened from there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <process.h>
#define BD_GETPID _getpid
#else
#include <unistd.h>
#define BD_GETPID getpid
#endif

namespace bd::test {

// Writes the bytes to <temp>/bd_fuzz_<tag>_<pid> and returns its path; the
// same path is reused by every input of the process.
inline std::string write_temp_input(const char* tag, const uint8_t* data, size_t size) {
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         ("bd_fuzz_" + std::string(tag) + "_" + std::to_string(BD_GETPID())))
            .string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace bd::test

// Runs a fuzz target over files instead of under libFuzzer: every argument is
// a file or a folder whose files (not recursively) are fed to the target one
// by one, in name order. This is how the seed corpora and the regression
// cases run as ordinary tests in the normal and sanitizer builds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool run_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "running %s (%zu bytes)\n", path.string().c_str(), bytes.size());
    // A copy sized exactly, so that ASan sees a read past the input's end.
    auto* data = new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)];
    std::copy(bytes.begin(), bytes.end(), data);
    LLVMFuzzerTestOneInput(data, bytes.size());
    delete[] data;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        fs::path arg = argv[i];
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> entries;
            for (const auto& e : fs::directory_iterator(arg))
                if (e.is_regular_file()) entries.push_back(e.path());
            std::sort(entries.begin(), entries.end());
            for (const auto& p : entries) {
                ok = run_file(p) && ok;
                ++files;
            }
        } else if (fs::exists(arg, ec)) {
            ok = run_file(arg) && ok;
            ++files;
        }
        // A folder that does not exist (no regression cases yet) is no error.
    }
    std::fprintf(stderr, "%d inputs run\n", files);
    // No input at all means a mistyped or missing corpus, not a pass.
    return ok && files > 0 ? 0 : 1;
}

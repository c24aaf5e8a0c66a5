/*
 * Wraps C stdio handles as byte streams whose faults are FileErrors named after the file.
 * InputStream serves bytes fetched by peek from pending_ before reading further, and consumed_
 * counts what read hands out so remaining_bytes can subtract it from a regular file's size.
 * OutputStream writes into a temporary beside its target; commit flushes, closes and renames it,
 * and the destructor removes any temporary still named. Each move constructor nulls the source's
 * handle so one object alone closes it.
 */
#include "cli/byte_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace bd::cli {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

constexpr size_t kStreamBuffer = 1 << 20;

}  // namespace

void set_binary_stdio() {
#if defined(_WIN32)
    // Binary mode stops the Windows runtime from translating line endings in the raw video bytes.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

InputStream InputStream::open(const std::string& path) {
    if (path == "-") return InputStream(stdin, false, "stdin");
    std::error_code ec;
    // The error_code form keeps a missing path from throwing here; fopen then fails and reports
    // errno's text.
    if (fs::is_directory(fs::path(path), ec)) throw FileError(path, "is a folder");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw FileError(path, "cannot open: " + errno_text(errno));
    // setvbuf must precede any I/O on the stream, hence right after fopen; it sets a 1 MiB buffer.
    std::setvbuf(f, nullptr, _IOFBF, kStreamBuffer);
    return InputStream(f, true, path);
}

InputStream::InputStream(InputStream&& other) noexcept
    : file_(other.file_),
      owned_(other.owned_),
      name_(std::move(other.name_)),
      pending_(std::move(other.pending_)),
      consumed_(other.consumed_) {
    other.file_ = nullptr;
}

InputStream::~InputStream() {
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

size_t InputStream::read(void* dst, size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    // Pending bytes go first: with 4 peeked and n = 10, 4 come from pending_ and fread is asked
    // for 6.
    size_t got = std::min(n, pending_.size());
    std::memcpy(out, pending_.data(), got);
    pending_.erase(0, got);
    if (got < n) {
        got += std::fread(out + got, 1, n - got, file_);
        // A short count without ferror is the end of the stream and is returned as is.
        if (got < n && std::ferror(file_))
            throw FileError(name_, "read error: " + errno_text(errno));
    }
    consumed_ += got;
    return got;
}

std::string InputStream::peek(size_t n) {
    if (pending_.size() < n) {
        size_t have = pending_.size();
        pending_.resize(n);
        // Only the missing tail is read, then pending_ shrinks to what arrived; consumed_ is
        // untouched, as nothing is handed out yet.
        size_t got = std::fread(pending_.data() + have, 1, n - have, file_);
        pending_.resize(have + got);
        if (have + got < n && std::ferror(file_)) {
            throw FileError(name_, "read error: " + errno_text(errno));
        }
    }
    return pending_.substr(0, n);
}

size_t InputStream::read_into(std::vector<unsigned char>& buffer, size_t n) {
    // A regular file tells how much is left; a pipe is read in chunks, so
    // memory grows only with the bytes that actually arrive.
    constexpr size_t kChunk = size_t{16} << 20;
    if (std::optional<uint64_t> left = remaining_bytes(); left && *left < n) {
        n = static_cast<size_t>(*left);
    }
    size_t got = 0;
    while (got < n) {
        const size_t step = std::min(n - got, kChunk);
        // The buffer grows one step at a time, so before the final resize it is at most one chunk
        // larger than the bytes read.
        if (buffer.size() < got + step) buffer.resize(got + step);
        const size_t r = read(buffer.data() + got, step);
        got += r;
        if (r < step) break;
    }
    buffer.resize(got);
    return got;
}

int InputStream::get() {
    unsigned char c = 0;
    return read(&c, 1) == 1 ? c : -1;
}

std::optional<uint64_t> InputStream::remaining_bytes() {
    // Only owned streams have a path to ask; stdin gives nullopt even when redirected from a file.
    if (!owned_) return std::nullopt;
    std::error_code ec;
    fs::path p = fs::path(name_);
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    uint64_t size = fs::file_size(p, ec);
    // The size comes from the name, not the handle; peeked bytes count as remaining, and a file
    // now smaller than consumed_ gives nullopt rather than wrapping.
    if (ec || size < consumed_) return std::nullopt;
    return size - consumed_;
}

namespace {

// True when `p` names something other than a regular file that exists: a
// device (/dev/null, NUL), a FIFO or a socket. Those are written directly;
// renaming a file over them would replace them.
bool is_special_file(const fs::path& p) {
#if defined(_WIN32)
    // The device names match in any case and with any extension, e.g. "nul.y4m".
    std::string stem = p.stem().string();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "NUL" || stem == "CON") return true;
#endif
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    // fs::status follows links, so a link to a device counts as special; a missing path does not.
    return !ec && fs::exists(st) && !fs::is_regular_file(st);
}

}  // namespace

OutputStream OutputStream::open(const std::string& path) {
    if (path == "-") return OutputStream(stdout, false, "stdout", "", "");
    fs::path target = fs::path(path);
    std::error_code ec;
    if (fs::is_directory(target, ec)) throw FileError(path, "is a folder");
    if (is_special_file(target)) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) throw FileError(path, "cannot open: " + errno_text(errno));
        return OutputStream(f, true, path, "", "");
    }
    // Through a symbolic link the finished file replaces the link's target,
    // not the link; a dangling link gets the file it names created.
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    // A hidden name beside the target, so that the rename stays within one
    // file system and a crash leaves only an obvious leftover.
    std::random_device rd;
    char tag[16];
    // E.g. out.y4m gets a temporary such as .out.y4m.1a2b3c4d.part beside it.
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rd()));
    std::string temp_leaf = ".";
    temp_leaf.append(target.filename().string()).append(".").append(tag).append(".part");
    fs::path temp = target.parent_path() / temp_leaf;
    std::string temp_name = temp.string();
    std::FILE* f = std::fopen(temp_name.c_str(), "wb");
    if (f == nullptr) throw FileError(path, "cannot create: " + errno_text(errno));
    std::setvbuf(f, nullptr, _IOFBF, kStreamBuffer);
    return OutputStream(f, true, path, temp_name, target.string());
}

OutputStream::OutputStream(OutputStream&& other) noexcept
    : file_(other.file_),
      owned_(other.owned_),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)) {
    other.file_ = nullptr;
    // Clearing temp_ keeps the moved-from destructor from removing the temporary the new object
    // now writes.
    other.temp_.clear();
}

OutputStream::~OutputStream() {
    if (file_ != nullptr) {
        if (owned_) {
            std::fclose(file_);
        } else {
            std::fflush(file_);
        }
    }
    // A temporary still named means commit never finished, so the partial file is deleted.
    if (!temp_.empty()) {
        std::error_code ec;
        fs::remove(fs::path(temp_), ec);
    }
}

void OutputStream::write(const void* data, size_t n) {
    if (std::fwrite(data, 1, n, file_) != n) {
        throw FileError(name_, "write error: " + errno_text(errno));
    }
}

void OutputStream::flush() {
    if (std::fflush(file_) != 0) throw FileError(name_, "write error: " + errno_text(errno));
}

void OutputStream::commit() {
    flush();
    if (!owned_) return;
    std::FILE* f = file_;
    // file_ is cleared before fclose so that, if closing or renaming throws, the destructor
    // neither closes twice nor skips removing the temporary.
    file_ = nullptr;
    if (std::fclose(f) != 0) throw FileError(name_, "write error: " + errno_text(errno));
    if (temp_.empty()) return;
    std::error_code ec;
    fs::rename(fs::path(temp_), fs::path(target_), ec);
    if (ec) throw FileError(name_, "cannot rename the finished file into place: " + ec.message());
    temp_.clear();
}

}  // namespace bd::cli

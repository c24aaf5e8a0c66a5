/*
 * Wraps stdio handles for binary input and for output that replaces its target only when finished.
 * InputStream reads a file or stdin through pending_, a buffer of bytes that peek took from the
 * FILE ahead of time. It counts in consumed_ the bytes handed out, which remaining_bytes subtracts
 * from the file's size to bound reads and skips. OutputStream writes stdout or a device directly,
 * or else an unnamed or hidden temporary beside the resolved target. commit() then restores the
 * replaced file's owner and mode, names the file and renames it over the target. The destructor
 * removes a named temporary that was never committed.
 */
#include "video/byte_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "video/temporary_files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bd::video {

namespace fs = std::filesystem;

namespace {

// strerror's text for an errno value, put into every FileError message of this file.
std::string errno_text(int err) { return std::strerror(err); }

// The 1 MiB stdio buffer set with setvbuf on each file that open() here creates; stdin and stdout
// keep their own.
constexpr size_t kStreamBuffer = 1 << 20;

}  // namespace

// Binary mode keeps Windows from translating line ends inside video bytes; elsewhere nothing needs
// doing.
void set_binary_stdio() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// "-" gives stdin, not owned: it is never closed, cannot seek and reports no remaining_bytes. A
// folder is refused by name before fopen, so the error says what the path is rather than failing
// on a later read.
InputStream InputStream::open(const std::string& path) {
    if (path == "-") return InputStream(stdin, false, "stdin");
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec)) throw FileError(path, "is a folder");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw FileError(path, "cannot open: " + errno_text(errno));
    std::setvbuf(f, nullptr, _IOFBF, kStreamBuffer);
    return InputStream(f, true, path);
}

// other.file_ becomes null so that its destructor closes nothing.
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

// Bytes come first from pending_, which peek left there, and then from the FILE. A short count
// without ferror means end of input. Example: with 4 bytes pending and n = 10, 4 are copied and
// fread is asked for 6.
size_t InputStream::read(void* dst, size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    size_t got = std::min(n, pending_.size());
    std::memcpy(out, pending_.data(), got);
    pending_.erase(0, got);
    if (got < n) {
        got += std::fread(out + got, 1, n - got, file_);
        if (got < n && std::ferror(file_))
            throw FileError(name_, "read error: " + errno_text(errno));
    }
    consumed_ += got;
    return got;
}

// Returns up to n bytes without consuming them; fewer come back only at end of input. consumed_ is
// left alone, so the peeked bytes still count toward remaining_bytes until read hands them out.
std::string InputStream::peek(size_t n) {
    if (pending_.size() < n) {
        size_t have = pending_.size();
        // Grown for fread, then cut back to what arrived, so pending_ never holds bytes that were
        // not read.
        pending_.resize(n);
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
    // A regular file with less than n left shrinks the request. Example: n = 64 MiB with 10 MiB
    // left reads 10 MiB and never grows the buffer past that.
    if (std::optional<uint64_t> left = remaining_bytes(); left && *left < n) {
        n = static_cast<size_t>(*left);
    }
    size_t got = 0;
    while (got < n) {
        const size_t step = std::min(n - got, kChunk);
        if (buffer.size() < got + step) buffer.resize(got + step);
        const size_t r = read(buffer.data() + got, step);
        got += r;
        // A short read is end of input, not an error; the buffer is then cut to the bytes
        // received.
        if (r < step) break;
    }
    buffer.resize(got);
    return got;
}

// Returns how many bytes were passed, fewer than n only at end of input. Pending bytes go first.
// The seek is capped by remaining_bytes, so consumed_ never runs past the file's size.
uint64_t InputStream::skip(uint64_t n) {
    const uint64_t from_pending = std::min<uint64_t>(n, pending_.size());
    pending_.erase(0, static_cast<size_t>(from_pending));
    consumed_ += from_pending;
    uint64_t left = n - from_pending;
    if (left == 0) return n;
    if (std::optional<uint64_t> in_file = remaining_bytes()) {
        const uint64_t step = std::min(left, *in_file);
#if defined(_WIN32)
        const bool moved = _fseeki64(file_, static_cast<long long>(step), SEEK_CUR) == 0;
#else
        const bool moved = fseeko(file_, static_cast<off_t>(step), SEEK_CUR) == 0;
#endif
        if (moved) {
            consumed_ += step;
            return from_pending + step;
        }
    }
    // A pipe, or a file that does not seek: read and drop.
    std::vector<unsigned char> scratch;
    uint64_t passed = from_pending;
    while (left > 0) {
        // Reads at most 1 MiB per pass, so scratch stays small however large n is.
        const size_t step = static_cast<size_t>(std::min<uint64_t>(left, size_t{1} << 20));
        const size_t got = read_into(scratch, step);
        passed += got;
        left -= got;
        if (got < step) break;
    }
    return passed;
}

// Only for owned files. pending_ is dropped because the peeked bytes belong to the old position,
// and consumed_ becomes the offset so that remaining_bytes stays right.
void InputStream::seek(uint64_t offset) {
    if (!owned_) throw FileError(name_, "cannot seek in a stream");
#if defined(_WIN32)
    const int rc = _fseeki64(file_, static_cast<long long>(offset), SEEK_SET);
#else
    const int rc = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (rc != 0) throw FileError(name_, "cannot seek: " + errno_text(errno));
    pending_.clear();
    consumed_ = offset;
}

// One byte as 0..255, or -1 at end of input.
int InputStream::get() {
    unsigned char c = 0;
    return read(&c, 1) == 1 ? c : -1;
}

// Gives the file's size on disk minus consumed_, read by name on each call. Returns nullopt for
// stdin, for a non-regular file, for a size that cannot be read, or for a file that shrank below
// what was already consumed.
std::optional<uint64_t> InputStream::remaining_bytes() {
    if (!owned_) return std::nullopt;
    std::error_code ec;
    fs::path p = fs::path(name_);
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    uint64_t size = fs::file_size(p, ec);
    if (ec || size < consumed_) return std::nullopt;
    return size - consumed_;
}

// On POSIX, compares the device and inode of the open descriptor with those of the path, so
// different spellings or links of one file still match. On Windows, compares paths with
// fs::equivalent, and only for owned input.
bool InputStream::is_same_file(const std::string& path) const {
#if defined(_WIN32)
    std::error_code ec;
    if (!owned_ || !fs::is_regular_file(fs::path(path), ec)) return false;
    return fs::equivalent(fs::path(name_), fs::path(path), ec) && !ec;
#else
    struct stat in {};
    struct stat out {};
    if (file_ == nullptr || fstat(fileno(file_), &in) != 0) return false;
    if (stat(path.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
#endif
}

// True when stdout is redirected into the very regular file being read; always false on Windows.
bool InputStream::is_stdout_file() const {
#if defined(_WIN32)
    return false;
#else
    struct stat in {};
    struct stat out {};
    if (file_ == nullptr || fstat(fileno(file_), &in) != 0 || fstat(STDOUT_FILENO, &out) != 0)
        return false;
    return S_ISREG(out.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
#endif
}

namespace {

// True when `p` names something other than a regular file that exists: a
// device (/dev/null, NUL), a FIFO or a socket. Those are written directly;
// renaming a file over them would replace them.
bool is_special_file(const fs::path& p) {
#if defined(_WIN32)
    // Compares the upper-cased stem, so "nul.mkv" has the stem NUL and counts as the device.
    std::string stem = p.stem().string();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "NUL" || stem == "CON") return true;
#endif
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    // A missing path is not special; it gets a temporary and a rename like a regular file.
    return !ec && fs::exists(st) && !fs::is_regular_file(st);
}

int process_id() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// ".NAME.PID-TAG.part" beside the target: hidden, in the same file system
// (so that the rename is atomic), and telling which process made it.
fs::path temporary_name(const fs::path& target) {
    std::random_device rd;
    char tag[32];
    // Example: target "out/a.mkv" from process 1234 gives "out/.a.mkv.1234-<eight hex
    // digits>.part". The random tag keeps two streams of one process apart.
    std::snprintf(tag, sizeof tag, ".%d-%08x.part", process_id(), static_cast<unsigned>(rd()));
    std::string leaf = ".";
    leaf.append(target.filename().string()).append(tag);
    return target.parent_path() / leaf;
}

#if !defined(_WIN32)
// The process that made a temporary of our naming, or 0 if `leaf` is none.
int temporary_owner(const std::string& leaf) {
    constexpr std::string_view kSuffix = ".part";
    // Example ".a.mkv.1234-0badf00d.part": the stem ends in ".1234-0badf00d", the dot before 1234
    // and the dash after it frame the pid, and the result is 1234.
    if (leaf.size() < 2 || leaf[0] != '.' || !leaf.ends_with(kSuffix)) return 0;
    const std::string stem = leaf.substr(0, leaf.size() - kSuffix.size());
    const size_t dot = stem.rfind('.');
    const size_t dash = stem.rfind('-');
    // dot == 0 refuses a leaf with no name before the pid. The tag must be exactly eight
    // characters, and the pid one to nine digits so that it fits an int.
    if (dot == 0 || dot == std::string::npos || dash == std::string::npos || dash < dot ||
        stem.size() - dash - 1 != 8 || dash - dot - 1 < 1 || dash - dot - 1 > 9)
        return 0;
    int pid = 0;
    for (size_t i = dot + 1; i < dash; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(stem[i]))) return 0;
        pid = pid * 10 + (stem[i] - '0');
    }
    for (size_t i = dash + 1; i < stem.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(stem[i]))) return 0;
    return pid;
}
#endif

// Removes the temporaries of our naming in `folder` whose process is gone:
// what a crash of a run into this folder left behind. A live process's
// temporary is left alone.
void remove_stale_temporaries(const fs::path& folder) {
#if !defined(_WIN32)
    std::error_code ec;
    // An empty parent means the current folder. A folder that cannot be listed is skipped
    // silently.
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const int pid = temporary_owner(it->path().filename().string());
        std::error_code ignored;
        // kill with signal 0 only probes. ESRCH means no such process; any other failure, such as
        // EPERM for another user's live process, keeps the file.
        if (pid > 0 && it->is_regular_file(ignored) && kill(pid, 0) != 0 && errno == ESRCH)
            fs::remove(it->path(), ignored);
    }
#else
    (void)folder;
#endif
}

// Refuses to replace a file that the user may not write; otherwise notes
// what the replacement should keep of it.
void check_replaceable(const fs::path& target, const std::string& name, bool& replaces,
                       unsigned& mode, long long& uid, long long& gid) {
#if defined(_WIN32)
    std::error_code ec;
    const fs::file_status st = fs::status(target, ec);
    if (ec || !fs::is_regular_file(st)) return;
    if ((st.permissions() & fs::perms::owner_write) == fs::perms::none)
        throw FileError(name, "is read-only; not replaced");
    replaces = true;
    (void)mode, (void)uid, (void)gid;
#else
    struct stat st {};
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        throw FileError(name, "may not be written (" + errno_text(errno) + "); not replaced");
    replaces = true;
    mode = st.st_mode & 07777;
    uid = st.st_uid;
    gid = st.st_gid;
#endif
}

}  // namespace

// "-" gives unowned stdout: the destructor only flushes it, and commit only flushes.
OutputStream OutputStream::open(const std::string& path) {
    OutputStream s;
    if (path == "-") {
        s.file_ = stdout;
        s.name_ = "stdout";
        return s;
    }
    s.name_ = path;
    fs::path target = fs::path(path);
    std::error_code ec;
    if (fs::is_directory(target, ec)) throw FileError(path, "is a folder");
    // Devices, FIFOs and sockets are written in place with no temporary; commit just closes them.
    if (is_special_file(target)) {
        s.file_ = std::fopen(path.c_str(), "wb");
        if (s.file_ == nullptr) throw FileError(path, "cannot open: " + errno_text(errno));
        s.owned_ = true;
        return s;
    }
    // Through a symbolic link the finished file replaces the link's target,
    // not the link; a dangling link gets the file it names created.
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    s.target_ = target.string();
    // Runs before anything is created, so a refusal leaves no temporary behind.
    check_replaceable(target, path, s.replaces_, s.mode_, s.uid_, s.gid_);
    const fs::path folder = target.parent_path();
    remove_stale_temporaries(folder);

#if defined(O_TMPFILE)
    // An unnamed file in the target's folder: it vanishes with the process
    // however that ends, until commit() gives it a name.
    const std::string dir = folder.empty() ? std::string(".") : folder.string();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        s.unnamed_ = true;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw FileError(path, "cannot create: " + errno_text(errno));
    }
#else
    int fd = -1;
#endif
    if (fd < 0) {
        // Registered first, so that an interrupt right after the file is
        // made still removes it.
        s.temp_ = temporary_name(target).string();
        s.temp_slot_ = register_temporary(s.temp_);
#if defined(_WIN32)
        s.file_ = std::fopen(s.temp_.c_str(), "wb");
        if (s.file_ == nullptr) {
            const int err = errno;
            s.forget_temporary();
            throw FileError(path, "cannot create: " + errno_text(err));
        }
#else
        // O_EXCL fails rather than open a file that already has this name.
        fd = ::open(s.temp_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            s.forget_temporary();
            throw FileError(path, "cannot create: " + errno_text(err));
        }
#endif
    }
#if !defined(_WIN32)
    s.file_ = fdopen(fd, "wb");
    if (s.file_ == nullptr) {
        const int err = errno;
        ::close(fd);
        throw FileError(path, "cannot create: " + errno_text(err));
    }
#endif
    s.owned_ = true;
    std::setvbuf(s.file_, nullptr, _IOFBF, kStreamBuffer);
    return s;
}

// Exchanging the file, temporary name and slot leaves the moved-from stream closing and removing
// nothing.
OutputStream::OutputStream(OutputStream&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      owned_(other.owned_),
      name_(std::move(other.name_)),
      temp_(std::exchange(other.temp_, {})),
      temp_slot_(std::exchange(other.temp_slot_, -1)),
      unnamed_(std::exchange(other.unnamed_, false)),
      target_(std::move(other.target_)),
      replaces_(other.replaces_),
      mode_(other.mode_),
      uid_(other.uid_),
      gid_(other.gid_) {}

// An uncommitted named temporary is removed here, while an unnamed one vanishes when it is closed.
// commit nulls file_ and clears temp_, so after it succeeds nothing is closed or removed.
OutputStream::~OutputStream() {
    if (file_ != nullptr) {
        if (owned_) {
            std::fclose(file_);
        } else {
            std::fflush(file_);
        }
    }
    if (!temp_.empty()) {
        std::error_code ec;
        fs::remove(fs::path(temp_), ec);
    }
    unregister_temporary(temp_slot_);
}

// Drops the named temporary without removing it (it was not created, or
// has been renamed into place).
void OutputStream::forget_temporary() {
    unregister_temporary(std::exchange(temp_slot_, -1));
    temp_.clear();
}

// Bytes may stay in the stdio buffer, so a write fault can surface only at flush or commit.
void OutputStream::write(const void* data, size_t n) {
    if (std::fwrite(data, 1, n, file_) != n) {
        throw FileError(name_, "write error: " + errno_text(errno));
    }
}

void OutputStream::flush() {
    if (std::fflush(file_) != 0) throw FileError(name_, "write error: " + errno_text(errno));
}

// On POSIX, an owned regular file, including an unnamed one, is seekable; unowned stdout never is,
// even when redirected to a file. On Windows, only a named temporary counts.
bool OutputStream::seekable() const {
    if (!owned_ || file_ == nullptr) return false;
#if defined(_WIN32)
    return !temp_.empty();
#else
    struct stat st {};
    return fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

void OutputStream::seek(uint64_t offset) {
#if defined(_WIN32)
    const int rc = _fseeki64(file_, static_cast<long long>(offset), SEEK_SET);
#else
    const int rc = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (rc != 0) throw FileError(name_, "cannot seek: " + errno_text(errno));
}

// Steps in order: flush, restore the owner and mode, name an unnamed file, close so buffered write
// errors surface, then rename over the target. Stdout stops after the flush. A device has an empty
// temp_ and stops after the close.
void OutputStream::commit() {
    flush();
    if (!owned_) return;
#if !defined(_WIN32)
    const int fd = fileno(file_);
    if (replaces_) {
        // The owner first: changing it clears the set-user and set-group
        // bits, which are only kept together with the owner.
        struct stat st {};
        // fchown is skipped when the owner already matches, so it cannot fail needlessly or clear
        // bits.
        bool same_owner = fstat(fd, &st) == 0 && static_cast<long long>(st.st_uid) == uid_ &&
                          static_cast<long long>(st.st_gid) == gid_;
        if (!same_owner) {
            same_owner = fchown(fd, static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) == 0;
            // When the owner cannot be set, the group alone is tried, and its result is ignored.
            if (!same_owner) (void)!fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid_));
        }
        // Without the original owner, the set-id and sticky bits are dropped: 04755 becomes 0755.
        if (fchmod(fd, same_owner ? mode_ : (mode_ & 0777)) != 0)
            throw FileError(name_, "cannot keep the replaced file's mode: " + errno_text(errno));
    }
    if (unnamed_) {
        // linkat(AT_EMPTY_PATH) needs a privilege; the descriptor's entry in
        // /proc does not. It cannot replace a file, hence the hidden name
        // first and the rename after it.
        temp_ = temporary_name(fs::path(target_)).string();
        temp_slot_ = register_temporary(temp_);
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        // AT_SYMLINK_FOLLOW makes linkat name the file that the /proc entry points to, not the
        // entry itself.
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int err = errno;
            forget_temporary();
            throw FileError(name_, "cannot give the finished file a name: " + errno_text(err));
        }
        unnamed_ = false;
    }
#endif
    // file_ is nulled before fclose so the destructor never closes it twice. temp_ is still set,
    // so a failed close or rename still lets the destructor remove the named temporary.
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw FileError(name_, "write error: " + errno_text(errno));
    if (temp_.empty()) return;
    std::error_code ec;
    // The temporary sits in the target's folder, so the rename is atomic on POSIX.
    fs::rename(fs::path(temp_), fs::path(target_), ec);
    if (ec) throw FileError(name_, "cannot rename the finished file into place: " + ec.message());
    forget_temporary();
}

}  // namespace bd::video

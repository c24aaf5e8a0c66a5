// Byte streams for the readers and writers: files or the standard streams
// ("-"), with the errors they raise named after the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "video/errors.h"

namespace bd::video {

// Switches stdin and stdout to binary mode (Windows); a no-op elsewhere.
void set_binary_stdio();

class InputStream {
public:
    // "-" is stdin. Throws FileError if the file cannot be opened.
    static InputStream open(const std::string& path);
    InputStream(InputStream&& other) noexcept;
    InputStream& operator=(InputStream&&) = delete;
    ~InputStream();

    const std::string& name() const { return name_; }
    bool is_stdin() const { return owned_ == false; }

    // Whether `path` names this stream's file (the same file system object,
    // whatever the name: through links too). False when `path` does not
    // exist or is no regular file.
    bool is_same_file(const std::string& path) const;
    // Whether standard output is this stream's file (a regular file, as in
    // `-o - >> IN`). Always false on Windows, which has no inode numbers.
    bool is_stdout_file() const;

    // Reads up to n bytes; fewer only at the end of the stream. Throws
    // FileError on a read error.
    size_t read(void* dst, size_t n);
    // The next n bytes (fewer at the end) without consuming them.
    std::string peek(size_t n);
    // One byte, or -1 at the end.
    int get();
    // Bytes from here to the end, when the stream is a regular file.
    std::optional<uint64_t> remaining_bytes();
    // Reads up to n bytes into `buffer` (resized to what was read) without
    // reserving n bytes up front: a header may promise a frame far larger
    // than the bytes that follow, and a truncated input must be reported as
    // such, not as an allocation failure.
    size_t read_into(std::vector<unsigned char>& buffer, size_t n);
    // Passes over up to n bytes; fewer only at the end of the stream. A
    // regular file seeks, so frames far into a file cost nothing to pass.
    uint64_t skip(uint64_t n);
    // Bytes consumed so far: the offset of the next byte read in a file.
    uint64_t position() const { return consumed_; }
    // Continues reading at `offset` from the start of the file (peeked bytes
    // are dropped). Throws FileError for stdin or a failed seek.
    void seek(uint64_t offset);

private:
    InputStream(std::FILE* f, bool owned, std::string name)
        : file_(f), owned_(owned), name_(std::move(name)) {}
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    std::string name_;
    std::string pending_;  // peeked bytes, served before the file
    uint64_t consumed_ = 0;
};

// An output file is written under a temporary name in its folder and renamed
// into place by commit(); destroyed uncommitted, it removes the temporary, so
// a failed run leaves no truncated file that looks finished. On Linux the
// temporary has no name at all until commit() (O_TMPFILE), so that not even
// a crash can leave it behind; elsewhere it is a hidden ".NAME.PID-TAG.part"
// beside the target, removed on an interrupt (temporary_files.h), and one left
// by a process that no longer runs is removed by the next output into that
// folder.
//
// "-" is stdout; it and anything that exists but is no regular file (a
// device such as /dev/null, a FIFO) are written directly. Through a
// symbolic link the link's target is replaced. A file that is replaced
// keeps its permission bits (and its owner and group, where the process may
// set them); one that the user may not write is refused, not replaced.
class OutputStream {
public:
    // Throws FileError if the file cannot be created or may not be replaced.
    static OutputStream open(const std::string& path);
    OutputStream(OutputStream&& other) noexcept;
    OutputStream& operator=(OutputStream&&) = delete;
    ~OutputStream();

    const std::string& name() const { return name_; }
    void write(const void* data, size_t n);  // throws FileError
    void flush();                            // throws FileError
    void commit();                           // throws FileError
    // Whether seek() works: a file (the temporary included), not stdout,
    // a pipe or a device. A muxer goes back to fill in sizes and indexes.
    bool seekable() const;
    // Continues writing at `offset` from the start. Throws FileError.
    void seek(uint64_t offset);

private:
    OutputStream() = default;
    void forget_temporary();

    std::FILE* file_ = nullptr;
    bool owned_ = false;  // false for stdout, which is flushed, never closed
    std::string name_;
    std::string temp_;      // the named temporary, empty when there is none
    int temp_slot_ = -1;    // its interrupt registration
    bool unnamed_ = false;  // an O_TMPFILE temporary, linked in by commit()
    std::string target_;    // where the temporary is renamed to
    // The file being replaced: its permission bits, owner and group.
    bool replaces_ = false;
    unsigned mode_ = 0;
    long long uid_ = -1;
    long long gid_ = -1;
};

}  // namespace bd::video

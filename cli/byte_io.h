// Byte streams for the readers and writers: files or the standard streams
// ("-"), with the errors they raise named after the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bd::cli {

// A fault of one input or output; printed as "ycfilter: <subject>: <fault>".
class FileError : public std::runtime_error {
public:
    FileError(const std::string& subject, const std::string& fault)
        : std::runtime_error(subject + ": " + fault) {}
};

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
// a failed run leaves no truncated file that looks finished. "-" is stdout;
// it and anything that exists but is no regular file (a device such as
// /dev/null, a FIFO) are written directly. Through a symbolic link the
// link's target is replaced.
class OutputStream {
public:
    // Throws FileError if the file cannot be created.
    static OutputStream open(const std::string& path);
    OutputStream(OutputStream&& other) noexcept;
    OutputStream& operator=(OutputStream&&) = delete;
    ~OutputStream();

    const std::string& name() const { return name_; }
    void write(const void* data, size_t n);  // throws FileError
    void flush();                            // throws FileError
    void commit();                           // throws FileError

private:
    OutputStream(std::FILE* f, bool owned, std::string name, std::string temp, std::string target)
        : file_(f),
          owned_(owned),
          name_(std::move(name)),
          temp_(std::move(temp)),
          target_(std::move(target)) {}
    std::FILE* file_ = nullptr;
    bool owned_ = false;  // false for stdout, which is flushed, never closed
    std::string name_;
    std::string temp_;    // empty when written directly
    std::string target_;  // where temp_ is renamed to
};

}  // namespace bd::cli

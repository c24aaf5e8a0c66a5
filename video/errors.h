// The two kinds of fault the video library reports, and the exit statuses
// the front ends give them: a FileError is a fault of one input or output
// (status 1), an ArgError a request that does not follow the syntax or the
// bounds of a value the caller gave, such as an option's value or a frame
// size (status 2). Both carry a message fit to print after "ycfilter: ".
#pragma once

#include <stdexcept>
#include <string>

namespace bd::video {

// "<subject>: <fault>", the subject naming the file ("-" for a standard
// stream).
class FileError : public std::runtime_error {
public:
    FileError(const std::string& subject, const std::string& fault)
        : std::runtime_error(subject + ": " + fault) {}
};

class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace bd::video

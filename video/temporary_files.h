// Temporary output files that must not outlive an interrupted process: an
// output is written under a temporary name and renamed into place at the
// end (byte_io.h), and a signal handler of the front end removes the
// temporaries of the outputs still being written. Where the system gives a
// file no name until it is committed (O_TMPFILE) nothing is registered.
#pragma once

#include <string>

namespace bd::video {

// register_temporary returns a slot for unregister_temporary, or -1 when all
// slots are taken (the file is then simply not removed on an interrupt).
// Paths longer than the slot's buffer are not registered either.
int register_temporary(const std::string& path);
void unregister_temporary(int slot);

// Removes every registered file. Async-signal-safe: a signal handler on any
// thread may call it at any moment.
void remove_registered_temporaries();

}  // namespace bd::video

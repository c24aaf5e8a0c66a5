#include "video/temporary_files.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace bd::video {

namespace {

// The handler may run on any thread at any moment, so the registry is a
// fixed table of buffers whose state changes atomically: the handler only
// reads a slot marked kReady. A slot is filled (kWriting) and cleared by the
// thread that owns the output.
constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;
enum SlotState : int { kFree, kWriting, kReady };

struct Slot {
    std::atomic<int> state{kFree};
    char path[kPathBytes];
};
Slot g_slots[kSlots];

void remove_file(const char* path) {
#if defined(_WIN32)
    std::remove(path);  // the handler runs on a thread of its own there
#else
    unlink(path);
#endif
}

}  // namespace

int register_temporary(const std::string& path) {
    if (path.size() >= kPathBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (g_slots[i].state.compare_exchange_strong(expected, kWriting)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(kReady, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void unregister_temporary(int slot) {
    if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(kFree, std::memory_order_release);
}

void remove_registered_temporaries() {
    for (Slot& slot : g_slots)
        if (slot.state.load(std::memory_order_acquire) == kReady) remove_file(slot.path);
}

}  // namespace bd::video

#include "host/huge_pages.h"

#include <cstdint>
#include <mutex>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bd::host {

namespace {

#if defined(__linux__)
constexpr size_t kHugePage = size_t{2} << 20;
// Freed mappings kept for the next buffer of the same length, up to this
// many bytes in all: as with the C library's blocks (keep_freed_buffers), a
// frame's buffer freed and made again would otherwise fault and zero its
// pages again, once a frame.
constexpr size_t kKeptBytes = size_t{128} << 20;

size_t mapped_bytes(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

struct KeptMappings {
    std::mutex mutex;
    std::vector<std::pair<size_t, void*>> kept;  // length, address
    size_t bytes = 0;
};

// Never destroyed: buffers of static objects are freed after static
// destruction has begun.
KeptMappings& kept_mappings() {
    static KeptMappings* const kept = new KeptMappings;
    return *kept;
}

void* map_huge_pages(size_t length) {
    {
        KeptMappings& k = kept_mappings();
        std::lock_guard lock(k.mutex);
        for (auto it = k.kept.begin(); it != k.kept.end(); ++it) {
            if (it->first != length) continue;
            void* p = it->second;
            k.bytes -= length;
            k.kept.erase(it);
            return p;
        }
    }
    // From a huge page boundary: one page more mapped, and what lies before
    // the boundary and past the end given back.
    void* m = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    char* base = static_cast<char*>(m);
    const size_t head = (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
    if (head > 0) munmap(base, head);
    munmap(base + head + length, kHugePage - head);
    madvise(base + head, length, MADV_HUGEPAGE);  // advice: a kernel without it keeps small pages
    return base + head;
}

void unmap_huge_pages(void* p, size_t length) noexcept {
    {
        KeptMappings& k = kept_mappings();
        std::lock_guard lock(k.mutex);
        if (k.bytes + length <= kKeptBytes) {
            try {
                k.kept.emplace_back(length, p);
                k.bytes += length;
                return;
            } catch (...) {  // no room in the list: the mapping goes
            }
        }
    }
    munmap(p, length);
}
#endif

}  // namespace

void* allocate_image_bytes(size_t bytes) {
#if defined(__linux__)
    if (bytes >= kHugePageBufferBytes) return map_huge_pages(mapped_bytes(bytes));
#endif
    return ::operator new(bytes);
}

void free_image_bytes(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
#if defined(__linux__)
    if (bytes >= kHugePageBufferBytes) {
        unmap_huge_pages(p, mapped_bytes(bytes));
        return;
    }
#endif
    ::operator delete(p);
}

void keep_freed_buffers() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace bd::host

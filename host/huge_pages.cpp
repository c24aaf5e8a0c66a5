#include "host/huge_pages.h"

#include <cstdint>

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

size_t mapped_bytes(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
#endif

}  // namespace

void* allocate_image_bytes(size_t bytes) {
#if defined(__linux__)
    if (bytes >= kHugePageBufferBytes) {
        // Whole huge pages from a huge page boundary: one more page mapped,
        // and what lies before the boundary and past the end given back.
        const size_t length = mapped_bytes(bytes);
        void* m = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        char* base = static_cast<char*>(m);
        const uintptr_t at = reinterpret_cast<uintptr_t>(base);
        char* p = base + ((kHugePage - at % kHugePage) % kHugePage);
        if (p > base) munmap(base, static_cast<size_t>(p - base));
        if (p + length < base + length + kHugePage)
            munmap(p + length, static_cast<size_t>(base + length + kHugePage - (p + length)));
        madvise(p, length, MADV_HUGEPAGE);  // advice: a kernel without it keeps small pages
        return p;
    }
#endif
    return ::operator new(bytes);
}

void free_image_bytes(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
#if defined(__linux__)
    if (bytes >= kHugePageBufferBytes) {
        munmap(p, mapped_bytes(bytes));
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

// An allocator for buffers of whole images. The first write to each page of
// fresh memory costs a fault into the kernel, and on virtual machines a
// fault costs microseconds: a 720p YC image is 1,350 pages of 4 KiB, so a
// run of a hundred frames on two threads spent a fifth of its time in
// faults on the buffers it set up. Where the kernel offers transparent huge
// pages, buffers of a megabyte or more are asked for in 2 MiB pages
// (madvise), which the kernel fills with one fault each; smaller ones, and
// every other system, take the usual operator new.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace bd::host {

// Bytes from which a buffer is worth huge pages: half of one at least, so
// that the rounding up to whole pages never more than doubles it.
inline constexpr size_t kHugePageBufferBytes = size_t{1} << 20;

void* allocate_image_bytes(size_t bytes);
void free_image_bytes(void* p, size_t bytes) noexcept;

// Frames come and go at the same few sizes all run long. By default the C
// library hands every freed block of 128 KiB or more (the threshold grows
// with the sizes it sees) back to the kernel, and the next frame's buffer
// faults its pages in again: a program that processes frames calls this
// once at its start to keep blocks of up to 32 MiB and the heap's free top
// of up to 256 MiB. Does nothing where the C library has no such settings.
void keep_freed_buffers();

template <class T>
struct ImageAllocator {
    using value_type = T;
    ImageAllocator() = default;
    template <class U>
    ImageAllocator(const ImageAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_image_bytes(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { free_image_bytes(p, n * sizeof(T)); }
    template <class U>
    friend bool operator==(const ImageAllocator&, const ImageAllocator<U>&) {
        return true;
    }
};

template <class T>
using ImageVector = std::vector<T, ImageAllocator<T>>;

}  // namespace bd::host

/*
 * picture_memory.h: memory for whole pictures (frame buffers, converted clip pictures, encoder
 * pictures), shared by the drawing layer and the host.
 *
 * A picture of a few megabytes touched for the first time costs a page fault every 4 KiB, and
 * handing it back costs as many unmappings: at 1920x1080 that is two thousand faults a frame
 * buffer, and with many drawing threads the faults queue on the kernel's locks. Buffers of
 * 2 MiB and more are therefore aligned to 2 MiB and offered to the kernel for transparent huge
 * pages (where it has them enabled, even only on request): a frame buffer then costs a handful
 * of faults. Smaller buffers are aligned to 64 bytes (a cache line; every SIMD load width).
 * Where huge pages are not offered (other systems), the memory is simply aligned.
 *
 * Memory from AllocatePictureMemory is freed with std::free.
 */
#ifndef TITLEFX_DRAW_PICTURE_MEMORY_H
#define TITLEFX_DRAW_PICTURE_MEMORY_H

#include <cstddef>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace titlefx {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// `bytes` of uninitialised memory, or null when there is none (or `bytes` is absurd).
inline void *AllocatePictureMemory(size_t bytes) {
  const size_t alignment = bytes >= kHugePageBytes ? kHugePageBytes : 64;
  if (bytes == 0 || bytes > static_cast<size_t>(-1) - alignment) return nullptr;
  const size_t rounded = (bytes + alignment - 1) & ~(alignment - 1);
  void *memory = std::aligned_alloc(alignment, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Advice only: a kernel without huge pages says no, and the memory works as it is.
  if (memory != nullptr && alignment == kHugePageBytes) madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return memory;
}

}  // namespace titlefx

#endif

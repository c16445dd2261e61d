// A counting allocator over glibc's own: every block carries, in the 16 bytes
// (or the alignment) before it, its requested size and the address glibc
// returned, so that free can count it and give back the right pointer.
#include "tests/api/allocation_count.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define BUBBLE_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test is nested because a compiler without __has_feature could not parse the call within a
// single condition.
#define BUBBLE_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef BUBBLE_COUNT_ALLOCATIONS
#define BUBBLE_COUNT_ALLOCATIONS 1
#endif

namespace {

// Signed, so that a free is counted by adding a negative size.
std::atomic<long long> allocated{0};
std::atomic<long long> peak{0};

}  // namespace

bool allocations_counted()
{
    return BUBBLE_COUNT_ALLOCATIONS != 0;
}

std::size_t bytes_allocated()
{
    return static_cast<std::size_t>(allocated.load());
}

std::size_t peak_allocated()
{
    return static_cast<std::size_t>(peak.load());
}

void reset_peak_allocated()
{
    // The peak restarts from what is held now, not from zero, so a caller subtracts its own
    // earlier bytes_allocated().
    peak.store(allocated.load());
}

#if BUBBLE_COUNT_ALLOCATIONS

extern "C" {

// glibc's own entry points: calling malloc or free from here would re-enter the replacements
// below.
void* __libc_malloc(std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

}  // extern "C"

namespace {

void count(long long bytes)
{
    // fetch_add returns the total before the addition, hence the second + bytes.
    const long long now = allocated.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    long long seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this total is stored or another thread
    // has stored one at least as large.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void* counted_block(std::size_t alignment, std::size_t size)
{
    // The header needs 16 bytes, and stepping a whole alignment past base keeps the block aligned.
    // With alignment 64 and size 100, 164 bytes are requested, the block is base + 64, its size
    // lies at base + 48 and base itself at base + 56.
    alignment = alignment < 16 ? 16 : alignment;
    // Keeps size + alignment from wrapping to a small request.
    if (size > static_cast<std::size_t>(-1) - alignment) {
        return nullptr;
    }
    char* base = static_cast<char*>(alignment == 16 ? __libc_malloc(size + 16) : __libc_memalign(alignment, size + alignment));
    if (base == nullptr) {
        return nullptr;
    }
    char* block = base + alignment;
    std::memcpy(block - 16, &size, sizeof size);
    std::memcpy(block - 8, &base, sizeof base);
    count(static_cast<long long>(size));
    return block;
}

std::size_t block_size(void* block)
{
    std::size_t size;
    std::memcpy(&size, static_cast<char*>(block) - 16, sizeof size);
    return size;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size)
{
    return counted_block(16, size);
}

void free(void* block)
{
    if (block == nullptr) {
        return;
    }
    char* base;
    std::memcpy(&base, static_cast<char*>(block) - 8, sizeof base);
    // The size is read from the header, so this must come before the memory is released.
    count(-static_cast<long long>(block_size(block)));
    __libc_free(base);
}

void* calloc(std::size_t count_of, std::size_t size)
{
    if (size != 0 && count_of > static_cast<std::size_t>(-1) / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = counted_block(16, count_of * size);
    if (block != nullptr) {
        std::memset(block, 0, count_of * size);
    }
    return block;
}

void* realloc(void* old_block, std::size_t size)
{
    if (old_block == nullptr) {
        return malloc(size);
    }
    if (size == 0) {
        free(old_block);
        return nullptr;
    }
    // The old block stays intact if this fails. Until it is freed both blocks count: growing 100
    // bytes to 150 adds 150 to the total before 100 come off.
    void* block = malloc(size);
    if (block == nullptr) {
        return nullptr;
    }
    const std::size_t old_size = block_size(old_block);
    std::memcpy(block, old_block, old_size < size ? old_size : size);
    free(old_block);
    return block;
}

void* memalign(std::size_t alignment, std::size_t size)
{
    return counted_block(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return counted_block(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    void* block = counted_block(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *result = block;
    return 0;
}

void* valloc(std::size_t size)
{
    return counted_block(4096, size);
}

void* pvalloc(std::size_t size)
{
    // Rounds up to whole 4096-byte pages, and the rounded size is what is counted: 5000 becomes
    // 8192.
    return counted_block(4096, (size + 4095) & ~static_cast<std::size_t>(4095));
}

std::size_t malloc_usable_size(void* block)
{
    // Gives the requested size, without any slack glibc may have added.
    return block == nullptr ? 0 : block_size(block);
}

}  // extern "C"

#endif

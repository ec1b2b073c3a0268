#include "text/secure_bytes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX // std::max below, not the macro of windows.h
#endif
#include <windows.h>
#else
#include <sodium.h>
#endif

namespace {

std::atomic<SecureBytes::ReleaseWatcher> releaseWatcher{nullptr};

#ifndef _WIN32

char* allocate(std::size_t n) {
    // sodium_malloc needs the library started (it reads the page size then); the call is cheap
    // once done.
    if (sodium_init() < 0)
        throw std::bad_alloc();
    // Locked when the system allows (a low RLIMIT_MEMLOCK may refuse; the memory is still
    // wiped), and fenced by pages that no access may touch.
    void* memory = sodium_malloc(n);
    if (memory == nullptr)
        throw std::bad_alloc();
    return static_cast<char*>(memory);
}

void deallocate(char* memory, std::size_t) {
    sodium_free(memory);
}

#else

char* allocate(std::size_t n) {
    void* memory = VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (memory == nullptr)
        throw std::bad_alloc();
    // Best effort, as on Linux: the working-set limit may refuse, the bytes are still wiped.
    VirtualLock(memory, n);
    return static_cast<char*>(memory);
}

void deallocate(char* memory, std::size_t n) {
    VirtualUnlock(memory, n);
    VirtualFree(memory, 0, MEM_RELEASE);
}

#endif

} // namespace

SecureBytes::SecureBytes(std::string_view bytes) {
    append(bytes);
}

SecureBytes::~SecureBytes() {
    release();
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

SecureBytes SecureBytes::copy() const {
    return SecureBytes(view());
}

void SecureBytes::reserve(std::size_t n) {
    if (n <= capacity_)
        return;
    char* grown = allocate(n);
    if (size_ > 0)
        std::memcpy(grown, data_, size_);
    const std::size_t size = size_;
    release();
    data_ = grown;
    size_ = size;
    capacity_ = n;
}

void SecureBytes::append(std::string_view bytes) {
    if (bytes.empty())
        return;
    if (bytes.size() > capacity_ - size_)
        reserve(std::max(size_ + bytes.size(), capacity_ * 2));
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void SecureBytes::clear() {
    release();
}

void SecureBytes::release() {
    if (data_ != nullptr) {
        wipe(data_, capacity_);
        if (const ReleaseWatcher watcher = releaseWatcher.load())
            watcher(data_, capacity_);
        deallocate(data_, capacity_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void SecureBytes::wipe(void* bytes, std::size_t count) {
    if (bytes == nullptr || count == 0)
        return;
#ifdef _WIN32
    SecureZeroMemory(bytes, count);
#else
    sodium_memzero(bytes, count);
#endif
}

void SecureBytes::wipe(std::string& bytes) {
    // The whole capacity: bytes cut off by an earlier resize are still in the buffer. Growing
    // within the capacity moves nothing.
    bytes.resize(bytes.capacity());
    wipe(bytes.data(), bytes.size());
    bytes.clear();
}

void SecureBytes::watchReleases(ReleaseWatcher watcher) {
    releaseWatcher.store(watcher);
}

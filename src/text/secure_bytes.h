// Bytes that must not outlive their use: the password and every command line that carries it. They
// are kept in memory the system is asked not to swap out, and are overwritten with zeros before
// that memory is given back, whether by clear(), by growing, or by destruction. The class makes no
// copy it does not wipe; what is done with view() is the caller's business.
// Linux: libsodium's sodium_malloc (locked, between guard pages) and sodium_memzero.
// Windows: VirtualAlloc, VirtualLock and SecureZeroMemory (untested here, see the .cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::string_view bytes);
    ~SecureBytes();
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    // Copies are made on purpose only, with copy(): each one is another place to wipe.
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    SecureBytes copy() const;

    // Room for n bytes in all, so that the appends that follow move nothing.
    void reserve(std::size_t n);
    void append(std::string_view bytes);
    void append(char byte) { append(std::string_view(&byte, 1)); }
    // Wipes the bytes and gives the memory back.
    void clear();

    std::string_view view() const { return {data_, size_}; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool operator==(const SecureBytes& other) const { return view() == other.view(); }
    bool operator==(std::string_view other) const { return view() == other; }

    // Overwrites a buffer the program was handed by a library that knows nothing of this class
    // (a block opened by the password protection, say), so it can be freed as an empty one.
    static void wipe(std::string& bytes);
    static void wipe(void* bytes, std::size_t count);

    // Told of every block just before it is given back, after it was wiped: its whole capacity.
    // For tests; null (the default) tells nobody.
    using ReleaseWatcher = void (*)(const char* bytes, std::size_t capacity);
    static void watchReleases(ReleaseWatcher watcher);

private:
    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

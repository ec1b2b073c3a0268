/*
 * Seals the saved password and opens it again, through libsodium and a key file or, on Windows,
 * through DPAPI; one of the two halves is compiled. In the libsodium half the public calls first
 * settle state_, which decides whether key_ may be used. Sealing goes through prepare(), which may
 * create the key file, while opening goes through keyForReading(), which only reads it. The DPAPI
 * half holds no state and passes each call on to the system.
 */
#include "store/password_protection.h"

#include "store/user_config_dir.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

#ifndef _WIN32

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

// The header sizes key_ with a plain 32, and the cipher reads as many bytes from it as its own
// constant says. A difference between the two stops the build here.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32, "the key file holds 32 bytes");

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Begins with a space because it is appended to a complete sentence giving the reason.
const QString Consequence =
    QStringLiteral(" Passwords saved earlier can't be read, and the password will not be saved.");

// The folder that holds the key: made readable by the user alone when the program creates it.
bool ensureFolder(const QString& folder, int* error) {
    if (QFileInfo(folder).isDir())
        return true;
    // Only the parents are made here, with default permissions. The last folder is left to mkdir,
    // which sets mode 0700 in the same call; EEXIST counts as success because another instance may
    // have made the folder since the check.
    QDir().mkpath(QFileInfo(folder).path());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST)
        return true;
    *error = errno;
    return false;
}

} // namespace

SodiumPasswordProtector::SodiumPasswordProtector(QString keyFilePath)
    : keyFilePath_(std::move(keyFilePath)) {
    // sodium_init() returns 1 when the library was already started, so only a negative result is a
    // failure. Refused is final: the key file is then neither read nor created by this object.
    if (sodium_init() < 0) {
        state_ = KeyState::Refused;
        problem_ = QStringLiteral("The encryption library could not be started.") + Consequence;
    }
}

SodiumPasswordProtector::~SodiumPasswordProtector() {
    // Unlike a plain memset on an object about to vanish, sodium_memzero is not optimised away.
    sodium_memzero(key_.data(), key_.size());
}

QString SodiumPasswordProtector::defaultKeyFilePath() {
    return userConfigDir() + QStringLiteral("/password.key");
}

// Leaves state_ to the caller and reports what it found. On Ready key_ holds the whole key; on
// Refused problem_ holds the message for the user.
SodiumPasswordProtector::KeyState SodiumPasswordProtector::readKey() {
    const QByteArray path = QFile::encodeName(keyFilePath_);
    // O_NOFOLLOW: a link put in the key's place is not followed to someone else's file.
    // O_NONBLOCK: a FIFO put there can't hold the start up; it is refused below.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Both errors mean that no key file exists at this path, ENOTDIR because a part of the
        // path is not a folder. Other errors must not count as Missing, since that answer lets
        // prepare() create a key.
        if (errno == ENOENT || errno == ENOTDIR)
            return KeyState::Missing;
        problem_ = QStringLiteral("The key file \"%1\" can't be read: %2.")
                       .arg(keyFilePath_, systemError(errno)) +
                   Consequence;
        return KeyState::Refused;
    }
    struct stat st {};
    QString reason;
    // The checks ask the open descriptor, not the path, so they concern the very file that is read
    // below even if the path is changed meanwhile. The first check that fails gives the message.
    // In the last one mode 0640 leaves 040 and is refused, while 0600 and 0400 leave 0 and pass.
    if (::fstat(fd, &st) != 0)
        reason = QStringLiteral("The key file \"%1\" can't be read: %2.")
                     .arg(keyFilePath_, systemError(errno));
    else if (!S_ISREG(st.st_mode))
        reason = QStringLiteral("The key file \"%1\" is not a regular file (a pipe or a device, "
                                "say), so it is not used.")
                     .arg(keyFilePath_);
    else if (st.st_size != off_t(key_.size()))
        reason = QStringLiteral("The key file \"%1\" is damaged (it should hold %2 bytes), so it "
                                "is not used.")
                     .arg(keyFilePath_)
                     .arg(key_.size());
    else if (st.st_uid != ::geteuid())
        reason = QStringLiteral("The key file \"%1\" belongs to another user, so it is not used.")
                     .arg(keyFilePath_);
    else if ((st.st_mode & 077) != 0)
        reason = QStringLiteral("The key file \"%1\" can be read or changed by other users, so it "
                                "is not used. Make it readable by you alone (chmod 600), then "
                                "start the program again.")
                     .arg(keyFilePath_);
    if (reason.isEmpty()) {
        std::size_t done = 0;
        // read() may deliver fewer bytes than asked for or be interrupted by a signal, so it is
        // repeated until the key is full.
        while (done < key_.size()) {
            const ssize_t n = ::read(fd, key_.data() + done, key_.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file became shorter after its size was checked. End of file sets no
            // errno, so EIO stands in for it.
            if (n <= 0) {
                reason = QStringLiteral("The key file \"%1\" can't be read: %2.")
                             .arg(keyFilePath_, systemError(n == 0 ? EIO : errno));
                break;
            }
            done += std::size_t(n);
        }
    }
    ::close(fd);
    if (!reason.isEmpty()) {
        // A failed read may have left part of the key in memory.
        sodium_memzero(key_.data(), key_.size());
        problem_ = reason + Consequence;
        return KeyState::Refused;
    }
    return KeyState::Ready;
}

// On success the new key is both in the file and in key_. The caller must have found the file
// missing first.
bool SodiumPasswordProtector::createKey() {
    int error = 0;
    const QByteArray path = QFile::encodeName(keyFilePath_);
    if (!ensureFolder(QFileInfo(keyFilePath_).path(), &error)) {
        problem_ = QStringLiteral("The key file \"%1\" can't be created: %2.")
                       .arg(keyFilePath_, systemError(error)) +
                   Consequence;
        return false;
    }
    // Created with its final mode in the same call, so there is no moment at which another user
    // could open it; O_EXCL never replaces a key that appeared meanwhile.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // Another instance made the key between readKey() and this call. Its key is taken over, so
        // that both seal with the same one.
        if (errno == EEXIST) {
            state_ = readKey();
            return state_ == KeyState::Ready;
        }
        problem_ = QStringLiteral("The key file \"%1\" can't be created: %2.")
                       .arg(keyFilePath_, systemError(errno)) +
                   Consequence;
        return false;
    }
    randombytes_buf(key_.data(), key_.size());
    std::size_t done = 0;
    while (done < key_.size() && error == 0) {
        const ssize_t n = ::write(fd, key_.data() + done, key_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno either, so it is reported as a full disk.
        if (n <= 0)
            error = n == 0 ? ENOSPC : errno;
        else
            done += std::size_t(n);
    }
    // The key must reach the disk before a password is sealed with it, or a crash could leave a
    // block that nothing opens. EINVAL is let pass: it says that this kind of file can't be
    // synced, not that writing failed.
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    // close() can still report a delayed write error. An earlier error is kept, being nearer the
    // cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        // A key that was never complete has protected nothing yet: take it away again.
        ::unlink(path.constData());
        sodium_memzero(key_.data(), key_.size());
        problem_ = QStringLiteral("The key file \"%1\" can't be written: %2.")
                       .arg(keyFilePath_, systemError(error)) +
                   Consequence;
        return false;
    }
    return true;
}

// Ready and Refused stay as they are for the life of the object, so a key file put right by the
// user is noticed only after a restart. Missing is looked up again, as the file may have appeared
// since.
QString SodiumPasswordProtector::prepare() {
    if (state_ == KeyState::Unknown || state_ == KeyState::Missing)
        state_ = readKey();
    // Only a missing file leads to creation, never a refused one.
    if (state_ == KeyState::Missing)
        state_ = createKey() ? KeyState::Ready : KeyState::Refused;
    return state_ == KeyState::Ready ? QString() : problem_;
}

// The block is the nonce, the encrypted bytes and the authentication tag, in that order. With a
// nonce of 24 bytes and a tag of 16, a password of 10 bytes gives a block of 50.
std::optional<std::string> SodiumPasswordProtector::protect(std::string_view plain,
                                                            std::string_view boundTo) {
    if (!prepare().isEmpty())
        return std::nullopt;
    constexpr std::size_t nonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    std::string block(nonceBytes + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    auto* out = reinterpret_cast<unsigned char*>(block.data());
    // A nonce must not be used twice with the same key. At 24 bytes it can be drawn at random
    // without keeping a counter, and the same password gives a different block each time.
    randombytes_buf(out, nonceBytes);
    unsigned long long sealed = 0;
    // boundTo is authenticated but not stored in the block, so unprotect() has to be given the
    // same bytes again. The null argument is a secret nonce this cipher does not use.
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + nonceBytes, &sealed, reinterpret_cast<const unsigned char*>(plain.data()),
        plain.size(), reinterpret_cast<const unsigned char*>(boundTo.data()), boundTo.size(),
        nullptr, out, key_.data());
    // sealed counts the encrypted bytes and the tag, but not the nonce before them.
    block.resize(nonceBytes + std::size_t(sealed));
    return block;
}

// A missing key stays Missing here, so a later prepare() can still create one.
bool SodiumPasswordProtector::keyForReading() {
    if (state_ == KeyState::Unknown || state_ == KeyState::Missing)
        state_ = readKey();
    return state_ == KeyState::Ready;
}

std::optional<std::string> SodiumPasswordProtector::unprotect(std::string_view block,
                                                              std::string_view boundTo) {
    if (!keyForReading())
        return std::nullopt;
    constexpr std::size_t nonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    constexpr std::size_t overhead = nonceBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES;
    // Must come before the subtraction below, which would wrap round for a shorter block. A block
    // of exactly the overhead, 40 bytes, is valid and holds an empty password.
    if (block.size() < overhead)
        return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(block.data());
    std::string plain(block.size() - overhead, '\0');
    unsigned long long opened = 0;
    // Fails when the key, the nonce, boundTo or a byte of the block differs from what was sealed,
    // without telling which.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &opened, nullptr, in + nonceBytes,
            block.size() - nonceBytes, reinterpret_cast<const unsigned char*>(boundTo.data()),
            boundTo.size(), in, key_.data()) != 0)
        return std::nullopt;
    plain.resize(std::size_t(opened));
    return plain;
}

// Built at the first call and shared by the callers, so the key file is read once and the key is
// wiped when the program ends.
PasswordProtector& PasswordProtector::forThisUser() {
    static SodiumPasswordProtector protector(SodiumPasswordProtector::defaultKeyFilePath());
    return protector;
}

#else // _WIN32

#include <windows.h>

#include <dpapi.h>
#ifdef _MSC_VER
#pragma comment(lib, "crypt32")
#endif

namespace {

// Takes over a buffer allocated by DPAPI: copies it, wipes it, since it may hold the password in
// the clear, and frees it with LocalFree as that interface requires. The blob must not be used
// afterwards.
std::optional<std::string> takeBlob(DATA_BLOB& blob) {
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

// Points at the caller's bytes without copying them, so they must outlive the blob. The const_cast
// is there because DATA_BLOB has no const form; use it for input blobs only.
DATA_BLOB blobOf(std::string_view bytes) {
    DATA_BLOB blob{};
    blob.cbData = DWORD(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

} // namespace

std::optional<std::string> DpapiPasswordProtector::protect(std::string_view plain,
                                                           std::string_view boundTo) {
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB entropy = blobOf(boundTo);
    DATA_BLOB out{};
    // With UI_FORBIDDEN the call fails where it would otherwise have to show a prompt.
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
        return std::nullopt;
    return takeBlob(out);
}

std::optional<std::string> DpapiPasswordProtector::unprotect(std::string_view block,
                                                             std::string_view boundTo) {
    DATA_BLOB in = blobOf(block);
    DATA_BLOB entropy = blobOf(boundTo);
    DATA_BLOB out{};
    // Other entropy than at sealing makes this fail, which the caller sees as no password.
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return std::nullopt;
    return takeBlob(out);
}

PasswordProtector& PasswordProtector::forThisUser() {
    static DpapiPasswordProtector protector;
    return protector;
}

#endif

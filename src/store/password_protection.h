// Protection of the saved password: turns the password's bytes into an opaque block that only this
// user account can turn back, so the settings file never holds the password in the clear.
// Linux: libsodium's XChaCha20-Poly1305 AEAD with a random key kept in a file readable by the user
// alone.
// Windows: the system's data protection (DPAPI) for the current user, the binding given as its
// optional entropy.
#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string>
#include <string_view>

class PasswordProtector {
public:
    virtual ~PasswordProtector() = default;

    // Makes sure protection can be used (on Linux: the key exists, creating it on first use, and is
    // trusted). Returns an empty text when it can, otherwise a message for the user saying why not.
    virtual QString prepare() = 0;
    // The protected block, sealed together with boundTo (the server, port, user name and security
    // choice the password belongs to): it opens only with the same boundTo. Nothing when this
    // account's protection can't be used: the caller then must not keep the password rather than
    // keep it in the clear.
    virtual std::optional<std::string> protect(std::string_view plain,
                                               std::string_view boundTo) = 0;
    // The password, or nothing when the block was not made by this account's protection or was
    // sealed with other boundTo bytes.
    virtual std::optional<std::string> unprotect(std::string_view block,
                                                 std::string_view boundTo) = 0;

    // The program's own protector for this platform.
    static PasswordProtector& forThisUser();
};

#ifndef _WIN32

// The key file holds 32 random bytes. It is created with mode 0600 in one
// step and is only used while its mode gives no permission to the group or to others and it
// belongs to this user; otherwise it is refused (never rewritten: it may be the only way back to
// passwords saved earlier) and prepare() says so.
class SodiumPasswordProtector : public PasswordProtector {
public:
    explicit SodiumPasswordProtector(QString keyFilePath);
    ~SodiumPasswordProtector() override;
    SodiumPasswordProtector(const SodiumPasswordProtector&) = delete;
    SodiumPasswordProtector& operator=(const SodiumPasswordProtector&) = delete;

    QString prepare() override;
    std::optional<std::string> protect(std::string_view plain, std::string_view boundTo) override;
    std::optional<std::string> unprotect(std::string_view block, std::string_view boundTo) override;

    const QString& keyFilePath() const { return keyFilePath_; }
    // Where the program keeps its key: the per-user configuration folder of the program.
    static QString defaultKeyFilePath();

private:
    enum class KeyState { Unknown, Ready, Missing, Refused };
    // Reads the key unless that was done: no key is made when something is only read, since a
    // key made now could not open anything saved before.
    bool keyForReading();
    // Reads the key file when there is one; sets problem_ when it is there but can't be used.
    KeyState readKey();
    bool createKey();

    QString keyFilePath_;
    KeyState state_ = KeyState::Unknown;
    QString problem_;
    std::array<unsigned char, 32> key_{};
};

#else

// Windows: CryptProtectData / CryptUnprotectData for the current user, boundTo given as the
// optional entropy: a block opens only for this account and only with the same boundTo bytes.
// Nothing to prepare: the system keeps the account's keys.
class DpapiPasswordProtector : public PasswordProtector {
public:
    QString prepare() override { return {}; }
    std::optional<std::string> protect(std::string_view plain, std::string_view boundTo) override;
    std::optional<std::string> unprotect(std::string_view block, std::string_view boundTo) override;
};

#endif

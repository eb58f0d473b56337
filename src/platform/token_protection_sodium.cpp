#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/system_error_text.h"
#include "platform/token_protection.h"

namespace zv {
namespace {

// Marks text this protector wrote; anything without it is a legacy plain token.
// The number changes if the format ever does, so old text stays recognisable.
constexpr std::string_view protected_prefix = "zvtok1:";
constexpr std::string_view failure_prefix = "Cannot protect token: ";

constexpr std::size_t key_size = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// The key, wiped from memory when it goes out of scope.
class Key {
  public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    Key(Key&& other) noexcept : bytes_(other.bytes_) {
        sodium_memzero(other.bytes_.data(), key_size);
    }
    Key& operator=(Key&&) = delete;
    ~Key() { sodium_memzero(bytes_.data(), key_size); }

    [[nodiscard]] unsigned char* data() { return bytes_.data(); }
    [[nodiscard]] const unsigned char* data() const { return bytes_.data(); }

  private:
    std::array<unsigned char, key_size> bytes_{};
};

struct KeyFailure {
    bool missing = false;  // there is no key file yet
    std::string text;      // why the key cannot be used, for the user
};

// Closes a file descriptor when leaving scope.
class FileHandle {
  public:
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

// Moves all `size` bytes through read or write, which may move fewer at a time
// or be interrupted; false when the file ends early or the call fails.
template <typename Bytes, typename Transfer>
bool transfer_all(int fd, Bytes* data, std::size_t size, Transfer transfer) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t moved = transfer(fd, data + done, size - done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

bool read_exactly(int fd, unsigned char* out, std::size_t size) {
    return transfer_all(fd, out, size, ::read);
}

bool write_exactly(int fd, const unsigned char* data, std::size_t size) {
    return transfer_all(fd, data, size, ::write);
}

// Reads the key, refusing a file that someone other than this user could have
// read or planted: a key others know protects nothing.
std::expected<Key, KeyFailure> read_key(const std::string& path) {
    const FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) {
        const int error = errno;
        return std::unexpected(KeyFailure{error == ENOENT, path + ": " + system_error_text(error)});
    }
    struct stat info {};
    if (fstat(file.get(), &info) != 0) {
        return std::unexpected(KeyFailure{false, path + ": " + system_error_text(errno)});
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(KeyFailure{false, path + ": not a regular file"});
    }
    if (info.st_uid != geteuid()) {
        return std::unexpected(KeyFailure{false, path + ": owned by another user"});
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return std::unexpected(KeyFailure{false, path + ": accessible to other users"});
    }
    Key key;
    if (info.st_size != static_cast<off_t>(key_size) ||
        !read_exactly(file.get(), key.data(), key_size)) {
        return std::unexpected(KeyFailure{false, path + ": damaged key file"});
    }
    return key;
}

// Creates the key file so that no reader ever sees it half-written and two
// processes creating it at once end up with the same key: the key is written
// to a private temporary file and then linked into place, which fails if
// another process got there first; then whichever file won is read.
std::expected<Key, std::string> create_key(const std::string& path) {
    std::string temp_path = path + ".XXXXXX";
    {
        // mkostemp creates the file with mode 0600 and O_EXCL.
        const FileHandle temp(mkostemp(temp_path.data(), O_CLOEXEC));
        if (temp.get() < 0) {
            return std::unexpected(path + ": " + system_error_text(errno));
        }
        Key fresh;
        randombytes_buf(fresh.data(), key_size);
        if (!write_exactly(temp.get(), fresh.data(), key_size) || fsync(temp.get()) != 0) {
            const int error = errno;
            unlink(temp_path.c_str());
            return std::unexpected(path + ": " + system_error_text(error));
        }
    }
    const int linked = link(temp_path.c_str(), path.c_str());
    const int link_error = errno;
    unlink(temp_path.c_str());
    if (linked != 0 && link_error != EEXIST) {
        return std::unexpected(path + ": " + system_error_text(link_error));
    }
    auto key = read_key(path);
    if (!key) {
        return std::unexpected(std::move(key.error().text));
    }
    return std::move(*key);
}

bool sodium_ready() {
    return sodium_init() >= 0;
}

class SodiumTokenProtector final : public TokenProtector {
  public:
    explicit SodiumTokenProtector(std::string key_file_path)
        : key_file_(std::move(key_file_path)) {}

    std::expected<std::string, std::string> protect(std::string_view plain) const override {
        if (!sodium_ready()) {
            return std::unexpected(std::string(failure_prefix) +
                                   "the cryptography library could not start");
        }
        const auto key = key_for_protect();
        if (!key) {
            return std::unexpected(std::string(failure_prefix) + key.error());
        }

        std::string sealed(nonce_size + plain.size() + tag_size, '\0');
        auto* out = reinterpret_cast<unsigned char*>(sealed.data());
        randombytes_buf(out, nonce_size);
        unsigned long long sealed_size = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(
            out + nonce_size, &sealed_size, reinterpret_cast<const unsigned char*>(plain.data()),
            plain.size(), associated_data(), protected_prefix.size(), nullptr, out, key->data());

        std::string encoded(
            sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(encoded.data(), encoded.size(), out, sealed.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        encoded.resize(encoded.size() - 1);  // the terminating NUL
        return std::string(protected_prefix) + encoded;
    }

    std::optional<std::string> unprotect(std::string_view stored) const override {
        if (!stored.starts_with(protected_prefix)) {
            return std::string(stored);
        }
        stored.remove_prefix(protected_prefix.size());
        if (!sodium_ready()) {
            return std::nullopt;
        }
        std::string sealed(stored.size(), '\0');
        auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
        std::size_t sealed_size = 0;
        const char* end = nullptr;
        if (sodium_base642bin(bytes, sealed.size(), stored.data(), stored.size(), nullptr,
                              &sealed_size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
            end != stored.data() + stored.size() || sealed_size < nonce_size + tag_size) {
            return std::nullopt;
        }
        // Reading never creates a key: without the key file nothing can be opened.
        const auto key = read_key(key_file_);
        if (!key) {
            return std::nullopt;
        }
        std::string plain(sealed_size - nonce_size - tag_size, '\0');
        unsigned long long plain_size = 0;
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr,
                bytes + nonce_size, sealed_size - nonce_size, associated_data(),
                protected_prefix.size(), bytes, key->data()) != 0) {
            return std::nullopt;
        }
        plain.resize(static_cast<std::size_t>(plain_size));
        return plain;
    }

  private:
    // The key, created on first use.
    std::expected<Key, std::string> key_for_protect() const {
        auto key = read_key(key_file_);
        if (key) {
            return std::move(*key);
        }
        if (key.error().missing) {
            return create_key(key_file_);
        }
        return std::unexpected(std::move(key.error().text));
    }

    // The format tag is authenticated with the ciphertext, so a text cannot be
    // relabelled as another format version.
    static const unsigned char* associated_data() {
        return reinterpret_cast<const unsigned char*>(protected_prefix.data());
    }

    std::string key_file_;
};

}  // namespace

std::unique_ptr<TokenProtector> make_token_protector(std::string key_file_path) {
    return std::make_unique<SodiumTokenProtector>(std::move(key_file_path));
}

}  // namespace zv

#include "tools/rysign/key_files.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace rysign {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// write may take fewer bytes than asked: if 100 of 119 go out, data moves on by 100 and the loop
// sends the remaining 19. An interrupted call is repeated, and a result of 0 counts as failure so
// the loop cannot spin.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Creates path (never an existing file) with mode and writes the contents of bio into it.
bool WriteNewFile(const std::string& path, mode_t mode, BIO* bio, std::string* error) {
  char* data = nullptr;
  // data points into the BIO's own buffer, so bio must stay alive until the write is done.
  long size = BIO_get_mem_data(bio, &data);
  // O_EXCL makes open fail when anything has this name, even a dangling symbolic link. The unlink
  // further down can therefore only follow a creation by this call.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    *error = Errno(path);
    return false;
  }
  // The umask can only take bits away; make the mode exact.
  bool ok =
      fchmod(fd, mode) == 0 && WriteAll(fd, data, static_cast<size_t>(size)) && fsync(fd) == 0;
  // Taken before close, which could replace errno.
  if (!ok) *error = Errno(path);
  if (close(fd) != 0 && ok) {
    *error = Errno(path);
    ok = false;
  }
  if (!ok) unlink(path.c_str());
  return ok;
}

// Reads what fd holds to its end, at most limit bytes; false when there is more or a read fails.
bool ReadAll(int fd, size_t limit, std::string* text) {
  text->clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Tested before appending, so text never grows past limit. With a limit of 65536, 65000 bytes
    // held and 1000 more read, the call fails; exactly 65536 bytes are accepted.
    if (text->size() + static_cast<size_t>(n) > limit) return false;
    text->append(chunk, static_cast<size_t>(n));
  }
}

// This bound also keeps the size of text read here within int, which the parsers pass to
// BIO_new_mem_buf.
constexpr off_t kMaxKeyFileSize = 64 * 1024;

// The PEM label of the first block in text: "PRIVATE KEY", "PUBLIC KEY", ... or empty.
std::string PemLabel(const std::string& text) {
  static constexpr char kBegin[] = "-----BEGIN ";
  size_t at = text.find(kBegin);
  if (at == std::string::npos) return {};
  // sizeof counts the terminating zero, so this skips the 11 characters of kBegin. For "-----BEGIN
  // PUBLIC KEY-----" the label runs from 11 to 21.
  at += sizeof kBegin - 1;
  size_t end = text.find("-----", at);
  return end == std::string::npos ? std::string() : text.substr(at, end - at);
}

bool ReadKeyFile(const std::string& path, bool must_be_private, std::string* text,
                 std::string* error) {
  if (path == "-") {
    if (!ReadAll(STDIN_FILENO, static_cast<size_t>(kMaxKeyFileSize), text)) {
      *error = "standard input: not a key file";
      return false;
    }
    return true;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = Errno(path);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxKeyFileSize) {
    *error = path + ": not a key file";
    close(fd);
    return false;
  }
  text->assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text->size()) {
    ssize_t n = read(fd, text->data() + done, text->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  text->resize(done);
  // A public key given as the private one is named for what it is, whatever its mode: the
  // mode matters only to a private key.
  if (must_be_private && (st.st_mode & 077) != 0 && PemLabel(*text) != "PUBLIC KEY") {
    OPENSSL_cleanse(text->data(), text->size());
    *error = path + ": private key is accessible by other users (make it mode 0600)";
    return false;
  }
  return true;
}

// Matches the ending, so "ENCRYPTED PRIVATE KEY" and "EC PRIVATE KEY" count as well as the plain
// label.
bool IsPrivateLabel(const std::string& label) {
  return label.size() >= 11 && label.compare(label.size() - 11, 11, "PRIVATE KEY") == 0;
}

// Takes ownership of key: it is freed here if it has the wrong type, otherwise handed on in the
// returned Key. A null key stands for a failed parse.
Key CheckEd25519(EVP_PKEY* key, const std::string& path, const char* what, std::string* error) {
  if (key == nullptr) {
    *error = path + ": not a PEM " + what;
    return nullptr;
  }
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    *error = path + ": not an Ed25519 key";
    return nullptr;
  }
  return Key(key);
}

}  // namespace

// Writes the high half of each byte first, so 0x0A becomes "0a" and the result is twice size long.
std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0xF]);
  }
  return hex;
}

// size holds the buffer's capacity on entry and the key's length on return. Key types without a
// raw form of this length give false.
bool RawPublicKey(EVP_PKEY* key, uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE]) {
  size_t size = RY_SIGNATURE_PUBLIC_KEY_SIZE;
  return EVP_PKEY_get_raw_public_key(key, raw, &size) == 1 && size == RY_SIGNATURE_PUBLIC_KEY_SIZE;
}

// An empty string means that the raw public key could not be read.
std::string KeyIdHex(EVP_PKEY* key) {
  uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE];
  if (!RawPublicKey(key, raw)) return {};
  uint8_t id[RY_SIGNATURE_KEY_ID_SIZE];
  platform::KeyIdOfPublicKey(raw, id);
  return Hex(id, sizeof id);
}

bool GenerateKeyPair(const std::string& private_path, const std::string& public_path,
                     std::string* key_id, std::string* error) {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (key == nullptr) {
    *error = "key generation failed";
    return false;
  }
  // The private key's text lives only in secure memory that is cleared when freed.
  Bio private_pem(BIO_new(BIO_s_secmem()));
  // Both halves are encoded before a file is created, so an encoding failure leaves nothing to
  // undo.
  Bio public_pem(BIO_new(BIO_s_mem()));
  if (private_pem == nullptr || public_pem == nullptr ||
      PEM_write_bio_PrivateKey(private_pem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1 ||
      PEM_write_bio_PUBKEY(public_pem.get(), key.get()) != 1) {
    *error = "encoding the key pair failed";
    return false;
  }
  if (!WriteNewFile(private_path, 0600, private_pem.get(), error)) return false;
  if (!WriteNewFile(public_path, 0644, public_pem.get(), error)) {
    // WriteNewFile has just created this file, so no older key can be lost. If both paths are the
    // same, the second create fails and this removes the first file.
    unlink(private_path.c_str());
    return false;
  }
  *key_id = KeyIdHex(key.get());
  return true;
}

namespace {

std::string ShownName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

}  // namespace

Key ParsePrivateKey(const std::string& text, const std::string& name, std::string* error) {
  std::string label = PemLabel(text);
  // Only this label gets its own message; other text goes to the parser, which fails on what it
  // cannot read.
  if (label == "PUBLIC KEY") {
    *error = name + ": is a public key, not a private key";
    return nullptr;
  }
  // The BIO reads text in place, so text must outlive it.
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  EVP_PKEY* key =
      bio != nullptr ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  return CheckEd25519(key, name, "private key", error);
}

Key ParsePublicKey(const std::string& text, const std::string& name, std::string* error) {
  // Named without reading it: a private key's text goes no further than this check.
  if (IsPrivateLabel(PemLabel(text))) {
    *error = name + ": is a private key, not a public key; give the public key of the pair";
    return nullptr;
  }
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  EVP_PKEY* key =
      bio != nullptr ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  return CheckEd25519(key, name, "public key", error);
}

Key LoadPrivateKey(const std::string& path, std::string* error) {
  std::string text;
  if (!ReadKeyFile(path, true, &text, error)) return nullptr;
  Key key = ParsePrivateKey(text, ShownName(path), error);
  // Runs whether or not parsing succeeded. OPENSSL_cleanse is used because a plain memset of a
  // buffer about to be freed may be optimised away.
  OPENSSL_cleanse(text.data(), text.size());
  return key;
}

Key LoadPublicKey(const std::string& path, std::string* error) {
  std::string text;
  if (!ReadKeyFile(path, false, &text, error)) return nullptr;
  Key key = ParsePublicKey(text, ShownName(path), error);
  OPENSSL_cleanse(text.data(), text.size());  // it may have been a private key
  return key;
}

bool WritePublicKeyInto(EVP_PKEY* key, const std::string& folder, std::string* written,
                        std::string* error) {
  uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE];
  if (!RawPublicKey(key, raw)) {
    *error = "reading the public key failed";
    return false;
  }
  uint8_t id[RY_SIGNATURE_KEY_ID_SIZE];
  platform::KeyIdOfPublicKey(raw, id);
  char name[platform::kTrustFileNameSize];
  platform::TrustFileNameOf(id, name);
  // Rebuild the key from its raw bytes so that only the public half is ever written.
  Key public_only(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw));
  Bio pem(BIO_new(BIO_s_mem()));
  if (public_only == nullptr || pem == nullptr ||
      PEM_write_bio_PUBKEY(pem.get(), public_only.get()) != 1) {
    *error = "encoding the public key failed";
    return false;
  }
  std::string path = folder + "/" + name;
  struct stat st;
  // WriteNewFile refuses an existing name, so an old entry goes first. lstat and unlink act on a
  // symbolic link itself, not its target. This comes after encoding, so a failure there leaves the
  // old entry in place.
  if (lstat(path.c_str(), &st) == 0 && unlink(path.c_str()) != 0) {
    *error = Errno(path);
    return false;
  }
  if (!WriteNewFile(path, 0644, pem.get(), error)) return false;
  *written = path;
  return true;
}

}  // namespace rysign

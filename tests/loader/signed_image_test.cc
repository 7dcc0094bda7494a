// The signature block and its verification, over images in memory and trust stores in
// temporary folders.

#include "platform/signed_image.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/loader/test_support.h"

namespace ry::test {
namespace {

using platform::SignatureCheck;

// Checks the signing and verification functions directly, on images held in memory. SetUp strips a
// fixture module to its unsigned bytes, makes two key pairs and puts one public key in a trust
// folder. The tests sign those bytes, change the image, the block, the digest or the trust folder,
// and compare the SignatureCheck that comes back, mostly through Verify. Others read the block's
// fields at their fixed offsets and repeat the cryptography with OpenSSL, so the format is pinned
// apart from the code that writes it.
class SignedImageTest : public ::testing::Test {
 protected:
  // trust_ has to be set before Trust is called, as it names the folder the key goes into.
  // untrusted_ gets a key pair but no place in that folder.
  void SetUp() override {
    image_ = Unsigned(ReadBytes(FixturePath("identity_one.dll")));
    trusted_ = MakeKey(dir_.path(), "trusted");
    untrusted_ = MakeKey(dir_.path(), "untrusted");
    trust_ = dir_ / "trust";
    Trust(trusted_, trust_);
  }

  // Passes the executable's owner as the owner to hold the trust store to, and asks for no report,
  // since the result alone is compared.
  SignatureCheck Verify(const std::vector<uint8_t>& image, const std::string& trust) {
    return platform::VerifySignedImage(image.data(), image.size(), trust.c_str(),
                                       platform::ExecutableOwner(), nullptr);
  }

  TempDir dir_;
  std::vector<uint8_t> image_;
  TestKey trusted_;
  TestKey untrusted_;
  std::string trust_;
};

// Byte offset, from the end of a signed image, of a field of its block.
size_t FromEnd(size_t field_offset) {
  // The version field at offset 88 is 128 - 88 = 40 bytes before the end. This holds only while
  // the block is the last thing in the image, so not after bytes were appended.
  return RY_SIGNATURE_BLOCK_SIZE - field_offset;
}

TEST_F(SignedImageTest, EveryDamageIsRefusedWithItsReason) {
  using Mutation = std::function<void(std::vector<uint8_t>&)>;
  // The returned function captures by value, because it runs long after the offset and value
  // parameters are gone.
  auto at_end = [](size_t offset_in_block, uint8_t value) -> Mutation {
    return [=](std::vector<uint8_t>& b) { b[b.size() - FromEnd(offset_in_block)] = value; };
  };
  auto flip = [](size_t index) -> Mutation {
    return [=](std::vector<uint8_t>& b) { b[index] ^= 0x01; };
  };
  // Also the offset of the block's first byte in the signed image: body + 10 is inside the
  // signature and body + 64 is the first byte of the key id.
  const size_t body = image_.size();
  struct Case {
    const char* name;
    Mutation mutate;
    SignatureCheck expected;
  };
  // Without the magic at the end, and with no whole block further in, an image counts as unsigned.
  // With the magic there, the fields have to fit: after the block is doubled, the last one still
  // gives body as the signed length, but body + 128 bytes stand before it, so it is damaged. The
  // numbers are little-endian: a 1 at offset 93 turns block size 128 into 128 + 256 = 384. Only a
  // block that fits gets as far as the key and the signature.
  const Case cases[] = {
      {"untouched", [](std::vector<uint8_t>&) {}, SignatureCheck::kValid},
      {"block removed", [](std::vector<uint8_t>& b) { b.resize(b.size() - 128); },
       SignatureCheck::kUnsigned},
      {"last byte cut", [](std::vector<uint8_t>& b) { b.pop_back(); }, SignatureCheck::kUnsigned},
      {"cut to 127 bytes", [](std::vector<uint8_t>& b) { b.resize(127); },
       SignatureCheck::kUnsigned},
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, SignatureCheck::kUnsigned},
      {"a body byte cut out", [](std::vector<uint8_t>& b) { b.erase(b.begin() + 100); },
       SignatureCheck::kDamagedBlock},
      {"block appended twice",
       [](std::vector<uint8_t>& b) { b.insert(b.end(), b.end() - 128, b.end()); },
       SignatureCheck::kDamagedBlock},
      {"first byte changed", flip(0), SignatureCheck::kBadSignature},
      {"middle byte changed", flip(body / 2), SignatureCheck::kBadSignature},
      {"last signed byte changed", flip(body - 1), SignatureCheck::kBadSignature},
      {"signature changed", flip(body + 10), SignatureCheck::kBadSignature},
      {"signature's last byte changed", flip(body + 63), SignatureCheck::kBadSignature},
      {"key id changed", flip(body + 64), SignatureCheck::kUnknownKey},
      {"signed length one less", at_end(80, static_cast<uint8_t>((body - 1) & 0xFF)),
       SignatureCheck::kDamagedBlock},
      {"signed length high byte", at_end(87, 1), SignatureCheck::kDamagedBlock},
      {"version 0", at_end(88, 0), SignatureCheck::kDamagedBlock},
      {"version 3", at_end(88, 3), SignatureCheck::kDamagedBlock},
      {"version 1, which is retired", at_end(88, 1), SignatureCheck::kRetiredVersion},
      {"block size 127", at_end(92, 127), SignatureCheck::kDamagedBlock},
      {"block size 384", at_end(93, 1), SignatureCheck::kDamagedBlock},
      {"magic changed", at_end(120, 'X'), SignatureCheck::kUnsigned},
      {"magic's last byte changed", at_end(127, 'X'), SignatureCheck::kUnsigned},
      // A whole block with bytes after it: the signed file, appended to.
      {"one byte appended", [](std::vector<uint8_t>& b) { b.push_back(0); },
       SignatureCheck::kBytesAfterBlock},
      {"a block's size of zeros appended",
       [](std::vector<uint8_t>& b) { b.resize(b.size() + 128); }, SignatureCheck::kBytesAfterBlock},
      {"the magic appended",
       [](std::vector<uint8_t>& b) {
         const std::string_view magic(RY_SIGNATURE_MAGIC, RY_SIGNATURE_MAGIC_SIZE);
         // The image now ends in the magic, so its last 128 bytes are taken for a block, but they
         // start 8 bytes too late and the fields do not fit. That is why the result is a damaged
         // block and not bytes after one.
         b.insert(b.end(), magic.begin(), magic.end());
       },
       SignatureCheck::kDamagedBlock},
  };
  const std::vector<uint8_t> signed_image = SignedWith(image_, trusted_.key.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a fresh copy, so no change carries over to the next.
    std::vector<uint8_t> image = signed_image;
    c.mutate(image);
    EXPECT_EQ(Verify(image, trust_), c.expected);
  }
}

TEST_F(SignedImageTest, BytesAfterTheBlockAreCountedAndTheBlockIsKept) {
  std::vector<uint8_t> image = SignedWith(image_, trusted_.key.get());
  // Copied before anything is appended, while the block is still the last 128 bytes.
  const std::vector<uint8_t> block(image.end() - RY_SIGNATURE_BLOCK_SIZE, image.end());
  image.insert(image.end(), {'a', 'b', 'c'});
  RySignatureBlock read;
  EXPECT_EQ(platform::ReadSignatureBlock(image.data(), image.size(), &read),
            SignatureCheck::kBytesAfterBlock);
  // The caller gets the block's contents although the result is not kValid.
  EXPECT_EQ(std::memcmp(&read, block.data(), sizeof read), 0);
  // The number of extra bytes follows from the block: image size less signed length less the
  // block's own 128, which leaves 3.
  EXPECT_EQ(image.size() - read.signed_length - RY_SIGNATURE_BLOCK_SIZE, 3u);
  EXPECT_STREQ(platform::SignatureCheckName(SignatureCheck::kBytesAfterBlock),
               "bytes after the signature block");
}

// The digest a reader took in pieces as it copied decides, not the image's bytes: the pieces
// give the one-shot digest, and a digest of other bytes is a bad signature whatever the image.
TEST_F(SignedImageTest, ADigestTakenInPiecesIsTheOneTheSignatureIsCheckedAgainst) {
  const std::vector<uint8_t> image = SignedWith(image_, trusted_.key.get());
  const uint64_t signed_length = image.size() - RY_SIGNATURE_BLOCK_SIZE;
  uint8_t whole[RY_SIGNATURE_DIGEST_SIZE];
  platform::DigestOfSignedBytes(image.data(), signed_length, whole);
  // Sizes of one byte, just under and exactly SHA-256's 64-byte input block, a larger buffer, and
  // all at once. Pieces of 63 make the digest carry bytes over from one call to the next.
  for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{4096}, size_t(signed_length)}) {
    platform::SignedBytesDigest digest;
    for (uint64_t at = 0; at < signed_length; at += piece)
      digest.Add(image.data() + at,
                 static_cast<size_t>(std::min<uint64_t>(piece, signed_length - at)));
    uint8_t pieces[RY_SIGNATURE_DIGEST_SIZE];
    digest.Finish(pieces);
    EXPECT_EQ(std::memcmp(pieces, whole, sizeof whole), 0) << "pieces of " << piece;
  }

  const uint32_t owner = platform::ExecutableOwner();
  platform::SignatureReport report;
  // The digest handed in is used in place of hashing the image.
  EXPECT_EQ(platform::VerifySignedImageWithDigest(image.data(), image.size(), whole,
                                                  trust_.c_str(), owner, &report),
            SignatureCheck::kValid);
  EXPECT_EQ(std::memcmp(report.digest, whole, sizeof whole), 0);
  uint8_t other[RY_SIGNATURE_DIGEST_SIZE];
  std::memcpy(other, whole, sizeof other);
  // One bit of the digest changes while the image stays intact, so the refusal can only come from
  // the digest.
  other[7] ^= 0x40;
  EXPECT_EQ(platform::VerifySignedImageWithDigest(image.data(), image.size(), other,
                                                  trust_.c_str(), owner, nullptr),
            SignatureCheck::kBadSignature);
  // Without a digest the image is hashed: a changed byte is caught as before.
  std::vector<uint8_t> changed = image;
  // This change is in the signed bytes; the null digest in the call below is what makes the
  // function hash them.
  changed[100] ^= 0x01;
  EXPECT_EQ(platform::VerifySignedImageWithDigest(changed.data(), changed.size(), nullptr,
                                                  trust_.c_str(), owner, nullptr),
            SignatureCheck::kBadSignature);
}

TEST_F(SignedImageTest, ABlockOfTheRetiredVersionIsRefusedEvenWithAGoodSignature) {
  // Signed with the trusted key, so neither the key nor the signature gives a reason to refuse.
  const std::vector<uint8_t> retired = SignedWithRetiredVersion(image_, trusted_.key.get());
  EXPECT_EQ(Verify(retired, trust_), SignatureCheck::kRetiredVersion);
  RySignatureBlock block;
  EXPECT_EQ(platform::ReadSignatureBlock(retired.data(), retired.size(), &block),
            SignatureCheck::kRetiredVersion);
  // The block is filled in for a retired version too, so a caller can still tell which key signed
  // it.
  EXPECT_EQ(block.version, 1u);
  // Signing again replaces the retired block with one of the current version.
  std::vector<uint8_t> again = SignedWith(retired, trusted_.key.get());
  // The same size shows that the old block was taken off first; a second one on top would add 128
  // bytes.
  EXPECT_EQ(again.size(), retired.size());
  EXPECT_EQ(Verify(again, trust_), SignatureCheck::kValid);
}

TEST_F(SignedImageTest, EveryReservedByteMustBeZero) {
  const std::vector<uint8_t> signed_image = SignedWith(image_, trusted_.key.get());
  for (size_t i = 0; i < RY_SIGNATURE_RESERVED_SIZE; ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> image = signed_image;
    // The reserved bytes start at offset 96 of the block, so i = 0 is 32 bytes before the end. The
    // rest of the block is untouched and still fits.
    image[image.size() - FromEnd(96 + i)] = 0x80;
    EXPECT_EQ(Verify(image, trust_), SignatureCheck::kDamagedBlock);
  }
}

TEST_F(SignedImageTest, OnlyAKeyOfTheTrustStoreVouches) {
  // The signature is good, but its key is not in the store; the result says so and does not call
  // the signature bad.
  EXPECT_EQ(Verify(SignedWith(image_, untrusted_.key.get()), trust_), SignatureCheck::kUnknownKey);

  // Re-signing replaces the block: the image signed by one key, then by the other, carries one
  // block, and it is the second key's.
  std::vector<uint8_t> twice =
      SignedWith(SignedWith(image_, untrusted_.key.get()), trusted_.key.get());
  EXPECT_EQ(twice.size(), image_.size() + RY_SIGNATURE_BLOCK_SIZE);
  EXPECT_EQ(Verify(twice, trust_), SignatureCheck::kValid);
}

TEST_F(SignedImageTest, ATrustFileMustHoldTheEd25519KeyItIsNamedFor) {
  const std::vector<uint8_t> image = SignedWith(image_, trusted_.key.get());
  // The store is searched by file name, made from the key id in the block. Each folder below has
  // its file, or whatever replaces it, under this name, so the lookup finds it and the contents
  // decide.
  const std::string file_name = trusted_.id + ".pub";

  // Another key's PEM under the trusted key's name.
  std::string misnamed = dir_ / "misnamed";
  MakeFolder(misnamed);
  // The file is a proper public key, but its own id does not match the name it is stored under.
  CopyFile(untrusted_.public_path, misnamed + "/" + file_name);

  std::string garbage = dir_ / "garbage";
  MakeFolder(garbage);
  WriteBytes(garbage + "/" + file_name, {'n', 'o', 't', ' ', 'P', 'E', 'M'});

  std::string folder_instead = dir_ / "folder-instead";
  MakeFolder(folder_instead);
  MakeFolder(folder_instead + "/" + file_name);

  // A PEM public key of another algorithm.
  std::string wrong_kind = dir_ / "wrong-kind";
  MakeFolder(wrong_kind);
  {
    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(ec, nullptr);
    std::string path = wrong_kind + "/" + file_name;
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_PUBKEY(f, ec);
    std::fclose(f);
    // Gives the file the same mode as a proper trust file whatever the umask, so that the
    // algorithm is the reason for refusal.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EVP_PKEY_free(ec);
  }

  // The private key file itself (PEM of a private key, not a public one).
  std::string private_instead = dir_ / "private-instead";
  MakeFolder(private_instead);
  CopyFile(trusted_.private_path, private_instead + "/" + file_name);

  // The right key, with something else in the file.
  const std::vector<uint8_t> pem = ReadBytes(trusted_.public_path);
  // Makes a trust folder whose one file is the right PEM text with something before or after it,
  // and returns the folder's path.
  auto variant = [&](const std::string& name, const std::string& before, const std::string& after) {
    std::string folder = dir_ / name;
    MakeFolder(folder);
    std::vector<uint8_t> bytes(before.begin(), before.end());
    bytes.insert(bytes.end(), pem.begin(), pem.end());
    bytes.insert(bytes.end(), after.begin(), after.end());
    WriteBytes(folder + "/" + file_name, bytes);
    return folder;
  };
  std::string text_before = variant("text-before", "my key\n", "");
  // The same key twice: even a repeat of the right key is more than the file may hold.
  std::string two_keys = variant("two-keys", "", std::string(pem.begin(), pem.end()));
  std::string blank_around = variant("blank-around", "\n  \n", "\n\n");
  // Blank lines around the key are accepted, which also shows that variant builds a usable folder
  // and that the text in text-before is what gets it refused.
  EXPECT_EQ(Verify(image, blank_around), SignatureCheck::kValid);
  std::string crlf = dir_ / "crlf";
  MakeFolder(crlf);
  std::vector<uint8_t> with_crlf;
  for (uint8_t c : pem) {
    // Puts a carriage return before each newline, as an editor with Windows line ends would save
    // the file.
    if (c == '\n') with_crlf.push_back('\r');
    with_crlf.push_back(c);
  }
  WriteBytes(crlf + "/" + file_name, with_crlf);
  EXPECT_EQ(Verify(image, crlf), SignatureCheck::kValid);

  // All of these end in kUnknownKey, a missing folder included: a trust file that cannot be used
  // counts the same as no file.
  for (const std::string& folder : {misnamed, garbage, folder_instead, wrong_kind, private_instead,
                                    text_before, two_keys, dir_ / "missing"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(Verify(image, folder), SignatureCheck::kUnknownKey);
  }
  // With no trust folder at all, no key is known, even for a properly signed image.
  EXPECT_EQ(platform::VerifySignedImage(image.data(), image.size(), nullptr, 0, nullptr),
            SignatureCheck::kUnknownKey);
}

TEST_F(SignedImageTest, BlockLayoutAndKeyId) {
  const std::vector<uint8_t> image = SignedWith(image_, trusted_.key.get());
  const uint8_t* block = image.data() + image_.size();
  // The offsets and the magic are written out as numbers and text, not taken from the header's
  // constants, so a change to the layout there fails here.
  EXPECT_EQ(std::memcmp(block + 120, "RYSIGBLK", 8), 0);
  uint64_t signed_length;
  uint32_t version;
  uint32_t block_size;
  // Copied out with memcpy because the block starts wherever the body ends, which need not be
  // aligned for an 8-byte number.
  std::memcpy(&signed_length, block + 80, 8);
  std::memcpy(&version, block + 88, 4);
  std::memcpy(&block_size, block + 92, 4);
  EXPECT_EQ(signed_length, image_.size());
  EXPECT_EQ(version, 2u);
  EXPECT_EQ(block_size, 128u);

  // The signature is Ed25519 of the SHA-256 digest of the signed bytes.
  {
    uint8_t digest[32];
    unsigned digest_size = 0;
    ASSERT_EQ(EVP_Digest(image_.data(), image_.size(), digest, &digest_size, EVP_sha256(), nullptr),
              1);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_NE(ctx, nullptr);
    // The digest type is null because Ed25519 takes its message as it is; the message here is the
    // 32-byte SHA-256 digest, not the image.
    EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, trusted_.key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, block, 64, digest, sizeof digest), 1);
    EVP_MD_CTX_free(ctx);
  }

  // The key id is the first 16 bytes of SHA-256 over the raw public key.
  uint8_t raw[32];
  ASSERT_TRUE(rysign::RawPublicKey(trusted_.key.get(), raw));
  uint8_t digest[32];
  unsigned digest_size = 0;
  ASSERT_EQ(EVP_Digest(raw, sizeof raw, digest, &digest_size, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(std::memcmp(block + 64, digest, 16), 0);
  // 16 bytes in hex give the 32 characters of the id, the same text that names the trust file.
  EXPECT_EQ(rysign::Hex(digest, 16), trusted_.id);

  RySignatureBlock read;
  ASSERT_EQ(platform::ReadSignatureBlock(image.data(), image.size(), &read),
            SignatureCheck::kValid);
  EXPECT_EQ(std::memcmp(read.key_id, digest, 16), 0);
  char name[platform::kTrustFileNameSize];
  platform::TrustFileNameOf(read.key_id, name);
  EXPECT_EQ(std::string(name), trusted_.id + ".pub");

  // A damaged block is not handed out.
  std::vector<uint8_t> damaged = image;
  // Offset 88 is the version again; 9 is not a version the reader knows.
  damaged[damaged.size() - FromEnd(88)] = 9;
  // read still holds the good block from the call above, so the zeros checked below prove that a
  // damaged block clears the caller's struct and does not leave old contents in it.
  ASSERT_EQ(platform::ReadSignatureBlock(damaged.data(), damaged.size(), &read),
            SignatureCheck::kDamagedBlock);
  const RySignatureBlock zero{};
  EXPECT_EQ(std::memcmp(&read, &zero, sizeof read), 0);
}

TEST_F(SignedImageTest, KeysAreWrittenPrivatelyAndNeverInTheClear) {
  struct stat st;
  ASSERT_EQ(stat(trusted_.private_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(trusted_.public_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::vector<uint8_t> text = ReadBytes(trusted_.public_path);
  // A mix-up of the two files would put the private key under the public name, readable by all
  // with mode 0644.
  EXPECT_EQ(std::string(text.begin(), text.end()).find("PRIVATE"), std::string::npos);
  std::string trusted_file = trust_ + "/" + trusted_.id + ".pub";
  // The copy in the trust folder is checked as well, since it is written separately by Trust.
  text = ReadBytes(trusted_file);
  EXPECT_EQ(std::string(text.begin(), text.end()).find("PRIVATE"), std::string::npos);
}

}  // namespace
}  // namespace ry::test

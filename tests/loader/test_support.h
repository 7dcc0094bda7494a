// Helpers shared by the module tests: temporary folders, files, child programs, keys, and the
// places the build put its fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

#include "tools/rysign/key_files.h"

namespace ry::test {

// Build outputs the tests use.
std::string FixturePath(const char* name);  // a module of tests/loader/fixtures
std::string DecoyPrngPath();                // the decoy "bcryptprimitives.dll"
std::string SystemModulePath();             // the real "bcryptprimitives.dll"
std::string BuildTrustFolder();             // the build's trust store (bin/system/trust)
rysign::Key BuildSigningKey();              // the build's private key, which that store trusts
std::string RysignPath();
std::string ProbePath();

// A folder under the temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, int mode = 0644);
void CopyFile(const std::string& from, const std::string& to);
void MakeFolder(const std::string& path);  // the folder itself with mode 0755

// The file's bytes without a trailing signature block.
std::vector<uint8_t> Unsigned(const std::vector<uint8_t>& image);

// A fresh key pair in folder ("<name>.key", "<name>.pub"), and helpers over it.
struct TestKey {
  std::string private_path;
  std::string public_path;
  std::string id;  // hex
  rysign::Key key;
};
TestKey MakeKey(const std::string& folder, const std::string& name);
// Puts key's public key into the trust folder (which is created when missing).
void Trust(const TestKey& key, const std::string& trust_folder);
// Signs image (replacing a block) with key.
std::vector<uint8_t> SignedWith(std::vector<uint8_t> image, EVP_PKEY* key);
// Signs the unsigned image with key the retired way: a version-1 block whose Ed25519 signature
// signs the bytes themselves.
std::vector<uint8_t> SignedWithRetiredVersion(std::vector<uint8_t> image, EVP_PKEY* key);

// Runs a program to its end. cwd empty: the current one. extra_env: "NAME=value" entries added
// to the environment.

// UTF-16 of UTF-8 text (for platform calls that take file names).
std::u16string Wide(const std::string& text);

// How many mappings of sealed module copies the process has (to see that a refused module was
// never mapped and that a freed one went away).
int SealedCopyMappings();
// How many descriptors the process has open.
int OpenDescriptors();

}  // namespace ry::test

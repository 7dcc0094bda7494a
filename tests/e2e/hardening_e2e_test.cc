// Hardening end to end, from copies of the installed layout: the refused policies show as
// warnings, and once the signature policy is applied a tampered system module or an empty trust
// store stops the start-up (the module's import fails with ERROR_INVALID_IMAGE_HASH and the run
// with StatusNotFound); with test signing on, both start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/kernel_features.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = RY_BIN;

// An installed layout in a temporary folder: bin/ryhost and bin/system/ with the build's trust
// store, options file and system module.
class Installation {
 public:
  Installation() {
    char pattern[] = "/tmp/ryhost-harden-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "bin" / "system");
    fs::copy_file(kBin + "/ryhost", ryhost());
    fs::copy(kBin + "/system/trust", system() / "trust", fs::copy_options::recursive);
    fs::copy_file(kBin + "/system/code-integrity.conf", system() / "code-integrity.conf");
    fs::copy_file(kBin + "/system/bcryptprimitives.dll", system() / "bcryptprimitives.dll");
  }
  ~Installation() { fs::remove_all(root_); }

  fs::path ryhost() const { return root_ / "bin" / "ryhost"; }
  fs::path system() const { return root_ / "bin" / "system"; }

  void SetTestSigning(bool on) {
    std::ofstream(system() / "code-integrity.conf", std::ios::trunc)
        << "test-signing = " << (on ? "on" : "off") << "\n";
  }

  // Changes one byte of the system module inside its signed bytes, where the dynamic loader
  // does not look (the compiler's note), so that the module still loads without a signature.
  bool TamperWithSystemModule() {
    fs::path path = system() / "bcryptprimitives.dll";
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    size_t at = bytes.find("GCC: (");
    if (at == std::string::npos) at = bytes.find("clang version");
    if (at == std::string::npos) return false;
    bytes[at] ^= 0x20;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return true;
  }

  void EmptyTrustStore() {
    for (const auto& entry : fs::directory_iterator(system() / "trust")) fs::remove(entry.path());
  }

  // Runs the copied ryhost with --version through rytrace at verbose level.
  ry::test::ProgramResult RunVersion(const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> argv = {kBin + "/rytrace", "run",      "--level", "5", "--",
                                     ryhost().string(), "--version"};
    return ry::test::RunProgram(argv[0], argv, root_.string(), extra_env);
  }

  fs::path root() const { return root_; }

 private:
  fs::path root_;
};

// Lines of rytrace's output that carry a component's message ("... host 24: text").
std::vector<std::string> Lines(const std::string& output, const std::string& component,
                               int number) {
  std::vector<std::string> lines;
  const std::string key = " " + component + " " + std::to_string(number) + ": ";
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (line.find(key) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool Contains(const std::string& line, const std::string& text) {
  return line.find(text) != std::string::npos;
}

TEST(HardeningEndToEnd, ARunShowsItsRefusedPoliciesAndAppliesTheSignaturePolicy) {
  Installation install;
  ry::test::ProgramResult r = install.RunVersion();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  auto refused = Lines(r.out, "process", 25);
  EXPECT_FALSE(refused.empty()) << r.out;
  for (const char* name : {"ControlFlowGuardPolicy", "FontDisablePolicy"}) {
    int seen = 0;
    for (const auto& line : refused) seen += Contains(line, name);
    EXPECT_EQ(seen, 1) << name;
  }
  // Applied; or, where the kernel cannot supervise executable mappings, refused with its error
  // (the loader's checks stay: the tests below hold either way).
  const int outcome = ry::test::KernelSupervisesMappings() ? 30 : 29;
  EXPECT_EQ(Lines(r.out, "process", outcome).size(), 1u) << r.out;
  EXPECT_TRUE(Lines(r.out, "process", 28).empty());
  // The start message follows the hardening.
  size_t signature = r.out.find(" process " + std::to_string(outcome) + ": ");
  size_t started = r.out.find(" host 18: ");
  EXPECT_LT(signature, started);
  EXPECT_EQ(Lines(r.out, "host", 24).size(), 1u);
}

// The signature checks use the crypto library's built-in algorithms only: a configuration file
// named from the environment, here one that would leave nothing but the null provider, changes
// nothing about the start.
TEST(HardeningEndToEnd, TheCryptoLibrarysConfigurationFileIsNotRead) {
  Installation install;
  const fs::path config = install.root() / "crypto.cnf";
  std::ofstream(config) << "openssl_conf = init\n[init]\nproviders = providers\n"
                           "[providers]\nnull = null\n[null]\nactivate = 1\n";
  ry::test::ProgramResult r = install.RunVersion({"OPENSSL_CONF=" + config.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out, "process", ry::test::KernelSupervisesMappings() ? 30 : 29).size(), 1u)
      << r.out;
  EXPECT_TRUE(Lines(r.out, "import", 10).empty()) << r.out;
  EXPECT_EQ(Lines(r.out, "host", 24).size(), 1u);
}

struct Damage {
  const char* what;
  bool (*apply)(Installation&);
};

const Damage kDamages[] = {
    {"a changed byte in the system module",
     [](Installation& i) { return i.TamperWithSystemModule(); }},
    {"an empty trust store",
     [](Installation& i) {
       i.EmptyTrustStore();
       return true;
     }},
};

TEST(HardeningEndToEnd, AnUntrustedSystemModuleStopsTheStartUp) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    Installation install;
    ASSERT_TRUE(damage.apply(install));
    ry::test::ProgramResult r = install.RunVersion();
    EXPECT_EQ(r.exit_code, 0x11) << r.out << r.err;  // StatusNotFound exits with 0x80000011
    auto import = Lines(r.out, "import", 10);
    ASSERT_EQ(import.size(), 1u) << r.out;
    EXPECT_TRUE(Contains(import[0], "0x8300080000000241")) << import[0];  // error 577
    EXPECT_EQ(Lines(r.out, "host", 19).size(), 1u);
    EXPECT_TRUE(Lines(r.out, "host", 24).empty());
  }
}

TEST(HardeningEndToEnd, WithTestSigningOnBothStart) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    Installation install;
    install.SetTestSigning(true);
    ASSERT_TRUE(damage.apply(install));
    ry::test::ProgramResult r = install.RunVersion();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(Lines(r.out, "process", 28).size(), 1u) << r.out;
    EXPECT_TRUE(Lines(r.out, "process", 30).empty());
    EXPECT_TRUE(Lines(r.out, "import", 10).empty()) << r.out;
    EXPECT_EQ(Lines(r.out, "host", 24).size(), 1u);
  }
}

}  // namespace

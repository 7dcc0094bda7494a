/*
 * Prepares files, folders, keys and signed images for the module tests, and runs programs for
 * them. Failed set-up is mostly thrown as std::runtime_error, so a test stops there instead of
 * checking something half made. Keys and signatures come from the rysign functions called in this
 * process, while RunProgram starts a separate process and collects its output. The last two
 * helpers count this process's own mappings and descriptors through /proc, so they need Linux.
 */
#include "tests/modules/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/posix/utf_codec.h"
#include "platform/signed_image.h"
#include "tools/rysign/image_signing.h"

// POSIX leaves this declaration to the program; RunProgram copies the variables from it.
extern char** environ;

namespace ry::testing {

std::string FixturePath(const char* name) {
  return std::string(RY_MODULE_FIXTURE_DIR) + "/" + name;
}
std::string DecoyPrngPath() {
  return FixturePath("decoy/bcryptprimitives.dll");
}
std::string SystemModulePath() {
  return RY_SYSTEM_MODULE;
}
std::string BuildTrustFolder() {
  return RY_BUILD_TRUST_FOLDER;
}
std::string RysignPath() {
  return RY_RYSIGN;
}
std::string ProbePath() {
  return RY_MODULE_PROBE;
}

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/ry-modules-XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs the string's own buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not throw for a file it cannot remove, which matters in a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators take every byte as it is; formatted ones would skip white space.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  // The mode given to open is cut by the umask and ignored for a file that already exists: under
  // umask 022, 0775 would become 0755. This sets it exactly.
  fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
}

void CopyFile(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + from);
  WriteBytes(to, ReadBytes(from), static_cast<int>(st.st_mode & 0777));
}

void MakeFolder(const std::string& path) {
  std::filesystem::create_directories(path);
}

// An image whose block does not read as valid comes back whole, so a damaged block is not
// stripped.
std::vector<uint8_t> Unsigned(const std::vector<uint8_t>& image) {
  RySignatureBlock block;
  if (platform::ReadSignatureBlock(image.data(), image.size(), &block) !=
      platform::SignatureCheck::kValid)
    return image;
  return {image.begin(), image.end() - RY_SIGNATURE_BLOCK_SIZE};
}

TestKey MakeKey(const std::string& folder, const std::string& name) {
  TestKey key;
  key.private_path = folder + "/" + name + ".key";
  key.public_path = folder + "/" + name + ".pub";
  std::string error;
  if (!rysign::GenerateKeyPair(key.private_path, key.public_path, &key.id, &error))
    throw std::runtime_error(error);
  // The key is read back from its file, so tests use what was really written.
  key.key = rysign::LoadPrivateKey(key.private_path, &error);
  if (key.key == nullptr) throw std::runtime_error(error);
  return key;
}

void Trust(const TestKey& key, const std::string& trust_folder) {
  MakeFolder(trust_folder);
  std::string written;
  std::string error;
  if (!rysign::WritePublicKeyInto(key.key.get(), trust_folder, &written, &error))
    throw std::runtime_error(error);
}

std::vector<uint8_t> SignedWith(std::vector<uint8_t> image, EVP_PKEY* key) {
  std::string error;
  if (!rysign::SignImage(&image, key, &error)) throw std::runtime_error(error);
  return image;
}

// argv must not be empty, and its first entry must be a path, since execve does not search PATH.
// Exit code 126 means the folder could not be entered, 127 that the program did not start, and -1
// that it did not exit normally.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>& extra_env) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  // These pointers lead into env_strings, which must not grow after this. Both arrays are built
  // before fork because a child of a threaded process should not allocate memory before execve.
  for (std::string& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copy, so the program keeps these two streams while the
    // original pipe ends close at execve.
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  // While the parent holds a write end, read never reports the end and the loop below would not
  // finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProgramResult result{-1, {}, {}};
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  // Both pipes are drained together: reading one to its end first could hang once the child fills
  // the other and blocks.
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::u16string Wide(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  platform::utf::Result size = platform::utf::Utf8ToUtf16(bytes, text.size(), nullptr, 0, false);
  std::u16string wide(size.units, u'\0');
  platform::utf::Utf8ToUtf16(bytes, text.size(), wide.data(), wide.size(), false);
  return wide;
}

// Counts mappings, not modules: one copy mapped in three parts counts as three.
int SealedCopyMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line))
    if (line.find("memfd:ry-module") != std::string::npos) ++count;
  return count;
}

// The count includes the descriptor that the iteration itself opens, so compare it only with
// another result of this function.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

}  // namespace ry::testing

// The signature policy: once applied, every module load requires a trusted signature whatever
// its flags. It lasts for the life of the process, so each test applies it in a child.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/errors.h"
#include "platform/hardening.h"
#include "platform/modules.h"
#include "tests/loader/test_support.h"

namespace ry::test {
namespace {

platform::HMODULE LoadPlain(const std::string& path) {
  std::u16string wide = Wide(path);
  return platform::LoadLibraryExW(wide.c_str(), nullptr, 0);
}

bool ApplySignaturePolicy() {
  uint32_t record = platform::kSignatureSignedOnly | platform::kSignatureOptIn;
  return platform::SetProcessMitigationPolicy(platform::ProcessSignaturePolicy, &record,
                                              sizeof record) != 0;
}

TEST(SignaturePolicyDeathTest, EveryLaterLoadRequiresATrustedSignature) {
  TempDir dir;
  const std::string before = dir / "before.dll";
  const std::string after = dir / "after.dll";
  const std::string signed_copy = dir / "signed.dll";
  WriteBytes(before, Unsigned(ReadBytes(FixturePath("identity_one.dll"))));
  WriteBytes(after, Unsigned(ReadBytes(FixturePath("identity_two.dll"))));
  CopyFile(FixturePath("identity_one.dll"), signed_copy);
  EXPECT_EXIT(
      {
        if (LoadPlain(before) == nullptr) _exit(3);  // unsigned loads work until the policy
        if (!ApplySignaturePolicy()) _exit(4);
        platform::SetLastError(0);
        if (LoadPlain(after) != nullptr) _exit(5);
        if (platform::GetLastError() != platform::ERROR_INVALID_IMAGE_HASH) _exit(6);
        if (LoadPlain(signed_copy) == nullptr) _exit(7);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ry::test

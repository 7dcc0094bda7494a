// HardenProcess: every step attempted in table order, each refusal one warning, the signature
// policy after the code-integrity query. Each run hardens a child process of its own.

#include "host/hardening.h"

#include <gtest/gtest.h>

#include "platform/code_integrity.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/hardening.h"
#include "tests/host/host_test_support.h"
#include "tests/support/kernel_features.h"

namespace ry {
namespace {

using platform::fault::Service;
using test::Message;
using test::TextBytes;
using test::U32Bytes;
using test::U64Bytes;
using trace::Component;

Message Applied(const MitigationRow& row) {
  return {Component::Process, trace::ProcessPolicyApplied::kNumber, {TextBytes(row.name)}};
}
// The arguments follow the order in which they are sent: the row's name, then the 32-bit error.
Message Refused(const MitigationRow& row, uint32_t error) {
  return {Component::Process,
          trace::ProcessPolicyRefused::kNumber,
          {TextBytes(row.name), U32Bytes(error)}};
}
const Message kHeapApplied = {
    Component::Process, trace::ProcessHeapTerminationApplied::kNumber, {}};
const Message kSignatureApplied = {Component::Process,
                                   trace::ProcessSignaturePolicyApplied::kNumber,
                                   {TextBytes("SignaturePolicy")}};

// The signature policy's message of a run: applied, or where this kernel cannot supervise
// executable mappings, refused with the kernel's error.
void ExpectSignatureOutcome(const Message& m) {
  if (test::KernelSupervisesMappings()) {
    EXPECT_EQ(m, kSignatureApplied);
    return;
  }
  EXPECT_EQ(m.number, trace::ProcessSignaturePolicyRefused::kNumber);
  ASSERT_EQ(m.arguments.size(), 2u);
  EXPECT_EQ(m.arguments[0], TextBytes("SignaturePolicy"));
}

// Hardens a forked child and returns its messages in the order sent. Since arm runs inside the
// child, just before HardenProcess, a fault armed there never reaches the test process or a later
// run.
std::vector<Message> Harden(const std::function<void()>& arm = [] {}) {
  return test::CaptureInChild([&] {
    arm();
    HardenProcess();
  });
}

// The outcome of each row in a run: the row's message, one per row, in table order.
std::vector<Message> RowMessages(const std::vector<Message>& run) {
  // A run without a failed code-integrity query sends the heap message, one message per row and
  // the signature message. A shorter run gives an empty list, so that the slice below cannot go
  // past the end and the caller's comparison fails instead.
  EXPECT_EQ(run.size(), 1 + std::size(kMitigationTable) + 1);
  if (run.size() < 1 + std::size(kMitigationTable)) return {};
  return std::vector<Message>(run.begin() + 1, run.begin() + 1 + std::size(kMitigationTable));
}

TEST(HardenProcess, EveryRowIsReportedOnceInTableOrder) {
  std::vector<Message> run = Harden();
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(run.front(), kHeapApplied);
  std::vector<Message> rows = RowMessages(run);
  ASSERT_EQ(rows.size(), std::size(kMitigationTable));
  for (size_t i = 0; i < rows.size(); ++i) {
    const MitigationRow& row = kMitigationTable[i];
    if (rows[i].number == trace::ProcessPolicyRefused::kNumber) {
      ASSERT_EQ(rows[i].arguments.size(), 2u) << row.name;
      EXPECT_EQ(rows[i].arguments[0], TextBytes(row.name));
      EXPECT_NE(rows[i].arguments[1], U32Bytes(0)) << row.name;  // a refusal carries its error
    } else {
      EXPECT_EQ(rows[i], Applied(row));
    }
  }
  // No facility of Linux does the job of these: refused on every Linux system. On Windows the
  // system decides each.
  if (!platform::kSystemAppliesEveryPolicy) {
    for (size_t i : {3u, 4u, 6u, 7u, 8u, 9u, 10u})
      EXPECT_EQ(rows[i], Refused(kMitigationTable[i], platform::ERROR_NOT_SUPPORTED));
  }
  // The build's system folder has test signing off.
  ExpectSignatureOutcome(run.back());
}

TEST(HardenProcess, ARefusedRowLeavesTheOthersApplied) {
  std::vector<Message> natural = RowMessages(Harden());
  for (uint32_t refused : {1u, 3u, 6u}) {  // DEP, strict handle checks, dynamic code
    SCOPED_TRACE(kMitigationTable[refused - 1].name);
    std::vector<Message> run = Harden([refused] {
      platform::fault::Arm(Service::SetProcessMitigationPolicy, refused,
                           platform::ERROR_ACCESS_DENIED);
    });
    std::vector<Message> expected = natural;
    expected[refused - 1] = Refused(kMitigationTable[refused - 1], platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(RowMessages(run), expected);
    ExpectSignatureOutcome(run.back());
  }
}

TEST(HardenProcess, ARefusedHeapSettingIsWarnedAndTheRestGoesOn) {
  std::vector<Message> run = Harden(
      [] { platform::fault::Arm(Service::HeapSetInformation, 1, platform::ERROR_ACCESS_DENIED); });
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(run.front(), (Message{Component::Process,
                                  trace::ProcessHeapTerminationRefused::kNumber,
                                  {U32Bytes(platform::ERROR_ACCESS_DENIED)}}));
  EXPECT_EQ(RowMessages(run).size(), std::size(kMitigationTable));
  ExpectSignatureOutcome(run.back());
}

TEST(HardenProcess, AFailedCodeIntegrityQueryStillAppliesTheSignaturePolicy) {
  const uint32_t denied = static_cast<uint32_t>(platform::STATUS_ACCESS_DENIED);
  std::vector<Message> run =
      Harden([&] { platform::fault::Arm(Service::QuerySystemInformation, 1, denied); });
  ASSERT_GE(run.size(), 3u);
  const size_t n = run.size();
  EXPECT_EQ(run[n - 3], (Message{Component::CodeIntegrity,
                                 trace::CodeIntegrityQueryFailed::kNumber,
                                 {U32Bytes(denied)}}));
  EXPECT_EQ(run[n - 2], (Message{Component::Process,
                                 trace::ProcessCodeIntegrityQueryFailed::kNumber,
                                 {U64Bytes(0xFFFFFFFF00000000ull | denied)}}));
  ExpectSignatureOutcome(run[n - 1]);
}

TEST(HardenProcess, ARefusedSignaturePolicyIsWarned) {
  const uint32_t signature_call = std::size(kMitigationTable) + 1;
  std::vector<Message> run = Harden([&] {
    platform::fault::Arm(Service::SetProcessMitigationPolicy, signature_call,
                         platform::ERROR_ACCESS_DENIED);
  });
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(run.back(),
            (Message{Component::Process,
                     trace::ProcessSignaturePolicyRefused::kNumber,
                     {TextBytes("SignaturePolicy"), U32Bytes(platform::ERROR_ACCESS_DENIED)}}));
}

// The kernel refusing the supervision of executable mappings: the signature policy is reported
// refused with the kernel's error (the loader's own checks stay in force; the platform tests show
// that).
// The mapping filter is the POSIX backend's form of the signature policy; on Windows the system
// applies the policy itself and there is no filter to refuse.
#if !defined(_WIN32)
TEST(HardenProcess, AKernelThatRefusesTheMappingFilterIsWarned) {
  std::vector<Message> run = Harden([] {
    platform::fault::Arm(Service::ExecSupervisor, 1, platform::ERROR_NOT_SUPPORTED);
  });
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(run.back(),
            (Message{Component::Process,
                     trace::ProcessSignaturePolicyRefused::kNumber,
                     {TextBytes("SignaturePolicy"), U32Bytes(platform::ERROR_NOT_SUPPORTED)}}));
}
#endif

}  // namespace
}  // namespace ry

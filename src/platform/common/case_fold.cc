// The simple case folding table and its lookup. The table (case_fold_table.inc) is generated at
// build time from ICU by tools/case_fold_table, so the host does not link ICU for it.

#include "platform/common/case_fold.h"

namespace platform {
namespace {

#include "case_fold_table.inc"

static_assert(sizeof kCaseFoldBlocks / sizeof kCaseFoldBlocks[0] ==
              (0x10FFFFu >> kCaseFoldBlockShift) + 1);
static_assert(kCaseFoldBlockSize == 1u << kCaseFoldBlockShift);

}  // namespace

uint32_t SimpleCaseFold(uint32_t c) {
  if (c > 0x10FFFF) return c;
  const int32_t delta =
      kCaseFoldDeltas[kCaseFoldBlocks[c >> kCaseFoldBlockShift]][c & (kCaseFoldBlockSize - 1)];
  return static_cast<uint32_t>(static_cast<int32_t>(c) + delta);
}

}  // namespace platform

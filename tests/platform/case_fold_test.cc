// The compiled-in simple case folding table against ICU's u_foldCase, for every code point: the
// table is generated from ICU at build time, and this holds it to the library it came from.

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>

#include "platform/common/case_fold.h"

namespace {

TEST(CaseFoldTest, EveryCodePointFoldsAsIcuFoldsIt) {
  int mismatches = 0;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    const uint32_t expected =
        static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    const uint32_t folded = platform::SimpleCaseFold(c);
    if (folded != expected && ++mismatches <= 10) {
      ADD_FAILURE() << std::hex << "U+" << c << " folds to U+" << folded << ", ICU gives U+"
                    << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CaseFoldTest, ValuesBeyondTheLastCodePointStayThemselves) {
  for (uint32_t c : {0x110000u, 0x110041u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(platform::SimpleCaseFold(c), c) << std::hex << c;
  }
}

}  // namespace

#include "runtime/tag_stats.h"

namespace ry {

alignas(4096) TagStatsEntry TagStats[kTagStatsSlots];

void RecordTagStatistics(uint32_t kind, AllocTag tag, int64_t bytes) {
  switch (kind) {
    case kTagEventAllocation: CountTagAllocation(tag, bytes); break;
    case kTagEventRelease: CountTagRelease(tag, bytes); break;
    default: CountTagFailure(tag); break;
  }
}

}  // namespace ry

#include "base/vrecordqueue.h"

#include "system/debugout.h"

namespace Vesk {

void reportQueueInconsistency(const void* readPos, const void* writePos)
{
    EH_out(EH_ERROR, "Queue inconsistency (avail=0  ReadPos=%p  WritePos=%p)", readPos, writePos);
}

}  // namespace Vesk

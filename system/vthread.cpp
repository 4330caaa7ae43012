#include "system/vthread.h"

namespace Vesk {

VThreadID VThread::getCurrentThreadID() { return pthread_self(); }

}  // namespace Vesk

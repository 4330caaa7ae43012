#include "base/vcircularbuffer.h"

namespace Vesk {

// The system's instance, compiled once here.
template class VCircularBuffer<unsigned char>;

} // namespace Vesk

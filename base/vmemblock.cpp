#include "base/vmemblock.h"

namespace Vesk {

// The system's instances, compiled once here.
template class VMemBlock<char>;
template class VMemBlock<unsigned char>;
template class VMemBlock<unsigned int>;

} // namespace Vesk

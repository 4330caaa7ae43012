#include "system/exception.h"

namespace Tr {

Exception::Exception() noexcept : m_message("UNKNOWN") {}

Exception::Exception(const Vesk::VString& message) noexcept : m_message(message) {}

Exception::Exception(const char* message) noexcept : m_message(message) {}

}  // namespace Tr

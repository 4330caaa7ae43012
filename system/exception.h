// Tr::Exception: what the engine's failing operations throw, a message text. Thrown by value
// and caught by reference; callers show what() or hand it to the front end.
#pragma once

#include "base/vstring.h"

namespace Tr {

// A value type with no base class; constructing it never throws.
class Exception {
public:
    Exception() noexcept;
    Exception(const Vesk::VString& message) noexcept;
    Exception(const char* message) noexcept;

    // The message as NUL-terminated UTF-8, valid as long as the exception.
    const char* what() const noexcept { return m_message.c_str(); }

private:
    Vesk::VString m_message;
};

}  // namespace Tr

// VResult: the outcome of an operation that reports failure by return value, a code (0 for
// success) and a message text. Returned by the JSON reader and the variant's converters.
#pragma once

#include "base/vstring.h"

namespace Vesk {

// A value type; copies are independent. Tests true exactly when the code is 0; it cannot be
// compared or used as a number.
class VResult {
public:
    VResult() : m_code(0) {}
    VResult(int code) : m_code(code) {}
    VResult(int code, const VString& message) : m_code(code), m_message(message) {}
    // A failure (code 1) with its reason.
    VResult(const VString& message) : m_code(1), m_message(message) {}

    explicit operator bool() const { return m_code == 0; }

    int getCode() const { return m_code; }
    const VString& getMessage() const { return m_message; }

    static const VResult OK;    // 0, no message
    static const VResult ERR;   // 1, "error"
    static const VResult FAIL;  // 1, "fail"

private:
    int m_code;
    VString m_message;
};

}  // namespace Vesk

// Error messages: a loader or parser reports problems to the ErrorMessageCallback its caller
// gave it and carries on; ErrorMessageCollector keeps them as text lines; ErrorMessages
// broadcasts a message from code that has no caller to report to (the master object listens).
#pragma once

#include <cstdarg>
#include <type_traits>

#include "base/vstring.h"

namespace Vesk {

class VStringList;

// 0 error, 1 warning, 2 info, 3 debug. A plain int: sinks meet and pass on other values too.
using ErrorMessageType = int;
constexpr ErrorMessageType EMT_ERROR = 0;
constexpr ErrorMessageType EMT_WARNING = 1;
constexpr ErrorMessageType EMT_INFO = 2;
constexpr ErrorMessageType EMT_DEBUG = 3;

// "error", "warning", "info" or "debug"; empty text for any other value.
VString errorMessageType2string(ErrorMessageType type);

namespace detail {
// Selects the VString-format overloads for VString only, so that literal formats keep the
// compiler's printf checks.
template <typename S>
using IfVString = std::enable_if_t<std::is_same<std::decay_t<S>, VString>::value>;
}  // namespace detail

// A sink for messages. The convenience operations each end in one onMessage call on the
// calling thread; the formatting forms take printf-style formats. Never pass text from outside
// as a format: format it with "%s".
class ErrorMessageCallback {
public:
    virtual ~ErrorMessageCallback() = default;
    virtual void onMessage(ErrorMessageType type, const VString& text) = 0;

    void error(const VString& text) { onMessage(EMT_ERROR, text); }
    void warning(const VString& text) { onMessage(EMT_WARNING, text); }
    void info(const VString& text) { onMessage(EMT_INFO, text); }
    void debug(const VString& text) { onMessage(EMT_DEBUG, text); }

    void errors(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void warnings(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void infos(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void debugs(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    template <typename S, typename... Args, typename = detail::IfVString<S>>
    void errors(const S& fmt, Args... args) { errors(fmt.c_str(), args...); }
    template <typename S, typename... Args, typename = detail::IfVString<S>>
    void warnings(const S& fmt, Args... args) { warnings(fmt.c_str(), args...); }
    template <typename S, typename... Args, typename = detail::IfVString<S>>
    void infos(const S& fmt, Args... args) { infos(fmt.c_str(), args...); }
    template <typename S, typename... Args, typename = detail::IfVString<S>>
    void debugs(const S& fmt, Args... args) { debugs(fmt.c_str(), args...); }
};

// Keeps every message as one line: the type's prefix ("ERROR: ", "WARNING: ", "INFO: ",
// "DEBUG: ", none for other values) and the text. Used on the stack of one conversion and
// reset between uses; not synchronised.
class ErrorMessageCollector : public ErrorMessageCallback {
public:
    ErrorMessageCollector() = default;
    ~ErrorMessageCollector() override;
    ErrorMessageCollector(const ErrorMessageCollector&) = delete;
    ErrorMessageCollector& operator=(const ErrorMessageCollector&) = delete;

    void onMessage(ErrorMessageType type, const VString& text) override;

    // Whether any message, of any type, was collected.
    bool hasErrors() const;
    // The lines, each followed by a line feed; empty when nothing was collected.
    VString getText() const;
    // The lines themselves (an empty list when nothing was collected).
    VStringList& getErrors();
    void reset();

private:
    VStringList* m_lines = nullptr;  // owned; null until the first message
};

// The process-wide broadcaster. Listeners are called in the order they registered, on the
// sending thread; messages with no listener registered go nowhere. Any thread may send, add
// or remove. Each message goes to the listeners registered when it started (a snapshot taken
// under a short lock), so listeners run outside the lock and may send messages themselves.
// removeListener returns only after the deliveries that had already started on other threads
// are done, so its caller may then destroy the listener; it must therefore not hold a lock
// that a listener takes. A listener must not add or remove listeners from inside onMessage.
class ErrorMessages {
public:
    // Appends the listener unless it is registered already.
    static void addListener(ErrorMessageCallback* listener);
    static void removeListener(ErrorMessageCallback* listener);

    static void message(ErrorMessageType type, const VString& text);
    static void error(const VString& text) { message(EMT_ERROR, text); }
    static void warning(const VString& text) { message(EMT_WARNING, text); }
    static void info(const VString& text) { message(EMT_INFO, text); }
    static void debug(const VString& text) { message(EMT_DEBUG, text); }

    static void errors(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void warnings(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void infos(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void debugs(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    template <typename S, typename... Args, typename = detail::IfVString<S>>
    static void errors(const S& fmt, Args... args) { errors(fmt.c_str(), args...); }
    template <typename S, typename... Args, typename = detail::IfVString<S>>
    static void warnings(const S& fmt, Args... args) { warnings(fmt.c_str(), args...); }
    template <typename S, typename... Args, typename = detail::IfVString<S>>
    static void infos(const S& fmt, Args... args) { infos(fmt.c_str(), args...); }
    template <typename S, typename... Args, typename = detail::IfVString<S>>
    static void debugs(const S& fmt, Args... args) { debugs(fmt.c_str(), args...); }

    // Drops the listener list (not the listeners) at the end of the application; a later
    // addListener starts a new one.
    static void shutdown();
};

}  // namespace Vesk

// Switches the process locale for one test and restores it afterwards, so that a test can show
// what a user's locale (de_DE writes 0,5) changes and what it must not change.
#pragma once

#include <clocale>
#include <string>

class ScopedLocale {
public:
    ScopedLocale(int category, const char* name) : category_(category), saved_(std::setlocale(category, nullptr)) {
        active_ = std::setlocale(category, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(category_, saved_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    // False when the locale is not installed on this machine.
    bool active() const { return active_; }

private:
    int category_;
    std::string saved_;
    bool active_ = false;
};

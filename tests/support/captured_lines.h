// Captures the debug lines written while an instance lives, so that tests can check what the
// library reported. Lines from any thread are collected.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "system/debugout.h"

class CapturedLines {
public:
    CapturedLines() {
        reset();
        Vesk::EH_set_output_func(&collect);
    }
    ~CapturedLines() { Vesk::EH_set_output_func(nullptr); }
    CapturedLines(const CapturedLines&) = delete;
    CapturedLines& operator=(const CapturedLines&) = delete;

    // How many captured lines contain text.
    int count(const std::string& text) const {
        std::lock_guard<std::mutex> hold(mutex());
        int n = 0;
        for (const std::string& line : lines())
            n += line.find(text) != std::string::npos;
        return n;
    }

private:
    static void collect(char* line) {
        std::lock_guard<std::mutex> hold(mutex());
        lines().push_back(line);
    }
    static void reset() {
        std::lock_guard<std::mutex> hold(mutex());
        lines().clear();
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
};

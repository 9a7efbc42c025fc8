#pragma once
// Helpers every benchmark shares: wall-clock seconds of a piece of work, and an SQLite statement
// for the peer that stops the run when it fails.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace vorn::bench {

inline double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s (%s)\n", error ? error : "?", sql.c_str());
        std::exit(1);
    }
}

} // namespace vorn::bench

#pragma once
// Test support for the session, directory and shared-table tests: a table of counter records,
// its reads and writes done the way a cursor does them (locks, change check, flush), and a second
// process running this same test binary in helper mode, driven one command per line.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/FieldTypes.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/DataTable.h"
#include "dbengine/table/EngineSession.h"

#include "tests/dbengine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::test {

// The counter lives in the value bytes of field 1 (after the record header and its flag byte).
inline constexpr size_t CounterOffset = 10;

inline TTableCreateParams CounterTableParams(bool withBlob = false) {
    TTableCreateParams params;
    TFieldDescriptor value;
    value.FieldNumber = 1;
    value.Name = "Value";
    value.FieldType = ftInteger;
    params.Fields.push_back(value);
    if (withBlob) {
        TFieldDescriptor memo;
        memo.FieldNumber = 2;
        memo.Name = "Memo";
        memo.FieldType = ftBlob;
        memo.SubType = fstMemo;
        params.Fields.push_back(memo);
    }
    return params;
}

// Creates the table with `records` counter records at 0 and closes it again.
inline void CreateCounterTable(TDataDirectory& directory, const std::string& name, int records,
                               bool withBlob = false) {
    TDataTable* table = nullptr;
    ASSERT_EQ(directory.CreateTableFiles(name, CounterTableParams(withBlob), false, false, table), 0);
    for (int i = 0; i < records; ++i) {
        TRecord* record = nullptr;
        ASSERT_TRUE(table->DataFile().AllocateRecord(nullptr, record));
        std::memset(record->Buffer() + CounterOffset, 0, 4);
        record->MarkModified();
        table->DataFile().ReleaseRecord(record);
    }
    table->FlushBuffers({.Data = true, .Index = true});
    ASSERT_EQ(directory.ReleaseTable(table, false), 0);
}

inline int32_t ReadCounterUnlocked(TDataTable& table, int32_t n) {
    TRecord* record = nullptr;
    if (!table.DataFile().GetRecord(nullptr, n, false, false, true, record)) return -1;
    int32_t value = 0;
    std::memcpy(&value, record->Buffer() + CounterOffset, 4);
    table.DataFile().ReleaseRecord(record);
    return value;
}

// Under the read lock, as a cursor reads.
inline int32_t ReadCounter(TDataTable& table, int32_t n) {
    table.ReadLock();
    int32_t value = ReadCounterUnlocked(table, n);
    table.ReadUnlock();
    return value;
}

// Under the write lock, as a cursor posts: the buffers are flushed (inside a transaction they
// only advance the change counters in memory).
inline void WriteCounter(TDataTable& table, int32_t n, int32_t value) {
    table.WriteLock();
    TRecord* record = nullptr;
    if (table.DataFile().GetRecord(nullptr, n, false, false, true, record)) {
        std::memcpy(record->Buffer() + CounterOffset, &value, 4);
        record->MarkModified();
        table.DataFile().ReleaseRecord(record);
    }
    table.FlushBuffers({.Data = true});
    table.WriteUnlock();
}

// As a pessimistic edit does it: lock the record (under the read lock that the record lock takes,
// with the change check), read the value, let the read lock go, then post value + 1 under the
// write lock and unlock the record. Only the record lock keeps two editors from losing an update.
inline void IncrementCounter(TDataTable& table, int32_t n) {
    table.LockRecord(n);
    int32_t value = 0;
    try {
        value = ReadCounterUnlocked(table, n);
        table.ReadUnlock();
        if (value < 0) throw std::runtime_error("record not read");
        // The editing time between reading and posting, in which another editor could step in.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        table.WriteLock();
        TRecord* record = nullptr;
        if (!table.DataFile().GetRecord(nullptr, n, false, false, true, record))
            throw std::runtime_error("record not read");
        ++value;
        std::memcpy(record->Buffer() + CounterOffset, &value, 4);
        record->MarkModified();
        table.DataFile().ReleaseRecord(record);
        table.FlushBuffers({.Data = true});
        table.WriteUnlock();
    } catch (...) {
        table.ReadUnlock();
        table.WriteUnlock();
        table.UnlockRecord(n);
        throw;
    }
    table.UnlockRecord(n);
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rbe");
    if (!f) return bytes;
    uint8_t buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(f);
    return bytes;
}

// This test binary started again to run one (DISABLED_) test as a second process, with one more
// environment entry and the given file actions; its standard output goes to /dev/null. The
// process id, or -1.
inline pid_t SpawnSelfTest(const std::string& test, const std::string& envEntry,
                           posix_spawn_file_actions_t& actions) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return -1;
    std::string self(path, static_cast<size_t>(n));
    std::string filter = "--gtest_filter=" + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(envEntry);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// This test binary started again in helper mode (the DISABLED_ helper test of DataTableTest.cpp),
// reading commands on its fd 3 and answering on fd 4.
class TTableHelperProcess {
public:
    TTableHelperProcess() {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 3);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 4);
        m_pid = SpawnSelfTest("TableHelperProcess.DISABLED_Main", "VORN_TABLE_HELPER=1", actions);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_in = fdopen(toChild[1], "w");
        m_out = fdopen(fromChild[0], "r");
    }

    ~TTableHelperProcess() {
        if (m_in) fclose(m_in);
        if (m_out) fclose(m_out);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool Running() const { return m_pid > 0 && m_in && m_out; }

    void Post(const std::string& command) {
        if (!Running()) return;
        fprintf(m_in, "%s\n", command.c_str());
        fflush(m_in);
    }

    std::string Reply() {
        if (!Running()) return {};
        char line[4096];
        if (!fgets(line, sizeof line, m_out)) return {};
        std::string reply(line);
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
            reply.pop_back();
        return reply;
    }

    std::string Send(const std::string& command) {
        Post(command);
        return Reply();
    }

    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
};

} // namespace vorn::test

/*
 * Starts the helper program with its standard input and output joined to two pipes. Send writes
 * one line and blocks until one line comes back, so the two sides stay in step as long as a
 * command gets a single-line answer. Kill ends the helper abruptly, and the destructor does the
 * same for one still running.
 */
#pragma once
// Test support: a second process running the engine's file layer (tests/tools/EngineFileHelper),
// driven one command per line.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::test {

class TEngineHelperProcess {
public:
    TEngineHelperProcess() {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the pipe's original descriptors out of the helper; the copies made
        // by adddup2 stay open as its 0 and 1.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        char* argv[] = {const_cast<char*>(VORN_ENGINE_HELPER), nullptr};
        if (posix_spawn(&m_pid, VORN_ENGINE_HELPER, &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the helper's ends closed here, fgets meets end of file once the helper dies,
        // instead of waiting forever.
        close(toChild[0]);
        close(fromChild[1]);
        m_in = fdopen(toChild[1], "w");
        m_out = fdopen(fromChild[0], "r");
    }

    ~TEngineHelperProcess() {
        if (m_in) fclose(m_in);
        if (m_out) fclose(m_out);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool Running() const { return m_pid > 0 && m_in && m_out; }
    pid_t Pid() const { return m_pid; }

    // Sends one command and returns the answer line ("" when the process is gone).
    std::string Send(const std::string& command) {
        if (!Running()) return {};
        fprintf(m_in, "%s\n", command.c_str());
        fflush(m_in);
        char line[4096];
        if (!fgets(line, sizeof(line), m_out)) return {};
        std::string reply(line);
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
            reply.pop_back();
        return reply;
    }

    // kill -9, and wait until the kernel has reaped it.
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        // Stops the destructor from signalling a process id that the system may have reused.
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
};

} // namespace vorn::test

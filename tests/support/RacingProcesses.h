#pragma once
// Runs a body in several forked processes released at the same moment (the parent closes a pipe
// they all wait on), with the engine started and shut down in each, and checks that every one
// exits with 0. The body returns its exit code; an exception counts as code 3.

#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vorn::test {

inline void RunRacingProcesses(int count, const std::function<int(int index)>& body) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int code = 1;
            ::close(go[1]);
            char c;
            if (::read(go[0], &c, 1) == 0) {
                try {
                    EngineStartup();
                    code = body(i);
                    DefaultSession().SetActive(false);
                    EngineShutdown();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "child: %s\n", e.what());
                    code = 3;
                }
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]); // all children start now
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child exit " << status;
    }
}

} // namespace vorn::test

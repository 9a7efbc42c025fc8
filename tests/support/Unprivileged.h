#pragma once
// Runs part of a test as an ordinary user, so that permission checks bite when the suite runs as
// root (as CI does): root opens a file of mode 0000 all the same.

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <grp.h>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::test {

// The user that root hands over to: "nobody" and "nogroup" on Debian.
inline constexpr uid_t UnprivilegedUid = 65534;
inline constexpr gid_t UnprivilegedGid = 65534;

// Runs body as it is when the process is not root. As root, gives the paths (the scratch folder
// and the files the body uses) to the unprivileged user, then runs body in a forked child that
// has dropped to that user and group with no supplementary groups; the child's failed checks
// are printed by the child and fail the test here.
inline void RunUnprivileged(std::initializer_list<std::string> paths, const std::function<void()>& body) {
    if (geteuid() != 0) {
        body();
        return;
    }
    for (const std::string& path : paths)
        ASSERT_EQ(lchown(path.c_str(), UnprivilegedUid, UnprivilegedGid), 0) << path;
    std::fflush(nullptr); // what is buffered must not be printed twice
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 3;
        if (setgroups(0, nullptr) == 0 && setgid(UnprivilegedGid) == 0 && setuid(UnprivilegedUid) == 0 &&
            setuid(0) != 0) {
            try {
                body();
                code = ::testing::Test::HasFailure() ? 1 : 0;
            } catch (const std::exception& e) {
                std::printf("unexpected exception as the unprivileged user: %s\n", e.what());
                code = 2;
            }
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged part ended by signal";
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << "the unprivileged part failed (1: a check, 2: an exception, 3: root not dropped)";
}

} // namespace vorn::test

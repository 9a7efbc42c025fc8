// The main of every test program: pins the time zone, the locale and Qt's platform before any
// test runs. CTest's per-test environment cannot carry them: test discovery splits a list of
// variables at its semicolons and keeps only the first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    // A caller may ask for another platform (a screenshot under a real display); tests default to none.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tzset();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#pragma once
// Runs a Python oracle from tests/oracles with the build's python3 and returns its output.

#include "tests/support/ShellQuote.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vorn::test {

struct TOracleResult {
    int ExitCode = -1;
    std::string Output; // stdout only
};

// Runs tests/oracles/<script> with the given arguments.
inline TOracleResult RunOracle(const std::string& script, const std::vector<std::string>& args) {
    std::string cmd =
        ShellQuote(VORN_PYTHON) + " " + ShellQuote(std::string(VORN_SOURCE_DIR) + "/tests/oracles/" + script);
    for (const std::string& a : args)
        cmd += " " + ShellQuote(a);
    TOracleResult result;
    FILE* pipe = ::popen(cmd.c_str(), "re");
    if (!pipe) throw std::runtime_error("cannot run " + cmd);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        result.Output.append(buf, n);
    int status = ::pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace vorn::test

#pragma once
// Runs a Python oracle over many cases at once: the cases go to a scratch file separated by NUL
// bytes, and the oracle answers one line per case.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

namespace vorn::test {

inline std::vector<std::string> OracleLines(const std::string& script, const std::string& mode,
                                            const std::vector<std::string>& cases) {
    TScratchFolder folder;
    std::string joined;
    for (const std::string& c : cases)
        joined += c + '\0';
    const TOracleResult result = RunOracle(script, {mode, folder.Write("cases", joined)});
    EXPECT_EQ(result.ExitCode, 0) << script << " " << mode;
    std::vector<std::string> lines;
    std::istringstream in(result.Output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs the oracle on one text (a style sheet) and returns its lines.
inline std::vector<std::string> OracleLinesOfText(const std::string& script, const std::string& mode,
                                                  const std::string& text) {
    TScratchFolder folder;
    const TOracleResult result = RunOracle(script, {mode, folder.Write("input", text)});
    EXPECT_EQ(result.ExitCode, 0) << script << " " << mode;
    std::vector<std::string> lines;
    std::istringstream in(result.Output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace vorn::test

#pragma once
// Golden text dumps of node geometry: the test compares a dump with the file under
// tests/htmledit/nodes/goldens/; UPDATE_GOLDENS=1 writes the file instead (review the diff).

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

#include "htmledit/nodes/psWindowManager.h"

namespace vorn::test {

inline void ExpectGolden(const std::string& name, const std::string& text) {
    const std::string path = std::string(VORN_SOURCE_DIR) + "/tests/htmledit/nodes/goldens/" + name;
    const char* update = std::getenv("UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        std::ofstream out(path, std::ios::binary);
        out << text;
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path << " is missing: run with UPDATE_GOLDENS=1 and review it";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << "the dump differs from " << path;
}

// The class of the window without its namespace.
inline std::string ClassName(const TpsWindow& window) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(window).name(), nullptr, nullptr, &status), &std::free);
    std::string text = status == 0 && name ? name.get() : typeid(window).name();
    const size_t colon = text.rfind("::");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

// One line per window, indented by depth: class, absolute box as left,top width x height, and
// "float" for a floating window.
inline void DumpGeometry(const TpsWindow& window, std::ostream& out, int depth = 0) {
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << ClassName(window) << ' '
        << window.AbsoluteLeft() << ',' << window.AbsoluteTop() << ' ' << window.Width() << 'x'
        << window.Height();
    if (window.Flags.GetFlag(wfFloating)) out << " float";
    out << '\n';
    for (int i = 0; i < window.ChildCount(); ++i)
        DumpGeometry(*window.Child(i), out, depth + 1);
}

} // namespace vorn::test

// Loading ends for every document: the fuzz corpora laid out through the control, deep nesting and
// cells narrowed to nothing (a line with no room at all is taken as it is instead of moving down
// for ever).

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/os/FileContents.h"
#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

std::string ReadCorpusFile(const std::string& path) {
    std::string text;
    if (ReadFileContents(path, text) != 0) throw std::runtime_error(path + ": cannot read");
    return text;
}

// Loads, lays out and types into it. A document the chain rejects may fail to load, which the
// editor reports through LoadFailed (leaving an empty paragraph to type into), never by throwing:
// an exception out of the load or the typing fails the test. The smart-tag walker runs as in the
// composer (editors made and dropped this fast once raced it).
void LoadAndLayOut(const std::string& html) {
    test::EnsureQtGui();
    TpsHTMLEditBase edit;
    edit.Resize(600, 400);
    edit.Loaded();
    ASSERT_NO_THROW(edit.LoadFromString(html, true, true));
    // Typing relays the block out through the chain's clean-up passes (a freed element was walked
    // there once).
    ASSERT_NO_THROW(edit.InsertText("abc", false));
    const std::string saved = edit.GetHtml();
    EXPECT_NE(saved.find("abc"), std::string::npos) << saved;
}

void LoadWholeCorpus(const std::string& folder) {
    const std::filesystem::path dir = std::string(VORN_SOURCE_DIR) + "/tests/fuzz/" + folder;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        LoadAndLayOut(ReadCorpusFile(entry.path().string()));
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST(HTMLEditLayoutBoundTest, EveryHtmlDocCorpusFileLoads) {
    LoadWholeCorpus("corpus-htmldoc");
}

TEST(HTMLEditLayoutBoundTest, EveryHtmlMarkupCorpusFileLoads) {
    LoadWholeCorpus("corpus-htmlmarkup");
}

// Broken tables and lists whose inner cells end up with no width: its lines once moved down one
// pixel at a time without end.
TEST(HTMLEditLayoutBoundTest, BrokenTablesAndListsWithoutRoomLoad) {
    test::TEditor e;
    e.Load(ReadCorpusFile(std::string(VORN_SOURCE_DIR) +
                          "/tests/fuzz/corpus-htmldoc/cbeec32d38d6ecd4ac808fb3c9ee425195eb01e4"));
    EXPECT_FALSE(e->LoadFailed()) << e->LoadErrorMessage();
    const std::string body = e.Flat();
    EXPECT_NE(body.find("two"), std::string::npos) << body;
    EXPECT_NE(body.find("yt"), std::string::npos) << body;
}

TEST(HTMLEditLayoutBoundTest, DeeplyNestedTablesLoadWithTheirText) {
    std::string html;
    const int depth = 300;
    for (int i = 0; i < depth; ++i)
        html += "<table><tr><td>";
    html += "innermost";
    for (int i = 0; i < depth; ++i)
        html += "</td></tr></table>";
    test::TEditor e;
    e.Load(html);
    EXPECT_FALSE(e->LoadFailed()) << e->LoadErrorMessage();
    const std::string body = e.Flat();
    EXPECT_NE(body.find("innermost"), std::string::npos);
    size_t tables = 0;
    for (size_t at = body.find("<table"); at != std::string::npos; at = body.find("<table", at + 1))
        ++tables;
    EXPECT_EQ(tables, static_cast<size_t>(depth));
}

} // namespace
} // namespace vorn

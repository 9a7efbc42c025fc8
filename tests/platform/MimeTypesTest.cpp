// Media types by file extension.

#include "platform/net/MimeTypes.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Writes a small table in the mime.types layout to a scratch folder, loads it through
// TMimeTypeTable and compares each lookup with the type it should give. A name without a usable
// entry, or a table file that does not exist, yields application/octet-stream rather than an empty
// text. The second test puts the same kind of question to the table of the machine.
TEST(MimeTypesTest, LooksUpByExtensionWithoutCase) {
    test::TScratchFolder dir;
    // The pdf extension is listed twice and the earlier line has to win; xyz follows a word
    // without a slash, so x.xyz gets the default.
    std::string table = dir.Write("mime.types", "# comment\n"
                                                "image/png\t\t\t\tpng\n"
                                                "text/html  html htm # trailing comment\n"
                                                "application/pdf pdf\n"
                                                "application/x-other pdf\n"
                                                "not-a-type xyz\n");
    TMimeTypeTable t(table);
    struct Case {
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        {"pic.png", "image/png"},
        {"/home/u/Pic.PNG", "image/png"},
        {"page.htm", "text/html"},
        {"doc.pdf", "application/pdf"},
        {"noext", "application/octet-stream"},
        {"dir.png/noext", "application/octet-stream"},
        {"trailingdot.", "application/octet-stream"},
        {"x.xyz", "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.GetFileMIMEType(c.name), c.type) << c.name;
    EXPECT_EQ(TMimeTypeTable(dir.File("missing")).GetFileMIMEType("a.png"), "application/octet-stream");
}

TEST(MimeTypesTest, SystemTable) {
    if (SystemMimeTypes().Count() == 0) GTEST_SKIP() << "no /etc/mime.types (package media-types)";
    EXPECT_EQ(SystemMimeTypes().GetFileMIMEType("a.jpg"), "image/jpeg");
    EXPECT_EQ(SystemMimeTypes().GetFileMIMEType("a.GIF"), "image/gif");
}

} // namespace
} // namespace vorn

// The programs' glue: the replaceable dialog service and opener, and the HTML preview that
// follows no link and loads only local resources under its base folder.

#include "platform/ui/DialogService.h"
#include "platform/ui/HtmlPreview.h"
#include "platform/ui/Opener.h"

#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"

#include <QTextDocument>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

class TScriptedDialogs : public TDialogService {
public:
    std::vector<std::string> Shown;
    void ShowMessage(const std::string& text) override { Shown.push_back(text); }
    bool Confirm(const std::string& text) override {
        // The prefix sets questions apart from plain messages in the one shared list.
        Shown.push_back("? " + text);
        return true;
    }
    bool InputQuery(const std::string&, const std::string& prompt, std::string& value) override {
        Shown.push_back(prompt);
        // Overwrites the caller's text, so a test can see that the answer travels back through the
        // reference.
        value = "typed";
        return true;
    }
};

// Notes each target and reports success without opening anything.
class TRecordingOpener : public TOpener {
public:
    std::vector<std::string> Opened;
    bool Open(const std::string& target) override {
        Opened.push_back(target);
        return true;
    }
};

TEST(ProgramGlueTest, DialogsAndOpenerAreReplaceable) {
    TScriptedDialogs dialogs;
    SetDialogs(&dialogs);
    Dialogs().ShowMessage("No recipients");
    EXPECT_TRUE(Dialogs().Confirm("Delete?"));
    std::string value = "old";
    EXPECT_TRUE(Dialogs().InputQuery("New list", "Name", value));
    EXPECT_EQ(value, "typed");
    EXPECT_EQ(dialogs.Shown, (std::vector<std::string>{"No recipients", "? Delete?", "Name"}));
    // The setter was given the address of a local object, so it has to be withdrawn before the
    // test returns.
    SetDialogs(nullptr);
    EXPECT_NE(&Dialogs(), &dialogs);

    TRecordingOpener opener;
    SetOpener(&opener);
    EXPECT_TRUE(Opener().Open("/tmp/x.html"));
    EXPECT_EQ(opener.Opened, (std::vector<std::string>{"/tmp/x.html"}));
    SetOpener(nullptr);
    EXPECT_NE(&Opener(), &opener);
}

TEST(ProgramGlueTest, OnlyPathsAndFourSchemesAreOpened) {
    // Paths must be absolute and schemes match in any case. The refused list covers a relative
    // path, other schemes and text that starts with a dash and could pass for a command option.
    for (const char* good : {"/home/a/report.html", "file:///tmp/a", "http://x.example/",
                             "HTTPS://x.example/", "mailto:a@b.example"})
        EXPECT_TRUE(IsOpenableTarget(good)) << good;
    for (const char* bad : {"", "relative/file.html", "javascript:alert(1)", "smb://host/share", "-e /bin/sh",
                            "ftp://x.example/"})
        EXPECT_FALSE(IsOpenableTarget(bad)) << bad;
    // The desktop's opener refuses what it does not accept without running anything.
    EXPECT_FALSE(Opener().Open("javascript:alert(1)"));
}

TEST(ProgramGlueTest, PreviewLoadsOnlyLocalResourcesUnderItsBase) {
    test::EnsureQtWidgets();
    test::TScratchFolder dir;
    dir.Write("base/img/logo.png", "PNG");
    dir.Write("base/style.css", "p{}");
    dir.Write("outside.png", "SECRET");
    // By its name the link lies inside the base folder, but its target does not. Comparing path
    // text alone would let it through; the link has to be resolved first.
    std::filesystem::create_symlink(dir.File("outside.png"), dir.File("base/link.png"));
    THtmlPreview preview;
    EXPECT_EQ(preview.ResourceFile(QUrl("img/logo.png")), ""); // no base: nothing
    preview.SetBaseFolder(dir.File("base"));
    // ResourceFile returns resolved paths, so the expected prefix is resolved too, in case the
    // scratch folder is itself reached through a link.
    std::string base = std::filesystem::canonical(dir.File("base")).string();
    EXPECT_EQ(preview.ResourceFile(QUrl("img/logo.png")), base + "/img/logo.png");
    // An absolute file URL is accepted as well, as long as it points below the base.
    EXPECT_EQ(preview.ResourceFile(QUrl::fromLocalFile(QString::fromStdString(dir.File("base/style.css")))),
              base + "/style.css");
    for (const char* refused :
         {"../outside.png", "img/../../outside.png", "link.png", "missing.png", "http://x.example/logo.png",
          "https://x.example/a.css", "data:image/png;base64,AA"})
        EXPECT_EQ(preview.ResourceFile(QUrl(refused)), "") << refused;
    EXPECT_EQ(preview.ResourceFile(QUrl::fromLocalFile(QString::fromStdString(dir.File("outside.png")))), "");

    // Links are reported, never followed.
    std::vector<std::string> clicked;
    preview.OnLinkClicked = [&clicked](const std::string& address) { clicked.push_back(address); };
    preview.SetHtml("<p><a href=\"http://x.example/\">x</a><img src=\"img/logo.png\"></p>");
    // Emitting the signal directly replaces a mouse click on the laid-out link.
    emit preview.anchorClicked(QUrl("http://x.example/"));
    EXPECT_EQ(clicked, (std::vector<std::string>{"http://x.example/"}));
    EXPECT_FALSE(preview.openLinks());
    EXPECT_FALSE(preview.openExternalLinks());
    // An empty source shows that the click did not make the browser load another page.
    EXPECT_TRUE(preview.source().isEmpty());
    EXPECT_TRUE(preview.isReadOnly());
}

} // namespace
} // namespace vorn

// The editor widget offscreen, through real Qt events: wheel and page scrolling within the range,
// the workspace and frame around a page, the painting-failed state with its one queued message,
// images from picture files (natural size, placeholder, a FIFO that must not block), the system
// clipboard in UTF-8, keys that must not type, and the test program (edit and save; its window
// grabbed under xvfb-run).

#include "htmledit/control/psHTMLEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "htmledit/base/psGlobals.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psImageNode.h"
#include "htmledit/smarttags/psSmartTagThread.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/Surface.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"

namespace vorn {
namespace {

class TCountingDialogs : public TDialogService {
public:
    std::vector<std::string> Messages;
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    bool Confirm(const std::string&) override { return false; }
    bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
};

// An editor whose client area is width x height, shown offscreen and loaded.
class TEditorTest : public ::testing::Test {
protected:
    void SetUp() override { test::EnsureQtWidgets(); }
    static void Place(TpsHTMLEdit& e, int width, int height) {
        e.SetBorder(false);
        e.resize(width + e.verticalScrollBar()->sizeHint().width(), height);
        e.show();
        QCoreApplication::processEvents();
        if (!e.IsLoaded()) e.Loaded();
        ASSERT_EQ(e.ClientHeight(), height);
    }
    static std::string LongDocument() {
        std::string html;
        for (int i = 0; i < 80; ++i)
            html += "<p>Paragraph " + std::to_string(i) + " with some words to fill the line.</p>";
        return html;
    }
    static void Wheel(TpsHTMLEdit& e, int angle) {
        QWheelEvent w(QPointF(20, 20), e.viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(e.viewport(), &w);
    }
    static void ForEachNode(TpsWindow& w, const std::function<void(TpsWindow&)>& f) {
        f(w);
        for (int i = 0; i < w.ChildCount(); ++i)
            ForEachNode(*w.Child(i), f);
    }
};

// What a load does is done when it returns: a save right after the load and one after the
// smart-tag walk, the paints and the timers are the same bytes, run after run, and the page loads
// back to itself. The walk dropped empty inline elements line by line, so an early save kept some.
TEST_F(TEditorTest, ASaveRightAfterTheLoadEqualsOneAfterTheBackgroundPasses) {
    const std::string& page = test::SpacerTemplate();
    std::string first;
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        TpsHTMLEdit e;
        Place(e, 640, 400);
        TpsSmartTagThread* walker = e.SmartTagWorker();
        ASSERT_NE(walker, nullptr);
        e.LoadFromString(page, true, true);
        const std::string atOnce = e.SaveToString(false, true);
        const int walks = walker->CompletedWalks();
        e.RestartSmartTags();
        ASSERT_TRUE(walker->WaitForWalks(walks + 1, 20000));
        QTest::qWait(run % 4 * 40);
        ASSERT_EQ(e.SaveToString(false, true), atOnce);
        if (run == 0) first = atOnce;
        EXPECT_EQ(atOnce, first) << "every run saves the same";
        if (run == 0) {
            e.LoadFromString(atOnce, true, true);
            EXPECT_EQ(e.SaveToString(false, true), atOnce);
        }
    }
    for (const char* gone : {"<a href=\"#\"></a>", "em_br", "<span style=\"color:#999;\"></span>"})
        EXPECT_EQ(first.find(gone), std::string::npos) << gone;
    for (const char* kept :
         {"<a name=\"top\"></a>", "&nbsp;<!--spacer-->", "<br />&nbsp;<br />", "&nbsp; <!-- price -->1.00"})
        EXPECT_NE(first.find(kept), std::string::npos) << kept;
}

TEST_F(TEditorTest, WheelScrollsByNotchesAndStopsAtTheTop) {
    TpsHTMLEdit e;
    Place(e, 400, 200);
    e.LoadFromString(LongDocument(), true, true);
    ASSERT_GT(e.ScrollBar().Range(), 600);
    Wheel(e, 120); // up at the top: stays
    EXPECT_EQ(e.ScrollPosition(), 0);
    Wheel(e, -120);
    Wheel(e, -120);
    EXPECT_EQ(e.ScrollPosition(), 240);
    EXPECT_EQ(e.verticalScrollBar()->value(), 240);
    Wheel(e, 120);
    EXPECT_EQ(e.ScrollPosition(), 120);
    Wheel(e, 360);
    EXPECT_EQ(e.ScrollPosition(), 0);
    // The bar's range is the document less a page; the bottom is its last position.
    e.ScrollToBottom();
    EXPECT_EQ(e.ScrollPosition(), e.ScrollBar().Range() - 200);
    EXPECT_EQ(e.verticalScrollBar()->maximum(), e.ScrollBar().Range() - 200);
    EXPECT_EQ(e.verticalScrollBar()->pageStep(), 200);
}

TEST_F(TEditorTest, PageDownMovesNineTenthsOfTheHeightRoundedToEven) {
    for (auto [height, step] : std::vector<std::pair<int, int>>{{200, 180}, {205, 184}}) {
        TpsHTMLEdit e;
        Place(e, 400, height);
        e.LoadFromString(LongDocument(), true, true);
        ASSERT_TRUE(e.PageDown());
        EXPECT_EQ(e.ScrollPosition(), step) << height;
        ASSERT_TRUE(e.PageUp());
        EXPECT_EQ(e.ScrollPosition(), 0) << height;
        EXPECT_FALSE(e.PageUp());
    }
}

// The spare line is no room to scroll: Ctrl+End, Page Down and the wheel leave the page where it
// was drawn at the load (each moved it up one pixel).
TEST_F(TEditorTest, ShortDocumentDisablesTheBarWithOneSpareLine) {
    TpsHTMLEdit e;
    Place(e, 400, 200);
    e.LoadFromString("<p>short</p><p>second</p>", true, true);
    EXPECT_EQ(e.ScrollBar().Range(), 201);
    EXPECT_FALSE(e.verticalScrollBar()->isEnabled());
    e.setFocus();
    QTest::keyClick(&e, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(e.ScrollPosition(), 0);
    EXPECT_FALSE(e.PageDown());
    EXPECT_EQ(e.ScrollPosition(), 0);
    QTest::keyClick(&e, Qt::Key_PageDown);
    EXPECT_EQ(e.ScrollPosition(), 0);
    Wheel(e, -120);
    EXPECT_EQ(e.ScrollPosition(), 0);
    EXPECT_EQ(e.verticalScrollBar()->value(), 0);
}

TEST_F(TEditorTest, PageModePaintsWorkspaceAndFrame) {
    for (bool memo : {false, true}) {
        TpsHTMLEdit e;
        e.SetMemoStyle(memo);
        e.SetDocumentWidth(300);
        e.SetShowDocumentFrame(true);
        e.SetAppWorkspaceColor(0x00A0B0C0);
        Place(e, 500, 300);
        e.LoadFromString("<p>Page</p>", true, true);
        e.RepaintAll();
        const QImage& img = e.BackingImage();
        const TpsRect doc = e.Root()->GetAbsoluteRect();
        const int mid = (doc.Top + doc.Bottom) / 2;
        if (memo) {
            EXPECT_EQ(SurfacePixel(img, 2, 2), 0xFFFFFFu);
            EXPECT_EQ(SurfacePixel(img, 498, 298), 0xFFFFFFu);
            continue;
        }
        ASSERT_GT(doc.Left, 10);
        EXPECT_EQ(SurfacePixel(img, 2, mid), 0x00A0B0C0u);                        // left strip
        EXPECT_EQ(SurfacePixel(img, 497, mid), 0x00A0B0C0u);                      // right strip
        EXPECT_EQ(SurfacePixel(img, (doc.Left + doc.Right) / 2, 1), 0x00A0B0C0u); // above
        EXPECT_EQ(SurfacePixel(img, doc.Left - 1, mid), 0u);                      // the frame
        EXPECT_EQ(SurfacePixel(img, doc.Right + 1, mid), 0u);
        EXPECT_EQ(SurfacePixel(img, doc.Left + 2, doc.Bottom - 2), 0xFFFFFFu); // the page
    }
}

// A key that changes a height paints the view again from the changed block down only: the pixels
// must be those of a whole repaint after every key (lines wrapping and unwrapping, Enter, blocks
// merging, in a paragraph and in a table cell beside a taller one, over coloured cells, in page
// mode with its frame), and a mark above the change stays.
TEST_F(TEditorTest, AKeyRepaintsBelowTheChangeWithThePixelsOfAWholeRepaint) {
    const std::string here = "<!-- EDITING POSITION -->";
    const std::string tables =
        "<table border=\"1\" style=\"background:#ffe0e0\"><tr><td style=\"background:#e0ffe0\">tall cell "
        "with words enough to wrap over lines</td><td>short</td></tr></table><p>between</p><table "
        "border=\"2\"><tr><td>a</td><td>b</td></tr></table><p>after the tables</p>";
    const std::string keys =
        "ab wwwwwwwwwwwwwwwwwwwwwwwwwwwwww c\r\rd\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
    const std::string documents[] = {
        "<h1>Heading</h1><p>First " + here + "paragraph words.</p>" + tables,
        "<h1>Heading</h1><p>First</p><table border=\"1\"><tr><td style=\"background:#e0e0ff\">in a cell " +
            here + "here</td><td>one<br>two<br>three<br>four</td></tr></table>" + tables,
    };
    for (bool memo : {true, false})
        for (const std::string& html : documents) {
            SCOPED_TRACE(html.substr(0, 60));
            TpsHTMLEdit e;
            e.SetMemoStyle(memo);
            e.SetDocumentWidth(320);
            e.SetShowDocumentFrame(true);
            Place(e, 400, 300);
            e.LoadFromString(html, true, false);
            e.setFocus();
            e.RepaintAll();
            const QRgb mark = qRgb(1, 2, 3);
            for (size_t i = 0; i < keys.size(); ++i) {
                // The heading stays: a mark on it must stay too.
                const_cast<QImage&>(e.BackingImage()).setPixel(1, 1, mark);
                if (keys[i] == '\b')
                    QTest::keyClick(&e, Qt::Key_Backspace);
                else if (keys[i] == '\r')
                    QTest::keyClick(&e, Qt::Key_Return);
                else
                    QTest::keyClicks(&e, QString(QChar(keys[i])));
                QImage keyed = e.BackingImage().copy();
                ASSERT_EQ(keyed.pixel(1, 1), mark) << "the whole view was painted after key " << i;
                e.RepaintAll();
                keyed.setPixel(1, 1, e.BackingImage().pixel(1, 1));
                ASSERT_TRUE(keyed == e.BackingImage()) << "after key " << i;
            }
        }
}

// A line made above a nested table moves the picture of the page below it, or, above the view, the
// view with what it shows; taken away with the view at the page's end, the shorter page moves the
// view up while the line goes. Each time the picture is the view's anew.
TEST_F(TEditorTest, ALineMadeAndTakenAwayAboveANestedTableLeavesThePictureOfAWholeRepaint) {
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "<p>Paragraph " + std::to_string(i) + " with words enough to wrap in its cell</p>";
    for (const int scroll : {0, 200, 1 << 20}) {
        SCOPED_TRACE("the view at " + std::to_string(scroll));
        TpsHTMLEdit e;
        Place(e, 600, 300);
        e.LoadFromString("<table width=\"100%\"><tr><td><table width=\"100%\"><tr><td></td><td>" + text +
                             "</td><td></td></tr></table></td></tr></table>",
                         true, false);
        e.setFocus();
        auto expectAsRepainted = [&](const char* step) {
            const QImage shown = e.BackingImage().copy();
            e.RepaintAll();
            EXPECT_TRUE(shown == e.BackingImage()) << step;
        };
        e.ScrollTo(scroll);
        QTest::mouseClick(e.viewport(), Qt::LeftButton, {}, QPoint(30, 150)); // the empty side cell
        QTest::keyClick(&e, Qt::Key_Up);
        expectAsRepainted("the line made");
        const int at = e.ScrollPosition();
        QTest::mouseClick(e.viewport(), Qt::LeftButton, {}, QPoint(300, 150)); // the content
        if (scroll > 0) EXPECT_LT(e.ScrollPosition(), at);
        expectAsRepainted("the line taken away");
    }
}

class TFailingEdit : public TpsHTMLEdit {
public:
    bool Fail = false;
    int Calls = 0;
    void PaintDocument() override {
        ++Calls;
        if (Fail) throw EpsHtmlEditException("drawing broke");
        TpsHTMLEdit::PaintDocument();
    }
};

TEST_F(TEditorTest, PaintingFailureShowsCentredTextEverAfterAndOneQueuedMessage) {
    TCountingDialogs dialogs;
    SetDialogs(&dialogs);
    {
        TFailingEdit e;
        Place(e, 800, 300);
        e.LoadFromString("<p>text</p>", true, true);
        e.Fail = true;
        e.InvalidateAll();
        QImage shot = e.viewport()->grab().toImage(); // the paint event fails inside
        EXPECT_TRUE(e.PaintingFailed());
        EXPECT_EQ(e.FailureText(), "EpsHtmlEditException: drawing broke");
        EXPECT_TRUE(dialogs.Messages.empty()); // never inside the paint
        EXPECT_FALSE(e.verticalScrollBar()->isVisible());

        const int calls = e.Calls;
        for (int i = 0; i < 3; ++i) {
            e.RepaintAll();
            e.InvalidateAll();
            shot = e.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        }
        EXPECT_EQ(e.Calls, calls); // the document is not painted again
        // Dark text pixels, centred in the client area; the rest the workspace colour.
        const QImage& img = e.BackingImage();
        int left = 9999, right = -1, top = 9999, bottom = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (SurfacePixel(img, x, y) != e.AppWorkspaceColor()) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, left);
        // The client widened when the bar went.
        EXPECT_NEAR((left + right) / 2.0, e.ClientWidth() / 2.0, 3);
        EXPECT_GT(left, 20);
        EXPECT_NEAR((top + bottom) / 2.0, e.ClientHeight() / 2.0, 6);
        EXPECT_LT(bottom - top, 30);
        EXPECT_EQ(QColor(shot.pixel(2, 2)), QColorFromBgr(e.AppWorkspaceColor()));
        // Keys and the wheel do nothing now.
        const std::string before = e.SaveToString(false, true);
        QTest::keyClick(&e, Qt::Key_Z);
        Wheel(e, -120);
        EXPECT_EQ(e.SaveToString(false, true), before);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    SetDialogs(nullptr);
    EXPECT_EQ(dialogs.Messages, (std::vector<std::string>{"Exception: EpsHtmlEditException: drawing broke"}));
}

TEST_F(TEditorTest, ImagesComeFromPictureFilesAtNaturalSize) {
    test::TScratchFolder dir;
    QImage png(37, 23, QImage::Format_RGB32);
    png.fill(QColor(255, 0, 0));
    ASSERT_TRUE(png.save(QString::fromStdString(dir.File("red.png")), "PNG"));
    QImage jpg(41, 19, QImage::Format_RGB32);
    jpg.fill(QColor(0, 0, 255));
    ASSERT_TRUE(jpg.save(QString::fromStdString(dir.File("blue.jpg")), "JPEG"));
    ASSERT_EQ(::mkfifo(dir.File("pipe.png").c_str(), 0600), 0);

    TpsHTMLEdit e;
    Place(e, 500, 300);
    std::vector<int> requested;
    e.OnInitiateImageRequesting = [&](TpsHTMLEditBase&, const std::vector<int>& ids) { requested = ids; };
    e.LoadFromString("<p><img src=\"" + dir.File("red.png") + "\"> <img src=\"file://" +
                         dir.File("blue.jpg") + "\"> <img src=\"" + dir.File("missing.png") +
                         "\"> <img src=\"" + dir.File("pipe.png") + "\"> <img src=\"" + dir.File("red.png") +
                         "\"></p>",
                     true, true);
    EXPECT_EQ(requested.size(), 4u); // one entry per source
    std::vector<std::pair<std::string, QSize>> shown;
    std::vector<const QImage*> graphics;
    ForEachNode(*e.Root(), [&](TpsWindow& w) {
        if (auto* image = dynamic_cast<TpsImageNode*>(&w)) {
            const TpsRect box = image->AbsoluteContentBox();
            shown.emplace_back(image->Source().substr(image->Source().rfind('/') + 1),
                               QSize(box.Right - box.Left + 1, box.Bottom - box.Top + 1));
            graphics.push_back(image->Graphic());
        }
    });
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("red.png"), QSize(37, 23)));
    EXPECT_EQ(shown[1], std::make_pair(std::string("blue.jpg"), QSize(41, 19)));
    EXPECT_NE(graphics[0], nullptr);
    EXPECT_NE(graphics[1], nullptr);
    EXPECT_EQ(graphics[2], nullptr); // the placeholder
    EXPECT_EQ(graphics[3], nullptr); // a FIFO is not read (and did not block)
    EXPECT_EQ(graphics[4], graphics[0]);
    // The red picture is on screen.
    e.RepaintAll();
    int redPixels = 0;
    const QImage& img = e.BackingImage();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            redPixels += SurfacePixel(img, x, y) == 0x0000FFu;
    EXPECT_EQ(redPixels, 2 * 37 * 23);
}

TEST_F(TEditorTest, ReloadingWithMissingImagesReadsNoFreedTag) {
    // A source that never loads stays without graphic; its entry must not keep the tag of a
    // document that is gone when the next document requests its images.
    TpsHTMLEdit e;
    Place(e, 500, 300);
    std::vector<std::pair<int, int>> sizes;
    e.OnRequestImage = [&](TpsHTMLEditBase&, int, int width, int height, std::unique_ptr<QImage>&,
                           std::unique_ptr<TpsGraphicOwner>&) { sizes.emplace_back(width, height); };
    std::string big;
    for (int i = 0; i < 200; ++i)
        big += "<p>filler " + std::to_string(i) + "</p>";
    e.LoadFromString("<p><img src=\"nowhere-a.png\" width=\"30\" height=\"20\"></p>" + big, true, true);
    e.LoadFromString("<p>none</p>" + big, true, true);
    e.LoadFromString("<p><img src=\"nowhere-b.png\" width=\"7\" height=\"9\"></p>", true, true);
    e.LoadFromString("<p><img src=\"nowhere-a.png\" width=\"31\" height=\"21\"></p>", true, true);
    // Every entry still without graphic is asked for again; only the present document gives sizes.
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{30, 20}, {0, 0}, {0, 0}, {7, 9}, {31, 21}, {0, 0}}));
}

TEST_F(TEditorTest, ClipboardCarriesUtf8BothWays) {
    const std::string text = "é € “ ” ł Ω 😀";
    TpsHTMLEdit e;
    Place(e, 500, 300);
    e.LoadFromString("<p>" + text + "</p>", true, true);
    QTest::keyClick(&e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&e, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text().toStdString(), text);
    // The HTML names "é" by its entity; the rest is UTF-8.
    EXPECT_NE(data->data("text/html").toStdString().find("€ “ ” ł Ω 😀"), std::string::npos);

    e.LoadFromString("<p>x</p>", true, true);
    QTest::keyClick(&e, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_NE(e.GetPlainText().find(text), std::string::npos) << e.SaveToString(false, true);

    // Plain text from another program.
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    e.LoadFromString("<p>y</p>", true, true);
    QTest::keyClick(&e, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(e.GetPlainText().find("y" + text), 0u) << e.GetPlainText();
}

TEST_F(TEditorTest, ChordsNeverTypeAndReturnFollowsWantReturns) {
    QWidget parent;
    auto* e = new TpsHTMLEdit(&parent);
    (new QVBoxLayout(&parent))->addWidget(e);
    parent.resize(400, 200);
    parent.show();
    QCoreApplication::processEvents();
    e->Loaded();
    e->LoadFromString("<p>abc</p>", true, true);
    QTest::keyClick(e, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_B, Qt::ControlModifier); // carries the text "b" offscreen
    QTest::keyClick(e, Qt::Key_Q, Qt::ControlModifier); // no command
    QCoreApplication::processEvents();
    const QImage before = e->viewport()->grab().toImage();
    QTest::keyClick(e, Qt::Key_Z);
    QCoreApplication::processEvents();
    EXPECT_NE(e->viewport()->grab().toImage(), before); // the typed letter reached the screen
    QTest::keyClick(e, Qt::Key_Escape);                 // a control character
    EXPECT_EQ(e->GetPlainText().substr(0, 4), "abcz");
    EXPECT_EQ(e->GetPlainText().find("b", 2), std::string::npos);

    // Tab stays in the editor (when the platform gives it the focus at all).
    auto* other = new QWidget(&parent);
    other->setFocusPolicy(Qt::StrongFocus);
    parent.layout()->addWidget(other);
    e->setFocus();
    if (QApplication::focusWidget() == e) {
        QTest::keyClick(e, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), e);
    }

    e->SetWantReturns(false);
    const std::string saved = e->SaveToString(false, true);
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_EQ(e->SaveToString(false, true), saved);
    e->SetWantReturns(true);
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_NE(e->SaveToString(false, true), saved);
}

// ---- the test program

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EditHarnessTest, OpensEditsAndSavesTheNewsletter) {
    test::TScratchFolder dir;
    const std::string out = dir.File("out.html");
    const std::string fixture = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/htmledit/newsletter.html";
    ASSERT_EQ(RunShell("QT_QPA_PLATFORM=offscreen " + test::ShellQuote(VORN_EDIT_HARNESS) + " " +
                       test::ShellQuote(fixture) + " --type 'Hello ' --save " + test::ShellQuote(out) +
                       " --exit"),
              0);
    const std::string saved = test::ReadFileBytes(out);
    EXPECT_NE(saved.find("Hello "), std::string::npos) << saved;
    EXPECT_NE(saved.find("Garden club"), std::string::npos);
    EXPECT_NE(saved.find("“see you there”"), std::string::npos);
    EXPECT_EQ(RunShell(test::ShellQuote(VORN_EDIT_HARNESS) + " " + test::ShellQuote(dir.File("none.html")) +
                       " --exit 2>/dev/null"),
              3);
}

TEST(EditHarnessTest, WindowUnderXvfbIsNotBlank) {
    if (::access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup)";
    test::TScratchFolder dir;
    const std::string fb = dir.File("fb");
    ::mkdir(fb.c_str(), 0700);
    const std::string png = dir.File("shot.png");
    const std::string fixture = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/htmledit/newsletter.html";
    const std::string cmd =
        "QT_QPA_PLATFORM=xcb xvfb-run -a -s " + test::ShellQuote("-screen 0 1024x768x24 -fbdir " + fb) + " " +
        test::ShellQuote(VORN_PYTHON) + " " +
        test::ShellQuote(std::string(VORN_SOURCE_DIR) + "/tests/support/xvfb_shot.py") + " " +
        test::ShellQuote(fb) + " " + test::ShellQuote(png) + " " + test::ShellQuote(VORN_EDIT_HARNESS) + " " +
        test::ShellQuote(fixture) + " --save " + test::ShellQuote(dir.File("out.html"));
    EXPECT_EQ(RunShell(cmd), 0);
    QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 10u); // text, the coloured cells and the workspace, not one colour
    // The header's dark blue cell and the workspace grey are on screen.
    EXPECT_TRUE(colours.count(qRgb(0x1f, 0x4e, 0x79)) > 0);
}

} // namespace
} // namespace vorn

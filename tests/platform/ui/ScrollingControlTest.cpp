// The scrolling window adapter and its companions: hooks fed from real Qt events (wheel, keys,
// input methods), keys it does not use reaching the parent, Tab kept, exceptions kept out of Qt,
// the caret inverting the picture; the clipboard in UTF-8; cursor numbers; hint windows as tool
// tips; messages shown only once the event loop runs.

#include "platform/ui/ScrollingControl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/db/ExceptionHandler.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Cursors.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/HintWindow.h"
#include "platform/ui/Surface.h"
#include "platform/ui/Timers.h"
#include "tests/support/QtWidgets.h"

namespace vorn {
namespace {

class TProbe : public TScrollingControl {
public:
    TProbe() {
        Picture = NewSurfaceImage(400, 300, 0x00FF00); // green
    }
    std::vector<int> Wheels;
    std::vector<int> Keys;
    std::string Typed;
    std::vector<int> Scrolls;
    int Paints = 0;
    bool ThrowInWheel = false;
    QImage Picture;

protected:
    void ControlPaint() override { ++Paints; }
    const QImage& ControlPicture(const QRegion&) const override { return Picture; }
    bool ControlMouseWheel(int delta, uint8_t) override {
        if (ThrowInWheel) throw std::runtime_error("wheel broke");
        Wheels.push_back(delta);
        return true;
    }
    bool ControlKeyPress(QKeyEvent& e) override {
        Keys.push_back(e.key());
        return e.key() != Qt::Key_Return; // a Return it does not want goes to the parent
    }
    void ControlInputMethod(QInputMethodEvent& e) override { Typed += e.commitString().toStdString(); }
    void ControlScrolled(int position) override { Scrolls.push_back(position); }
};

class TParent : public QWidget {
public:
    std::vector<int> Keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { Keys.push_back(e->key()); }
};

class TCountingDialogs : public TDialogService {
public:
    std::vector<std::string> Messages;
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    bool Confirm(const std::string&) override { return false; }
    bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
};

void SendWheel(QWidget* target, QPoint pixels, QPoint angle) {
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), pixels, angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}

TEST(ScrollingControlTest, WheelKeysAndInputMethodReachTheHooks) {
    test::EnsureQtWidgets();
    TParent parent;
    auto* probe = new TProbe;
    (new QVBoxLayout(&parent))->addWidget(probe);
    parent.resize(300, 200);
    parent.show();

    SendWheel(probe->viewport(), {}, {0, 120});       // one notch
    SendWheel(probe->viewport(), {0, -7}, {0, -120}); // a touchpad: its pixels win
    EXPECT_EQ(probe->Wheels, (std::vector<int>{120, -7}));

    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QApplication::sendEvent(probe, &tab);
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(probe, &ret);
    // Tab reaches the control instead of moving the focus on.
    EXPECT_EQ(probe->Keys, (std::vector<int>{Qt::Key_Tab, Qt::Key_Return}));
    EXPECT_EQ(parent.Keys, (std::vector<int>{Qt::Key_Return})); // only the key it did not use

    QInputMethodEvent im;
    im.setCommitString("ł€");
    QApplication::sendEvent(probe, &im);
    EXPECT_EQ(probe->Typed, "ł€");
}

TEST(ScrollingControlTest, AnExceptionInAHookGoesToTheApplicationHandler) {
    test::EnsureQtWidgets();
    std::vector<std::string> reported;
    SetApplicationExceptionHandler([&](const std::exception& e) { reported.push_back(e.what()); });
    TProbe probe;
    probe.ThrowInWheel = true;
    SendWheel(probe.viewport(), {}, {0, 120});
    SetApplicationExceptionHandler(nullptr);
    EXPECT_EQ(reported, (std::vector<std::string>{"wheel broke"}));
}

TEST(ScrollingControlTest, AnExceptionInATimerGoesToTheApplicationHandler) {
    test::EnsureQtWidgets();
    std::vector<std::string> reported;
    SetApplicationExceptionHandler([&](const std::exception& e) { reported.push_back(e.what()); });
    std::unique_ptr<TTimer> timer = NewQtTimer();
    timer->SetInterval(0);
    timer->SetOnTimer([&] {
        timer->SetEnabled(false);
        throw std::runtime_error("tick broke");
    });
    timer->SetEnabled(true);
    for (int i = 0; i < 100 && reported.empty(); ++i)
        QCoreApplication::processEvents();
    SetApplicationExceptionHandler(nullptr);
    EXPECT_EQ(reported, (std::vector<std::string>{"tick broke"}));
}

TEST(ScrollingControlTest, BarMovesByCodeAreQuietAndByTheUserReported) {
    test::EnsureQtWidgets();
    TProbe probe;
    probe.resize(200, 150);
    probe.SetBarRange(500, 100, true);
    probe.SetBarPosition(40);
    EXPECT_EQ(probe.BarPosition(), 40);
    EXPECT_TRUE(probe.Scrolls.empty());
    probe.verticalScrollBar()->setValue(70); // as a drag does
    EXPECT_EQ(probe.Scrolls, (std::vector<int>{70}));
    probe.SetBarPosition(9999);
    EXPECT_EQ(probe.BarPosition(), 500);
    probe.SetBarRange(-20, 100, false);
    EXPECT_EQ(probe.BarMaximum(), 0);
    EXPECT_FALSE(probe.verticalScrollBar()->isEnabled());
}

TEST(ScrollingControlTest, PictureIsCopiedAndTheCaretInvertsIt) {
    test::EnsureQtWidgets();
    TProbe probe;
    probe.SetBorder(false);
    probe.resize(300, 200);
    probe.show();
    QCoreApplication::processEvents();
    probe.Paints = 0;
    probe.InvalidateAll();
    probe.SetCaret(QRect(20, 30, 2, 15), true);
    QImage shot = probe.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(probe.Paints, 1);
    EXPECT_EQ(QColor(shot.pixel(100, 100)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(shot.pixel(21, 35)), QColor(255, 0, 255)); // green inverted
    probe.SetCaret(QRect(20, 30, 2, 15), false);
    shot = probe.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QColor(shot.pixel(21, 35)), QColor(0, 255, 0));
    EXPECT_EQ(probe.Paints, 1); // copying again paints nothing anew
}

// A view larger than its picture (while the control grows) shows white where the picture does not
// reach, and the picture where it does, each part of a region of several drawn where it stands.
TEST(ScrollingControlTest, WhereThePictureDoesNotReachTheViewIsWhite) {
    test::EnsureQtWidgets();
    TProbe probe;
    probe.SetBorder(false);
    probe.resize(500, 400);
    probe.show();
    QCoreApplication::processEvents();
    probe.Picture.fill(QColor(0, 0, 255));
    probe.viewport()->update(QRect(10, 0, 2, 400));
    probe.viewport()->update(QRect(390, 0, 20, 400));
    QCoreApplication::processEvents();
    const QImage shot = probe.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const QPoint p : {QPoint(10, 100), QPoint(11, 299), QPoint(399, 0), QPoint(200, 150)})
        EXPECT_EQ(QColor(shot.pixel(p)), QColor(0, 0, 255)) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(10, 300), QPoint(400, 10), QPoint(450, 350)})
        EXPECT_EQ(QColor(shot.pixel(p)), QColor(Qt::white)) << p.x() << "," << p.y();
}

// The parts of a widget painted, as its paint events ask.
class TPaintRecorder : public QObject {
public:
    QRegion Painted;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) Painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};

// Rows of the picture moved by the control are moved on the screen: only the rows they left are
// copied from the picture again, and the caret drawn over them, which moved with them.
TEST(ScrollingControlTest, MovedRowsAreMovedOnTheScreen) {
    test::EnsureQtWidgets();
    TProbe probe;
    probe.SetBorder(false);
    probe.resize(300, 200);
    probe.show();
    probe.SetCaret(QRect(20, 30, 2, 15), true);
    QCoreApplication::processEvents();
    TPaintRecorder recorder;
    probe.viewport()->installEventFilter(&recorder);
    const QRect client = probe.viewport()->rect();
    probe.ScrollRect(client, 19);
    QCoreApplication::processEvents();
    // The rows left, the caret's box where it moved to (and where it stands, should it blink).
    const QRegion expected = QRegion(0, 0, client.width(), 19) + QRect(20, 49, 2, 15) + QRect(20, 30, 2, 15);
    EXPECT_FALSE(recorder.Painted.isEmpty());
    EXPECT_EQ(recorder.Painted.subtracted(expected), QRegion()) << recorder.Painted.boundingRect().height();
}

// A page a line longer moves the thumb by a pixel or not at all: the bar repaints the thumb's old
// and new place, and the arrows where the position reaches or leaves an end, never the whole bar;
// what the screen shows is what a whole repaint shows.
TEST(ScrollingControlTest, ARangeOrPositionChangeRepaintsTheThumbsPlaces) {
    test::EnsureQtWidgets();
    TProbe probe;
    probe.resize(200, 400);
    probe.SetBarRange(5000, 400, true);
    probe.SetBarPosition(2000);
    probe.show();
    QCoreApplication::processEvents();
    QScrollBar& bar = *probe.verticalScrollBar();
    TPaintRecorder recorder;
    bar.installEventFilter(&recorder);
    auto paintedRows = [&] {
        int rows = 0;
        for (const QRect& r : recorder.Painted)
            rows += r.height();
        recorder.Painted = QRegion();
        return rows;
    };
    auto screenShowsWholeRepaint = [&] {
        const QImage screen = probe.screen()->grabWindow(probe.winId()).toImage();
        const QImage shown = screen.copy(QRect(bar.mapTo(&probe, QPoint(0, 0)), bar.size()));
        const QImage whole = bar.grab().toImage();
        recorder.Painted = QRegion(); // the grab's own paint
        return shown.convertToFormat(QImage::Format_RGB32) == whole.convertToFormat(QImage::Format_RGB32);
    };
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"a longer page", [&] { probe.SetBarRange(5019, 400, true); }},
        {"a move", [&] { probe.SetBarPosition(2600); }},
        {"to the end", [&] { probe.SetBarPosition(5019); }},
        {"a longer page followed at the end",
         [&] {
             probe.SetBarRange(5038, 400, true);
             probe.SetBarPosition(5038);
         }},
        {"a shorter page at the end", [&] { probe.SetBarRange(5019, 400, true); }},
        {"to the start", [&] { probe.SetBarPosition(0); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        QCoreApplication::processEvents();
        const int rows = paintedRows();
        EXPECT_LT(rows, bar.height() / 3);
        EXPECT_TRUE(screenShowsWholeRepaint());
    }
}

// The bar copies its groove from a picture and draws the thumb and arrows over it: at every
// position and page length it must show what the style paints of it in one go.
TEST(ScrollingControlTest, TheBarShowsWhatTheStylePaintsWhole) {
    test::EnsureQtWidgets();
    TProbe probe;
    probe.resize(200, 400);
    probe.show();
    QCoreApplication::processEvents();
    QScrollBar& bar = *probe.verticalScrollBar();
    auto painted = [&](bool whole) {
        QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40, 120, 200));
        if (whole) {
            QStyleOptionSlider option;
            option.initFrom(&bar);
            option.orientation = bar.orientation();
            option.minimum = bar.minimum();
            option.maximum = bar.maximum();
            option.sliderPosition = bar.sliderPosition();
            option.sliderValue = bar.value();
            option.singleStep = bar.singleStep();
            option.pageStep = bar.pageStep();
            option.upsideDown = bar.invertedAppearance();
            if (bar.orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
            option.subControls = QStyle::SC_All;
            QPainter p(&image);
            bar.style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, &bar);
        } else {
            bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        return image;
    };
    const std::vector<std::tuple<int, int, bool>> looks = {
        {5000, 0, true},    {5000, 30, true}, {5000, 2000, true}, {5000, 2600, true},  {5000, 4970, true},
        {5000, 5000, true}, {400, 200, true}, {0, 0, true},       {5000, 2000, false},
    };
    for (const auto& [range, position, enabled] : looks) {
        SCOPED_TRACE(std::to_string(range) + " at " + std::to_string(position));
        probe.SetBarRange(range, 400, enabled);
        probe.SetBarPosition(position);
        QCoreApplication::processEvents();
        EXPECT_TRUE(painted(false) == painted(true));
    }
    probe.resize(200, 300); // another groove
    QCoreApplication::processEvents();
    EXPECT_TRUE(painted(false) == painted(true));
}

TEST(ScrollingControlTest, CursorNumbersMapToShapes) {
    const std::vector<std::pair<int16_t, Qt::CursorShape>> table = {
        {0, Qt::ArrowCursor},      {-4, Qt::IBeamCursor},   {-6, Qt::SizeBDiagCursor},
        {-8, Qt::SizeFDiagCursor}, {-14, Qt::SplitHCursor}, {-21, Qt::PointingHandCursor},
        {-999, Qt::ArrowCursor},
    };
    for (const auto& [number, shape] : table)
        EXPECT_EQ(CursorShapeOf(number), shape) << number;
    EXPECT_FALSE(CursorShapeOf(-1).has_value());

    test::EnsureQtWidgets();
    TProbe probe;
    probe.ShowPointerShape(-4);
    probe.ShowPointerShape(-1); // leaves it
    EXPECT_EQ(probe.viewport()->cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(probe.ShownPointerShape(), -4);
}

TEST(ScrollingControlTest, ClipboardKeepsUtf8TextAndHtml) {
    test::EnsureQtWidgets();
    const std::string text = "é € “ ” ł Ω 😀";
    const std::string html = "<html><body><!--StartFragment-->" + text + "<!--EndFragment--></body></html>";
    PutClipboardText(text, html);
    EXPECT_TRUE(ClipboardHasText());
    EXPECT_TRUE(ClipboardHasHtml());
    EXPECT_EQ(ClipboardText(), text);
    EXPECT_EQ(ClipboardHtml(), html);

    PutClipboardText("plain");
    EXPECT_FALSE(ClipboardHasHtml());
    EXPECT_EQ(ClipboardHtml(), "");

    // HTML offered in UTF-16 with a byte-order mark, as some programs put it.
    auto* data = new QMimeData;
    QString s = QString::fromStdString("<b>" + text + "</b>");
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    data->setData("text/html", utf16);
    QGuiApplication::clipboard()->setMimeData(data);
    EXPECT_EQ(ClipboardHtml(), "<b>" + text + "</b>");
}

TEST(ScrollingControlTest, HintIsAToolTipWrappedAtItsWidth) {
    test::EnsureQtWidgets();
    QWidget owner;
    auto* hint = new THintWindow(&owner);
    EXPECT_EQ(hint->windowType(), Qt::ToolTip);
    hint->ShowAt(QPoint(50, 60), std::string(80, 'w') + " " + std::string(80, 'w'), 0x0000FF, 160);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->width(), 160);
    EXPECT_EQ(hint->pos(), QPoint(50, 60));
    EXPECT_EQ(hint->palette().color(QPalette::Window), QColor(255, 0, 0));
    hint->ShowAt(QPoint(0, 0), "short", 0xFF000018, 160);
    EXPECT_LT(hint->width(), 160);
}

TEST(ScrollingControlTest, MessagesShownLaterWaitForTheEventLoop) {
    test::EnsureQtWidgets();
    TCountingDialogs dialogs;
    SetDialogs(&dialogs);
    ShowMessageLater("one");
    EXPECT_TRUE(dialogs.Messages.empty());
    QCoreApplication::processEvents();
    SetDialogs(nullptr);
    EXPECT_EQ(dialogs.Messages, (std::vector<std::string>{"one"}));
}

} // namespace
} // namespace vorn

// The screening program's driver (not installed): starts the same window as the program
// Screening on the data root of VORN_DATA_ROOT and works it as a user would, by mouse and key
// events on the widgets it finds by their object names, one phase per process. Message boxes are
// the real ones; the driver reads and closes them. Progress goes to standard output, one line
// each, for the test to read:
//   STATUS <text>                   the status line after a step
//   ROW <no> <delete 0/1> <catch>   a row of the mailbox list
//   MESSAGE <text>                  a message box (line breaks as " | ")
//   OK / FAIL <why>                 the phase's outcome (exit 0 / 1)
//
// Usage: ScreeningDriver <phase>
//   analyze   the first mailbox picked in the box, Update, then Analyze; the list after each
//   update    the first mailbox picked in the box, Update (a server that fails it)

#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "screening/PopMod.h"
#include "screening/ui/BigTree.h"
#include "screening/ui/RemoteFra.h"
#include "screening/ui/RemoteMain.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using namespace vorn;

void Say(const std::string& word, const std::string& text = {}) {
    std::string line = word;
    if (!text.empty()) line += " " + text;
    for (char& c : line)
        if (c == '\n') c = '|';
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Runs the event loop until done() or the time is up; false when it ran out.
bool WaitFor(const std::function<bool()>& done, int ms) {
    return QTest::qWaitFor(done, ms);
}

// Reads and closes every message box that comes up.
void WatchMessageBoxes() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            Say("MESSAGE", box->text().toStdString());
            box->accept();
        }
    });
    timer->start(50);
}

void SayRows(TRemoteFrame& frame) {
    TBigTree& tree = *frame.BigTree;
    for (int r = 0; r < tree.RowCount(); ++r)
        Say("ROW", tree.Text(r, TRemoteFrame::colNo).toStdString() + " " + (tree.RowChecked(r) ? "1" : "0") +
                       " " + tree.Text(r, TRemoteFrame::colCatch).toStdString());
}

void Click(QPushButton* button) {
    if (!button->isEnabled()) throw std::runtime_error(button->text().toStdString() + " is disabled");
    QTest::mouseClick(button, Qt::LeftButton);
}

void PickFirstMailbox(TRemoteFrame& frame) {
    QComboBox* box = frame.TitleCombo;
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down); // as the user picks it: the list follows
    if (box->currentIndex() != 0) throw std::runtime_error("no mailbox to pick");
}

void Update(TRemoteFrame& frame) {
    Click(frame.RefreshBtn);
    if (!WaitFor([&] { return !frame.GuiState.Sending(); }, 60000))
        throw std::runtime_error("Update did not end");
    Say("STATUS", frame.StatusText());
}

void RunPhase(const std::string& phase, TWebmailApp& window) {
    TRemoteFrame& frame = *window.RemoteFrame1;
    PickFirstMailbox(frame);
    if (phase == "analyze") {
        Update(frame);
        SayRows(frame);
        Click(frame.AnalyzeBtn);
        if (!WaitFor([&] { return !frame.GuiState.Screening(); }, 60000))
            throw std::runtime_error("Analyze did not end");
        Say("STATUS", frame.StatusText());
        SayRows(frame);
    } else if (phase == "update") {
        Update(frame);
        WaitFor([] { return false; }, 1500); // the message box comes once the loop runs again
    } else {
        throw std::runtime_error("unknown phase " + phase);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        Say("FAIL", "usage: ScreeningDriver <phase>");
        return 2;
    }
    LoadPublicConfig();
    LoadPersonalConfig();
    EngineStartup();
    int code = 1;
    {
        std::unique_ptr<TCellarSession> session = CreateThreadSession();
        try {
            TWebmailApp window(session.get());
            window.show();
            if (!QTest::qWaitForWindowExposed(&window)) throw std::runtime_error("the window did not show");
            WatchMessageBoxes();
            RunPhase(argv[1], window);
            window.close();
            window.Join();
            Say("OK");
            code = 0;
        } catch (const std::exception& e) {
            Say("FAIL", e.what());
        }
        session.reset();
    }
    DefaultSession().SetActive(false);
    EngineShutdown();
    return code;
}

// Keystrokes in the middle of short and long documents: the editor widget against QTextEdit in the
// same run, offscreen, both shown at 1000 x 800. The documents are the generated newsletter at
// about 4 KB, 200 KB and 2 MB; the caret stands in the first paragraph of the middle story. Each
// key goes to the widget as a key event and the event loop then runs its repaint, for both. Per
// document and key kind: the median and the 99th percentile of one key in milliseconds, and our
// median against the peer's. The sequence: 200 letters typed, 100 Backspaces over them, 50 Deletes
// (after 50 Left keys, not counted), 100 Enters each after a letter (each splits the paragraph),
// then 100 Backspaces at a paragraph's start, each merging it into the one before (the letter
// there is deleted again, not counted), which gives the paragraph back as it was.

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchEditorApp.h"
#include "bench/BenchNewsletter.h"
#include "htmledit/control/psHTMLEdit.h"

using namespace vorn;

namespace {

constexpr int Width = 1000, Height = 800;
constexpr const char* Mark = "Midstory";

struct TKind {
    const char* Name;
    Qt::Key Key;
    const char* Text;
    int Count;
    // Untimed keys before (Before > 0) or after (Before < 0) each timed one: a letter before each
    // Enter makes every Enter split a paragraph, a Backspace after each merge deletes that letter.
    Qt::Key Extra;
    const char* ExtraText;
    int Before;
};

// The timed keys, in order; 50 Left keys (untimed) go before the Deletes.
const TKind Kinds[] = {
    {"type", Qt::Key_X, "x", 200, Qt::Key_unknown, "", 0},
    {"backspace", Qt::Key_Backspace, "", 100, Qt::Key_unknown, "", 0},
    {"delete", Qt::Key_Delete, "", 50, Qt::Key_unknown, "", 0},
    {"enter", Qt::Key_Return, "\r", 100, Qt::Key_Y, "y", 1},
    {"backspace-merge", Qt::Key_Backspace, "", 100, Qt::Key_Backspace, "", -1},
};

struct TFigures {
    double Median = 0, P99 = 0;
};

TFigures FiguresOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        const size_t i = static_cast<size_t>(q * static_cast<double>(ms.size() - 1) + 0.5);
        return ms[std::min(i, ms.size() - 1)];
    };
    return {at(0.5), at(0.99)};
}

// The newsletter with the mark word at the start of the middle story's first paragraph.
std::string DocumentOf(size_t size, bool cursorComment) {
    std::string html = bench::Newsletter(size);
    int stories = 0;
    for (size_t at = html.find("<h2>Story "); at != std::string::npos; at = html.find("<h2>Story ", at + 1))
        ++stories;
    const std::string heading = "<h2>Story " + std::to_string(stories / 2) + "</h2>";
    const size_t story = html.find(heading);
    const size_t text = html.find("Lorem ipsum", story);
    std::string insert = std::string(Mark) + " ";
    if (cursorComment) insert += "<!-- EDITING POSITION -->";
    html.insert(text, insert);
    return html;
}

void Send(QWidget& target, Qt::Key key, const char* text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
    QApplication::sendEvent(&target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString::fromLatin1(text));
    QApplication::sendEvent(&target, &release);
}

// One key and the event loop's repaint, in milliseconds.
double TimedKey(QWidget& target, Qt::Key key, const char* text) {
    const auto start = std::chrono::steady_clock::now();
    Send(target, key, text);
    QApplication::processEvents();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// With VORN_PERF_CONTROL naming the control fifo of a perf record started with -D -1, only our
// timed keys are profiled, not the loading around them; VORN_PERF_KEYS may name the key kinds to
// profile ("backspace,delete").
void PerfControl(const char* command, const char* kind) {
    static const char* fifo = std::getenv("VORN_PERF_CONTROL");
    static const char* kinds = std::getenv("VORN_PERF_KEYS");
    if (!fifo ||
        (kinds && ("," + std::string(kinds) + ",").find("," + std::string(kind) + ",") == std::string::npos))
        return;
    static std::ofstream control(fifo);
    control << command << std::endl;
}

std::vector<TFigures> RunKeys(QWidget& target, bool profiled) {
    std::vector<TFigures> out;
    for (const TKind& kind : Kinds) {
        if (kind.Key == Qt::Key_Delete)
            for (int i = 0; i < kind.Count; ++i) {
                Send(target, Qt::Key_Left, "");
                QApplication::processEvents();
            }
        std::vector<double> ms;
        auto extra = [&] {
            Send(target, kind.Extra, kind.ExtraText);
            QApplication::processEvents();
        };
        for (int i = 0; i < kind.Count; ++i) {
            if (kind.Before > 0) extra();
            if (profiled) PerfControl("enable", kind.Name);
            ms.push_back(TimedKey(target, kind.Key, kind.Text));
            if (profiled) PerfControl("disable", kind.Name);
            if (kind.Before < 0) extra();
        }
        out.push_back(FiguresOf(std::move(ms)));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const auto app = bench::EditorApplication(argc, argv);

    // Sizes in KB may be given on the command line instead; --ours leaves the peer out (for
    // profiling), --peer-up-to=KB leaves it out of the larger documents (it takes minutes to load
    // 2 MB).
    std::vector<size_t> sizes;
    size_t peerUpTo = SIZE_MAX;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ours")
            peerUpTo = 0;
        else if (arg.rfind("--peer-up-to=", 0) == 0)
            peerUpTo = static_cast<size_t>(std::atoi(arg.c_str() + 13)) * 1024;
        else
            sizes.push_back(static_cast<size_t>(std::atoi(argv[i])) * 1024);
    }
    if (sizes.empty()) sizes = {4 * 1024, 200 * 1024, 2048 * 1024};
    std::vector<std::vector<TFigures>> ours;
    std::vector<std::vector<TFigures>> peers; // empty where the peer was left out
    bool allTyped = true;
    try {
        for (size_t size : sizes) {
            {
                TpsHTMLEdit editor;
                editor.SetBorder(false);
                editor.resize(Width + editor.verticalScrollBar()->sizeHint().width(), Height);
                editor.show();
                editor.Loaded();
                editor.LoadFromString(DocumentOf(size, true), true, false);
                editor.setFocus();
                QApplication::processEvents();
                ours.push_back(RunKeys(editor, true));
                // The letters typed stay in part, the split paragraphs are merged again.
                const std::string text = editor.GetPlainText();
                allTyped = allTyped &&
                           text.find(std::string(Mark) + " " + std::string(40, 'x')) != std::string::npos &&
                           text.find("xy") == std::string::npos;
            }
            if (size > peerUpTo) {
                peers.emplace_back();
                continue;
            }
            {
                QTextEdit peer;
                peer.resize(Width, Height);
                peer.show();
                peer.setHtml(QString::fromStdString(DocumentOf(size, false)));
                QTextCursor cursor = peer.document()->find(QString::fromLatin1(Mark));
                cursor.clearSelection();
                cursor.movePosition(QTextCursor::NextCharacter);
                peer.setTextCursor(cursor);
                peer.ensureCursorVisible();
                peer.setFocus();
                QApplication::processEvents();
                peers.push_back(RunKeys(peer, false));
            }
        }
    } catch (const std::exception& e) {
        std::printf("typing benchmark failed: %s\n", e.what());
        return 1;
    }

    std::printf("keystrokes in the middle of the newsletter, 1000 x 800 offscreen (ms per key)\n");
    std::printf("  %-8s %-16s %9s %9s %9s %9s %8s\n", "size", "key", "median", "p99", "peer med", "peer p99",
                "ratio");
    for (size_t s = 0; s < sizes.size(); ++s)
        for (size_t k = 0; k < std::size(Kinds); ++k) {
            const TFigures& o = ours[s][k];
            if (peers[s].empty()) {
                std::printf("  %5zu KB %-16s %9.3f %9.3f %9s %9s %8s\n", sizes[s] / 1024, Kinds[k].Name,
                            o.Median, o.P99, "-", "-", "-");
                continue;
            }
            const TFigures& p = peers[s][k];
            std::printf("  %5zu KB %-16s %9.3f %9.3f %9.3f %9.3f %8.2f\n", sizes[s] / 1024, Kinds[k].Name,
                        o.Median, o.P99, p.Median, p.P99, o.Median / p.Median);
        }
    std::printf("  growth of our median from %zu KB to %zu KB:", sizes[0] / 1024,
                sizes[sizes.size() - 1] / 1024);
    for (size_t k = 0; k < std::size(Kinds); ++k)
        std::printf(" %s %.2fx", Kinds[k].Name, ours.back()[k].Median / ours.front()[k].Median);
    std::printf("\n  ratio = our median / peer median; the typed letters %s\n",
                allTyped ? "were in the document" : "were NOT found in the document");
    return allTyped ? 0 : 1;
}

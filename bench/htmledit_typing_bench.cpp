// Keystrokes in short and long documents: the editor widget against QTextEdit in the same run,
// offscreen, both shown at 1000 x 800. The documents: the generated newsletter (one big layout
// table) at about 4 KB, 200 KB and 2 MB, and documents of many top-level blocks (paragraphs with
// headings and divs, and one-row tables) at about 4 KB, 200 KB, 1 MB and 2 MB; the caret stands
// before the middle "Lorem ipsum" of the document. Each key goes to the widget as a key event and
// the event loop then runs its repaint, for both. Per document and key kind: the median and the
// 99th percentile of one key in milliseconds, and our median against the peer's. The sequence:
// the first key after loading (one letter, timed alone), 200 letters typed, 100 Backspaces over
// them, 50 Deletes (after 50 Left keys, not counted), 100 Enters each after a letter (each splits
// the paragraph), then 100 Backspaces at a paragraph's start, each merging it into the one before
// (the letter there is deleted again, not counted), which gives the paragraph back as it was.

#include <QApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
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
    return {bench::Quantile(ms, 0.5), bench::Quantile(ms, 0.99)};
}

struct TDocument {
    const char* Name;
    std::string (*Make)(size_t);
    std::vector<size_t> SizesKb;
};

const TDocument Documents[] = {
    {"newsletter", bench::Newsletter, {4, 200, 2048}},
    {"paragraphs", bench::ManyParagraphs, {4, 200, 1024, 2048}},
    {"tables", bench::ManyOneRowTables, {4, 200, 1024, 2048}},
};

// The document with the mark word before its middle "Lorem ipsum".
std::string DocumentOf(const TDocument& document, size_t size, bool cursorComment) {
    std::string html = document.Make(size);
    std::vector<size_t> texts;
    for (size_t at = html.find("Lorem ipsum"); at != std::string::npos; at = html.find("Lorem ipsum", at + 1))
        texts.push_back(at);
    std::string insert = std::string(Mark) + " ";
    if (cursorComment) insert += "<!-- EDITING POSITION -->";
    html.insert(texts[texts.size() / 2], insert);
    return html;
}

// One key and the event loop's repaint, in milliseconds.
double TimedKey(QWidget& target, Qt::Key key, const char* text) {
    return bench::TimedMs([&] { bench::SendKey(target, key, text); });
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
                bench::SendKey(target, Qt::Key_Left);
                QApplication::processEvents();
            }
        std::vector<double> ms;
        auto extra = [&] {
            bench::SendKey(target, kind.Extra, kind.ExtraText);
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

    // Sizes in KB may be given on the command line instead (for every document); --docs=a,b picks
    // the documents by name; --ours leaves the peer out (for profiling), --peer-up-to=KB leaves it
    // out of the larger documents (it takes minutes to load 2 MB).
    std::vector<size_t> sizesKb;
    std::string pick;
    size_t peerUpTo = SIZE_MAX;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ours")
            peerUpTo = 0;
        else if (arg.rfind("--peer-up-to=", 0) == 0)
            peerUpTo = static_cast<size_t>(std::atoi(arg.c_str() + 13)) * 1024;
        else if (arg.rfind("--docs=", 0) == 0)
            pick = "," + arg.substr(7) + ",";
        else
            sizesKb.push_back(static_cast<size_t>(std::atoi(argv[i])));
    }
    struct TRun {
        const TDocument* Document;
        size_t Size;
        TFigures FirstKey;
        std::vector<TFigures> Ours;
        std::vector<TFigures> Peer; // empty where the peer was left out
    };
    std::vector<TRun> runs;
    bool allTyped = true;
    try {
        for (const TDocument& document : Documents) {
            if (!pick.empty() && pick.find("," + std::string(document.Name) + ",") == std::string::npos)
                continue;
            for (size_t kb : sizesKb.empty() ? document.SizesKb : sizesKb) {
                TRun run{&document, kb * 1024, {}, {}, {}};
                {
                    TpsHTMLEdit editor;
                    editor.SetBorder(false);
                    editor.resize(Width + editor.verticalScrollBar()->sizeHint().width(), Height);
                    editor.show();
                    editor.Loaded();
                    editor.LoadFromString(DocumentOf(document, run.Size, true), true, false);
                    editor.setFocus();
                    QApplication::processEvents();
                    PerfControl("enable", "first");
                    const double first = TimedKey(editor, Qt::Key_X, "x");
                    PerfControl("disable", "first");
                    run.FirstKey = {first, first};
                    run.Ours = RunKeys(editor, true);
                    // The letters typed stay in part, the split paragraphs are merged again.
                    const std::string text = editor.GetPlainText();
                    allTyped =
                        allTyped &&
                        text.find(std::string(Mark) + " " + std::string(40, 'x')) != std::string::npos &&
                        text.find("xy") == std::string::npos;
                }
                if (run.Size <= peerUpTo) {
                    QTextEdit peer;
                    peer.resize(Width, Height);
                    peer.show();
                    peer.setHtml(QString::fromStdString(DocumentOf(document, run.Size, false)));
                    QTextCursor cursor = peer.document()->find(QString::fromLatin1(Mark));
                    cursor.clearSelection();
                    cursor.movePosition(QTextCursor::NextCharacter);
                    peer.setTextCursor(cursor);
                    peer.ensureCursorVisible();
                    peer.setFocus();
                    QApplication::processEvents();
                    TimedKey(peer, Qt::Key_X, "x");
                    run.Peer = RunKeys(peer, false);
                }
                runs.push_back(std::move(run));
            }
        }
    } catch (const std::exception& e) {
        std::printf("typing benchmark failed: %s\n", e.what());
        return 1;
    }

    std::printf("keystrokes in the middle of the document, 1000 x 800 offscreen (ms per key)\n");
    std::printf("  %-10s %-8s %-16s %9s %9s %9s %9s %8s %8s\n", "document", "size", "key", "median", "p99",
                "peer med", "peer p99", "ratio", "growth");
    for (const TRun& run : runs) {
        // Growth: our median against the same key's in the smallest size of the document.
        const TRun* smallest = &run;
        for (const TRun& other : runs)
            if (other.Document == run.Document && other.Size < smallest->Size) smallest = &other;
        std::printf("  %-10s %5zu KB %-16s %9.3f %9s %9s %9s %8s %7.2fx\n", run.Document->Name,
                    run.Size / 1024, "first key", run.FirstKey.Median, "-", "-", "-", "-",
                    run.FirstKey.Median / smallest->FirstKey.Median);
        for (size_t k = 0; k < std::size(Kinds); ++k) {
            const TFigures& o = run.Ours[k];
            const double growth = o.Median / smallest->Ours[k].Median;
            if (run.Peer.empty()) {
                std::printf("  %-10s %5zu KB %-16s %9.3f %9.3f %9s %9s %8s %7.2fx\n", run.Document->Name,
                            run.Size / 1024, Kinds[k].Name, o.Median, o.P99, "-", "-", "-", growth);
                continue;
            }
            const TFigures& p = run.Peer[k];
            std::printf("  %-10s %5zu KB %-16s %9.3f %9.3f %9.3f %9.3f %8.2f %7.2fx\n", run.Document->Name,
                        run.Size / 1024, Kinds[k].Name, o.Median, o.P99, p.Median, p.P99, o.Median / p.Median,
                        growth);
        }
    }
    std::printf("  ratio = our median / peer median; growth = our median / our median at the document's "
                "smallest size; the typed letters %s\n",
                allTyped ? "were in the document" : "were NOT found in the document");
    return allTyped ? 0 : 1;
}

// The editor control against Qt's rich-text classes in the same run, on the generated 500 KB
// newsletter: loading (LoadFromString, with its layout) against QTextDocument::setHtml with a
// layout at the same width; saving the body (SaveToString) against toHtml; and 200 keystrokes in
// the middle of a paragraph, each repainted into the control's 1000 x 800 backing image, against
// QTextEdit::insertPlainText with its viewport rendered into a 1000 x 800 image after each key.
// Also loading a template-made body whose every word carries one of a few inline styles (each
// style text seen again and again) against setHtml of the same.
// Prints the best of three runs of each and our time / peer time.

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "bench/BenchEditorApp.h"
#include "bench/BenchNewsletter.h"
#include "htmledit/control/psHTMLEdit.h"

using namespace vorn;

namespace {

double BestOf3(const std::function<void()>& work) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void Row(const char* what, double ours, double peer) {
    std::printf("  %-44s %10.1f %10.1f %8.3f\n", what, ours, peer, ours / peer);
}

constexpr int Width = 1000, Height = 800, Keys = 200;

// Paragraphs of words in spans whose inline styles repeat, as a template writes them.
std::string InlineStyledBody(int words) {
    const char* styles[] = {"color:#333333; font-family:Arial; font-size:14px; line-height:20px",
                            "color:#0a5c8a; font-weight:bold; text-decoration:underline",
                            "font-family:Georgia; font-style:italic; mso-line-height-rule:exactly"};
    std::string html = "<html><body>";
    for (int i = 0; i < words; ++i) {
        if (i % 40 == 0) html += i == 0 ? "<p>" : "</p><p>";
        html +=
            std::string("<span style=\"") + styles[i % 3] + "\">word" + std::to_string(i % 97) + "</span> ";
    }
    return html + "</p></body></html>";
}

} // namespace

int main(int argc, char** argv) {
    const auto app = bench::EditorApplication(argc, argv);
    const std::string html = bench::Newsletter(500 * 1024);
    const QString qhtml = QString::fromStdString(html);

    try {
        TpsHTMLEdit editor;
        editor.SetBorder(false);
        editor.resize(Width + editor.verticalScrollBar()->sizeHint().width(), Height);
        editor.Loaded();
        editor.Resize(Width, Height);

        std::string saved;
        const std::string styled = InlineStyledBody(20000);
        const QString qstyled = QString::fromStdString(styled);
        const double styledLoad = BestOf3([&] { editor.LoadFromString(styled, true, true); });
        const double peerStyledLoad = BestOf3([&] {
            QTextDocument document;
            document.setHtml(qstyled);
            document.setTextWidth(Width);
            (void)document.documentLayout()->documentSize();
        });
        const double load = BestOf3([&] { editor.LoadFromString(html, true, true); });
        const double save = BestOf3([&] { saved = editor.SaveToString(false, true); });
        QString peerSaved;
        const double peerLoad = BestOf3([&] {
            QTextDocument document;
            document.setHtml(qhtml);
            document.setTextWidth(Width);
            (void)document.documentLayout()->documentSize();
        });
        QTextDocument peerDocument;
        peerDocument.setHtml(qhtml);
        peerDocument.setTextWidth(Width);
        const double peerSave = BestOf3([&] { peerSaved = peerDocument.toHtml(); });

        // Keystrokes: the cursor put into the first paragraph's text by a click, then typing.
        const std::string small = bench::Newsletter(20 * 1024);
        double typing = 1e30;
        for (int run = 0; run < 3; ++run) {
            editor.LoadFromString(small, true, true);
            editor.ScrollToTop();
            editor.MouseDown(0, ssLeft, {200, 90});
            editor.MouseUp(0, 0, {200, 90});
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < Keys; ++i) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
                editor.KeyPressEvent(key);
            }
            typing = std::min(
                typing,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        const std::string typed = editor.SaveToString(false, true);
        const bool inserted = typed.find(std::string(Keys, 'x')) != std::string::npos;

        QTextEdit peerEdit;
        peerEdit.resize(Width, Height);
        QImage peerImage(Width, Height, QImage::Format_RGB32);
        double peerTyping = 1e30;
        for (int run = 0; run < 3; ++run) {
            peerEdit.setHtml(QString::fromStdString(small));
            QTextCursor cursor = peerEdit.cursorForPosition(QPoint(200, 90));
            peerEdit.setTextCursor(cursor);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < Keys; ++i) {
                peerEdit.insertPlainText("x");
                peerEdit.viewport()->render(&peerImage);
            }
            peerTyping = std::min(
                peerTyping,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }

        std::printf("editor control on a %zu KB newsletter (best of 3, ms)\n", html.size() / 1024);
        std::printf("  %-44s %10s %10s %8s\n", "", "ours", "peer", "ratio");
        Row("LoadFromString / QTextDocument setHtml+layout", load, peerLoad);
        Row("SaveToString / QTextDocument toHtml", save, peerSave);
        Row("LoadFromString, 20000 inline-styled words", styledLoad, peerStyledLoad);
        Row("200 keys + repaint 1000x800 / QTextEdit", typing, peerTyping);
        std::printf("  saved %zu KB (peer %lld KB); the %d keys %s\n", saved.size() / 1024,
                    static_cast<long long>(peerSaved.toUtf8().size() / 1024), Keys,
                    inserted ? "were inserted in one run" : "were NOT found in the document");
        std::printf("  ratio = ours / peer\n");
        return inserted ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("editor benchmark failed: %s\n", e.what());
        return 1;
    }
}

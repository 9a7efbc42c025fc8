// The editor's test program (not installed): opens the HTML file named on its command line in a
// window holding the editor, types a text at the start of the document and saves the body to a
// file, then stays open until closed or sent TERM (or quits at once with --exit). Relative image
// sources are read from the file's folder. A toolbar holds the editor's standard actions.
//
// Usage: EditHarness <file.html> [--type <text>] [--save <out.html>] [--exit]
// Exit: 0 when loaded and saved; 2 on bad arguments; 3 when the file cannot be read or saved, or
// the document failed to load.

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <QToolBar>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "htmledit/control/psActions.h"
#include "htmledit/control/psHTMLEdit.h"
#include "platform/os/FileContents.h"

namespace {

volatile std::sig_atomic_t TermRequested = 0;

void OnTerm(int) {
    TermRequested = 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string input, output, typed = "Edited: ";
    bool exitAtOnce = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--type" && i + 1 < argc) {
            typed = argv[++i];
        } else if (a == "--save" && i + 1 < argc) {
            output = argv[++i];
        } else if (a == "--exit") {
            exitAtOnce = true;
        } else if (input.empty() && !a.starts_with("--")) {
            input = a;
        } else {
            std::fprintf(stderr,
                         "usage: EditHarness <file.html> [--type <text>] [--save <out.html>] [--exit]\n");
            return 2;
        }
    }
    if (input.empty()) {
        std::fprintf(stderr, "usage: EditHarness <file.html> [--type <text>] [--save <out.html>] [--exit]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path inputPath = fs::absolute(input);
    if (output.empty()) output = inputPath.string() + ".saved.html";
    const fs::path outputPath = fs::absolute(output);

    QApplication app(argc, argv);
    std::signal(SIGTERM, OnTerm);
    std::string html;
    if (int error = vorn::ReadFileContents(inputPath.string(), html)) {
        std::fprintf(stderr, "EditHarness: %s: %s\n", inputPath.c_str(), std::strerror(error));
        return 3;
    }
    // Image sources are relative to the document.
    if (::chdir(inputPath.parent_path().c_str()) != 0) std::perror("EditHarness: chdir");

    QMainWindow window;
    window.setWindowTitle("EditHarness");
    auto* editor = new vorn::TpsHTMLEdit(&window);
    window.setCentralWidget(editor);
    window.resize(800, 600);
    editor->SetMemoStyle(false);
    editor->SetDocumentWidth(600);
    editor->Loaded();
    // The standard actions on a toolbar; they follow the editor's cursor and changes.
    vorn::TpsHtmlEditActionList actions(&window);
    actions.AddStandardActions();
    actions.SetEditor(editor);
    actions.Loaded();
    QToolBar* toolbar = window.addToolBar("Edit");
    for (vorn::TpsHtmlEditAction* action : actions.Actions())
        toolbar->addAction(action);
    actions.UpdateAll();
    window.show();
    editor->setFocus();

    editor->LoadFromString(html, true, true);
    if (editor->LoadFailed()) {
        std::fprintf(stderr, "EditHarness: %s: %s\n", editor->LoadErrorClass().c_str(),
                     editor->LoadErrorMessage().c_str());
        return 3;
    }
    editor->InsertText(typed);
    if (int error = vorn::ReplaceFileContents(outputPath.string(), editor->GetHtml())) {
        std::fprintf(stderr, "EditHarness: %s: %s\n", outputPath.c_str(), std::strerror(error));
        return 3;
    }
    if (exitAtOnce) return 0;

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (TermRequested) app.quit();
    });
    poll.start(100);
    return app.exec();
}

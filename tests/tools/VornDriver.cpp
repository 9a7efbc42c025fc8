// The composer's end-to-end driver (not installed): starts the same window as the program Vorn
// on the data root of VORN_DATA_ROOT and works it as a user would, by mouse and key events on
// the widgets it finds by their object names, one phase per process. Message boxes, the
// open-file chooser and the desktop opener are scripted: their texts are printed, the chooser
// answers with the files given on the command line. Progress goes to standard output, one line
// each, for the test to read:
//   STATUS <text>      the window's status (its caption after "Vorn - ")
//   PAUSE <n>          the n-th pause between batches began
//   MESSAGE <text>     a message box (line breaks as " | ")
//   CANCEL <n>         Send pressed for the n-th time while sending
//   REPORT <text>      the out-box browser's report of the chosen draft
//   CAPTION <text>     the Send button's caption after opening a draft
//   DONE <title>       the sending thread ended with the report titled so
//   SHOT <path>        a screenshot was written
//   OK / FAIL <why>    the phase's outcome (exit 0 / 1)
//
// Usage: VornDriver <phase> [options]
//   setup   --port N             an SMTP account for 127.0.0.1:N (batch 10, pause 2 s) and a
//                                message profile, through the profiles dialog
//   send    --list NAME --image PNG [--cancel-when FILE] [--vornbook PROGRAM --pick TEXT]
//                                a newsletter to the list file NAME picked from the "List:"
//                                suggestions, the image inserted, then Send; with --cancel-when,
//                                Send (then "Cancel") is pressed twice once FILE exists; with
//                                --vornbook the "List:" line's "..." starts that program, TEXT is
//                                typed into its list box (xdotool) and it is closed (TERM), and
//                                the line must then show NAME (LIST <text>)
//   open    --tab TAB [--resume] the out-box browser on TAB ("Drafts", "Interrupted",
//                                "In Progress", "Sent"), the first draft there; with --resume
//                                it is opened and sent on
//   --shots DIR                  screenshots (the X screen) go to DIR as <phase>-<n>-<what>.png

#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailer/ProfileCenter.h"
#include "mailer/ui/HeadEditFra.h"
#include "mailer/ui/VornApp.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/Opener.h"
#include "tests/support/ShellQuote.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vorn;

// ---- Output

void Say(const std::string& word, const std::string& text = {}) {
    std::string line = word;
    if (!text.empty()) line += " " + text;
    for (std::size_t p = 0; (p = line.find("\r\n", p)) != std::string::npos;)
        line.replace(p, 2, " | ");
    for (char& c : line)
        if (c == '\n' || c == '\r') c = '|';
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct EDriverFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& why) {
    throw EDriverFailure(why);
}

// ---- Scripted services

class TScriptedDialogs : public TDialogService {
public:
    std::vector<std::string> Messages;
    void ShowMessage(const std::string& text) override {
        Say("MESSAGE", text);
        Messages.push_back(text);
    }
    bool Confirm(const std::string& text) override {
        Say("CONFIRM", text);
        return true;
    }
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string&) override {
        Say("INPUT", caption + ": " + prompt);
        return false;
    }
};

class TScriptedChooser : public TFileChooser {
public:
    std::deque<std::string> Answers;
    bool ChooseOpenFile(const TFileChoice& choice, std::string& path) override {
        Say("CHOOSE", choice.Caption);
        if (Answers.empty()) return false;
        path = Answers.front();
        Answers.pop_front();
        return true;
    }
};

class TRecordingOpener : public TOpener {
public:
    bool Open(const std::string& target) override {
        Say("OPEN", target);
        return true;
    }
};

// ---- Options

struct TOptions {
    std::string Phase;
    int Port = 0;
    std::string List, Image, CancelWhen, Tab, Shots, Vornbook, Pick;
    bool Resume = false;
};

// ---- The user

class TUser {
public:
    TUser(QWidget& window, TScriptedDialogs& dialogs, const TOptions& options)
        : window_(window), dialogs_(dialogs), options_(options) {
        QObject::connect(&window_, &QWidget::windowTitleChanged, &window_,
                         [this](const QString& title) { TitleChanged(title.toStdString()); });
        TitleChanged(window_.windowTitle().toStdString());
    }

    std::string Status() const { return status_; }
    int Pauses() const { return pauses_; }

    // Runs the event loop until done() holds; fails after the limit.
    void WaitUntil(const std::function<bool()>& done, int limitMs, const std::string& what) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > limitMs) Fail("timed out waiting for " + what);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    }
    void Settle(int ms = 100) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }

    template <class T> static T* Find(QObject* root, const char* name) {
        T* widget = root->findChild<T*>(name);
        if (!widget) Fail(std::string("no widget named ") + name);
        return widget;
    }

    static std::string Caption(const QAbstractButton* button) {
        return button->text().remove('&').toStdString();
    }

    void Click(QAbstractButton* button) {
        if (!button->isVisible() || !button->isEnabled())
            Fail("the button " + button->objectName().toStdString() + " \"" + Caption(button) +
                 "\" cannot be pressed");
        QTest::mouseClick(button, Qt::LeftButton);
        Settle(30);
    }
    // A tool bar action, through its button.
    void Trigger(QAction* action) {
        for (QObject* w : action->associatedObjects()) {
            if (auto* bar = qobject_cast<QToolBar*>(w)) {
                if (auto* button = qobject_cast<QAbstractButton*>(bar->widgetForAction(action))) {
                    Click(button);
                    return;
                }
            }
        }
        Fail("the action " + action->objectName().toStdString() + " has no tool bar button");
    }
    void Type(QLineEdit* edit, const std::string& text) {
        if (!edit->isEnabled()) Fail("the edit " + edit->objectName().toStdString() + " is disabled");
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromStdString(text));
        if (edit->text().toStdString() != text)
            Fail("typed \"" + text + "\" into " + edit->objectName().toStdString() + " but it shows \"" +
                 edit->text().toStdString() + "\"");
    }
    void SetChecked(QCheckBox* box, bool checked) {
        if (box->isChecked() != checked) {
            if (!box->isVisible() || !box->isEnabled())
                Fail("the check box " + box->objectName().toStdString() + " cannot be clicked");
            // On its box: a check box in a wide layout row takes no click beyond its text.
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect mark = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            QTest::mouseClick(box, Qt::LeftButton, {}, mark.center());
            Settle(30);
        }
        if (box->isChecked() != checked)
            Fail("the check box " + box->objectName().toStdString() + " did not turn");
    }
    // Picks the item from the box's drop-down list with the mouse.
    void Choose(QComboBox* box, const std::string& text) {
        const int index = box->findText(QString::fromStdString(text));
        if (index < 0) {
            std::string items;
            for (int i = 0; i < box->count(); ++i)
                items += (i ? ", " : "") + box->itemText(i).toStdString();
            Fail("the box " + box->objectName().toStdString() + " has no item \"" + text +
                 "\" (items: " + items + ")");
        }
        if (!box->isEnabled()) Fail("the box " + box->objectName().toStdString() + " is disabled");
        if (box->currentIndex() == index && box->currentText().toStdString() == text) return;
        box->showPopup();
        Settle(150);
        QAbstractItemView* view = box->view();
        const QModelIndex item = view->model()->index(index, box->modelColumn(), box->rootModelIndex());
        view->scrollTo(item);
        Settle(50);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
        Settle(150);
        if (box->currentIndex() != index)
            Fail("choosing \"" + text + "\" in " + box->objectName().toStdString() + " failed");
    }
    void ChooseTab(QTabBar* bar, const std::string& text) {
        for (int i = 0; i < bar->count(); ++i) {
            if (bar->tabText(i).remove('&').toStdString() == text) {
                if (bar->currentIndex() != i)
                    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
                Settle(50);
                if (bar->currentIndex() != i) Fail("the tab \"" + text + "\" did not open");
                return;
            }
        }
        Fail("no tab \"" + text + "\" in " + bar->objectName().toStdString());
    }
    QWidget* ChooseTab(QTabWidget* tabs, const std::string& text) {
        ChooseTab(tabs->tabBar(), text);
        return tabs->currentWidget();
    }

    // Runs user on the next modal dialog once it shows (inside its own event loop); a failure
    // there closes the dialog and is raised again when the dialog has returned.
    void OnModal(const std::string& what, std::function<void(QDialog&)> user) {
        QTimer::singleShot(0, &window_, [this, what, user] {
            try {
                QDialog* dialog = nullptr;
                WaitUntil(
                    [&] {
                        return (dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) !=
                               nullptr;
                    },
                    10000, "the dialog " + what);
                Settle(200);
                try {
                    user(*dialog);
                } catch (...) {
                    dialog->reject();
                    throw;
                }
            } catch (const std::exception& e) {
                modalFailure_ = e.what();
            }
        });
    }
    void CheckModal() {
        if (!modalFailure_.empty()) {
            std::string why;
            why.swap(modalFailure_);
            Fail(why);
        }
    }

    void Shot(const std::string& what) {
        if (options_.Shots.empty()) return;
        Settle(150);
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        char number[8];
        std::snprintf(number, sizeof number, "%02d", ++shots_);
        const std::string path = options_.Shots + "/" + options_.Phase + "-" + number + "-" + what + ".png";
        if (screen->grabWindow(0).save(QString::fromStdString(path), "PNG")) Say("SHOT", path);
    }

    // Presses Send and waits for the thread's report; with cancelFlag, presses it twice more
    // once that file exists.
    void SendAndWait(QAbstractButton* sendBtn, const std::string& cancelFlag) {
        const std::size_t before = dialogs_.Messages.size();
        Click(sendBtn);
        if (dialogs_.Messages.size() > before && Caption(sendBtn) != "Cancel")
            Fail("Send ended at once: " + dialogs_.Messages.back());
        if (Caption(sendBtn) != "Cancel")
            Fail("the Send button reads \"" + Caption(sendBtn) + "\" while sending");
        bool shotPause = false;
        int cancels = 0;
        WaitUntil(
            [&] {
                if (!shotPause && pauses_ > 0) {
                    shotPause = true;
                    Shot("pause");
                }
                if (!cancelFlag.empty() && cancels < 2 && QFile::exists(QString::fromStdString(cancelFlag))) {
                    for (cancels = 1; cancels <= 2; ++cancels) {
                        Say("CANCEL", std::to_string(cancels));
                        Click(sendBtn);
                    }
                }
                return dialogs_.Messages.size() > before && Caption(sendBtn) != "Cancel";
            },
            180000, "the end of the mailing");
        const std::string& text = dialogs_.Messages.back();
        Say("DONE", text.substr(0, text.find_first_of("\r\n")));
        Shot("done");
    }

private:
    void TitleChanged(const std::string& title) {
        const std::string prefix = "Vorn - ";
        std::string status = title.rfind(prefix, 0) == 0 ? title.substr(prefix.size()) : title;
        if (status == status_) return;
        const bool wasPause = status_.rfind("Pausing until next batch", 0) == 0;
        status_ = status;
        Say("STATUS", status);
        if (!wasPause && status.rfind("Pausing until next batch", 0) == 0)
            Say("PAUSE", std::to_string(++pauses_));
    }

    QWidget& window_;
    TScriptedDialogs& dialogs_;
    const TOptions& options_;
    std::string status_;
    int pauses_ = 0;
    int shots_ = 0;
    std::string modalFailure_;
};

// The main window's controls, found before any dialog exists (the dialogs reuse some names).
struct TMainControls {
    QAbstractButton* NewBtn;
    QAbstractButton* OpenBtn;
    QAbstractButton* SaveBtn;
    QAbstractButton* SendBtn;
    QComboBox* ProfileCombo;
    QComboBox* FilterCombo;
    QComboBox* BookCombo;
    QComboBox* AccountCombo;
    QComboBox* ContentTypeCombo;
    QAbstractButton* AccountAltBtn;
    QLineEdit* SubjectEdit;
    QWidget* ElScrollBox1;

    explicit TMainControls(QWidget& w)
        : NewBtn(TUser::Find<QAbstractButton>(&w, "NewBtn")),
          OpenBtn(TUser::Find<QAbstractButton>(&w, "OpenBtn")),
          SaveBtn(TUser::Find<QAbstractButton>(&w, "SaveBtn")),
          SendBtn(TUser::Find<QAbstractButton>(&w, "SendBtn")),
          ProfileCombo(TUser::Find<QComboBox>(&w, "ProfileCombo")),
          FilterCombo(TUser::Find<QComboBox>(&w, "FilterCombo")),
          BookCombo(TUser::Find<QComboBox>(&w, "BookCombo")),
          AccountCombo(TUser::Find<QComboBox>(&w, "AccountCombo")),
          ContentTypeCombo(TUser::Find<QComboBox>(&w, "ContentTypeCombo")),
          AccountAltBtn(TUser::Find<QAbstractButton>(&w, "AccountAltBtn")),
          SubjectEdit(TUser::Find<QLineEdit>(&w, "SubjectEdit")),
          ElScrollBox1(TUser::Find<QWidget>(&w, "ElScrollBox1")) {}
};

const char* const kAccount = "Loopback";
const char* const kProfile = "Club News";

// ---- Phases

void Setup(TUser& user, TMainControls& main, const TOptions& options) {
    user.OnModal("SMTP Profiles", [&](QDialog& dialog) {
        auto* pages = TUser::Find<QTabWidget>(&dialog, "PageControl1");
        QWidget* smtp = user.ChooseTab(pages, "Email Server (SMTP)");
        user.Type(TUser::Find<QLineEdit>(smtp, "TitleEdit"), kAccount);
        user.Click(TUser::Find<QAbstractButton>(smtp, "NewBtn"));
        user.Type(TUser::Find<QLineEdit>(smtp, "ServerEdit"), "127.0.0.1");
        user.Type(TUser::Find<QLineEdit>(smtp, "PortEdit"), std::to_string(options.Port));
        user.SetChecked(TUser::Find<QCheckBox>(smtp, "UseTlsCheckBox"), false);
        user.Type(TUser::Find<QLineEdit>(smtp, "AddressEdit"), "club@example.org");
        user.SetChecked(TUser::Find<QCheckBox>(smtp, "DefaultCheckBox"), true);
        user.Type(TUser::Find<QLineEdit>(smtp, "BatchEdit"), "10");
        user.Type(TUser::Find<QLineEdit>(smtp, "PauseEdit"), "2");
        user.Shot("account");

        QWidget* profile = user.ChooseTab(pages, "Identity Profile");
        user.Type(TUser::Find<QLineEdit>(profile, "TitleEdit"), kProfile);
        user.Click(TUser::Find<QAbstractButton>(profile, "NewBtn"));
        user.Type(TUser::Find<QLineEdit>(profile, "NameEdit"), "The Club");
        user.Type(TUser::Find<QLineEdit>(profile, "FromAddressEdit"), "club@example.org");
        user.Choose(TUser::Find<QComboBox>(profile, "FilterCombo"), "Groups Only");
        user.Choose(TUser::Find<QComboBox>(profile, "BookCombo"), "CSV Files");
        user.Choose(TUser::Find<QComboBox>(profile, "MarkupCombo"), "HTML only");
        user.SetChecked(TUser::Find<QCheckBox>(profile, "DefaultCheckBox"), true);
        user.Shot("profile");
        user.Click(TUser::Find<QAbstractButton>(&dialog, "CloseBtn"));
    });
    user.Click(main.AccountAltBtn);
    user.CheckModal();
    user.Settle();
    Say("ACCOUNT", main.AccountCombo->currentText().toStdString());
    TSmtpProfile account;
    if (LoadSmtpProfile(kAccount, account))
        Say("SERVER", account.Server + ":" + std::to_string(account.Port) + (account.UseSsl ? " TLS" : "") +
                          " batch " + std::to_string(account.BatchMax) + " pause " +
                          std::to_string(account.BatchInterval));
    Say("PROFILE", main.ProfileCombo->currentText().toStdString());
    if (main.AccountCombo->currentText() != kAccount) Fail("the account box does not show the new account");
    if (main.ProfileCombo->findText(kProfile) < 0) Fail("the profile box lacks the new profile");
    user.Shot("window");
}

// The value box beside the first field box that reads field (or can be made to).
QComboBox* RecipientLine(TUser& user, TMainControls& main, const std::string& field) {
    const QList<QComboBox*> fields = main.ElScrollBox1->findChildren<QComboBox*>("FieldCombo");
    if (fields.isEmpty()) Fail("no recipient line (FieldCombo)");
    QComboBox* fieldBox = fields.front();
    for (QComboBox* box : fields)
        if (box->currentText().toStdString() == field) {
            fieldBox = box;
            break;
        }
    user.Choose(fieldBox, field);
    return TUser::Find<QComboBox>(fieldBox->parentWidget(), "ValueCombo");
}

// The address book program as the user meets it, from a thread of its own while the window
// waits for the program: its window found, the list box typed into, the window closed as the
// desktop would (TERM).
void WorkVornbook(const std::string& pick) {
    const std::string script =
        "wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Address Book$' | head -n 1); "
        "[ -n \"$wid\" ] || { echo 'VORNBOOK no window'; exit 1; }; "
        "echo \"VORNBOOK window $wid\"; "
        "xdotool windowfocus --sync \"$wid\"; sleep 0.5; "
        "xdotool type --delay 80 " +
        test::ShellQuote(pick) +
        "; sleep 0.5; "
        "pid=$(xdotool getwindowpid \"$wid\"); echo \"VORNBOOK close $pid\"; kill -TERM \"$pid\"";
    std::fflush(stdout);
    const int status = std::system(("bash -c " + test::ShellQuote(script)).c_str());
    std::fflush(stdout);
    if (status != 0) Say("VORNBOOK", "failed");
}

void Compose(TUser& user, TMainControls& main, TVornApp& window, const TOptions& options) {
    user.Choose(main.ProfileCombo, kProfile);
    user.Choose(main.AccountCombo, kAccount);
    user.Choose(main.FilterCombo, "Newsletter Mailing");
    user.Choose(main.BookCombo, "Vorn / Text Files (CSV/TSV)");
    QComboBox* list = RecipientLine(user, main, "List:");
    if (options.Vornbook.empty()) {
        user.Choose(list, options.List); // from the suggestions of the list files
    } else {
        window.HeadEditFrame1->VornbookProgram = options.Vornbook;
        std::thread vornbook(WorkVornbook, options.Pick);
        // The click returns once the program has ended.
        user.Click(TUser::Find<QAbstractButton>(list->parentWidget(), "AltBtn"));
        vornbook.join();
        user.Settle(300);
        Say("LIST", list->currentText().toStdString());
        if (list->currentText().toStdString() != options.List)
            Fail("the List line shows \"" + list->currentText().toStdString() + "\" after the address book");
    }
    user.Type(main.SubjectEdit, "News for %%FIRSTNAME%%");
    user.Choose(main.ContentTypeCombo, "HTML only");

    auto* pages = TUser::Find<QTabWidget>(&window, "ElPageControl1");
    QWidget* htmlPage = TUser::Find<QWidget>(&window, "TabSheetHtml");
    user.ChooseTab(pages->tabBar(), pages->tabText(pages->indexOf(htmlPage)).toStdString());
    auto* editor = TUser::Find<QWidget>(htmlPage, "psHTMLEdit1");
    QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(40, 20));
    editor->setFocus();
    user.Settle(50);
    QTest::keyClicks(editor, "Hello %%FIRSTNAME%%, here is our picture:");
    QTest::keyClick(editor, Qt::Key_Return);
    user.Settle(50);
    user.Trigger(TUser::Find<QAction>(&window, "btnInsertPicture"));
    user.Shot("composed");
}

void Send(TUser& user, TMainControls& main, TVornApp& window, const TOptions& options) {
    Compose(user, main, window, options);
    user.SendAndWait(main.SendBtn, options.CancelWhen);
}

void Open(TUser& user, TMainControls& main, const TOptions& options) {
    bool chose = false;
    user.OnModal("Open Draft or Sent Email", [&](QDialog& dialog) {
        user.ChooseTab(TUser::Find<QTabBar>(&dialog, "ElPageControl1"), options.Tab);
        auto* tree = TUser::Find<QTreeView>(&dialog, "ElTree1");
        QAbstractItemModel* model = tree->model();
        static const std::map<std::string, std::string> nodes = {{"Drafts", "Drafts"},
                                                                 {"Interrupted", "Interrupted (Try Again)"},
                                                                 {"In Progress", "In Progress"},
                                                                 {"Sent", "Sent"}};
        QModelIndex draft;
        for (int r = 0; r < model->rowCount(); ++r) {
            QModelIndex node = model->index(r, 0);
            if (model->data(node).toString().toStdString() == nodes.at(options.Tab) &&
                model->rowCount(node) > 0)
                draft = model->index(0, 0, node);
        }
        if (!draft.isValid()) Fail("no draft under \"" + options.Tab + "\"");
        tree->scrollTo(draft);
        user.Settle(50);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(draft).center());
        user.Settle(100);
        auto* memo = TUser::Find<QPlainTextEdit>(&dialog, "Memo1");
        Say("REPORT", memo->toPlainText().toStdString());
        user.Shot("report");
        if (options.Resume) {
            chose = true;
            user.Click(TUser::Find<QAbstractButton>(&dialog, "OpenBtn"));
        } else {
            user.Click(TUser::Find<QAbstractButton>(&dialog, "CancelBtn"));
        }
    });
    user.Click(main.OpenBtn);
    user.CheckModal();
    user.Settle();
    if (!chose) return;
    Say("CAPTION", TUser::Caption(main.SendBtn));
    user.Shot("opened");
    user.SendAndWait(main.SendBtn, {});
}

bool ParseOptions(int argc, char** argv, TOptions& o) {
    if (argc < 2) return false;
    o.Phase = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--port")
            o.Port = std::atoi(value().c_str());
        else if (a == "--list")
            o.List = value();
        else if (a == "--image")
            o.Image = value();
        else if (a == "--cancel-when")
            o.CancelWhen = value();
        else if (a == "--tab")
            o.Tab = value();
        else if (a == "--shots")
            o.Shots = value();
        else if (a == "--resume")
            o.Resume = true;
        else if (a == "--vornbook")
            o.Vornbook = value();
        else if (a == "--pick")
            o.Pick = value();
        else
            return false;
    }
    if (o.Phase == "setup") return o.Port > 0;
    if (o.Phase == "send") return !o.List.empty() && !o.Image.empty() && o.Vornbook.empty() == o.Pick.empty();
    if (o.Phase == "open") return !o.Tab.empty();
    return false;
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: VornDriver setup --port N | send --list NAME --image PNG [--cancel-when FILE] "
                     "[--vornbook PROGRAM --pick TEXT] | "
                     "open --tab TAB [--resume]  [--shots DIR]\n");
        return 2;
    }
    // The window reads the program's arguments: it gets none of the driver's.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    TScriptedDialogs dialogs;
    TScriptedChooser chooser;
    TRecordingOpener opener;
    SetDialogs(&dialogs);
    SetFileChooser(&chooser);
    SetOpener(&opener);
    if (!options.Image.empty()) chooser.Answers.push_back(options.Image);

    LoadPublicConfig();
    LoadPersonalConfig();
    EngineStartup();
    int code = 1;
    {
        TVornApp window(std::vector<std::string>{});
        window.show();
        QTimer::singleShot(0, &window, [&] {
            TUser user(window, dialogs, options);
            try {
                user.WaitUntil([&] { return window.isVisible() && !user.Status().empty(); }, 20000,
                               "the window");
                TMainControls main(window);
                if (options.Phase == "setup")
                    Setup(user, main, options);
                else if (options.Phase == "send")
                    Send(user, main, window, options);
                else
                    Open(user, main, options);
                code = 0;
                Say("OK");
            } catch (const std::exception& e) {
                Say("FAIL", e.what());
                user.Shot("failed");
            }
            window.close();
            QCoreApplication::quit();
        });
        app.exec();
    }
    SetDialogs(nullptr);
    SetFileChooser(nullptr);
    SetOpener(nullptr);
    DefaultSession().SetActive(false);
    EngineShutdown();
    return code;
}

// Helpers for tests that drive the real dialog: a QApplication on the offscreen
// platform (tests/gui_main.cpp), a file chooser that answers from a script, and a
// fixture that starts the program's dialog in a scratch working folder.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog/cell_description.hpp"
#include "dialog/controls.hpp"
#include "dialog/program.hpp"
#include "dialog/status_label.hpp"
#include "files/file_selection.hpp"
#include "support.hpp"

// Waits, processing events, until `expr` holds or `ms` milliseconds pass, and fails
// the test when it does not hold: QtTest's QTRY_ macros only return from the function
// when they time out outside a QtTest run, which ends a GoogleTest test as passed.
// More words can follow with <<.
#define ZEN_WAIT_FOR(expr, ms) \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(expr); }, ms)) << #expr << ": "

namespace zen::testing_support {

// A file of the test fixtures, whole.
inline std::string fixture(const char* name) { return slurp(std::filesystem::path(ZEN_FIXTURES) / name); }

// The batch command on the same engine: the file it writes for the same run.
inline std::string cli_output(const std::filesystem::path& folder, const QStringList& args, const std::string& output) {
    QProcess cli;
    cli.setWorkingDirectory(QString::fromStdString(folder.string()));
    cli.start(QStringLiteral(ZEN_CLI), args);
    EXPECT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    return slurp(folder / output);
}

// A singular cell is not expected: the test fails if the stop is reached.
class NoStop : public ProgramStop {
public:
    void halt(std::string_view line1, std::string_view) override { ADD_FAILURE() << "cell refused: " << line1; }
};

// Answers file dialogs from a queue: a path, or a cancel. Records every request and
// the name each dialog was offered.
class ScriptedChooser : public FileChooser {
public:
    struct Answer {
        bool chosen;
        std::string path;
    };
    std::deque<Answer> answers;
    std::vector<FileRequest> requests;
    std::vector<std::string> proposed;

    bool choose(const FileRequest& request, std::string& file_name) override {
        requests.push_back(request);
        proposed.push_back(file_name);
        if (answers.empty()) {
            ADD_FAILURE() << "a file dialog that the test did not expect: " << request.title;
            return false;
        }
        const Answer answer = answers.front();
        answers.pop_front();
        if (answer.chosen) file_name = answer.path;
        return answer.chosen;
    }
};

// Calls `act` with the active modal window once one satisfying `ready` is open.
// The check runs from the event loop that the modal window itself runs.
inline void when_modal(std::function<bool(QWidget*)> ready, std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, ready, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !ready(modal)) return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

class DialogTest : public ::testing::Test {
protected:
    TempDir dir{"zen_gui_"};
    std::filesystem::path old_cwd = std::filesystem::current_path();
    ScriptedChooser chooser;
    NoStop no_stop;
    std::unique_ptr<Program> program = std::make_unique<Program>();

    // A cell description kept by an earlier test would be in force at the start.
    void SetUp() override {
        std::filesystem::current_path(dir.path());
        QSettings().remove(kCellDescriptionKey);
    }
    void TearDown() override {
        stop();
        std::filesystem::current_path(old_cwd);
    }

    Program& p() { return *program; }

    // The main program up to the modal run, then the dialog shown without a modal
    // loop of its own, so that the test can click its controls.
    void start() {
        p().files.chooser = &chooser;
        p().stop = &no_stop;
        ASSERT_TRUE(DIALOG_INIT(kParameterDialog, p().dlg));
        attach_routines(p(), *p().dlg);
        GET_DEFAULTS(p());
        dialog_widget(*p().dlg)->show();
    }
    // The dialog released and every file closed, as at the end of the program.
    void stop() {
        if (program->dlg != nullptr) DIALOG_RELEASE(program->dlg);
        program = std::make_unique<Program>();
    }
    DialogRecord& dlg() { return *p().dlg; }
    QWidget* control(int id) {
        QWidget* w = dialog_control(dlg(), id);
        EXPECT_NE(w, nullptr) << "no control " << id;
        return w;
    }
    // What a control shows: an edit field's content, a label's or button's caption.
    std::string text(int id) {
        QWidget* w = control(id);
        if (auto* s = qobject_cast<StatusLabel*>(w)) return s->text().toStdString();
        if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
        return "?";
    }
    std::string status() { return text(kIdStatus); }
    bool enabled(int id) { return control(id)->isEnabled(); }
    bool checked(int id) { return qobject_cast<QAbstractButton*>(control(id))->isChecked(); }
    void click(int id) { QTest::mouseClick(control(id), Qt::LeftButton); }
    void type(int id, const QString& value) {
        auto* edit = qobject_cast<QLineEdit*>(control(id));
        edit->selectAll();
        QTest::keyClicks(edit, value);
        if (value.isEmpty()) QTest::keyClick(edit, Qt::Key_Delete);
    }
    void choose_input(const std::string& path) {
        chooser.answers.push_back({true, path});
        click(kIdSelectInput);
    }
    void choose_output(const std::string& path) {
        chooser.answers.push_back({true, path});
        click(kIdSelectOutput);
    }
    void cancel(int select_id) {
        chooser.answers.push_back({false, {}});
        click(select_id);
    }
};

}  // namespace zen::testing_support

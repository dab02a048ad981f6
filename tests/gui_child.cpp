// A child program for the tests whose outcome is the end of the process: the
// desktop program's own wiring, with a scripted user.
//   gui_child missing-template   the program without its dialog template
//   gui_child singular           a run on a cell that cannot be inverted
//   gui_child long-run IN OUT [DAC]
//                                a run from IN into OUT with the sucrose cell (and
//                                the cell description DAC in force), left on the
//                                screen until the dialog is closed (the window
//                                check's screenshot); prints "ready" once the run
//                                has ended
//   gui_child run-until-signal OUT
//                                a long run on generated data into OUT; once records
//                                reached its temporary file it prints "running PATH"
//                                (that file) and waits inside the run for a signal
// It prints what the main window shows on its standard output.

#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

#include "dialog/cell_description.hpp"
#include "dialog/controls.hpp"
#include "dialog/main_window.hpp"
#include "dialog/program.hpp"

namespace {

class OneFile : public zen::FileChooser {
public:
    explicit OneFile(std::string path) : path_(std::move(path)) {}
    bool choose(const zen::FileRequest&, std::string& file_name) override {
        file_name = path_;
        return true;
    }

private:
    std::string path_;
};

// The input for the open dialog, the output for the save dialog.
class TwoFiles : public zen::FileChooser {
public:
    TwoFiles(std::string in, std::string out) : in_(std::move(in)), out_(std::move(out)) {}
    bool choose(const zen::FileRequest& request, std::string& file_name) override {
        file_name = request.save ? out_ : in_;
        return true;
    }

private:
    std::string in_;
    std::string out_;
};

void print_window(const zen::MainWindow& window) {
    std::printf("shown=%d\n%s\n", window.was_shown() ? 1 : 0, window.text().toStdString().c_str());
    std::fflush(stdout);
}

// A long run on generated data into `output` that, once records reached its
// temporary file, says where and waits inside the run for a signal to end it.
int run_until_signal(zen::Program& program, const std::string& output) {
    OneFile chooser(output);
    program.files.chooser = &chooser;
    QTimer::singleShot(0, [&program] {
        zen::DialogRecord& dlg = *program.dlg;
        for (int id = 1007; id < 1010; ++id) zen::DIALOG_SET_TEXT(dlg, id, "60");
        zen::DIALOG_SET_TEXT(dlg, zen::kIdWave, "0.5");
        QTest::mouseClick(zen::dialog_control(dlg, zen::kIdGenerate), Qt::LeftButton);
        QTest::mouseClick(zen::dialog_control(dlg, zen::kIdSelectOutput), Qt::LeftButton);
        // Looked at whenever the event loop runs, also from within the run.
        auto* watch = new QTimer;
        QObject::connect(watch, &QTimer::timeout, [&program] {
            const std::string& temporary = program.files.output.temporary();
            std::error_code ec;
            if (temporary.empty() || std::filesystem::file_size(temporary, ec) == 0 || ec) return;
            std::printf("running %s\n", temporary.c_str());
            std::fflush(stdout);
            for (;;) ::pause();
        });
        watch->start(0);
        QTest::mouseClick(zen::dialog_control(dlg, zen::kIdRun), Qt::LeftButton);
        std::puts("the run ended without a look at the event loop");
        std::fflush(stdout);
    });
    zen::main_program(program);
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the program keeps with QSettings (a cell description, the folders) goes to
    // the working folder, which each test makes for the child: no child sees what
    // another left, nor the user's own (a child ended by a signal cleans up nothing).
    const QString settings_home = QDir::currentPath() + QStringLiteral("/.settings");
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, settings_home);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // as the program's main
    const std::string mode = argc > 1 ? argv[1] : "";

    zen::MainWindow main_window;
    OneFile chooser("out.hkl");
    zen::Program program;
    program.files.chooser = &chooser;
    program.stop = &main_window;
    program.output = &main_window;
    program.owner = &main_window;

    if (mode == "missing-template") {
        Q_CLEANUP_RESOURCE(zenvoral);
        zen::main_program(program);
        print_window(main_window);
        return 0;
    }
    if (mode == "singular") {
        // The user answers the prompt once it is shown.
        QObject::connect(&main_window, &zen::MainWindow::waitingForLine, [&main_window] {
            print_window(main_window);
            QTimer::singleShot(0, [&main_window] { QTest::keyClick(main_window.input(), Qt::Key_Return); });
        });
        // Generated data, an output file, Run: on the cell the settings file holds.
        QTimer::singleShot(0, [&program] {
            zen::DialogRecord& dlg = *program.dlg;
            QTest::mouseClick(zen::dialog_control(dlg, zen::kIdGenerate), Qt::LeftButton);
            QTest::mouseClick(zen::dialog_control(dlg, zen::kIdSelectOutput), Qt::LeftButton);
            QTest::mouseClick(zen::dialog_control(dlg, zen::kIdRun), Qt::LeftButton);
        });
        zen::main_program(program);
        if (main_window.halted()) return 0;  // as the program's main does
        std::puts("the program went on after a singular cell");
        return 9;
    }
    if (mode == "long-run" && argc > 3) {
        TwoFiles files(argv[2], argv[3]);
        program.files.chooser = &files;
        const std::string description = argc > 4 ? argv[4] : "";
        QTimer::singleShot(0, [&program, description] {
            zen::DialogRecord& dlg = *program.dlg;
            if (!description.empty()) zen::take_cell_description(dlg, description);
            const std::pair<int, const char*> fields[] = {
                {1007, "7.7727"},  {1008, "8.7216"}, {1009, "10.8637"},         {1010, "90"},
                {1011, "102.983"}, {1012, "90"},     {zen::kIdWave, "0.71073"}, {zen::kIdPsiMax, "40"},
            };
            for (const auto& [id, value] : fields) zen::DIALOG_SET_TEXT(dlg, id, value);
            QTest::mouseClick(zen::dialog_control(dlg, zen::kIdSelectInput), Qt::LeftButton);
            QTest::mouseClick(zen::dialog_control(dlg, zen::kIdSelectOutput), Qt::LeftButton);
            QTest::mouseClick(zen::dialog_control(dlg, zen::kIdRun), Qt::LeftButton);
            std::puts("ready");
            std::fflush(stdout);
        });
        zen::main_program(program);
        return 0;
    }
    if (mode == "run-until-signal" && argc > 2) return run_until_signal(program, argv[2]);
    std::fprintf(stderr, "gui_child: unknown mode '%s'\n", mode.c_str());
    return 2;
}

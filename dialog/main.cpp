// zenvoral: the desktop program.

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "dialog/main_window.hpp"
#include "dialog/program.hpp"
#include "files/file_selection.hpp"

namespace {

bool display_available() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    if (!display_available()) {
        std::fputs("zenvoral: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "Start it from a desktop session, or use zenvoral-cli for batch runs.\n",
                   stderr);
        return 1;
    }
    // The status line is repainted once per reflection. On X11, Qt hands each
    // repaint to the server through shared memory and then waits for the server to
    // release the segment, which costs a round trip per message whatever the size
    // of the change; sent over the socket, a small repaint needs no reply.
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");

    QApplication app(argc, argv);
    // QSettings keeps the folders of the file dialogs under these names.
    QApplication::setOrganizationName(QStringLiteral("Zenvoral"));
    QApplication::setApplicationName(QStringLiteral("Zenvoral"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zenvoral/icons/zenvoral.svg")));

    zen::MainWindow main_window;
    zen::DialogFileChooser chooser;
    zen::Program program;
    program.files.chooser = &chooser;
    program.stop = &main_window;
    program.output = &main_window;
    program.owner = &main_window;
    zen::main_program(program);
    // A singular cell has been reported and answered: the program ends there.
    if (main_window.halted()) return 0;
    // The main window stays until the user closes it when it has shown text.
    if (main_window.was_shown()) return QApplication::exec();
    return 0;
}

// zenvoral: the desktop program.

#include <QApplication>
#include <QIcon>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/main_window.hpp"
#include "dialog/program.hpp"
#include "files/file_selection.hpp"
#include "state/version.hpp"

namespace {

bool display_available() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// The text of --help, on standard output. The manual page zenvoral(1) is made from it.
constexpr const char* kHelp =
    "Usage: zenvoral [--help | --version]\n"
    "\n"
    "The desktop program of Zenvoral: keep the reflections that a diamond-anvil cell lets\n"
    "through, or generate them from the cell. One dialog takes the input reflection file\n"
    "(or Generate data) and the output file, the cell, the wavelength, Psi max and the\n"
    "crystal axis along the cell's load axis; Run writes the accessible reflections.\n"
    "The parameters of a successful run are saved in zenvoral.dat in the folder the\n"
    "program is started from, and shown again at the next start. For batch runs and\n"
    "scripts use zenvoral-cli.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print this help and exit\n"
    "  --version      Print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the program ended (Exit, Escape, or after a singular cell was reported)\n"
    "  1  no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";

// --help and --version are answered before any display is needed; any other argument
// is left to Qt (-platform and the like).
int answer_without_display(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zenvoral %s\n", zen::kVersion);
            return 0;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = answer_without_display(argc, argv); answered >= 0) return answered;
    if (!display_available()) {
        std::fputs(
            "zenvoral: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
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
    // Qt takes the user's locale for the C library as it starts (setlocale(LC_ALL,
    // "")): under a locale with a decimal comma the C library's number formatting and
    // reading would write and read "0,71073". The files' numbers are the C locale's.
    std::setlocale(LC_NUMERIC, "C");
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

// The program's main window: it owns the parameter dialog and holds the text window
// of the program's standard output. It stays hidden until text is written there.
#pragma once

#include <QMainWindow>
#include <string>
#include <string_view>

#include "dialog/program.hpp"

class QLineEdit;
class QPlainTextEdit;

namespace zen {

// Where the program writes its lines of standard output.
class TextOutput {
public:
    virtual ~TextOutput() = default;
    virtual void write_line(std::string_view line) = 0;
};

class MainWindow : public QMainWindow, public TextOutput, public ProgramStop {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Appends a line and shows the window.
    void write_line(std::string_view line) override;
    // Waits, handling the window's events, until a line is entered in its input
    // field; returns that line.
    std::string read_line();
    bool was_shown() const { return shown_; }
    QString text() const;
    QLineEdit* input() const { return input_; }

    // The singular-cell stop: the two lines, a prompt, and a wait for Enter. The
    // dialog is closed; the program must then end with status 0 (see halted).
    void halt(std::string_view line1, std::string_view line2) override;
    bool halted() const { return halted_; }

    // Help > About Zenvoral: the name, the version and what the program does.
    static QString about_text();
    void show_about();

signals:
    void waitingForLine();

private:
    QPlainTextEdit* output_;
    QLineEdit* input_;
    bool shown_ = false;
    bool halted_ = false;
};

inline constexpr std::string_view kProgramSummary =
    "Keeps the reflections that a diamond-anvil cell lets through, or generates them from the cell.";
inline constexpr std::string_view kEnterPrompt = " Press Enter to end the program.";

}  // namespace zen

// The main window: the text window of standard output, the About box, the program's
// line input and halt.
#include "dialog/main_window.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "state/version.hpp"

namespace zen {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Zenvoral"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    output_ = new QPlainTextEdit(central);
    output_->setReadOnly(true);
    output_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    output_->setObjectName(QStringLiteral("standardOutput"));
    input_ = new QLineEdit(central);
    input_->setObjectName(QStringLiteral("standardInput"));
    input_->setFont(output_->font());
    layout->addWidget(output_);
    layout->addWidget(input_);
    setCentralWidget(central);
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* about = help->addAction(tr("&About Zenvoral"), this, &MainWindow::show_about);
    about->setObjectName(QStringLiteral("about"));
    resize(640, 360);
}

QString MainWindow::about_text() {
    return QStringLiteral("<b>Zenvoral</b> %1<br><br>%2")
        .arg(QString::fromLatin1(kVersion),
             QString::fromUtf8(kProgramSummary.data(), qsizetype(kProgramSummary.size())).toHtmlEscaped());
}

void MainWindow::show_about() { QMessageBox::about(this, tr("About Zenvoral"), about_text()); }

void MainWindow::write_line(std::string_view line) {
    output_->appendPlainText(QString::fromUtf8(line.data(), qsizetype(line.size())));
    if (!shown_) {
        shown_ = true;
        show();
    }
    output_->repaint();
}

QString MainWindow::text() const { return output_->toPlainText(); }

std::string MainWindow::read_line() {
    QEventLoop loop;
    std::string line;
    const auto connection = connect(input_, &QLineEdit::returnPressed, &loop, [&] {
        line = input_->text().toStdString();
        output_->appendPlainText(input_->text());
        input_->clear();
        loop.quit();
    });
    show();
    raise();
    activateWindow();
    input_->setFocus();
    emit waitingForLine();
    loop.exec();
    disconnect(connection);
    return line;
}

void MainWindow::halt(std::string_view line1, std::string_view line2) {
    // The run cannot go on. The parameter dialog blocks every other window while it
    // is open, so it goes away (which ends its modal run) and leaves the user this
    // window to answer in.
    for (int i = 0; i < 8; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) break;
        modal->hide();
    }
    write_line(line1);
    write_line(line2);
    write_line(kEnterPrompt);
    read_line();
    // The caller goes no further; the main program returns and the program ends
    // with status 0, closing its files on the way out.
    halted_ = true;
}

}  // namespace zen

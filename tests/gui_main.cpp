// Test main for the dialog tests: one QApplication for the whole test program, on
// the offscreen platform unless another one is asked for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the program keeps with QSettings (the folders of its file dialogs) goes to
    // a store of the test run's own, never to the user's.
    QTemporaryDir settings_home;
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, settings_home.path());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZenvoralTests"));
    QApplication::setApplicationName(QStringLiteral("ZenvoralTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Runs every window test class in one application, set up as the program
// sets itself up: the Chinese locale and texts and the program's style.
#include <QApplication>
#include <QTest>

#include "app/window/application.h"

QObject* MakeLayoutTest();
QObject* MakeCommandsTest();
QObject* MakeDialogsTest();
QObject* MakeDropsTest();
QObject* MakeRunTest();

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    window::SetUpApplication(application);
    int failures = 0;
    for (QObject* (*make)() : {MakeLayoutTest, MakeCommandsTest, MakeDialogsTest, MakeDropsTest, MakeRunTest}) {
        QObject* test = make();
        failures += QTest::qExec(test, argc, argv);
        delete test;
    }
    return failures == 0 ? 0 : 1;
}

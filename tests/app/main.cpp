// Runs every window test class in one application, with Qt's Chinese texts
// loaded as the program loads them.
#include <QApplication>
#include <QTest>

#include "app/window/messages.h"

QObject* MakeLayoutTest();
QObject* MakeCommandsTest();
QObject* MakeDialogsTest();

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    window::LoadQtTranslation(application);
    int failures = 0;
    for (QObject* (*make)() : {MakeLayoutTest, MakeCommandsTest, MakeDialogsTest}) {
        QObject* test = make();
        failures += QTest::qExec(test, argc, argv);
        delete test;
    }
    return failures == 0 ? 0 : 1;
}

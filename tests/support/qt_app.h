#pragma once
// The one QApplication of a test executable, made by whichever test needs it first.
#include <QApplication>

namespace bhtest {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "burnhaven_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)app;
    return *qobject_cast<QApplication*>(QApplication::instance());
}

}  // namespace bhtest

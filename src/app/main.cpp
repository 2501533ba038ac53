#include <QApplication>
#include <QMainWindow>

#include "app/UiSeams.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Burnhaven");
    bh::InstallQtMessageSink();
    QMainWindow window;
    window.setWindowTitle("Burnhaven");
    window.show();
    return app.exec();
}

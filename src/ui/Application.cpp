#include "ui/Application.h"

#include <QApplication>
#include <QThreadPool>

namespace bh {

void ConfigureApplication() {
    QApplication::setApplicationName("Burnhaven");
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

}  // namespace bh

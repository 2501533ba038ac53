/*
 * Cuts every connection from a window's descendants, at any depth, into the window itself; null
 * does nothing.
 */
#include "ui/Teardown.h"

#include <QObject>

namespace bh {

void DisconnectChildSignals(QObject* window) {
    if (!window) return;
    for (QObject* child : window->findChildren<QObject*>()) QObject::disconnect(child, nullptr, window, nullptr);
}

}  // namespace bh

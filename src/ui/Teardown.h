#pragma once
// A window's own connections must not run while it is being destroyed: when a child
// widget loses the focus during the teardown it still emits (editingFinished), and a
// handler of the half-destroyed window would run. Windows call this in their destructor.
class QObject;

namespace bh {

// Disconnects every signal of `window`'s descendants from slots and functors whose
// context is `window`.
void DisconnectChildSignals(QObject* window);

}  // namespace bh

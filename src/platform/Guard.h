#pragma once
// Exceptions never cross the Qt event loop: every slot and timer handler runs its
// body through Guarded(), which shows the error's text in an error box.
#include <exception>
#include <utility>

#include "platform/Convert.h"
#include "platform/Messages.h"

namespace bh {

// Runs `body`; returns false (after showing the text) when it raised.
template <class F>
bool Guarded(F&& body) {
    try {
        std::forward<F>(body)();
        return true;
    } catch (const EConvertError& e) {
        ShowError(e.what());
    } catch (const std::exception& e) {
        ShowError(e.what());
    } catch (...) {
        ShowError("Unexpected error");
    }
    return false;
}

}  // namespace bh

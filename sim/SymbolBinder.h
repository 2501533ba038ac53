#pragma once
// Binds the typed function pointers of a sim_ function table (sim::Api, sim::FaultApi)
// to the exports of a loaded libtamblets.so through a lookup function: void* (*)(const
// char* name), such as dlsym or bh::DriverSymbol.
#include <type_traits>

namespace sim {

template <class Lookup>
class SymbolBinder {
public:
    explicit SymbolBinder(Lookup& lookup) : lookup_(lookup) {}

    // fn := the export `name` (null when the library lacks it).
    template <class Fn>
    void operator()(Fn& fn, const char* name) {
        static_assert(std::is_pointer_v<Fn>);
        fn = reinterpret_cast<Fn>(lookup_(name));
        allFound_ = allFound_ && fn != nullptr;
    }
    bool AllFound() const { return allFound_; }

private:
    Lookup& lookup_;
    bool allFound_ = true;
};

}  // namespace sim

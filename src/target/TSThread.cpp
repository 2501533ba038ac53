#include "target/TSThread.h"

#include <algorithm>
#include <cstring>

namespace {
std::atomic<int> g_live{0};
}  // namespace

int TTargetSpecificThread::LiveThreads() { return g_live.load(std::memory_order_acquire); }

std::shared_ptr<TTargetSpecificThread> TTargetSpecificThread::Create(uint32_t Count, const uint8_t* Data,
                                                                     TDoCommand Entry, uint8_t Prefix) {
    std::shared_ptr<TTargetSpecificThread> worker(new TTargetSpecificThread());
    worker->Count = std::min<uint32_t>(Count, PARALLEL_BUFFER_SIZE - 4);
    if (worker->Count > 0 && Data) std::memcpy(worker->Data.data(), Data, worker->Count);
    worker->entry_ = Entry;
    worker->prefix_ = Prefix;
    // The command packet is built before the thread starts: [prefix, $E0, length, payload].
    worker->Command[0] = Prefix;
    worker->Command[1] = 0xE0;
    worker->Command[2] = static_cast<uint8_t>(worker->Count >> 8);
    worker->Command[3] = static_cast<uint8_t>(worker->Count);
    std::memcpy(worker->Command.data() + 4, worker->Data.data(), worker->Count);
    worker->Reply[2] = 250;  // no answer yet
    // The thread keeps the worker alive until the library call has returned.
    g_live.fetch_add(1, std::memory_order_acq_rel);
    worker->thread_ = std::thread([self = worker]() mutable {
        self->Execute();
        self.reset();  // the last reference of an abandoned worker goes here
        g_live.fetch_sub(1, std::memory_order_acq_rel);
    });
    return worker;
}

TTargetSpecificThread::~TTargetSpecificThread() {
    // Reached on the waiting thread after Join, or on the worker's own thread after
    // Abandon (detached); in neither case is the thread joinable any more.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
}

void TTargetSpecificThread::Execute() {
    if (entry_ && !abandoned_.load(std::memory_order_acquire)) entry_(Command.data(), Reply.data());
    Done.store(true, std::memory_order_release);
}

void TTargetSpecificThread::Join() {
    if (IsDone() && thread_.joinable()) thread_.join();
}

void TTargetSpecificThread::Abandon() {
    abandoned_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.detach();
}

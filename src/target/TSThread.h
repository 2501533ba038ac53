#pragma once
// The short-lived worker that carries one target-specific command ($E0) to the
// driver library while the user-interface thread waits for it.
//
// The worker owns everything it touches: its payload, its own command and reply
// buffers and a copy of the bound do_command entry (the library is never unloaded,
// so the entry stays valid for as long as the worker runs). The thread holds a
// shared reference to the worker object, so an abandoned worker (time-out or
// Cancel: detached, never joined) keeps its buffers until the library call returns;
// the object is never destroyed while its thread is joinable. Done is atomic: the
// waiting thread reads the reply only after it has seen Done set.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "target/ParCom.h"

class TTargetSpecificThread : public std::enable_shared_from_this<TTargetSpecificThread> {
public:
    // Creates the worker with Count payload bytes and starts it at once. Entry is
    // the bound do_command entry, Prefix the link's TargetPrefix.
    static std::shared_ptr<TTargetSpecificThread> Create(uint32_t Count, const uint8_t* Data, TDoCommand Entry,
                                                         uint8_t Prefix);
    ~TTargetSpecificThread();
    TTargetSpecificThread(const TTargetSpecificThread&) = delete;
    TTargetSpecificThread& operator=(const TTargetSpecificThread&) = delete;

    bool IsDone() const { return Done.load(std::memory_order_acquire); }
    // Waits for the thread of a worker that is done (returns at once otherwise).
    void Join();
    // Gives the worker up: its thread is detached and finishes on its own.
    void Abandon();
    bool Abandoned() const { return abandoned_.load(std::memory_order_acquire); }

    // Workers whose thread has not returned yet (abandoned ones included).
    static int LiveThreads();

    // Valid once IsDone() is true.
    const TParallelBuffer& ReplyBuffer() const { return Reply; }

    uint32_t Count = 0;
    TParallelBuffer Data{};
    std::atomic<bool> Done{false};

private:
    TTargetSpecificThread() = default;
    void Execute();

    TDoCommand entry_ = nullptr;
    uint8_t prefix_ = 0x55;
    TParallelBuffer Command{};
    TParallelBuffer Reply{};
    std::thread thread_;
    // Set by the waiting thread; a worker abandoned before it reached the library
    // never sends its command.
    std::atomic<bool> abandoned_{false};
};

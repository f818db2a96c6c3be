#include "tess/runtime/worker.hpp"

#include <thread>

#include "loop_internal.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess {
namespace detail {

namespace {

using WaitingCallback = std::function<void(WorkerOutcome)>;

// The worker's one answer. If the thread ends without sending it (the
// function never returned nor threw), the destructor sends
// WorkerDiedException instead, so the loop side never waits forever.
class Answer {
public:
    Answer(std::shared_ptr<LoopMailbox> mailbox, std::weak_ptr<WaitingCallback> waiting)
        : mailbox_(std::move(mailbox)), waiting_(std::move(waiting)) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() {
        if (!sent_) send(WorkerOutcome{nullptr, std::make_exception_ptr(WorkerDiedException())});
    }

    void send(WorkerOutcome outcome) {
        sent_ = true;
        // The posted closure carries the outcome and a weak reference only:
        // if the loop is gone it is dropped here without touching loop state.
        mailbox_->post([waiting = waiting_, outcome = std::move(outcome)]() mutable {
            auto callback = EventLoop::current().release(waiting.lock());
            if (callback) (*static_cast<WaitingCallback*>(callback.get()))(std::move(outcome));
        });
    }

private:
    std::shared_ptr<LoopMailbox> mailbox_;
    std::weak_ptr<WaitingCallback> waiting_;
    bool sent_ = false;
};

void workerMain(std::function<std::shared_ptr<void>()> job, std::shared_ptr<LoopMailbox> mailbox,
                std::weak_ptr<WaitingCallback> waiting) {
    Answer answer(std::move(mailbox), std::move(waiting));
    try {
        auto value = job();
        job = nullptr;
        answer.send(WorkerOutcome{std::move(value), nullptr});
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        // A thread being ended (pthread_exit, cancellation) unwinds with a
        // foreign exception that has no exception_ptr: let it go on; the
        // answer's destructor reports WorkerDiedException.
        if (!error) throw;
        answer.send(WorkerOutcome{nullptr, std::move(error)});
    }
}

}  // namespace

void startWorker(std::function<std::shared_ptr<void>()> job, std::function<void(WorkerOutcome)> onDone) {
    EventLoop& loop = EventLoop::current();
    // The loop keeps the waiting callback, so it lives and dies on the loop
    // thread; the worker holds only a weak reference to it.
    auto waiting = std::make_shared<WaitingCallback>(std::move(onDone));
    loop.retain(waiting);
    try {
        std::thread(workerMain, std::move(job), loop.mailbox(), std::weak_ptr<WaitingCallback>(waiting)).detach();
    } catch (...) {
        loop.release(waiting);
        (*waiting)(WorkerOutcome{nullptr, std::current_exception()});
    }
}

}  // namespace detail
}  // namespace tess

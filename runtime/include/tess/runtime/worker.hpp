#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "tess/runtime/errors.hpp"
#include "tess/runtime/future.hpp"

namespace tess {

namespace detail {

struct WorkerOutcome {
    std::shared_ptr<void> value;  // set on success
    std::exception_ptr error;     // the worker's failure, or WorkerDiedException
};

// Runs job on a new thread; onDone runs on the calling loop with the outcome.
// If the thread ends without an answer, the outcome is WorkerDiedException.
// onDone stays on the loop's side: if the loop goes away first it is
// destroyed there, never on the worker thread.
void startWorker(std::function<std::shared_ptr<void>()> job, std::function<void(WorkerOutcome)> onDone);

}  // namespace detail

// Runs f(arg) on a background thread and completes on the calling loop with
// its result. A failure of f fails the future with that same exception; a
// worker that ends without an answer fails it with WorkerDiedException.
// f must not touch loop-side objects: it shares nothing with the loop but
// its argument and its result.
template <class R, class A>
Future<R> runInWorker(std::function<R(A)> f, A arg) {
    auto target = std::make_shared<detail::Resolver<R>>();
    Future<R> out = target->future();
    detail::startWorker(
        [f = std::move(f), arg = std::move(arg)]() mutable -> std::shared_ptr<void> {
            if constexpr (std::is_void_v<R>) {
                f(std::move(arg));
                return std::make_shared<int>(0);
            } else {
                return std::make_shared<R>(f(std::move(arg)));
            }
        },
        [target](detail::WorkerOutcome outcome) {
            if (outcome.error) {
                target->completeError(outcome.error);
            } else if constexpr (std::is_void_v<R>) {
                target->complete();
            } else {
                target->complete(std::move(*static_cast<R*>(outcome.value.get())));
            }
        });
    return out;
}

// The same for any callable: runInWorker([](int n) { return n * 2; }, 21).
template <class F, class A>
    requires(std::is_invocable_v<F&, A> && !std::is_same_v<std::decay_t<F>, std::function<std::invoke_result_t<F&, A>(A)>>)
auto runInWorker(F f, A arg) -> Future<std::invoke_result_t<F&, A>> {
    using R = std::invoke_result_t<F&, A>;
    return runInWorker<R, A>(std::function<R(A)>(std::move(f)), std::move(arg));
}

}  // namespace tess

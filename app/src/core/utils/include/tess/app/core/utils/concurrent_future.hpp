#pragma once

#include <functional>
#include <utility>

#include "tess/runtime/worker.hpp"

namespace tess::app {

// Runs one function on one argument in a background worker and hands the result back on the
// calling loop. The function's own failure fails the future unchanged; a worker that ends
// without an answer fails it with WorkerDiedException, so a caller never waits forever.
// The function shares nothing with the loop but its argument and its result.
struct ConcurrentFuture {
  template <class R, class A>
  Future<R> runInIsolate(A argument, std::function<R(A)> function) const {
    return runInWorker<R, A>(std::move(function), std::move(argument));
  }
};

}  // namespace tess::app

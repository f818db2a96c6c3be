/*
 * Tests streams from end to end: controllers as sources, subscriptions, transforms, queries that
 * end in a future, and the iterator that lets a coroutine read a stream. A test usually listens
 * first, then adds events to a controller, drives the fake loop, and compares what was collected.
 * Events reach listeners when the loop runs, so the flush or elapse between adding and checking is
 * essential. Single-subscription and broadcast controllers differ in buffering, in listening twice
 * and in listening after close, and tests cover both kinds.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/runtime/zone.hpp"

namespace tess {
namespace {

class StreamTest : public ::testing::Test {
protected:
    FakeEventLoop loop;
    std::vector<std::string> log;

    // Logs values as who + value, errors as who + "error:" + message and the end as who + "done",
    // so "a1" and "adone" come from listener "a". The callbacks capture the fixture, and the
    // returned subscription may be dropped without ending delivery.
    template <class T>
    StreamSubscription<T> record(const Stream<T>& s, const std::string& who = "") {
        return s.listen([this, who](T v) { log.push_back(who + std::to_string(v)); },
                        [this, who](std::exception_ptr e) { log.push_back(who + "error:" + exceptionMessage(e)); },
                        [this, who] { log.push_back(who + "done"); });
    }
};

TEST_F(StreamTest, EventsAreDeliveredAsynchronouslyAndBufferedBeforeListen) {
    StreamController<int> controller;
    controller.add(1);  // no listener yet: buffered
    bool listened = false;
    controller.onListen([&] { listened = true; });
    record(controller.stream());
    // onListen has run inside listen() itself, with no flush, unlike the events.
    EXPECT_TRUE(listened);
    controller.add(2);
    controller.addError(std::runtime_error("bad"));
    Future<void> closed = controller.close();
    // Four events are waiting by now, among them the 1 added before anyone listened. None may
    // arrive before the loop runs.
    EXPECT_TRUE(log.empty());
    loop.flushMicrotasks();
    EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "error:bad", "done"}));
    EXPECT_TRUE(closed.isCompleted());
    EXPECT_THROW(controller.add(3), StateError);
    // A single-subscription stream refuses a second listener, even after the first one has
    // received its end.
    EXPECT_THROW(controller.stream().listen([](int) {}), StateError);
}

TEST_F(StreamTest, PauseBuffersResumeDeliversCancelStops) {
    StreamController<int> controller;
    int pauses = 0;
    int resumes = 0;
    int cancels = 0;
    controller.onPause([&] { ++pauses; });
    controller.onResume([&] { ++resumes; });
    controller.onCancel([&] { ++cancels; });
    auto sub = record(controller.stream());
    controller.add(1);
    loop.flushMicrotasks();
    sub.pause();
    // Pauses are counted, so two calls to pause need two calls to resume. The controller's
    // callbacks see just the outer change: onPause and onResume run once each.
    sub.pause();
    EXPECT_TRUE(sub.isPaused());
    EXPECT_TRUE(controller.isPaused());
    controller.add(2);
    controller.add(3);
    loop.flushMicrotasks();
    EXPECT_EQ(log, (std::vector<std::string>{"1"}));
    sub.resume();
    loop.flushMicrotasks();
    EXPECT_EQ(log.size(), 1u);  // still paused once
    sub.resume();
    loop.flushMicrotasks();
    EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(resumes, 1);

    controller.add(4);
    // Cancelled while 4 is still queued, so an event added before the cancel but not yet delivered
    // is dropped.
    Future<void> cancelled = sub.cancel();
    loop.flushMicrotasks();
    EXPECT_TRUE(cancelled.isCompleted());
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(controller.hasListener());
    controller.add(5);  // dropped
    loop.flushMicrotasks();
    EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "3"}));
    // With the listener gone there is no end event to wait for, so close() is complete at once,
    // without a flush.
    EXPECT_TRUE(controller.close().isCompleted());
}

TEST_F(StreamTest, CancelReturnsTheFutureOfOnCancel) {
    StreamController<int> controller;
    // The callback returns a future, and cancel() passes its completion on: still pending after 49
    // ms, complete at 50 ms.
    controller.onCancel([] { return Future<void>::delayed(50ms); });
    auto sub = controller.stream().listen([](int) {});
    Future<void> cancelled = sub.cancel();
    loop.elapse(49ms);
    EXPECT_FALSE(cancelled.isCompleted());
    loop.elapse(1ms);
    EXPECT_TRUE(cancelled.isCompleted());
}

TEST_F(StreamTest, BroadcastLateListenersSeeOnlyLaterEvents) {
    StreamController<int> controller(true);
    int listens = 0;
    int cancels = 0;
    controller.onListen([&] { ++listens; });
    controller.onCancel([&] { ++cancels; });
    controller.add(0);  // nobody listens: dropped
    auto a = record(controller.stream(), "a");
    controller.add(1);
    loop.flushMicrotasks();
    auto b = record(controller.stream(), "b");
    controller.add(2);
    loop.flushMicrotasks();
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "b2"}));
    // onListen ran for the first listener and not again when "b" joined.
    EXPECT_EQ(listens, 1);
    a.cancel();
    // "b" is still listening, so the source is not told to stop yet.
    EXPECT_EQ(cancels, 0);
    // A pause on a broadcast stream belongs to one listener: event 3 is kept for "b" and arrives
    // after its resume, ahead of the end.
    b.pause();
    controller.add(3);
    loop.flushMicrotasks();
    EXPECT_EQ(log.size(), 3u);
    b.resume();
    controller.close();
    loop.flushMicrotasks();
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "b2", "b3", "bdone"}));
    // The end of the stream removed the last listener, which counts as the cancellation.
    EXPECT_EQ(cancels, 1);
    // Listening to a closed broadcast stream does not throw, as it does for a single-subscription
    // one; the late listener gets just the end event.
    record(controller.stream(), "late");
    loop.flushMicrotasks();
    EXPECT_EQ(log.back(), "latedone");
}

// Larger values finish sooner, and v must not exceed 10 or the delay turns negative. For the
// inputs 1, 5, 2 the delays are 9, 5 and 8 ms, so emitting in order of completion would give 10,
// 4, 2, while asyncMap must give 2, 10, 4.
Future<int> doubleLater(int v) {
    co_await Future<void>::delayed(Duration(std::chrono::milliseconds(10 - v)));
    co_return v * 2;
}

struct TransformCase {
    const char* name;
    std::function<Stream<int>(Stream<int>)> transform;
    std::vector<int> input;
    std::vector<int> expected;
};

class StreamTransformTest : public StreamTest, public ::testing::WithParamInterface<TransformCase> {};

TEST_P(StreamTransformTest, Transforms) {
    const auto& c = GetParam();
    StreamController<int> controller;
    // toList() subscribes here, before any input is added, so take(0) and the other transforms are
    // in place when the first event comes.
    Future<std::vector<int>> out = c.transform(controller.stream()).toList();
    for (int v : c.input) controller.add(v);
    controller.close();
    // A flush would not be enough, because the asyncMap case waits on timers.
    loop.elapse(1s);
    ASSERT_TRUE(out.isCompleted()) << c.name;
    EXPECT_EQ(out.get(), c.expected) << c.name;
    // The source must be released whether the transform ran to its end or stopped early, as take
    // does.
    EXPECT_FALSE(controller.hasListener()) << c.name;
}

// distinct compares with the previous value alone, so the 1 that returns after the 2s is kept.
// expand turns v into v copies of v, so 0 yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamTransformTest,
    ::testing::Values(
        TransformCase{"map", [](Stream<int> s) { return s.map([](int v) { return v * 10; }); }, {1, 2}, {10, 20}},
        TransformCase{"where", [](Stream<int> s) { return s.where([](const int& v) { return v % 2 == 1; }); },
                      {1, 2, 3, 4}, {1, 3}},
        TransformCase{"distinct", [](Stream<int> s) { return s.distinct(); }, {1, 1, 2, 2, 1}, {1, 2, 1}},
        TransformCase{"expand", [](Stream<int> s) { return s.expand([](int v) { return std::vector<int>(v, v); }); },
                      {1, 0, 2}, {1, 2, 2}},
        TransformCase{"asyncMap_keeps_order", [](Stream<int> s) { return s.asyncMap(doubleLater); }, {1, 5, 2},
                      {2, 10, 4}},
        TransformCase{"take", [](Stream<int> s) { return s.take(2); }, {1, 2, 3}, {1, 2}},
        TransformCase{"take_zero", [](Stream<int> s) { return s.take(0); }, {1}, {}},
        TransformCase{"skip", [](Stream<int> s) { return s.skip(2); }, {1, 2, 3}, {3}},
        TransformCase{"chained",
                      [](Stream<int> s) {
                          // The inputs become 2 to 6, the filter keeps 3 to 6, and take stops
                          // after 3 and 4.
                          return s.map([](int v) { return v + 1; }).where([](const int& v) { return v > 2; }).take(2);
                      },
                      {1, 2, 3, 4, 5}, {3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, TakeCancelsTheSourceAndErrorsFlowThroughTransforms) {
    StreamController<int> controller;
    bool cancelled = false;
    controller.onCancel([&] { cancelled = true; });
    // Doubling gives 2, which is rejected, and then 6, which matches. The match completes the
    // future and cancels the source through map, though the controller was never closed.
    Future<int> firstBig = controller.stream().map([](int v) { return v * 2; }).firstWhere([](const int& v) {
        return v > 4;
    });
    controller.add(1);
    controller.add(3);
    loop.flushMicrotasks();
    EXPECT_EQ(firstBig.get(), 6);
    EXPECT_TRUE(cancelled);

    StreamController<int> failing;
    Future<std::vector<int>> list = failing.stream().map([](int v) {
                                                         // An exception thrown in the mapping function turns
                                                         // into a stream error. toList fails on it at once,
                                                         // without waiting for a close.
                                                         if (v == 2) throw std::runtime_error("two");
                                                         return v;
                                                     }).toList();
    failing.add(1);
    failing.add(2);
    loop.flushMicrotasks();
    EXPECT_THROW(list.get(), std::runtime_error);

    StreamController<int> handled;
    std::vector<std::string> errors;
    // handleError consumes the error before toList can see it, so the list goes on to collect 2
    // and completes normally.
    auto values = handled.stream()
                      .handleError([&](std::exception_ptr e) { errors.push_back(exceptionMessage(e)); })
                      .toList();
    handled.add(1);
    handled.addError(std::runtime_error("swallowed"));
    handled.add(2);
    handled.close();
    loop.flushMicrotasks();
    EXPECT_EQ(values.get(), (std::vector<int>{1, 2}));
    EXPECT_EQ(errors, (std::vector<std::string>{"swallowed"}));
}

TEST_F(StreamTest, QueriesAndSources) {
    // Even a stream whose values are known up front delivers them later, so the future cannot be
    // complete right after the call.
    EXPECT_FALSE(Stream<int>::fromIterable({4, 5, 6}).first().isCompleted());
    Future<int> first = Stream<int>::fromIterable({4, 5, 6}).first();
    Future<int> last = Stream<int>::fromIterable({4, 5, 6}).last();
    Future<int> emptyFirst = Stream<int>::empty().first();
    Future<std::vector<int>> fromFuture = Stream<int>::fromFuture(doubleLater(3)).toList();
    Future<std::vector<int>> single = Stream<int>::value(9).toList();
    Future<void> drained = Stream<int>::fromIterable({1, 2}).drain();
    // This future fails while the loop runs, before the test reads it, so the error is marked as
    // expected beforehand. get() still throws it afterwards.
    emptyFirst.ignore();
    loop.elapse(1s);
    EXPECT_EQ(first.get(), 4);
    EXPECT_EQ(last.get(), 6);
    EXPECT_THROW(emptyFirst.get(), StateError);
    EXPECT_EQ(fromFuture.get(), (std::vector<int>{6}));
    EXPECT_EQ(single.get(), (std::vector<int>{9}));
    EXPECT_TRUE(drained.isCompleted());
}

TEST_F(StreamTest, PeriodicStreamPausesAndCancels) {
    auto sub = record(Stream<int>::periodic(100ms, [](int i) { return i; }));
    // Ticks at 100 and 200 ms give 0 and 1, as the index starts at zero.
    loop.elapse(250ms);
    EXPECT_EQ(log, (std::vector<std::string>{"0", "1"}));
    sub.pause();
    loop.elapse(500ms);
    EXPECT_EQ(log.size(), 2u);
    sub.resume();
    // Five periods passed during the pause, yet one more period brings just the value 2. Paused
    // ticks are neither saved up nor counted in the index.
    loop.elapse(100ms);
    EXPECT_EQ(log, (std::vector<std::string>{"0", "1", "2"}));
    sub.cancel();
    loop.elapse(1s);
    EXPECT_EQ(log.size(), 3u);
    // Cancelling the subscription must also remove the timer, not merely silence it.
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST_F(StreamTest, AsBroadcastStreamListensToTheSourceOnce) {
    StreamController<int> controller;
    int listens = 0;
    controller.onListen([&] { ++listens; });
    // The source allows one listener, so the shared stream must subscribe to it once and pass
    // events on to both "a" and "b".
    Stream<int> shared = controller.stream().asBroadcastStream();
    EXPECT_TRUE(shared.isBroadcast());
    record(shared, "a");
    record(shared, "b");
    controller.add(1);
    controller.close();
    loop.flushMicrotasks();
    EXPECT_EQ(listens, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "adone", "bdone"}));
}

TEST_F(StreamTest, StreamIteratorReadsLikeAwaitFor) {
    StreamController<int> controller;
    std::vector<int> seen;
    std::string error;
    bool finished = false;
    // The captured references live in the closure, not in the coroutine frame, so consume must
    // stay alive until the coroutine has finished.
    auto consume = [&](Stream<int> s) -> Future<void> {
        StreamIterator<int> it(std::move(s));
        for (;;) {
            // The try is inside the loop because an error does not end the stream: moveNext throws
            // for it, and the next call goes on to deliver 3.
            try {
                if (!co_await it.moveNext()) break;
                seen.push_back(it.current());
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        finished = true;
    };
    consume(controller.stream());
    controller.add(1);
    controller.add(2);
    loop.flushMicrotasks();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_FALSE(controller.isPaused());  // waiting in moveNext: resumed
    controller.addError(std::runtime_error("mid-stream"));
    controller.add(3);
    controller.close();
    loop.flushMicrotasks();
    EXPECT_EQ(error, "mid-stream");
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(finished);
}

TEST_F(StreamTest, StreamIteratorPausesBetweenReadsAndCancels) {
    StreamController<int> controller;
    StreamIterator<int> it(controller.stream());
    Future<bool> next = it.moveNext();
    controller.add(1);
    controller.add(2);
    loop.flushMicrotasks();
    EXPECT_TRUE(next.get());
    EXPECT_EQ(it.current(), 1);
    // The read is satisfied and no other is waiting, so the iterator has paused the source, and 2
    // stays buffered until the next moveNext.
    EXPECT_TRUE(controller.isPaused());
    Future<bool> again = it.moveNext();
    // One read may be outstanding at a time. The previous one is pending until the loop runs, even
    // though its value is already buffered.
    EXPECT_THROW(it.moveNext(), StateError);
    loop.flushMicrotasks();
    EXPECT_EQ(it.current(), 2);
    it.cancel();
    EXPECT_FALSE(controller.hasListener());
    Future<bool> after = it.moveNext();
    // After a cancel, moveNext reports the end at once instead of waiting or throwing.
    EXPECT_FALSE(after.get());
}

TEST_F(StreamTest, ErrorWithoutHandlerGoesToTheZoneAndCancelOnErrorStops) {
    std::vector<std::string> reports;
    StreamController<int> controller;
    // The arguments after the value callback are no error handler, no done handler, and
    // cancelOnError. The listener is registered inside the guarded zone while the error is added
    // outside it, so the report follows the zone of the listen call.
    runZonedGuarded([&] { controller.stream().listen([this](int v) { log.push_back(std::to_string(v)); }, nullptr, nullptr, true); },
                    [&](std::exception_ptr e, const StackTrace&) { reports.push_back(exceptionMessage(e)); });
    controller.addError(std::runtime_error("unhandled stream error"));
    controller.add(1);
    loop.flushMicrotasks();
    EXPECT_EQ(reports, (std::vector<std::string>{"unhandled stream error"}));
    // cancelOnError ended the subscription at the error, so the 1 queued behind it is not
    // delivered.
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(controller.hasListener());
}

}  // namespace
}  // namespace tess

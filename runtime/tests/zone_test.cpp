#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/runtime/zone.hpp"

namespace tess {
namespace {

class ZoneTest : public ::testing::Test {
protected:
    FakeEventLoop loop;
    std::vector<std::string> reports;

    void guarded(std::function<void()> body) {
        runZonedGuarded(std::move(body), [this](std::exception_ptr e, const StackTrace&) {
            reports.push_back(exceptionMessage(e));
        });
    }
};

Future<void> failAfter(Duration d, std::string message) {
    co_await Future<void>::delayed(d);
    throw std::runtime_error(message);
}

TEST_F(ZoneTest, UnawaitedFailureIsReportedOnceToItsZone) {
    guarded([] {
        failAfter(10ms, "quick actions failed");  // started, never awaited
    });
    loop.elapse(10ms);
    EXPECT_EQ(reports, (std::vector<std::string>{"quick actions failed"}));
    loop.elapse(1s);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ZoneTest, FailureWithAListenerAttachedInTheSameTurnIsNotReported) {
    std::string caught;
    guarded([&] {
        Future<int> f = Future<int>::error(std::runtime_error("late listener"));
        loop.scheduleMicrotask([&caught, f] {
            f.catchError([&caught](std::exception_ptr e) {
                caught = exceptionMessage(e);
                return 0;
            });
        });
        Future<int>::error(std::runtime_error("ignored")).ignore();
    });
    loop.flushMicrotasks();
    EXPECT_EQ(caught, "late listener");
    EXPECT_TRUE(reports.empty());
}

TEST_F(ZoneTest, FailureReachesOnlyTheEndOfAThenChain) {
    guarded([] {
        Future<int>::error(std::runtime_error("through then")).then([](int v) { return v + 1; }).then([](int v) {
            return v * 2;
        });
    });
    loop.flushMicrotasks();
    EXPECT_EQ(reports, (std::vector<std::string>{"through then"}));
}

TEST_F(ZoneTest, TasksTimersAndMicrotasksRunInTheZoneTheyWereScheduledFrom) {
    guarded([&] {
        loop.post([] { throw std::runtime_error("task"); });
        Timer::run(1ms, [] { throw std::runtime_error("timer"); });
        loop.scheduleMicrotask([] { throw std::runtime_error("microtask"); });
        Future<void>::value().then([] { throw std::logic_error("continuation"); }).ignore();
        Timer::periodic(1ms, [](Timer& t) {
            t.cancel();
            throw std::runtime_error("periodic");
        });
        throw std::runtime_error("body");
    });
    loop.elapse(1ms);
    EXPECT_EQ(reports, (std::vector<std::string>{"body", "microtask", "task", "timer", "periodic"}));
    // The loop keeps running after the failures.
    bool ran = false;
    Timer::run(1ms, [&] { ran = true; });
    loop.elapse(1ms);
    EXPECT_TRUE(ran);
}

TEST_F(ZoneTest, HandlerFailurePassesToTheOuterZoneAndNestedZonesAreSeparate) {
    std::vector<std::string> outer;
    runZonedGuarded(
        [&] {
            runZonedGuarded([] { failAfter(1ms, "inner"); },
                            [](std::exception_ptr e, const StackTrace&) {
                                throw std::runtime_error("handler of " + exceptionMessage(e));
                            });
            failAfter(2ms, "outer");
        },
        [&](std::exception_ptr e, const StackTrace&) { outer.push_back(exceptionMessage(e)); });
    loop.elapse(2ms);
    EXPECT_EQ(outer, (std::vector<std::string>{"handler of inner", "outer"}));
}

TEST_F(ZoneTest, ReportUnhandledUsesTheCurrentZoneAndRootKeepsRunning) {
    guarded([] { reportUnhandled(std::make_exception_ptr(std::runtime_error("direct"))); });
    EXPECT_EQ(reports, (std::vector<std::string>{"direct"}));
    // Root zone: printed, nothing thrown.
    testing::internal::CaptureStderr();
    reportUnhandled(std::make_exception_ptr(std::runtime_error("at root")));
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("at root"), std::string::npos);
    EXPECT_TRUE(Zone::current().isRoot());
}

TEST_F(ZoneTest, CoroutineContinuationsStayInTheirZone) {
    Completer<void> gate;
    guarded([&] {
        [](Future<void> g) -> Future<void> {
            co_await g;
            throw std::runtime_error("after resume");
        }(gate.future());
    });
    gate.complete();  // completed from outside the zone
    loop.flushMicrotasks();
    EXPECT_EQ(reports, (std::vector<std::string>{"after resume"}));
}

}  // namespace
}  // namespace tess

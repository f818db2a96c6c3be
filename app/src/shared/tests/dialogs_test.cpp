/*
 * Runs the shared question dialogs on a real navigator and checks their layout, their answers and
 * how they behave while a confirm action is pending. Each test mounts a page with appWith(), taps
 * "open" to show the dialog, then taps its buttons or barrier and reads the answer its future
 * delivered. Slow actions are played by a Completer, so a test can inspect the running dialog and
 * then decide when and how the work ends. The answer has three forms that the tests keep apart:
 * true, false, and none for a dialog closed without a choice.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <tess/app/shared/widgets/adaptive_dialog.hpp>
#include <tess/app/shared/widgets/question_dialogs.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/runtime/zone.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/tester.hpp>

#include "dialog_test_support.hpp"

using namespace tess;
using namespace tess::app;
using namespace tess::app::testing;
using namespace tess::ui;
using namespace std::chrono_literals;

namespace {

// The labels of the given texts in tree order.
std::vector<std::string> order(WidgetTester& t, const std::vector<std::string>& labels) {
  // The result follows the tree, not the argument, so callers can pass labels in another order to
  // show that the dialog decides it. A label that is not shown is left out, and one shown twice
  // appears twice.
  std::vector<std::string> out;
  for (Element* e : t.matches(find::byWidgetPredicate([&](const Widget& w) {
         auto* text = dynamic_cast<const Text*>(&w);
         return text && std::find(labels.begin(), labels.end(), text->data) != labels.end();
       })))
    out.push_back(static_cast<const Text&>(*e->widgetPtr()).data);
  return out;
}

// Keeps "still open" apart from "closed without an answer": both have an empty value, but only the
// second has done set.
template <class T>
struct Outcome {
  bool done = false;
  std::optional<T> value;
  void set(const std::optional<T>& v) {
    done = true;
    value = v;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// AdaptiveDialog

TEST(AdaptiveDialog, ConfirmationShowsCancelFirstAsTheBoldDefaultAndConfirmInRed) {
  WidgetTester t;
  std::vector<bool> answers;
  t.pumpWidget(appWith([&](BuildContext& c) {
    AdaptiveDialog::showConfirmation("Cancel", "Delete", "This cannot be undone.", c, "Delete note?")
        .then([&](bool v) { answers.push_back(v); });
  }));
  t.tap(find::text("open"));
  t.pumpAndSettle();
  // The labels are passed in the opposite order to the expected one, so the match comes from the
  // tree.
  EXPECT_EQ(order(t, {"Delete", "Cancel"}), (std::vector<std::string>{"Cancel", "Delete"}));
  auto cancel = t.nodeProps(find::text("Cancel"));
  auto confirm = t.nodeProps(find::text("Delete"));
  EXPECT_NE(cancel.find("\"fontWeight\":600"), std::string::npos) << cancel;
  EXPECT_NE(cancel.find("#007AFFFF"), std::string::npos) << cancel;
  EXPECT_EQ(confirm.find("\"fontWeight\":600"), std::string::npos) << confirm;
  EXPECT_NE(confirm.find("#FF3B30FF"), std::string::npos) << confirm;
  EXPECT_TRUE(t.any(find::text("This cannot be undone.")));

  // A tap outside does not close it.
  EXPECT_THROW(tapBarrier(t), std::exception);
  // The barrier tap above must throw, which means there was nothing there to take it; the dialog
  // is therefore still open for this tap.
  t.tap(find::text("Delete"));
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::text("Delete note?")));

  // The dialog is opened a second time in the same app, so answers collects both results: true
  // from Delete, then false from Cancel.
  t.tap(find::text("open"));
  t.pumpAndSettle();
  t.tap(find::text("Cancel"));
  t.pumpAndSettle();
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

TEST(AdaptiveDialog, ShowsTheContentWidgetOverTheTextAndAnswersWithTheActionsValue) {
  WidgetTester t;
  Outcome<std::string> outcome;
  t.pumpWidget(appWith([&](BuildContext& c) {
    // Fetched before the dialog opens, so the actions can close it without a context of their own.
    // The value given to pop() becomes the dialog's answer.
    NavigatorState* nav = &Navigator::of(c, true);
    AdaptiveDialog::show<std::string>(
        c, "Rename", {AdaptiveDialogAction{.label = "Keep", .onPressed = [nav] { nav->pop(); }},
                      AdaptiveDialogAction{.label = "Save", .onPressed = [nav] { nav->pop(std::string("saved")); },
                                           .isDefault = true}},
        std::string("plain text"), Text("custom body"))
        .then([&](const std::optional<std::string>& v) { outcome.set(v); });
  }));
  t.tap(find::text("open"));
  t.pumpAndSettle();
  // Both a text and a content widget were passed; only the widget may appear.
  EXPECT_TRUE(t.any(find::text("custom body")));
  EXPECT_FALSE(t.any(find::text("plain text")));
  t.tap(find::text("Save"));
  t.pumpAndSettle();
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.value, std::optional<std::string>("saved"));

  // An action that closes without a value answers none.
  t.tap(find::text("open"));
  t.pumpAndSettle();
  t.tap(find::text("Keep"));
  t.pumpAndSettle();
  // done is still true from the first round, so only the value tells here: "saved" must have been
  // overwritten with none.
  EXPECT_FALSE(outcome.value.has_value());
}

// ---------------------------------------------------------------------------------------------
// ConfirmationDialog

TEST(ConfirmationDialog, AnswersTrueFalseOrNoneForTheBarrier) {
  // A null tap stands for the barrier, which has no label to search for.
  struct Case {
    const char* tap;
    std::optional<bool> expected;
  };
  for (const auto& c : {Case{"Sign out", true}, Case{"Stay", false}, Case{nullptr, std::nullopt}}) {
    // A fresh tester and outcome for each case, so that no answer carries over from the one
    // before.
    WidgetTester t;
    Outcome<bool> outcome;
    t.pumpWidget(appWith([&](BuildContext& ctx) {
      ConfirmationDialog::show(ctx, {.title = "Sure?", .message = "Really", .confirmText = "Sign out",
                                     .cancelText = "Stay", .isDestructive = true})
          .then([&](const std::optional<bool>& v) { outcome.set(v); });
    }));
    t.tap(find::text("open"));
    t.pumpAndSettle();
    EXPECT_EQ(order(t, {"Stay", "Sign out"}), (std::vector<std::string>{"Stay", "Sign out"}));
    EXPECT_NE(t.nodeProps(find::text("Sign out")).find("#C52020FF"), std::string::npos);  // errorText
    if (c.tap) {
      t.tap(find::text(c.tap));
    } else {
      tapBarrier(t);
    }
    t.pumpAndSettle();
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.value, c.expected);
    EXPECT_FALSE(t.any(find::text("Sure?")));
  }
}

// ---------------------------------------------------------------------------------------------
// DestructiveConfirmationDialog

namespace {

// Tests set onConfirm before they tap "open", because the dialog gets its copy at that moment.
// Left empty, it gives a dialog that closes with true as soon as the right word is confirmed.
struct DestructiveFixture : ::testing::Test {
  WidgetTester t;
  Outcome<bool> outcome;
  std::function<Future<void>()> onConfirm;

  void open() {
    t.pumpWidget(appWith([this](BuildContext& c) {
      DestructiveConfirmationDialog::show(c, {.title = "Delete profile",
                                              .message = "This removes your guest profile.",
                                              .confirmationWord = "DELETE",
                                              .hintText = "Type DELETE to confirm",
                                              .confirmText = "Delete Profile",
                                              .cancelText = "Cancel",
                                              .onConfirm = onConfirm})
          .then([this](const std::optional<bool>& v) { outcome.set(v); });
    }));
    t.tap(find::text("open"));
    t.pumpAndSettle();
  }
  Finder field() { return find::byType<TextField>(); }
  void type(const std::string& text) {
    t.enterText(field(), text);
    // This frame lets the confirm button take up the new text before confirm() taps it.
    t.pump();
  }
  // Pumps a single frame, so a test can look at the dialog while the action is still pending. The
  // label must be on screen: once the spinner has replaced it, this finder has nothing to tap.
  void confirm() {
    t.tap(find::text("Delete Profile"));
    t.pump();
  }
};

}  // namespace

TEST_F(DestructiveFixture, OnlyTheExactWordEnablesConfirm) {
  open();
  // The word is typed as it stands: no corrections, suggestions or capitals.
  const auto props = nlohmann::json::parse(t.nodeProps(field()));
  EXPECT_EQ(props.value("autocorrect", true), false);
  EXPECT_EQ(props.value("suggestions", true), false);
  EXPECT_FALSE(props.contains("capitalization"));
  // Covers wrong case, a space on either side, one letter too few, one too many and no text at
  // all, so the comparison may neither trim nor ignore case.
  for (const char* text : {"delete", " DELETE", "DELETE ", "Delete", "DELET", "DELETEE", ""}) {
    type(text);
    confirm();
    t.pumpAndSettle();
    EXPECT_FALSE(outcome.done) << "confirmed with '" << text << "'";
    // The last two digits are the alpha: hex 66 is 102, and 102 of 255 is 40 %. The enabled colour
    // below differs only in ending in FF.
    EXPECT_NE(t.nodeProps(find::text("Delete Profile")).find("#C5202066"), std::string::npos);  // errorSolid at 40 %
  }
  type("DELETE");
  EXPECT_NE(t.nodeProps(find::text("Delete Profile")).find("#C52020FF"), std::string::npos);
  type("DELET");  // one character less disables it again
  confirm();
  EXPECT_FALSE(outcome.done);
  type("DELETE");
  confirm();
  t.pumpAndSettle();
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.value, std::optional<bool>(true));
  EXPECT_FALSE(t.any(find::byType<CircularProgressIndicator>()));
}

TEST_F(DestructiveFixture, RunsOnConfirmWhileOpenThenClosesWithTrue) {
  // The future stays pending until complete() is called, which holds the dialog in its running
  // state for the checks in between.
  Completer<void> work;
  int runs = 0;
  onConfirm = [&] {
    ++runs;
    return work.future();
  };
  open();
  type("DELETE");
  confirm();
  t.tap(find::byType<CircularProgressIndicator>());  // the spinner has taken the button's place
  t.pump();
  // Two taps but one run: the one on the spinner must not start the action again.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(t.any(find::byType<CircularProgressIndicator>()));
  EXPECT_FALSE(t.any(find::text("Delete Profile")));
  // Input and cancel are disabled while it runs.
  EXPECT_NE(t.nodeProps(field()).find("\"enabled\":false"), std::string::npos);
  t.tap(find::text("Cancel"));
  t.pumpAndSettle();
  // The Cancel tap had no effect. Only completing the work closes the dialog, and it does so with
  // true.
  EXPECT_FALSE(outcome.done);
  work.complete();
  t.pumpAndSettle();
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.value, std::optional<bool>(true));
}

// The confirm action is often a coroutine lambda, whose captures live in the lambda, not in the
// coroutine: the dialog keeps the action it started alive until it ends, though the dialog is
// built again meanwhile (the keyboard going down as Delete is tapped) with a fresh copy of it.
namespace {
// Gives every object its own id and records the id when the object dies, so a test can tell which
// copy of a closure was destroyed. If the first probe has id 1, its copy gets 2, and destroying
// the original records only 1. There is no move constructor, so a move makes a copy with a new id
// as well. The counter is never reset, so ids recorded by an earlier run cannot match a later
// probe.
struct CaptureProbe {
  static inline int next = 0;
  static inline std::set<int> destroyed;
  int id = ++next;
  CaptureProbe() = default;
  CaptureProbe(const CaptureProbe&) : id(++next) {}
  CaptureProbe& operator=(const CaptureProbe&) = delete;
  ~CaptureProbe() { destroyed.insert(id); }
};
}  // namespace

TEST_F(DestructiveFixture, ACoroutineActionKeepsItsCapturesWhileTheDialogIsBuiltAgain) {
  Completer<void> work;
  // Kept outside the lambda and captured by reference, so the action awaits a future whose life
  // does not depend on the closure.
  Future<void> pending = work.future();
  int probeWhileRunning = 0;
  bool closureGoneMeanwhile = false;
  onConfirm = [probe = CaptureProbe(), &pending, &probeWhileRunning, &closureGoneMeanwhile]() -> Future<void> {
    // A local lives in the coroutine's frame, so the id can still be compared after the wait,
    // whatever has happened to the closure by then.
    const int id = probe.id;
    probeWhileRunning = id;
    co_await pending;
    closureGoneMeanwhile = CaptureProbe::destroyed.count(id) > 0;
  };
  open();
  type("DELETE");
  confirm();
  // Ids start at 1, so 0 would mean that the action never began and the checks below would prove
  // nothing.
  ASSERT_NE(probeWhileRunning, 0);
  // Raising and lowering the keyboard inset, with a frame after each, has the dialog built again
  // while the action is suspended.
  t.view().setDeviceMetrics(DeviceMetrics{.keyboardInset = 300});
  t.pump();
  t.view().setDeviceMetrics(DeviceMetrics{});
  t.pump();
  // Drops the fixture's own copy before the action resumes, so it cannot be what keeps the running
  // closure alive.
  onConfirm = nullptr;
  work.complete();
  t.pumpAndSettle();
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.value, std::optional<bool>(true));
  EXPECT_FALSE(closureGoneMeanwhile) << "the action's captures were destroyed while it ran";
}

TEST_F(DestructiveFixture, AFailingOnConfirmLeavesItOpenAndReachesTheZoneHandler) {
  std::vector<std::string> reported;
  Completer<void> work;
  onConfirm = [&] { return work.future(); };
  // Input runs in the zone the app was mounted from, as App's guarded entry mounts it.
  runZonedGuarded([&] { open(); },
                  [&](std::exception_ptr e, const StackTrace&) {
                    // An exception_ptr can be read only by rethrowing it.
                    try {
                      std::rethrow_exception(e);
                    } catch (const std::exception& ex) {
                      reported.push_back(ex.what());
                    }
                  });
  type("DELETE");
  confirm();
  // The failure comes long after runZonedGuarded() has returned, so it reaches the handler only
  // because the tap ran in the zone of the mount.
  work.completeError(std::make_exception_ptr(std::runtime_error("offline")));
  t.pumpAndSettle();
  EXPECT_EQ(reported, std::vector<std::string>{"offline"});
  EXPECT_FALSE(outcome.done);
  // The dialog is back in its idle state: the spinner is gone and the button has its label again.
  EXPECT_FALSE(t.any(find::byType<CircularProgressIndicator>()));
  EXPECT_TRUE(t.any(find::text("Delete Profile")));
  // Usable again: cancel closes it with false.
  t.tap(find::text("Cancel"));
  t.pumpAndSettle();
  EXPECT_EQ(outcome.value, std::optional<bool>(false));
}

TEST_F(DestructiveFixture, TheBarrierClosesItEvenWhileRunningAndTheLateCompletionPopsNothing) {
  Completer<void> work;
  onConfirm = [&] { return work.future(); };
  open();
  type("DELETE");
  confirm();
  tapBarrier(t);
  t.pumpAndSettle();
  ASSERT_TRUE(outcome.done);
  // Closing by the barrier answers none at once, without waiting for the action.
  EXPECT_FALSE(outcome.value.has_value());
  // The work now ends with its dialog already gone. A pop at this point would take away the page
  // itself, so the route count must stay at 1.
  work.complete();
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("open")));  // the page below is still there
  EXPECT_EQ(navigatorOf(t).routes().size(), 1u);
}

TEST_F(DestructiveFixture, ADialogThatFinishesUnderANewPageLeavesTheNavigator) {
  // Deleting an account or signing out brings the welcome page in while the dialog still works.
  Completer<void> work;
  onConfirm = [&] { return work.future(); };
  open();
  type("DELETE");
  confirm();
  // Goes on top of the running dialog, which makes three routes: the page, the dialog and the
  // welcome page.
  navigatorOf(t).push(std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("welcome"); }));
  t.pumpAndSettle();
  ASSERT_EQ(navigatorOf(t).routes().size(), 3u);
  // The dialog now sits in the middle of the stack, where a plain pop would remove the welcome
  // page instead. The dialog's own route has to go, leaving the page and the welcome page.
  work.complete();
  t.pumpAndSettle();
  EXPECT_EQ(navigatorOf(t).routes().size(), 2u);
  EXPECT_TRUE(t.any(find::text("welcome")));
  EXPECT_FALSE(t.any(find::text("Delete profile")));
  EXPECT_FALSE(t.any(find::byType<TextField>()));
  // Leaving from the middle still completes the future that show() returned; which value it
  // carries is not checked.
  ASSERT_TRUE(outcome.done);
}

// ---------------------------------------------------------------------------------------------
// SignOutDialog

namespace {

// The action always returns the future of the same completer, which can finish only once, so each
// test gets one sign-out and decides whether it succeeds or fails.
struct SignOutFixture : ::testing::Test {
  WidgetTester t;
  Outcome<bool> outcome;
  Completer<void> work;
  int runs = 0;

  void open() {
    t.pumpWidget(appWith([this](BuildContext& c) {
      SignOutDialog::show(c, {.title = "Sign out?",
                              .subtitle = "The following data on this device will be permanently deleted:",
                              .items = {"Saved recordings", "Interrupted recording sessions", "Pending uploads"},
                              .reassurance = "Your notes synced to the cloud will remain accessible.",
                              .confirmText = "Sign Out",
                              .cancelText = "Cancel",
                              .onConfirm =
                                  [this] {
                                    ++runs;
                                    return work.future();
                                  }})
          .then([this](const std::optional<bool>& v) { outcome.set(v); });
    }));
    t.tap(find::text("open"));
    t.pumpAndSettle();
  }
};

}  // namespace

TEST_F(SignOutFixture, ListsTheItemsInOrderAndCannotBeDismissedWhileSigningOut) {
  open();
  // The labels are passed in a different order from the dialog's items, so the match shows that
  // the list keeps its own order.
  EXPECT_EQ(order(t, {"Pending uploads", "Saved recordings", "Interrupted recording sessions"}),
            (std::vector<std::string>{"Saved recordings", "Interrupted recording sessions", "Pending uploads"}));
  t.tap(find::text("Sign Out"));
  t.pump();
  t.tap(find::byType<CircularProgressIndicator>());  // a second tap finds the spinner
  t.pump();
  EXPECT_EQ(runs, 1);

  // Tries each way out while the work is pending: the barrier, the back gesture and Cancel. The
  // barrier takes the tap here but must not close the dialog, unlike in
  // DestructiveConfirmationDialog, where it closes even during the action.
  tapBarrier(t);
  t.pumpAndSettle();
  EXPECT_FALSE(navigatorOf(t).maybePop());  // the back gesture
  t.tap(find::text("Cancel"));
  t.pumpAndSettle();
  EXPECT_FALSE(outcome.done);
  EXPECT_TRUE(t.any(find::text("Sign out?")));

  work.complete();
  t.pumpAndSettle();
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.value, std::optional<bool>(true));
}

TEST_F(SignOutFixture, AFailedSignOutLeavesItUsableAndDismissible) {
  std::vector<std::string> reported;
  // The guarded zone catches the error of the failed action, so the test can count it: it must be
  // reported exactly once.
  runZonedGuarded([&] { open(); },
                  [&](std::exception_ptr, const StackTrace&) { reported.push_back("error"); });
  t.tap(find::text("Sign Out"));
  t.pump();
  work.completeError(std::make_exception_ptr(std::runtime_error("network")));
  t.pumpAndSettle();
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_FALSE(outcome.done);
  EXPECT_TRUE(t.any(find::text("Sign Out")));
  // The same tap that did nothing during the sign-out now closes the dialog, and answers none
  // instead of false.
  tapBarrier(t);
  t.pumpAndSettle();
  ASSERT_TRUE(outcome.done);
  EXPECT_FALSE(outcome.value.has_value());
}

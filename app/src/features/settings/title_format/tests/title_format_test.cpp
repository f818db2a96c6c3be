// The default title format: its stored texts, the read of the user's document, the change with
// its event and its undo, and the sheet that picks it.
#include "tess/app/features/settings/title_format.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../../../core/analytics/tests/analytics_test_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

// Checks the mapping in both directions. Unknown, empty and absent texts all read as smart, so a
// spelling that differs between the two functions would silently turn a user's choice into smart.
TEST(TitleFormatTest, StoredTextsAndLabels) {
  struct Case {
    std::optional<std::string> stored;
    TitleFormat format;
  } cases[] = {{"smart", TitleFormat::smart},          {"date_first", TitleFormat::dateFirst},
               {"calendar_name", TitleFormat::calendarName}, {"dateFirst", TitleFormat::smart},  // the member's name is no stored text
               {"", TitleFormat::smart},               {std::nullopt, TitleFormat::smart}};
  for (const auto& c : cases) EXPECT_EQ(titleFormatFromWire(c.stored), c.format) << c.stored.value_or("(none)");
  // The round trip catches a date or calendar text changed on one side only: it would come back as
  // smart and fail here.
  for (TitleFormat f : {TitleFormat::smart, TitleFormat::dateFirst, TitleFormat::calendarName})
    EXPECT_EQ(titleFormatFromWire(std::string(storedText(f))), f);
  const auto l = lookupAppLocalizations(LocaleTag("en"));
  EXPECT_EQ(titleFormatLabel(*l, TitleFormat::smart), "Smart Title");
  EXPECT_EQ(titleFormatLabel(*l, TitleFormat::dateFirst), "Date First");
  EXPECT_EQ(titleFormatLabel(*l, TitleFormat::calendarName), "Calendar Name");
}

// Puts the real setting, its page and its sheet on top of fake auth, storage and logging. The
// tests drive it by taps and read the outcome from three places: the text on the page, the stored
// document and the logged events.
class TitleFormatSheetTest : public ::testing::Test {
 protected:
  TitleFormatSheetTest() {
    auth_->setUser(cloud::User{.uid = "u1"});
    auto logging = pipeline_.make();
    logging->initialize().ignore();
    c_ = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth_)),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(store_)),
        loggingServiceProvider.overrideWithValue(logging),
    });
    // Finishes the sign-in of "u1" before any page watches the setting, so the first read already
    // has a user.
    c_->read(authNotifierProvider.notifier()).initialize().ignore();
    t_.pump();
  }
  ~TitleFormatSheetTest() override {
    // Swapping in an empty box unmounts the page, so no widget is still watching the container
    // when it is disposed.
    t_.pumpWidget(SizedBox::shrink());
    c_->dispose();
  }
  // Only the document changes here. A test that calls this after the setting has been read must
  // also invalidate the provider, or the page keeps the old value.
  void store(const nlohmann::json& value) {
    store_->set("users/u1", nlohmann::json{{"default_title_format", value}, {"name", "Ann"}}).ignore();
    t_.pump();
  }
  std::string stored() {
    std::string out;
    // The pump completes the read while the captured local is still alive. The text returned is
    // JSON, so a stored format carries its quotes.
    store_->get("users/u1").then([&](const cloud::DocumentSnapshot& d) { out = d.get("default_title_format").dump(); }).ignore();
    t_.pump();
    return out;
  }
  // A page whose button opens the sheet; the page watches the setting as the rename sheet does.
  void open() {
    auto page = [](BuildContext&) -> WidgetPtr {
      return Consumer([](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
        const auto& value = ref.watch(defaultTitleFormatNotifierProvider);
        // The tap handler runs long after this build has returned, so it holds the address of the
        // context and depends on the page staying mounted.
        BuildContext* at = &context;
        // Error is tried first, then value, then loading, so a failed read shows as "error" even
        // if an older value is still held.
        return Column({.children = {Text(value.hasError()   ? std::string("error")
                                         : value.hasValue() ? std::string(storedText(value.value()))
                                                            : std::string("loading"),
                                         {.key = ValueKey("current")}),
                                    GestureDetector({.onTap = [at] { showTitleFormatSheet(*at, "rename_sheet"); },
                                                     .child = Text("open", {.key = ValueKey("open")})})}});
      });
    };
    auto banners = c_->read(globalNotificationManagerProvider);
    // The page shares the test's own container, so an invalidation made by the test reaches it.
    // The messenger takes the notification manager's key, which lets the banner of a failed change
    // appear in this tree.
    t_.pumpWidget(ProviderScope::withContainer(
        *c_, BannerMessenger(Navigator({.initialRoute = [page] { return std::make_shared<PageRoute>(page); }}), banners->messengerKey())));
    t_.pumpAndSettle();
    // The sheet is left open on return, so a test can tap an option straight away.
    t_.tap(find::byKey(ValueKey("open")));
    t_.pumpAndSettle();
  }
  std::string current() { return t_.widget<Text>(find::byKey(ValueKey("current"))).data; }
  // Gives each change as "format/source", for example "calendar_name/rename_sheet", in the order
  // the sink received them.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : pipeline_.sink->events)
      if (e.name() == "settings_action_title_format_change")
        out.push_back(e.parametersOrEmpty().value("format", "") + "/" + e.parametersOrEmpty().value("source", ""));
    return out;
  }

  WidgetTester t_;
  testing::PipelineFixture pipeline_;
  std::shared_ptr<cloud::FakeAuth> auth_ = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeDocumentStore> store_ = std::make_shared<cloud::FakeDocumentStore>();
  std::unique_ptr<ProviderContainer> c_;
};

TEST_F(TitleFormatSheetTest, TheSheetChangesTheStoredFormatAndTheCurrentOneWritesNothing) {
  // Stored before the page exists, so the very first read finds it and no invalidation is needed.
  store("date_first");
  open();
  EXPECT_EQ(current(), "date_first");
  for (const char* text : {"Title Format", "Smart Title", "Date First", "Calendar Name", "Applies to newly generated titles on all your devices."})
    EXPECT_TRUE(t_.any(find::text(text))) << text;
  // Looks for the selected mark only beneath the given option's key, so a mark on another row does
  // not count. The predicate is handed widgets of every type; the cast gives null for those that
  // are not icons.
  auto checked = [this](const char* stored) {
    return t_.any(find::descendant(find::byKey(ValueKey(std::string("title_format_option_") + stored)),
                                   find::byWidgetPredicate([](const Widget& w) {
                                     const auto* icon = dynamic_cast<const Icon*>(&w);
                                     return icon && icon->args.semanticLabel == "selected";
                                   })));
  };
  EXPECT_TRUE(checked("date_first"));
  EXPECT_FALSE(checked("smart"));

  // The current format: the sheet closes, nothing is written or logged.
  t_.tap(find::byKey(ValueKey("title_format_option_date_first")));
  t_.pumpAndSettle();
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("title_format_sheet"))));
  EXPECT_TRUE(events().empty());

  // Another one: stored, shown and logged with the sheet's source.
  t_.tap(find::byKey(ValueKey("open")));
  t_.pumpAndSettle();
  t_.tap(find::byKey(ValueKey("title_format_option_calendar_name")));
  t_.pumpAndSettle();
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("title_format_sheet"))));
  EXPECT_EQ(stored(), "\"calendar_name\"");
  // The page was never invalidated by the test, so this text comes from the change itself.
  EXPECT_EQ(current(), "calendar_name");
  EXPECT_EQ(events(), std::vector<std::string>{"calendar_name/rename_sheet"});

  // A refused update puts the previous format back and says so.
  t_.tap(find::byKey(ValueKey("open")));
  t_.pumpAndSettle();
  // Armed only once the sheet is open and just before the tap, so that the failure falls on the
  // write of the new format.
  store_->failNext("unavailable");
  t_.tap(find::byKey(ValueKey("title_format_option_smart")));
  t_.pumpAndSettle();
  EXPECT_EQ(current(), "calendar_name");
  EXPECT_EQ(stored(), "\"calendar_name\"");
  EXPECT_TRUE(t_.any(find::text("Something went wrong")));
  // Still the one event from the calendar change: the refused one is not logged.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(TitleFormatSheetTest, ReadsSmartWithoutAFieldAndFailsOnAFieldOfAnotherKind) {
  open();
  EXPECT_EQ(current(), "smart");  // no document yet
  // Smart is already the current format, so this tap merely closes the sheet and uncovers the
  // page.
  t_.tap(find::byKey(ValueKey("title_format_option_smart")));
  t_.pumpAndSettle();
  store(42);
  // The page is still watching, so the invalidation leads to a new read, which meets the number 42
  // and fails.
  c_->invalidate(defaultTitleFormatNotifierProvider);
  t_.pumpAndSettle();
  EXPECT_EQ(current(), "error");
}

}  // namespace
}  // namespace tess::app

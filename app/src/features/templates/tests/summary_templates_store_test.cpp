/*
 * Runs the templates store against an in-memory document store, fake cloud functions and a
 * hand-driven event loop. A test seeds documents through put, starts a store and then drains the
 * loop, so it can look at the state both before and after pending work has finished. The cases
 * cover joining fetched and live custom templates, a failed fetch, the optimistic change of the
 * default with its rollback, and the removal of a field by an update.
 */
#include <gtest/gtest.h>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/templates/summary_templates_store.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using nlohmann::json;

// Member order matters: the loop comes first, so it exists before the fakes and outlives them, and
// functions_ is initialised before service_, which is built from it.
class TemplatesStoreTest : public ::testing::Test {
 protected:
  TemplatesStoreTest()
      : documents_(std::make_shared<cloud::FakeDocumentStore>()),
        functions_(std::make_shared<cloud::FakeFunctions>()),
        service_(std::make_shared<const FirebaseFunctionsService>(functions_, FunctionsLocale{"en", ""}, [] { return "1.0.0"; },
                                                                  [](std::exception_ptr, const std::string&, Json) {})) {}

  // The store is not started here, so a test can prepare documents and answers first. All stores
  // of one test share the same fakes and the user "u1".
  std::unique_ptr<SummaryTemplatesStore> makeStore() {
    SummaryTemplatesStore::Dependencies deps;
    deps.functions = service_;
    deps.documents = documents_;
    deps.currentUserId = [] { return std::optional<std::string>("u1"); };
    return std::make_unique<SummaryTemplatesStore>(std::move(deps));
  }
  // Draining the loop makes the write land, and lets a running store hear of it, before put
  // returns.
  void put(const std::string& path, json data) { documents_->set(path, data).ignore(); loop_.runPending(); }

  FakeEventLoop loop_;
  std::shared_ptr<cloud::FakeDocumentStore> documents_;
  std::shared_ptr<cloud::FakeFunctions> functions_;
  std::shared_ptr<const FirebaseFunctionsService> service_;
};

const json kSection{{"key", "k"}, {"title", "T"}, {"instructions", "I"}};

TEST_F(TemplatesStoreTest, JoinsSeededAndLiveCustomTemplatesAndReadsTheDefault) {
  functions_->on("getSummaryTemplatesV2", [](const Json&) {
    return Json{{"templates", {{{"id", "soap"}, {"name", "SOAP"}, {"segment", "healthcare"}, {"sections", {Json(kSection)}}}}}};
  });
  put("users/u1", json{{"default_summary_template_id", "soap"}});
  put("users/u1/summary_templates/b", json{{"name", "beta"}, {"sort_order", 0}, {"sections", {kSection}}});
  put("users/u1/summary_templates/a", json{{"name", "Alpha"}, {"sort_order", 0}, {"sections", {kSection}}});
  // Its section has no instructions, so it is left out and the custom list ends with two entries,
  // not three.
  put("users/u1/summary_templates/bad", json{{"name", "No instructions"}, {"sections", {{{"key", "k"}, {"title", "T"}}}}});
  auto store = makeStore();
  int changes = 0;
  store->addListener([&] { ++changes; });
  store->ensureStarted();
  loop_.runPending();
  auto catalog = store->catalog();
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->custom().size(), 2u);
  EXPECT_EQ(catalog->custom()[0].name, "Alpha");  // same order, then by lower-cased name
  EXPECT_EQ(catalog->all().back().id, "soap");
  EXPECT_EQ(store->defaultId(), "soap");
  EXPECT_GT(changes, 0);

  // The store is already running: the new document reaches the catalogue without a restart, and
  // its -1 sorts ahead of the two zeros.
  put("users/u1/summary_templates/c", json{{"name", "Gamma"}, {"sort_order", -1}, {"sections", {kSection}}});
  EXPECT_EQ(store->catalog()->custom().front().name, "Gamma");
}

TEST_F(TemplatesStoreTest, AFailedSeededFetchStillFindsCustomTemplates) {
  // A string where the list belongs makes the seeded fetch fail, while the custom documents still
  // load.
  functions_->on("getSummaryTemplatesV2", [](const Json&) { return Json{{"templates", "none"}}; });
  put("users/u1/summary_templates/a", json{{"name", "Alpha"}, {"sections", {kSection}}});
  auto store = makeStore();
  store->ensureStarted();
  loop_.runPending();
  EXPECT_EQ(store->phase(), SummaryTemplatesStore::Phase::failed);
  EXPECT_FALSE(store->catalog());
  // No catalogue exists in the failed phase, yet byId still finds custom templates and the
  // automatic one. Seeded ids such as "soap" stay unknown.
  EXPECT_EQ(store->byId(std::string("a"))->name, "Alpha");
  EXPECT_EQ(store->byId(std::nullopt)->id, "auto_format");
  EXPECT_FALSE(store->byId(std::string("soap")));
}

TEST_F(TemplatesStoreTest, DefaultIsShownAtOnceAndRolledBackWhenTheWriteFails) {
  auto store = makeStore();
  store->ensureStarted();
  loop_.runPending();
  auto ok = store->setDefault(std::string("a"));
  // Checked before the loop runs: the new default is visible while its write is still pending.
  EXPECT_EQ(store->defaultId(), "a");
  loop_.runPending();
  EXPECT_TRUE(ok.isCompleted());
  EXPECT_EQ(documents_->get("users/u1").get().get("default_summary_template_id"), "a");

  // Set just before the call so that the failure hits this write. The default goes to none at once
  // and returns to "a", the value it had before the call, when the write fails.
  documents_->failNext("unavailable");
  auto failed = store->setDefault(std::nullopt);
  EXPECT_EQ(store->defaultId(), std::nullopt);
  loop_.runPending();
  EXPECT_TRUE(failed.hasError());
  failed.ignore();
  EXPECT_EQ(store->defaultId(), "a");

  store->setDefault(std::nullopt).ignore();
  loop_.runPending();
  // Clearing the default with a successful write makes the stored field read back as null.
  EXPECT_TRUE(documents_->get("users/u1").get().get("default_summary_template_id").is_null());
}

TEST_F(TemplatesStoreTest, EditingAwayTheContextRemovesItFromTheStoredTemplate) {
  auto store = makeStore();
  SummaryTemplate t;
  t.name = "Standup";
  t.context = "Daily";
  t.sections = {{"k", "T", "I"}};
  auto created = store->repository().create("u1", t);
  loop_.runPending();
  // create chooses the document id, and update needs it on the template to reach the same
  // document.
  t.id = created.get();
  auto doc = [&] { return documents_->get("users/u1/summary_templates/" + t.id).get(); };
  EXPECT_EQ(doc().get("context"), "Daily");
  EXPECT_EQ(doc().get("user_id"), "u1");
  // The update merges into the stored document, and a merge keeps fields it is not told about, so
  // leaving the context out would not be enough to remove it.
  t.context.reset();
  store->repository().update("u1", t).ignore();
  loop_.runPending();
  EXPECT_FALSE(doc().data().contains("context"));
  EXPECT_EQ(doc().get("user_id"), "u1");  // kept by the merge
}

}  // namespace
}  // namespace tess::app

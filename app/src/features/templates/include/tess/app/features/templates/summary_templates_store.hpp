#pragma once
// Where the template screens read and write templates: the user's own templates in the document
// store (`CustomSummaryTemplatesRepository`), and `SummaryTemplatesStore`, one per provider
// container, which holds the seeded catalogue as fetched, the live list of the user's templates
// and the default template id, and notifies its listeners when any of them changes.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/features/templates/summary_template.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/foundation.hpp"

namespace tess::cloud {
class DocumentStore;
}

namespace tess::app {

class FirebaseFunctionsService;
class LoggingEvent;

class CustomSummaryTemplatesRepository {
 public:
  explicit CustomSummaryTemplatesRepository(std::shared_ptr<cloud::DocumentStore> store);
  // The user's readable templates, sorted by sortOrder, then by lower-cased name.
  Stream<std::vector<SummaryTemplate>> watch(const std::string& uid) const;
  // A new document; completes with its id.
  Future<std::string> create(const std::string& uid, const SummaryTemplate& t) const;
  // Merges into the template's document. A context the template no longer has is removed.
  Future<void> update(const std::string& uid, const SummaryTemplate& t) const;
  Future<void> remove(const std::string& uid, const std::string& id) const;

  static void sortTemplates(std::vector<SummaryTemplate>& list);

 private:
  std::shared_ptr<cloud::DocumentStore> store_;
};

class SummaryTemplatesStore : public ui::ChangeNotifier {
 public:
  struct Dependencies {
    std::shared_ptr<const FirebaseFunctionsService> functions;
    std::shared_ptr<cloud::DocumentStore> documents;
    std::function<std::optional<std::string>()> currentUserId;
    std::function<void(const LoggingEvent&)> logEvent;
    bool enabled = true;  // "summary_templates_v2_enabled"
  };
  enum class Phase { loading, failed, ready };

  explicit SummaryTemplatesStore(Dependencies deps);
  ~SummaryTemplatesStore() override;

  // Starts the fetch and the watches once per signed-in user; a later call for another user
  // starts again.
  void ensureStarted();
  // Fetches the seeded catalogue again (after a failure).
  void retry();

  Phase phase() const { return phase_; }
  // The joined catalogue once the seeded one has arrived.
  std::optional<SummaryTemplateCatalog> catalog() const;
  // The template of an id: from the catalogue when there is one, else the built-in one for none
  // or a custom template of that id.
  std::optional<SummaryTemplate> byId(const std::optional<std::string>& id) const;
  const std::optional<std::string>& defaultId() const { return defaultId_; }

  // Shows the new default at once, stores it, and puts the old value back when the write fails.
  Future<void> setDefault(std::optional<std::string> id);

  CustomSummaryTemplatesRepository& repository() { return repository_; }
  const std::optional<std::string>& userId() const { return uid_; }
  void log(const LoggingEvent& event) const;

 private:
  void fetchSeeded();
  Dependencies deps_;
  CustomSummaryTemplatesRepository repository_;
  std::optional<std::string> uid_;
  bool started_ = false;
  Phase phase_ = Phase::loading;
  std::vector<SummaryTemplate> seeded_;
  std::vector<SummaryTemplate> custom_;
  std::optional<std::string> defaultId_;
  std::optional<StreamSubscription<std::vector<SummaryTemplate>>> customSub_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int generation_ = 0;
};

extern const Provider<std::shared_ptr<SummaryTemplatesStore>> summaryTemplatesStoreProvider;

}  // namespace tess::app

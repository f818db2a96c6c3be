/*
 * Keeps the current user's summary templates and default choice in memory, drawing on two sources:
 * a cloud function that returns the seeded catalogue, and a document store that holds the user's
 * own templates. The repository maps templates to documents and back, while the store owns the
 * live subscription, the phase of the seeded fetch and the default id, and notifies listeners as
 * they change. ensureStarted has to run first, because it sets uid_, without which setDefault does
 * nothing. Callbacks that touch the store check a shared alive flag, and the two that load user
 * data also compare a generation number.
 */
#include "tess/app/features/templates/summary_templates_store.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <sys/random.h>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/template_events.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/document_store.hpp"

namespace tess::app {

using nlohmann::json;

namespace {

std::string templatesPath(const std::string& uid) { return "users/" + uid + "/summary_templates"; }

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which a plain char can hold for bytes above 127.
std::string lowerName(const std::string& s) {
  std::string out = s;
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A document id as the store would choose one: 20 letters and digits, each from the operating
// system's generator (a byte past the largest multiple of the alphabet's size is drawn again, so
// every letter is as likely as every other).
std::string newDocumentId() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t letters = sizeof(alphabet) - 1;
  // With 62 letters, 256 % 62 is 8, so the limit is 248: bytes 248 to 255 are dropped and each
  // letter answers to exactly four byte values.
  constexpr unsigned limit = 256 - 256 % letters;
  std::string id;
  while (id.size() < 20) {
    unsigned char bytes[32];
    // A short read counts as failure too. The exception leaves create() directly, before there is
    // a Future to carry it.
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) throw std::runtime_error("no randomness");
    for (unsigned char b : bytes) {
      if (b < limit && id.size() < 20) id += alphabet[b % letters];
    }
  }
  return id;
}

}  // namespace

// ---- repository ----

CustomSummaryTemplatesRepository::CustomSummaryTemplatesRepository(std::shared_ptr<cloud::DocumentStore> store)
    : store_(std::move(store)) {}

// Orders by sortOrder, then by name without regard to case, so "Alpha" precedes "beta" at the same
// sortOrder. Entries equal in both keep their incoming order.
void CustomSummaryTemplatesRepository::sortTemplates(std::vector<SummaryTemplate>& list) {
  std::stable_sort(list.begin(), list.end(), [](const SummaryTemplate& a, const SummaryTemplate& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    return lowerName(a.name) < lowerName(b.name);
  });
}

// Each snapshot rebuilds the whole list. A document that does not parse is skipped, so one bad
// entry does not hide the others.
Stream<std::vector<SummaryTemplate>> CustomSummaryTemplatesRepository::watch(const std::string& uid) const {
  return store_->watchQuery(cloud::Query(templatesPath(uid))).map([](const cloud::QuerySnapshot& snap) {
    std::vector<SummaryTemplate> out;
    for (const auto& doc : snap.docs) {
      if (auto t = SummaryTemplate::tryParseFirestore(doc.id, doc.exists ? &doc.data() : nullptr)) out.push_back(std::move(*t));
    }
    sortTemplates(out);
    return out;
  });
}

// The id is made here rather than taken from t, so the path is known before the write. The future
// yields that id only once the write has succeeded.
Future<std::string> CustomSummaryTemplatesRepository::create(const std::string& uid, const SummaryTemplate& t) const {
  const std::string id = newDocumentId();
  json data = t.toFirestore();
  data["user_id"] = uid;
  data["created_at"] = cloud::serverTimestamp();
  data["updated_at"] = cloud::serverTimestamp();
  return store_->set(templatesPath(uid) + "/" + id, data, false).then([id] { return id; });
}

// t.id names the document to write, so t must carry the id it was stored under.
Future<void> CustomSummaryTemplatesRepository::update(const std::string& uid, const SummaryTemplate& t) const {
  json data = t.toFirestore();
  // A merge keeps keys the stored form leaves out; a context the user removed must go.
  if (!t.context) data["context"] = cloud::deleteField();
  data["updated_at"] = cloud::serverTimestamp();
  return store_->set(templatesPath(uid) + "/" + t.id, data, true);
}

Future<void> CustomSummaryTemplatesRepository::remove(const std::string& uid, const std::string& id) const {
  return store_->remove(templatesPath(uid) + "/" + id);
}

// ---- store ----

SummaryTemplatesStore::SummaryTemplatesStore(Dependencies deps)
    : deps_(std::move(deps)), repository_(deps_.documents) {}

// Callbacks hold their own copy of the alive_ pointer, so they can still read the flag after the
// store is gone. It must turn false here, before the members they would touch are destroyed.
SummaryTemplatesStore::~SummaryTemplatesStore() {
  *alive_ = false;
  if (customSub_) customSub_->cancel().ignore();
}

void SummaryTemplatesStore::log(const LoggingEvent& event) const {
  if (deps_.logEvent) deps_.logEvent(event);
}

// Cheap to call repeatedly: with an unchanged user it returns at once. A changed user, including a
// sign-out, discards the custom templates and default id and starts again.
void SummaryTemplatesStore::ensureStarted() {
  const std::optional<std::string> uid = deps_.currentUserId ? deps_.currentUserId() : std::nullopt;
  if (started_ && uid == uid_) return;
  started_ = true;
  uid_ = uid;
  // Makes replies for the previous user stale. If a read began at generation 1 and the user then
  // changes, generation_ is 2, and the late reply returns before it can write into the new user's
  // state.
  ++generation_;
  custom_.clear();
  defaultId_.reset();
  if (customSub_) {
    customSub_->cancel().ignore();
    customSub_.reset();
  }
  // Runs before the uid check, so the seeded catalogue is loaded for a signed-out user as well.
  fetchSeeded();
  if (!uid_ || !deps_.documents) return;
  const int generation = generation_;
  auto alive = alive_;
  // The flag governs only the subscription to custom templates; the default id below is read
  // either way.
  if (deps_.enabled) {
    customSub_.emplace(repository_.watch(*uid_).listen(
        [this, alive, generation](std::vector<SummaryTemplate> list) {
          if (!*alive || generation != generation_) return;
          custom_ = std::move(list);
          notifyListeners();
        },
        [uid = *uid_](std::exception_ptr e) {
          // custom_ is left alone, so the last list received stays in use after a stream error.
          recordError(e, {}, "CustomSummaryTemplatesRepository.watch", nlohmann::ordered_json{{"User ID", uid}});
        }));
  }
  // A single read, not a subscription: a default changed elsewhere is not noticed until the user
  // changes.
  deps_.documents->get("users/" + *uid_)
      .then([this, alive, generation](const cloud::DocumentSnapshot& doc) {
        if (!*alive || generation != generation_) return;
        // A missing document becomes a null value, which fails the string test below and leaves
        // defaultId_ untouched.
        const json& id = doc.exists ? doc.get("default_summary_template_id") : json();
        if (id.is_string() && !id.get_ref<const std::string&>().empty()) defaultId_ = id.get<std::string>();
        notifyListeners();
      })
      .catchError([](std::exception_ptr) {})
      .ignore();
}

void SummaryTemplatesStore::retry() {
  fetchSeeded();
}

void SummaryTemplatesStore::fetchSeeded() {
  phase_ = Phase::loading;
  // With the feature off or no functions service, this ends at once in ready with no seeded
  // templates, not in failed, so catalog() still has a value.
  if (!deps_.enabled || !deps_.functions) {
    seeded_.clear();
    phase_ = Phase::ready;
    notifyListeners();
    return;
  }
  const std::string locale = deps_.functions->languageCode();
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [started] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  auto alive = alive_;
  deps_.functions->getSummaryTemplatesV2(locale)
      .then([this, alive, locale, elapsed](const Json& reply) {
        if (!*alive) return;
        try {
          auto parsed = parseSeededSummaryTemplates(json(reply));
          // Success is logged only when entries were dropped: 9 kept and 1 dropped logs both
          // counts, while a reply with none dropped logs nothing.
          if (parsed.dropped > 0)
            log(TemplateEvents::catalogFetchSucceeded(locale, std::int64_t(parsed.templates.size()),
                                                      std::int64_t(parsed.dropped), elapsed()));
          // The move has to follow the log call, which reads the size of the same list.
          seeded_ = std::move(parsed.templates);
          phase_ = Phase::ready;
        } catch (const std::exception& e) {
          log(TemplateEvents::catalogFetchFailed(locale, e.what(), elapsed()));
          recordError(std::current_exception(), {}, "seededSummaryTemplates.getSummaryTemplatesV2");
          phase_ = Phase::failed;
        }
        notifyListeners();
      })
      .catchError([this, alive, locale, elapsed](std::exception_ptr e) {
        if (!*alive) return;
        // Stays as the logged text when the exception does not derive from std::exception.
        std::string what = "error";
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          what = ex.what();
        } catch (...) {
        }
        log(TemplateEvents::catalogFetchFailed(locale, what, elapsed()));
        recordError(e, {}, "seededSummaryTemplates.getSummaryTemplatesV2");
        phase_ = Phase::failed;
        notifyListeners();
      })
      .ignore();
}

// Empty while loading and after a failure, even if seeded_ still holds an earlier result.
std::optional<SummaryTemplateCatalog> SummaryTemplatesStore::catalog() const {
  if (phase_ != Phase::ready) return std::nullopt;
  return SummaryTemplateCatalog(seeded_, custom_);
}

// Before the catalogue is ready, a null id still gives the auto format and custom templates can be
// found, but a seeded id gives nullopt. An empty result may therefore mean "not loaded yet".
std::optional<SummaryTemplate> SummaryTemplatesStore::byId(const std::optional<std::string>& id) const {
  if (auto c = catalog()) return c->byId(id);
  if (!id) return SummaryTemplate::autoFormat();
  for (const auto& t : custom_)
    if (t.id == *id) return t;
  return std::nullopt;
}

// Shows the choice before it is stored. Going from "a" to "b", listeners see "b" at once, and "a"
// again if the write fails.
Future<void> SummaryTemplatesStore::setDefault(std::optional<std::string> id) {
  if (!uid_ || !deps_.documents) return Future<void>::value();
  const std::optional<std::string> previous = defaultId_;
  defaultId_ = id;
  notifyListeners();
  auto alive = alive_;
  // No id is written as an explicit null, which ensureStarted later reads as no default. The merge
  // keeps the user document's other fields.
  json data{{"default_summary_template_id", id ? json(*id) : json()}};
  return deps_.documents->set("users/" + *uid_, data, true)
      .catchError([this, alive, previous, id](std::exception_ptr e) {
        if (*alive) {
          defaultId_ = previous;
          notifyListeners();
        }
        recordError(e, {}, "DefaultSummaryTemplateNotifier.setDefault",
                    nlohmann::ordered_json{{"Template ID", id ? *id : std::string("auto")}});
        // Rethrown so that the caller's future fails too, after the rollback.
        std::rethrow_exception(e);
      });
}

const Provider<std::shared_ptr<SummaryTemplatesStore>> summaryTemplatesStoreProvider(
    [](Ref& ref) -> std::shared_ptr<SummaryTemplatesStore> {
      SummaryTemplatesStore::Dependencies deps;
      // Without a back end (screens shown on their own) the catalogue holds the built-in template only.
      try {
        // Both reads share one try, so if the first throws, documents stays unset as well.
        deps.functions = ref.read(firebaseFunctionsProvider);
        deps.documents = ref.read(notesDocumentStoreProvider);
      } catch (const std::exception&) {
      }
      try {
        deps.enabled = readFlag(ref, AppFlags::isSummaryTemplatesV2Enabled);
      } catch (const std::exception&) {
      }
      // Looks up the user at each call instead of capturing one, which is how ensureStarted
      // notices a change.
      deps.currentUserId = [ref]() mutable -> std::optional<std::string> {
        const AuthUser& user = ref.read(authNotifierProvider);
        return user ? std::optional<std::string>(user->uid) : std::nullopt;
      };
      deps.logEvent = [ref](const LoggingEvent& event) mutable {
        try {
          if (auto logging = ref.read(loggingServiceProvider))
            logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
        } catch (const std::exception&) {
        }
      };
      return std::make_shared<SummaryTemplatesStore>(std::move(deps));
    },
    {.name = "summaryTemplatesStoreProvider"});

}  // namespace tess::app

// The custom vocabulary: the list's rules, its two stored copies and the page that edits it.
#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "settings_support.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_text_field.hpp"
#include "tess/app/shared/widgets/question_dialogs.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
namespace su = settings_ui;

namespace {

// Strips ASCII white space at both ends and leaves inner spaces alone. For " a b " the first kept
// index is 1 and the last is 3, so three characters are taken: "a b". Text made only of white
// space gives an empty string.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// Lower case for comparing terms, in every script ("ZÜRICH" and "Zürich" are one term).
std::string fold(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Length in UTF-16 code units of UTF-8 text.
std::size_t utf16Length(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many bytes the character takes. Only four-byte characters need two
    // UTF-16 units: "Zoë" is 4 bytes and counts 3, while a single emoji of 4 bytes counts 2. A
    // byte that cannot start a character counts as one unit, so the loop always moves on.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}

// Accepts whatever a document holds: a missing or wrongly typed field gives an empty list, and
// entries that are not strings are skipped.
std::vector<std::string> termsOf(const nlohmann::json& field) {
  std::vector<std::string> out;
  if (!field.is_array()) return out;
  for (const auto& t : field)
    if (t.is_string()) out.push_back(t.get<std::string>());
  return out;
}

std::string userPath(const std::string& uid) { return "users/" + uid; }
std::string jargonPath(const std::string& uid) { return "users/" + uid + "/preferences/jargon"; }

}  // namespace

// The rules each list shown or saved goes through: trimmed, not empty, not too long, unique
// without regard to case, and limited in number. Order is kept and the first spelling wins, so {"
// Zürich", "ZÜRICH", "", "EBITDA"} becomes {"Zürich", "EBITDA"}. Terms that break a rule are
// dropped silently; addWord checks beforehand so that it can tell the user why.
std::vector<std::string> CustomVocabulary::normalize(const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& raw : terms) {
    // Only accepted terms count towards the limit, and those at the front of the list are the ones
    // that stay.
    if (out.size() >= maxTerms) break;
    std::string t = trim(raw);
    if (t.empty() || utf16Length(t) > maxTermLength) continue;
    if (!seen.insert(fold(t)).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// Replays the user's edit, the difference between previous and next, on a stored list that may
// have changed since. With stored {A, B, D}, previous {A, B} and next {A, C}, C was added and B
// removed, while D came from elsewhere and stays: the result is {C, A, D}.
std::vector<std::string> CustomVocabulary::applyDelta(const std::vector<std::string>& stored, const std::vector<std::string>& previous,
                                                      const std::vector<std::string>& next) {
  const std::vector<std::string> normalized = normalize(next);
  std::set<std::string> before, after;
  for (const auto& t : previous) before.insert(fold(trim(t)));
  for (const auto& t : normalized) after.insert(fold(t));
  std::vector<std::string> result;
  std::set<std::string> added;
  // New terms go first, so that if the list is over the limit, normalize cuts older stored terms
  // from the end and not what the user just added.
  for (const auto& t : normalized)
    if (!before.count(fold(t))) {
      result.push_back(t);
      added.insert(fold(t));
    }
  for (const auto& t : stored) {
    const std::string f = fold(trim(t));
    const bool removed = before.count(f) && !after.count(f);
    // A stored term equal to an added one is skipped as well, so the spelling the user just
    // entered replaces it.
    if (!removed && !added.count(f)) result.push_back(t);
  }
  return normalize(result);
}

namespace {

// One copy of the list; an unreadable copy counts as empty, so that the other one still shows.
Future<std::vector<std::string>> readCopy(std::shared_ptr<cloud::DocumentStore> store, std::string path, std::string field) {
  return store->get(path)
      .then([field](const cloud::DocumentSnapshot& doc) { return termsOf(doc.exists ? doc.get(field) : nlohmann::json()); })
      .catchError([](std::exception_ptr) { return std::vector<std::string>{}; });
}

}  // namespace

// The user document's terms come first, so on a duplicate its spelling wins over the jargon
// document's. A copy that cannot be read adds nothing, so the result can be partial without an
// error.
Future<std::vector<std::string>> CustomVocabulary::read(std::shared_ptr<cloud::DocumentStore> store, std::string uid) {
  Future<std::vector<std::string>> first = readCopy(store, userPath(uid), "customVocabulary");
  std::vector<std::string> all = co_await first;
  Future<std::vector<std::string>> second = readCopy(store, jargonPath(uid), "terms");
  std::vector<std::string> jargon = co_await second;
  all.insert(all.end(), jargon.begin(), jargon.end());
  co_return normalize(all);
}

Stream<std::vector<std::string>> CustomVocabulary::watch(std::shared_ptr<cloud::DocumentStore> store, std::string uid) {
  // Shared state of one watch. An unset list means that document has not reported yet, which is
  // different from an empty list.
  struct Copies {
    std::optional<std::vector<std::string>> user, jargon;
    StreamSubscription<cloud::DocumentSnapshot> userSub, jargonSub;
    std::shared_ptr<StreamController<std::vector<std::string>>> out;
  };
  auto copies = std::make_shared<Copies>();
  copies->out = std::make_shared<StreamController<std::vector<std::string>>>();
  // Nothing is sent until both documents have reported, so a listener does not first see half of
  // the vocabulary. After that, a change to either one sends the merged list again. The weak
  // pointer keeps this closure from holding the state alive after a cancel.
  auto emit = [weak = std::weak_ptr<Copies>(copies)] {
    auto c = weak.lock();
    if (!c || !c->out || !c->user || !c->jargon) return;
    std::vector<std::string> all = *c->user;
    all.insert(all.end(), c->jargon->begin(), c->jargon->end());
    c->out->add(normalize(all));
  };
  // Subscribes to one document and stores its terms in the member that slot points to, so both
  // copies share the same code.
  auto follow = [store, uid, emit, weak = std::weak_ptr<Copies>(copies)](std::string path, std::string field, std::string context,
                                                                          std::optional<std::vector<std::string>> Copies::*slot) {
    return store->watchDocument(path).listen(
        [weak, field, slot, emit](cloud::DocumentSnapshot doc) {
          if (auto c = weak.lock()) {
            (*c).*slot = termsOf(doc.exists ? doc.get(field) : nlohmann::json());
            emit();
          }
        },
        [weak, uid, context, slot, emit](std::exception_ptr e) {
          // A failing document is recorded and then counts as empty. Left unset, it would block
          // emit and hide the terms of the other copy too.
          recordError(e, StackTrace{}, context, nlohmann::ordered_json{{"User ID", uid}});
          if (auto c = weak.lock()) {
            (*c).*slot = std::vector<std::string>{};
            emit();
          }
        });
  };
  Copies* raw = copies.get();
  // The documents are watched only once someone listens. The raw pointer relies on the onCancel
  // closure below, which owns the state until the cancel.
  copies->out->onListen([raw, follow, uid] {
    raw->userSub = follow(userPath(uid), "customVocabulary", "CustomVocabularyRepository.watch.customVocabulary", &Copies::user);
    raw->jargonSub = follow(jargonPath(uid), "terms", "CustomVocabularyRepository.watch.terms", &Copies::jargon);
  });
  // The copies live as long as someone listens; cancelling lets them go.
  copies->out->onCancel([copies]() mutable {
    copies->userSub.cancel().ignore();
    copies->jargonSub.cancel().ignore();
    // The state owns the controller, whose onCancel closure owns the state. Resetting both breaks
    // that circle, which would otherwise keep them alive.
    copies->out.reset();
    copies.reset();
  });
  return copies->out->stream();
}

namespace {

// How often a save whose documents changed under it is read and made again before it fails.
constexpr int kSaveAttempts = 5;

// Only an "aborted" cloud error means that a document changed under the save and a retry makes
// sense. Any other exception ends the save.
bool changedMeanwhile(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const cloud::CloudException& c) {
    return c.code() == "aborted";
  } catch (...) {
    return false;
  }
}

}  // namespace

// Writes the user's edit to both documents. The caller passes the list the edit started from as
// well as the new one, because only their difference is applied to what is stored. Failures come
// out as exceptions, which change turns into a false result.
Future<void> CustomVocabulary::save(std::shared_ptr<cloud::DocumentStore> store, std::string uid, std::vector<std::string> previous,
                                    std::vector<std::string> next) {
  const std::vector<std::string> normalized = normalize(next);
  cloud::WriteBatch batch;
  // An empty list needs no merge: both copies are overwritten with empty arrays in one batch,
  // without reading them first.
  if (normalized.empty()) {
    batch.set(userPath(uid), nlohmann::json{{"customVocabulary", nlohmann::json::array()}}, true);
    batch.set(jargonPath(uid), nlohmann::json{{"terms", nlohmann::json::array()}, {"updated_at", cloud::serverTimestamp()}}, true);
    Future<void> cleared = store->commit(batch);
    co_await cleared;
    co_return;
  }
  std::set<std::string> before, after;
  for (const auto& t : previous) before.insert(fold(trim(t)));
  for (const auto& t : normalized) after.insert(fold(t));
  // The sets hold folded terms, so a change of order, case or surrounding space alone writes
  // nothing.
  if (before == after) co_return;
  // One transaction: both copies are read, each is rebuilt from what it holds (so a term another
  // device or another save added meanwhile stays), and both are written only if neither changed
  // since it was read. When one did, the whole change is read and made again.
  for (int attempt = 1;; ++attempt) {
    // Both reads are inside the loop, so each attempt works from fresh documents, and they ask the
    // server because the update times are compared at commit. They stand outside the try, so a
    // failed read ends the save at once.
    Future<cloud::DocumentSnapshot> readUser = store->get(userPath(uid), cloud::Source::server);
    const cloud::DocumentSnapshot user = co_await readUser;
    Future<cloud::DocumentSnapshot> readJargon = store->get(jargonPath(uid), cloud::Source::server);
    const cloud::DocumentSnapshot jargon = co_await readJargon;
    // Each copy is merged with its own stored terms, so terms found in only one document are not
    // carried over to the other.
    const auto userList = applyDelta(termsOf(user.exists ? user.get("customVocabulary") : nlohmann::json()), previous, normalized);
    const auto jargonList = applyDelta(termsOf(jargon.exists ? jargon.get("terms") : nlohmann::json()), previous, normalized);
    cloud::WriteBatch batch;
    // The update time from the read goes along with the write as its condition; for a document
    // that did not exist, 0 is passed instead.
    batch.setIfUnchanged(userPath(uid), nlohmann::json{{"customVocabulary", userList}}, true, user.exists ? user.updateTimeMicros : 0);
    batch.setIfUnchanged(jargonPath(uid), nlohmann::json{{"terms", jargonList}, {"updated_at", cloud::serverTimestamp()}}, true,
                         jargon.exists ? jargon.updateTimeMicros : 0);
    std::exception_ptr failure;
    try {
      Future<void> written = store->commit(batch);
      co_await written;
      co_return;
    } catch (...) {
      // The exception is kept so that it can be examined and thrown again outside the handler.
      failure = std::current_exception();
    }
    // With a limit of 5, a conflict on attempts 1 to 4 leads to another round and one on attempt 5
    // is thrown to the caller. There is no pause between attempts.
    if (attempt >= kSaveAttempts || !changedMeanwhile(failure)) std::rethrow_exception(failure);
  }
}

// Sorts without regard to case, then groups by first letter. For example {"kubernetes", "3D",
// "EBITDA"} gives E, K and then "#" for everything that does not start with A to Z.
std::vector<std::pair<std::string, std::vector<std::string>>> groupVocabulary(std::vector<std::string> terms) {
  std::stable_sort(terms.begin(), terms.end(), [](const std::string& a, const std::string& b) { return fold(a) < fold(b); });
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& t : terms) {
    // Looks at the first byte only. An accented or non-Latin first letter starts with a byte
    // outside A to Z, so such a term goes under "#".
    const char c = t.empty() ? '#' : static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    groups[(c >= 'A' && c <= 'Z') ? std::string(1, c) : "#"].push_back(t);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  // In the map "#" sorts before the letters, so it is left out here and added at the end.
  for (auto& [k, v] : groups)
    if (k != "#") out.emplace_back(k, v);
  if (groups.count("#")) out.emplace_back("#", groups["#"]);
  return out;
}

namespace {

const std::vector<std::string> kSuggestions{"Nguyen", "EBITDA", "Kubernetes", "Adyen"};

// The add callback decides whether the sheet closes: true closes it, false keeps it open with the
// text still in the field.
class AddWordSheet : public StatefulWidget {
 public:
  AddWordSheet(std::optional<std::string> initial, std::function<Future<bool>(std::string)> add)
      : StatefulWidget(ValueKey("vocabulary-add-sheet")), initial(std::move(initial)), add(std::move(add)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::optional<std::string> initial;
  std::function<Future<bool>(std::string)> add;
};

class AddWordSheetState : public State<AddWordSheet> {
 public:
  void initState() override {
    if (widget().initial) controller_.setText(*widget().initial);
  }
  WidgetPtr build(BuildContext& context) override {
    const auto& l = su::text(context);
    return Container(
        {.padding = EdgeInsets::fromLTRB(16, 12, 16, 24 + MediaQuery::of(context).viewInsets.bottom),
         .decoration = BoxDecoration{.color = Colors::white, .borderRadius = BorderRadius::vertical(24, 0)},
         .width = MediaQuery::of(context).size.width,
         .child = Column({.mainAxisSize = MainAxisSize::min,
                          .crossAxisAlignment = CrossAxisAlignment::stretch,
                          .spacing = 16,
                          .children = {SheetHeader({.title = l.customVocabulary_sheetTitle(),
                                                    .subtitle = l.customVocabulary_sheetBody(),
                                                    .onClose = [&context] { Navigator::pop(context); }}),
                                       AdaptiveTextField({.controller = &controller_,
                                                          .hintText = l.customVocabulary_inputHint(),
                                                          .autofocus = true,
                                                          .textCapitalization = TextCapitalization::words,
                                                          .maxLength = 50,
                                                          .onSubmitted = [this, &context](const std::string&) { submit(context); }}),
                                       ReusableElevatedButton({.onPressed = [this, &context] { submit(context); },
                                                               .label = l.customVocabulary_addButton(),
                                                               .isLoading = busy_,
                                                               .isExpanded = true})}})});
  }

 private:
  void submit(BuildContext& context) {
    const std::string term = trim(controller_.text());
    // While a request is running, further submits from the keyboard or the button are ignored, so
    // one word is not added twice.
    if (term.empty() || busy_) return;
    setState([&] { busy_ = true; });
    BuildContext* sheet = &context;
    widget().add(term).then([this, sheet, alive = alive_](bool added) {
      // The sheet may have been closed while the word was being saved. This test has to come
      // before any use of this or of the sheet's context.
      if (!*alive) return;
      setState([&] { busy_ = false; });
      if (added) {
        su::clearFocus();
        Navigator::pop(*sheet);
      }
    }).ignore();
  }
  void dispose() override { *alive_ = false; }

  TextEditingController controller_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> AddWordSheet::createState() const { return std::make_unique<AddWordSheetState>(); }

// The banner is an extra: if there is no manager, or reading it throws, the message is dropped and
// the caller carries on.
void showVocabularyError(Ref& ref, const std::string& message) {
  try {
    if (auto banners = ref.read(globalNotificationManagerProvider)) banners->showError(message);
  } catch (const std::exception&) {
  }
}

class CustomVocabularyPageState : public State<CustomVocabularyPage> {
 public:
  WidgetPtr build(BuildContext&) override {
    return Consumer([this](BuildContext& context, WidgetRef& ref, const WidgetPtr&) { return page(context, ref); });
  }

 private:
  WidgetPtr page(BuildContext& context, WidgetRef& ref) {
    const auto& l = su::text(context);
    auto* c = &ProviderScope::containerOf(context);
    const AsyncValue<std::vector<std::string>>& words = ref.watch(customVocabularyControllerProvider);
    const auto& palette = su::palette(context);
    WidgetPtr body;
    WidgetPtr bottom;
    // An error takes over the page only when there is no list to show; with an earlier value
    // present, the list stays visible. The button invalidates the provider, which makes the
    // controller build again.
    if (words.hasError() && !words.hasValue()) {
      body = Center(Column({.mainAxisSize = MainAxisSize::min,
                            .spacing = 12,
                            .children = {su::icon("warning", 40, su::muted),
                                         ReusableElevatedButton({.onPressed = [c] { c->invalidate(customVocabularyControllerProvider); },
                                                                 .label = l.action_tryAgain()})}}));
    } else if (!words.hasValue()) {
      body = Center(CircularProgressIndicator());
    } else if (words.value().empty()) {
      // The suggestions side by side, wrapping, in the theme's colours.
      WidgetList chips;
      for (const auto& s : kSuggestions) {
        // A suggestion goes straight to addWord without opening the sheet, and so passes the same
        // checks as a typed word.
        chips.push_back(su::tappable([c, s] { c->read(customVocabularyControllerProvider.notifier()).addWord(s).ignore(); },
                                     Container({.padding = EdgeInsets::symmetric(12, 8),
                                                .decoration = BoxDecoration{.color = palette.backgroundElevated,
                                                                            .border = Border::all(1, palette.borderSubtle),
                                                                            .borderRadius = BorderRadius::circular(18)},
                                                .child = Row({.mainAxisSize = MainAxisSize::min,
                                                              .spacing = 4,
                                                              .children = {su::icon("plus", 14, palette.textPrimary),
                                                                           Text(s, {.style = TextStyle{.color = palette.textPrimary}})}})}),
                                     s));
      }
      body = SingleChildScrollView(Padding(
          EdgeInsets::all(24),
          Column({.spacing = 16,
                  .children = {su::icon("bookmark-simple", 40, su::accent),
                               Text(l.customVocabulary_emptyTitle(),
                                    {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = palette.textPrimary}}),
                               Text(l.customVocabulary_emptyBody(), {.style = TextStyle{.fontSize = 15, .color = su::muted},
                                                                     .textAlign = TextAlign::center}),
                               ReusableElevatedButton({.onPressed = [&context] { CustomVocabularyAddSheet::show(context).ignore(); },
                                                       .label = l.customVocabulary_addWordCta(),
                                                       .icon = su::icon("plus", 16, Colors::white)}),
                               Text(l.customVocabulary_suggestionsHint(), {.style = TextStyle{.fontSize = 13, .color = su::muted},
                                                                           .textAlign = TextAlign::center}),
                               Wrap({.spacing = 8, .runSpacing = 8, .children = chips})}})));
    } else {
      WidgetList sections;
      // In the loop header words is still the watched value; inside the body the same name means
      // the terms of one group.
      for (const auto& [key, words] : groupVocabulary(words.value())) {
        sections.push_back(Padding(EdgeInsets::fromLTRB(20, 8, 20, 4),
                                   Text(key, {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = su::muted}})));
        WidgetList rows;
        for (const auto& w : words) {
          rows.push_back(Container(
              {.padding = EdgeInsets::symmetric(14, 10),
               .child = Row({.children = {Expanded(Text(w, {.style = TextStyle{.fontSize = 16, .color = palette.textPrimary}})),
                                          su::tappable([w, &context] { confirmRemove(context, w); },
                                                       Container({.alignment = Alignment::center(),
                                                                  .decoration = BoxDecoration{.color = Color(0xFFFDECEC), .shape = BoxShape::circle},
                                                                  .width = 26,
                                                                  .height = 26,
                                                                  .child = su::icon("minus", 14, Color(0xFFD32F2F), PhosphorWeight::bold)}),
                                                       "Remove " + w)}})}));
        }
        sections.push_back(SettingsSection(rows));
      }
      body = SingleChildScrollView(Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = sections}));
      bottom = ReusableElevatedButton({.onPressed = [&context] { CustomVocabularyAddSheet::show(context).ignore(); },
                                       .label = l.customVocabulary_addWordCta(),
                                       .isExpanded = true});
    }
    return SettingsPageScaffold(context, l.customVocabulary_title(), body, bottom);
  }

  // Asks before removing. The answer arrives later, so the handler keeps the container and a copy
  // of the term. A dialog closed without a choice gives no value and counts as a no.
  static void confirmRemove(BuildContext& context, const std::string& term) {
    const auto& l = su::text(context);
    auto* c = &ProviderScope::containerOf(context);
    ConfirmationDialog::show(context, {.title = l.customVocabulary_deleteTitle(),
                                       .message = l.customVocabulary_deleteMessage(term),
                                       .confirmText = l.customVocabulary_deleteConfirm(),
                                       .cancelText = l.noteOptions_cancel(),
                                       .isDestructive = true})
        .then([c, term](std::optional<bool> yes) {
          if (yes.value_or(false)) c->read(customVocabularyControllerProvider.notifier()).removeWord(term).ignore();
        })
        .ignore();
  }
};

}  // namespace

// A running change holds its own reference to the flag and can therefore learn that the controller
// is gone.
CustomVocabularyController::~CustomVocabularyController() { *disposed_ = true; }

Future<std::vector<std::string>> CustomVocabularyController::build() {
  const std::optional<std::string> uid =
      ref().watch(authNotifierProvider.select([](const AuthUser& u) { return u ? std::optional(u->uid) : std::nullopt; }));
  if (!uid) return Future<std::vector<std::string>>::value({});
  auto store = ref().read(notesDocumentStoreProvider);
  // The provider's future needs one first value, while the stream keeps sending. The completer
  // takes the first list and each later one goes to setState.
  auto first = std::make_shared<Completer<std::vector<std::string>>>();
  auto live = std::make_shared<bool>(true);
  auto sub = std::make_shared<StreamSubscription<std::vector<std::string>>>(
      CustomVocabulary::watch(store, *uid).listen([this, first, live](std::vector<std::string> terms) {
        // Blocks a delivery that arrives after disposal, when this can no longer be relied on.
        if (!*live) return;
        if (!first->isCompleted()) first->complete(std::move(terms));
        else setState(AsyncValue<std::vector<std::string>>::data(std::move(terms)));
      }));
  ref().onDispose([sub, live] {
    *live = false;
    sub->cancel().ignore();
  });
  return first->future();
}

// Returns true only when the word was saved. Each refusal below shows its own message, except for
// empty text or a signed-out user, which just return false.
Future<bool> CustomVocabularyController::addWord(std::string raw) {
  const std::string term = trim(raw);
  if (term.empty() || !ref().read(authNotifierProvider)) co_return false;
  const std::unique_ptr<AppLocalizations> l = ref().read(localeNotifierProvider.notifier()).getAppLocalizations();
  const std::vector<std::string> old = state().hasValue() ? state().value() : std::vector<std::string>{};
  Ref r = ref();
  Ref* c = &r;
  if (utf16Length(term) > CustomVocabulary::maxTermLength) {
    showVocabularyError(*c, l->customVocabulary_errorTooLong(50));
    co_return false;
  }
  for (const auto& t : old) {
    // Terms are compared folded, so "ebitda" is refused when "EBITDA" is in the list, the same
    // rule that normalize applies.
    if (fold(t) == fold(term)) {
      showVocabularyError(*c, l->customVocabulary_errorDuplicate(term));
      co_return false;
    }
  }
  // Tested here because normalize would cut a term beyond the limit without a word to the user.
  if (old.size() >= CustomVocabulary::maxTerms) {
    showVocabularyError(*c, l->customVocabulary_errorLimitReached(100));
    co_return false;
  }
  std::vector<std::string> next = old;
  next.push_back(term);
  Future<bool> changed = change(old, next);
  const bool ok = co_await changed;
  co_return ok;
}

// Matches the exact spelling, which the page passes just as it is listed. If nothing matches, the
// sizes are equal and nothing is written or logged.
Future<void> CustomVocabularyController::removeWord(std::string term) {
  if (!ref().read(authNotifierProvider)) co_return;
  const std::vector<std::string> old = state().hasValue() ? state().value() : std::vector<std::string>{};
  std::vector<std::string> next;
  for (const auto& t : old)
    if (t != term) next.push_back(t);
  if (next.size() == old.size()) co_return;
  Future<bool> changed = change(old, next);
  co_await changed;
}

// Shows the new list at once, then saves it and puts the old list back if the save fails. Callers
// get the outcome as a bool and need not catch a failed save.
Future<bool> CustomVocabularyController::change(std::vector<std::string> old, std::vector<std::string> next) {
  auto disposed = disposed_;
  // This Ref lives in the coroutine's own frame, so the error banner can be shown after the await
  // without going through the controller.
  Ref r = ref();
  Ref* c = &r;
  const AuthUser user = ref().read(authNotifierProvider);
  if (!user) co_return false;
  auto store = ref().read(notesDocumentStoreProvider);
  // The message is fetched before the await, because ref() may not be usable once the controller
  // is disposed.
  const std::string error = ref().read(localeNotifierProvider.notifier()).getAppLocalizations()->customVocabulary_errorGeneric();
  setState(AsyncValue<std::vector<std::string>>::data(next));
  // The event carries the number of terms, not the terms themselves.
  su::logEvent(*c, SettingsEvents::customVocabularySavedEvent(static_cast<std::int64_t>(CustomVocabulary::normalize(next).size())));
  bool ok = true;
  try {
    Future<void> saving = CustomVocabulary::save(store, user->uid, old, next);
    co_await saving;
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    // Only the state change depends on the controller still being there; the banner is shown even
    // if the user has left the page.
    if (!*disposed) setState(AsyncValue<std::vector<std::string>>::data(old));
    showVocabularyError(*c, error);
  }
  co_return ok;
}

// With autoDispose the controller can go away while a save is running, which is the case the flag
// in change covers.
const AsyncNotifierProvider<CustomVocabularyController> customVocabularyControllerProvider =
    AsyncNotifierProvider<CustomVocabularyController>::autoDispose({.name = "customVocabularyControllerProvider"});

// A given initial term fills the field but is not added until the user submits it. The future
// completes when the sheet closes, whether or not a word was added.
Future<void> CustomVocabularyAddSheet::show(BuildContext& context, std::optional<std::string> initialTerm) {
  auto* c = &ProviderScope::containerOf(context);
  SheetArgs args;
  args.isScrollControlled = true;
  // AddWordSheet paints its own white panel with rounded top corners, and an opaque sheet behind
  // it would show in those corners.
  args.backgroundColor = Colors::transparent;
  Future<std::optional<std::any>> closed = showModalBottomSheet<std::any>(
      context,
      [c, initialTerm](BuildContext&) -> WidgetPtr {
        // The word is added through the container, so the sheet needs no widget ref from the page
        // that opened it.
        return AddWordSheet(initialTerm, [c](std::string term) { return c->read(customVocabularyControllerProvider.notifier()).addWord(std::move(term)); });
      },
      args);
  co_await closed;
}

std::unique_ptr<StateBase> CustomVocabularyPage::createState() const { return std::make_unique<CustomVocabularyPageState>(); }

}  // namespace tess::app

/*
 * Turns the onboarding's raw answers into texts and gets them onto the user's account, even when
 * the user signs in later or a write fails. A finish is flattened, filtered and merged into the
 * user's onboarding document, or put in a preferences buffer that the next sign-in flushes. The
 * buffer's optional uid decides who may receive it: without one it belongs to the next account,
 * with one to that account alone. The document and the buffer are the shared state, and the buffer
 * is removed only after the document's write has completed. On each sign-in the flush runs before
 * the data-protection consent is read back from the document.
 */
#include "tess/app/features/profile/onboarding_answers.hpp"

#include <cmath>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/runtime/json_input.hpp"
#include "tess/runtime/zone.hpp"

namespace tess::app {

using OJson = nlohmann::ordered_json;

namespace {

// Always gives an object, even for no answers. Its keys are sorted, so the order of the map is
// lost here, and a repeated key keeps its last value.
nlohmann::json answersJson(const AnswersMap& answers) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : answers) j[k] = v;
  return j;
}

// Strips ASCII white space from both ends; a text of nothing else gives "". For "  x  " the first
// and the last kept position are both 2, so substr(2, 1) gives "x".
std::string answerTrimmed(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A real number as the page's own runtime writes it: the shortest text that reads back, ".0" on
// whole values, exponents from 1e21 and below 1e-6.
std::string numberText(double d) {
  // Handled first because the formatting below is meant for finite numbers; the names are the ones
  // JavaScript uses.
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
  const double a = std::fabs(d);
  std::string s;
  // Zero is excluded explicitly, since it is below 1e-6 and would otherwise take the exponent
  // branch.
  if (a != 0 && (a >= 1e21 || a < 1e-6)) {
    s = fmt::format("{}", d);
    if (s.find('e') == std::string::npos) return s;
    // "1e+21", "1e-07" -> "1e-7"
    auto e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    const char sign = exp[0] == '-' ? '-' : '+';
    if (exp[0] == '-' || exp[0] == '+') exp = exp.substr(1);
    while (exp.size() > 1 && exp[0] == '0') exp = exp.substr(1);
    // Puts the parts together without the exponent's leading zeros: 1.5e-7 is formatted as
    // "1.5e-07", split into "1.5" and "07", and returned as "1.5e-7". A plus sign stays, as in
    // "1e+21".
    return mant + "e" + sign + exp;
  }
  // One fixed decimal gives 3 as "3.0" and also writes out large whole values below 1e21 in full,
  // where the shortest format would switch to an exponent.
  if (d == std::floor(d)) return fmt::format("{:.1f}", d);
  return fmt::format("{}", d);
}

}  // namespace

// ---- repository ---------------------------------------------------------------------------------

AnswersMap OnboardingAnswersRepository::stringMapFrom(const nlohmann::json& map) {
  // Anything but an object, null included, reads as no answers. Entries that are not text are left
  // out without an error, so one odd value does not cost the user the others.
  AnswersMap out;
  if (!map.is_object()) return out;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it->is_string()) out.emplace_back(it.key(), it->get<std::string>());
  return out;
}

Stream<AnswersMap> OnboardingAnswersRepository::watch(const std::string& uid) const {
  // A missing document is a normal state and yields an empty map, so listeners see an error only
  // when the stream itself fails or a snapshot cannot be read.
  return store_->watchDocument(documentPath(uid))
      .map([](const cloud::DocumentSnapshot& s) {
        if (!s.exists) return AnswersMap{};
        return stringMapFrom(s.get("answers"));
      })
      // Reported (unless it is a listener outliving a sign-out), then passed on to the listener.
      .handleError([uid](std::exception_ptr e) {
        // The uid is captured by value because the handler runs long after watch() has returned.
        recordStreamErrorUnlessSignOutRace(e, StackTrace{}, std::string("OnboardingAnswersRepository.watch"),
                                           nlohmann::ordered_json{{"User ID", uid}});
        std::rethrow_exception(e);
      });
}

Future<void> OnboardingAnswersRepository::saveAnswer(const std::string& uid, const std::string& key, const std::string& answer) const {
  // The nested object and the merge change this one answer and leave the other answers and
  // "completed" as they are.
  nlohmann::json write = nlohmann::json::object();
  write["answers"][key] = answer;
  return store_->set(documentPath(uid), write, true);
}

Future<void> OnboardingAnswersRepository::saveOnboardingAnswers(const std::string& uid, const AnswersMap& answers) const {
  // A user who skipped every question finished the onboarding all the same: "completed" is written
  // without answers then, so the account does not send them through it again.
  const AnswersMap real = filterRealAnswers(answers);
  nlohmann::json write = nlohmann::json::object();
  // The member is left out instead of written empty: in a merge, an absent member leaves the
  // answers already stored untouched.
  if (!real.empty()) write["answers"] = answersJson(real);
  write["completed"] = true;
  // A placeholder that the store replaces with its own time, so a wrong device clock does not
  // matter.
  write["completed_at"] = cloud::serverTimestamp();
  return store_->set(documentPath(uid), write, true);
}

Future<bool> OnboardingAnswersRepository::hasCompletedOnboarding(const std::string& uid) const {
  return store_->get(documentPath(uid)).then([](const cloud::DocumentSnapshot& s) {
    if (!s.exists) return false;
    // Only a stored boolean true counts; a missing field or another type reads as not completed. A
    // failed read is not turned into false but fails the future.
    const nlohmann::json completed = s.get("completed");
    return completed.is_boolean() && completed.get<bool>();
  });
}

Future<AnswersMap> OnboardingAnswersRepository::read(const std::string& uid) const {
  // The one-time counterpart of watch(), with the same reading of a missing document and of values
  // that are not text.
  return store_->get(documentPath(uid)).then([](const cloud::DocumentSnapshot& s) {
    if (!s.exists) return AnswersMap{};
    return stringMapFrom(s.get("answers"));
  });
}

AnswersMap OnboardingAnswersRepository::filterRealAnswers(const AnswersMap& answers) {
  AnswersMap out;
  for (const auto& [k, v] : answers) {
    const std::string t = answerTrimmed(v);
    // Blankness is judged on the trimmed text, the skip marker on the text as given.
    if (t.empty() || v == "skipped") continue;
    out.emplace_back(k, t);
  }
  return out;
}

const Provider<std::shared_ptr<const OnboardingAnswersRepository>> onboardingAnswersRepositoryProvider(
    [](Ref& ref) { return std::make_shared<const OnboardingAnswersRepository>(ref.read(notesDocumentStoreProvider)); },
    {.name = "onboardingAnswersRepositoryProvider"});

// ---- persistence --------------------------------------------------------------------------------

std::optional<std::string> OnboardingAnswersPersistence::flattenValue(const OJson& value) {
  // Flattens recursively, so a list of {"value": ...} objects works like a list of plain texts. No
  // result means there is nothing to store, and callers leave the entry out.
  if (value.is_null() || value.is_discarded()) return std::nullopt;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // Empty text counts as nothing, which keeps empty places out of joined lists.
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
  }
  // agreesToProcessing compares with exactly this "true", so the spelling must not change on one
  // side alone.
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_float()) return numberText(value.get<double>());
  if (value.is_object()) {
    // Only "value" is used; other members such as a label are dropped, and {"label":"x"} gives
    // nothing.
    auto it = value.find("value");
    if (it == value.end()) return std::nullopt;
    return flattenValue(*it);
  }
  if (value.is_array()) {
    // Joins the entries that have text with commas: ["sales","",null,3] becomes "sales,3". A list
    // without any text gives no result instead of an empty string.
    std::string joined;
    bool any = false;
    for (const auto& e : value) {
      auto f = flattenValue(e);
      if (!f) continue;
      joined += (any ? "," : "") + *f;
      any = true;
    }
    return any ? std::optional<std::string>(joined) : std::nullopt;
  }
  // With all other kinds handled above, only binary values get here.
  return value.dump();
}

AnswersMap OnboardingAnswersPersistence::normalizeUserData(const OJson& userData) {
  // Keeps the page's key order. Trimming and dropping skipped answers are left to
  // filterRealAnswers, which callers apply afterwards.
  AnswersMap out;
  if (!userData.is_object()) return out;
  for (auto it = userData.begin(); it != userData.end(); ++it) {
    auto text = flattenValue(*it);
    if (text && !text->empty()) out.emplace_back(it.key(), *text);
  }
  return out;
}

std::string OnboardingAnswersPersistence::encodeBuffer(const AnswersMap& answers, std::optional<std::string> boundUid) {
  // Ordered objects keep the answers in sequence through the preferences. "answers" is written
  // even when empty, since parseBuffer rejects a buffer without it; "uid" is left out for a buffer
  // not bound to an account.
  OJson j = OJson::object();
  OJson a = OJson::object();
  for (const auto& [k, v] : answers) a[k] = v;
  j["answers"] = std::move(a);
  if (boundUid) j["uid"] = *boundUid;
  return j.dump();
}

std::optional<std::pair<AnswersMap, std::optional<std::string>>> OnboardingAnswersPersistence::parseBuffer(const std::string& text) {
  nlohmann::json j = parseJsonInput(text);
  // No result means an unusable buffer, which the flush deletes. An empty answers object passes,
  // because it records a finish in which everything was skipped.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto answers = j.find("answers");
  if (answers == j.end() || !answers->is_object()) return std::nullopt;
  std::optional<std::string> uid;
  auto u = j.find("uid");
  // A uid that is not text is ignored, and the buffer then counts as unbound.
  if (u != j.end() && u->is_string()) uid = u->get<std::string>();
  // The buffer keeps its answers' order in its text.
  OJson ordered = OJson::parse(text, nullptr, false);
  AnswersMap map;
  if (ordered.is_object() && ordered.contains("answers") && ordered["answers"].is_object()) {
    for (auto it = ordered["answers"].begin(); it != ordered["answers"].end(); ++it)
      if (it->is_string()) map.emplace_back(it.key(), it->get<std::string>());
  } else {
    // Falls back to the first parse, which has the same answers in sorted key order.
    map = OnboardingAnswersRepository::stringMapFrom(*answers);
  }
  return std::make_pair(std::move(map), std::move(uid));
}

bool OnboardingAnswersPersistence::agreesToProcessing(const AnswersMap& answers) {
  // The first entry with the key decides, and its value must be exactly "true"; "false" or any
  // other text is no agreement.
  for (const auto& [key, value] : answers)
    if (key == processingConsentKey) return value == "true";
  return false;
}

Future<void> OnboardingAnswersPersistence::persistCompletedOnboarding(OJson userData) {
  // The copy lives in the coroutine's own frame, so the code after each co_await does not depend
  // on this object still existing.
  Ref ref = ref_;
  std::exception_ptr failure;
  try {
    auto prefs = ref.read(sharedPrefsServiceProvider);
    auto repository = ref.read(onboardingAnswersRepositoryProvider);
    // A copy taken once: the answers belong to the user who finished, even if someone else is
    // signed in by the time a write completes.
    const AuthUser user = ref.read(authNotifierProvider);
    const AnswersMap answers = OnboardingAnswersRepository::filterRealAnswers(normalizeUserData(userData));
    // Agreed in the onboarding: the data-protection consent is not asked again.
    if (agreesToProcessing(answers) && !prefs->getDataProtectionConsentAgreed()) {
      auto agreeing = prefs->setDataProtectionConsentAgreed();
      co_await agreeing;
    }
    if (!user) {
      // Kept until an account exists. A finish without real answers still leaves a buffer (without
      // answers) so that the account learns of it; an earlier unbound buffer already says so and
      // keeps its answers.
      if (answers.empty()) {
        const auto earlier = prefs->getString(bufferKey);
        const auto parsed = earlier ? parseBuffer(*earlier) : std::nullopt;
        // No uid means unbound. With {"answers":{"user_type":"student"}} stored, a finish that
        // skipped everything returns here and "student" waits on for the next account.
        if (parsed && !parsed->second) co_return;
      }
      auto storing = prefs->setString(bufferKey, encodeBuffer(answers));
      co_await storing;
    } else {
      // co_await is not allowed inside a catch handler, so the error is carried out of it before
      // the buffer is written.
      std::exception_ptr writeFailure;
      try {
        auto saving = repository->saveOnboardingAnswers(user->uid, answers);
        co_await saving;
      } catch (...) {
        writeFailure = std::current_exception();
      }
      if (writeFailure) {
        // Not dropped: kept for this account, whose next flush (the next start or sign-in) writes them.
        auto keeping = prefs->setString(bufferKey, encodeBuffer(answers, user->uid));
        co_await keeping;
        // Thrown again only after the answers are in the buffer, so that the outer handler reports
        // it. If the buffering fails as well, that error is reported instead.
        std::rethrow_exception(writeFailure);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure ends here as a report, so the future completes normally and callers may ignore it.
  if (failure) recordError(failure, StackTrace::current(), "OnboardingAnswersPersistence.persistCompletedOnboarding");
}

Future<void> OnboardingAnswersPersistence::flushPendingAnswers(std::string uid) {
  Ref ref = ref_;
  std::exception_ptr failure;
  try {
    auto prefs = ref.read(sharedPrefsServiceProvider);
    auto repository = ref.read(onboardingAnswersRepositoryProvider);
    const auto text = prefs->getString(bufferKey);
    // No buffer is the usual case at a sign-in: nothing is waiting, and the store is not touched.
    if (!text || text->empty()) co_return;
    auto parsed = parseBuffer(*text);
    // A buffer without answers is a finish whose every answer was skipped: it is written too.
    if (!parsed || (parsed->second && *parsed->second != uid)) {
      auto removing = prefs->remove(bufferKey);
      co_await removing;
      co_return;
    }
    // Binds the buffer before the write: if the write fails or the app stops, the answers stay
    // with this account and cannot go to the next one. For "dee", {"answers":{}} becomes
    // {"answers":{},"uid":"dee"}.
    if (!parsed->second) {
      auto binding = prefs->setString(bufferKey, encodeBuffer(parsed->first, uid));
      co_await binding;
    }
    // A failure here skips the removal below, so the buffer stays for the next flush. Writing the
    // same answers twice does no harm, as the merge sets the same members again.
    auto saving = repository->saveOnboardingAnswers(uid, parsed->first);
    co_await saving;
    auto removing = prefs->remove(bufferKey);
    co_await removing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) recordError(failure, StackTrace::current(), "OnboardingAnswersPersistence._flushPendingAnswers");
}

Future<void> OnboardingAnswersPersistence::restoreProcessingConsent(std::string uid) {
  Ref ref = ref_;
  std::exception_ptr failure;
  try {
    auto prefs = ref.read(sharedPrefsServiceProvider);
    // An agreement already on the device saves reading the document.
    if (prefs->getDataProtectionConsentAgreed()) co_return;
    auto reading = ref.read(onboardingAnswersRepositoryProvider)->read(uid);
    const AnswersMap answers = co_await reading;
    // Read again because the user may have signed out or changed during the read; without this
    // check, one account's agreement could be stored on the device for another.
    const AuthUser user = ref.read(authNotifierProvider);
    if (!user || user->uid != uid || !agreesToProcessing(answers)) co_return;
    auto agreeing = prefs->setDataProtectionConsentAgreed();
    co_await agreeing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) recordError(failure, StackTrace::current(), "OnboardingAnswersPersistence.restoreProcessingConsent");
}

namespace {

// A user signed in: the answers kept for them are written, then the consent among them is read.
Future<void> signedIn(std::shared_ptr<OnboardingAnswersPersistence> self, std::string uid) {
  auto flushing = self->flushPendingAnswers(uid);
  co_await flushing;
  auto restoring = self->restoreProcessingConsent(uid);
  co_await restoring;
}

}  // namespace

void OnboardingAnswersPersistence::start() {
  // Needs an object already owned by a shared_ptr, so start() cannot be called from the
  // constructor. The weak pointer keeps the listener from holding the persistence alive.
  std::weak_ptr<OnboardingAnswersPersistence> weak = weak_from_this();
  ref_.listen(authNotifierProvider, [weak](const AuthUser* previous, const AuthUser& next) {
    auto self = weak.lock();
    if (!self || !next) return;
    // True for a first value, after a signed-out state and for a different uid. An update of the
    // same user, such as "ann" to "ann", starts nothing.
    const bool changed = !previous || !*previous || (*previous)->uid != next->uid;
    if (changed) signedIn(self, next->uid).ignore();
  });
  // The listener reports later changes only, so a user who is signed in already, as at a restart,
  // is handled here.
  const AuthUser user = ref_.read(authNotifierProvider);
  if (user) signedIn(shared_from_this(), user->uid).ignore();
}

const Provider<std::shared_ptr<OnboardingAnswersPersistence>> onboardingAnswersPersistenceProvider(
    [](Ref& ref) {
      // Created first and started second, because start() needs the owning pointer that
      // make_shared sets up.
      auto persistence = std::make_shared<OnboardingAnswersPersistence>(ref);
      persistence->start();
      return persistence;
    },
    {.name = "onboardingAnswersPersistenceProvider"});

const StreamProvider<AnswersMap> onboardingAnswersProvider = StreamProvider<AnswersMap>::autoDispose(
    [](Ref ref) -> Stream<AnswersMap> {
      // Watches only the uid, so other changes to the user do not reopen the document's stream,
      // while a sign-out or another account does.
      const std::optional<std::string> uid =
          ref.watch(authNotifierProvider.select([](const AuthUser& u) { return u ? std::optional(u->uid) : std::nullopt; }));
      // Signed out, the stream gives one empty map, so listeners get a value instead of waiting.
      if (!uid) return Stream<AnswersMap>::value(AnswersMap{});
      const std::string id = *uid;
      return ref.read(onboardingAnswersRepositoryProvider)->watch(id);
    },
    {.name = "onboardingAnswersProvider"});

}  // namespace tess::app

/*
 * Loads and saves the signed-in user's profile, which lives in three places: text fields in the
 * user document, question answers behind the onboarding repository, and the name and photo on the
 * auth account. The two streams and the identity notifier follow the uid and give empty values
 * when nobody is signed in. Writes go through ProfileController, which needs a signed-in user,
 * awaits the store and logs success afterwards. A name or photo change also reloads the account,
 * refreshes ProfileIdentity and then asks the server to sync. Failed analytics calls are
 * swallowed, so they do not fail a save.
 */
#include "tess/app/features/profile/profile.hpp"
#include "tess/app/features/profile/onboarding_answers.hpp"

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/events/profile_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/storage.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/runtime/user_storage.hpp"

namespace tess::app {

namespace {

// A missing key and a JSON null both mean "not set" and give an empty optional. A value of another
// type, such as the number 5, throws, so malformed data shows up as an error instead of passing
// for an unset field.
std::optional<std::string> textMember(const nlohmann::json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("profile: \"") + key + "\" is not text");
  return it->get<std::string>();
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  // Both searches give the position of a kept character, hence the + 1: for "  Ada " b is 2, the
  // last kept position is 4, and 3 characters are taken.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Folds text that is blank after trimming into "none", so callers have one case to test for
// instead of two.
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = trim(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

// Reads the auth state once, without subscribing. That suits the controller's actions, which want
// the user at the moment of the tap.
std::optional<std::string> signedInUid(const Ref& ref) {
  const AuthUser user = ref.read(authNotifierProvider);
  if (!user) return std::nullopt;
  return user->uid;
}

// Logging is best effort: catchError drops a failure that arrives later through the future, and
// the try block drops one thrown while the provider is read or the call is started. Both are
// needed to keep a logging error away from the caller.
void logEvent(const Ref& ref, const LoggingEvent& event) {
  try {
    if (auto analytics = ref.read(coreAnalyticsProvider)) analytics->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
}

// Used with select, so that a watcher reacts to a different user and not to other changes of the
// same user, such as a new display name.
auto uidOf = [](const AuthUser& u) { return u ? std::optional(u->uid) : std::nullopt; };

}  // namespace

// ---- the stored profile ----

UserProfile UserProfile::fromUserDoc(const nlohmann::json& data) {
  // A document that does not exist reaches this as a null JSON value from watch, which is not an
  // object, and so gives an empty profile.
  if (!data.is_object()) return {};
  auto it = data.find("profile");
  if (it == data.end() || !it->is_object()) return {};
  return {textMember(*it, "linkedin_username"), textMember(*it, "company_name"), textMember(*it, "role_description")};
}

// Unset fields are left out and not written as null. A field set to an empty string is kept, so
// the map still tells "cleared" from "not set".
nlohmann::json UserProfile::toMap() const {
  nlohmann::json j = nlohmann::json::object();
  if (linkedinUsername) j["linkedin_username"] = *linkedinUsername;
  if (companyName) j["company_name"] = *companyName;
  if (roleDescription) j["role_description"] = *roleDescription;
  return j;
}

std::string UserProfile::toString() const {
  return "UserProfile(linkedinUsername: " + linkedinUsername.value_or("null") + ", companyName: " + companyName.value_or("null") +
         ", roleDescription: " + roleDescription.value_or("null") + ")";
}

// Cuts UTF-8 text to at most limit UTF-16 units without splitting a character. With limit 2, "a"
// followed by an emoji gives "a": the emoji needs 2 units, and 1 + 2 is over the limit. With limit
// 3 both fit, and 5 bytes are returned.
std::string cutToUtf16Units(std::string_view text, std::size_t limit) {
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length of the sequence. The bytes that follow are not checked,
    // so this expects valid UTF-8.
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::size_t width = len == 4 ? 2 : 1;  // a pair of surrogates beyond the basic plane
    if (units + width > limit) break;
    units += width;
    // The min keeps i inside the text when the last sequence is cut short, so the substr below
    // stays in range.
    i += std::min(len, text.size() - i);
  }
  return std::string(text.substr(0, i));
}

// Continuation bytes (binary 10xxxxxx) add nothing, a four-byte lead adds 2 and any other byte
// adds 1. The two bytes of "é" count as 1 and the four bytes of an emoji as 2, the same measure
// that cutToUtf16Units uses for its limit.
std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) units += (c & 0xC0) != 0x80 ? ((c >= 0xF0) ? 2 : 1) : 0;
  return units;
}

Stream<UserProfile> ProfileRepository::watch(const std::string& uid) const {
  return store_->watchDocument(documentPath(uid)).map([](const cloud::DocumentSnapshot& s) {
    // data() is asked for only when the document exists; otherwise a null JSON value stands for it
    // and fromUserDoc turns that into an empty profile.
    return UserProfile::fromUserDoc(s.exists ? s.data() : nlohmann::json());
  });
}

// Writes one field plus a time stamp, nested under "profile", where fromUserDoc looks for it. The
// field name is used as the key unchanged, so it must be one of the keys read there, such as
// "company_name".
Future<void> ProfileRepository::saveField(const std::string& uid, const std::string& field, const std::string& value) const {
  nlohmann::json profile = nlohmann::json::object();
  // Empty text is stored as an empty string and the key stays. Readers therefore have to treat ""
  // like an unset field.
  profile[field] = trim(value);
  profile["updated_at"] = cloud::serverTimestamp();
  nlohmann::json write = nlohmann::json::object();
  write["profile"] = std::move(profile);
  return store_->set(documentPath(uid), write, true);
}

const Provider<std::shared_ptr<const ProfileRepository>> profileRepositoryProvider(
    [](Ref& ref) { return std::make_shared<const ProfileRepository>(ref.read(notesDocumentStoreProvider)); },
    {.name = "profileRepositoryProvider"});

const StreamProvider<UserProfile> userProfileProvider = StreamProvider<UserProfile>::autoDispose(
    [](Ref ref) -> Stream<UserProfile> {
      // Watching the uid restarts the stream for another account, so one user's profile is not
      // left on display for the next.
      const std::optional<std::string> uid = ref.watch(authNotifierProvider.select(uidOf));
      // Signed out is an ordinary state here: watchers get an empty profile and no error, and do
      // not wait in a loading state.
      if (!uid) return Stream<UserProfile>::value(UserProfile{});
      const std::string id = *uid;
      return ref.read(profileRepositoryProvider)->watch(id).handleError([id](std::exception_ptr e) {
        // The error is recorded with the user's id and then thrown on, so watchers of the provider
        // still see it. Without the rethrow they could not tell a failed stream from a quiet one.
        recordStreamErrorUnlessSignOutRace(e, StackTrace{}, std::string("ProfileRepository.watch"),
                                           nlohmann::ordered_json{{"User ID", id}});
        std::rethrow_exception(e);
      });
    },
    {.name = "userProfileProvider"});

const StreamProvider<std::map<std::string, std::string>> profileAnswersProvider =
    StreamProvider<std::map<std::string, std::string>>::autoDispose(
        [](Ref ref) -> Stream<std::map<std::string, std::string>> {
          using Answers = std::map<std::string, std::string>;
          const std::optional<std::string> uid = ref.watch(authNotifierProvider.select(uidOf));
          if (!uid) return Stream<Answers>::value(Answers{});
          // The onboarding's answers document, read through its repository, as a map for lookups.
          return ref.read(onboardingAnswersRepositoryProvider)->watch(*uid).map([](const AnswersMap& list) {
            // Turning the list into a map sorts it by key. If a key occurs twice, the first pair
            // is the one that stays.
            return Answers(list.begin(), list.end());
          });
        },
        {.name = "profileAnswersProvider"});

// ---- the identity ----

ProfileIdentityValue ProfileIdentity::build() {
  // The watched uid is not used itself; watching it makes the notifier build again on sign-in,
  // sign-out or a change of account.
  ref().watch(authNotifierProvider.select(uidOf));
  return current();
}

ProfileIdentityValue ProfileIdentity::current() {
  auto auth = ref().read(firebaseAuthProvider);
  const std::optional<cloud::User> user = auth ? auth->currentUser() : std::nullopt;
  if (!user) return {};
  // A blank name or photo address counts as none, so the page shows its placeholder instead of
  // empty text or an image without an address.
  return {trimmedOrNone(user->displayName), trimmedOrNone(user->photoURL)};
}

// Changing the name or photo keeps the uid, so the watch in build does not fire. The controller
// calls this after reloading the account to publish the new values.
void ProfileIdentity::refresh() {
  if (mounted()) setState(current());
}

const NotifierProvider<ProfileIdentity> profileIdentityProvider =
    NotifierProvider<ProfileIdentity>::autoDispose({.name = "profileIdentityProvider"});

// ---- the questions ----

namespace {

struct QuestionRow {
  const char* key;
  std::vector<std::string> tokens;
};

// The table is static, so the references handed out by rowOf and optionTokens stay valid for the
// rest of the run.
const QuestionRow& rowOf(ProfileQuestion q) {
  static const QuestionRow rows[] = {
      {"main_goal", {"stay_present", "remember_every_detail", "keep_track_of_actions", "ask_ai", "share_notes"}},
      {"usecases", {"personal", "client_calls", "lectures", "general_notes", "team_meetings", "brainstorming", "research"}},
      {"meeting_format", {"apple_watch", "voice_memos", "online_meetings", "widget", "desktop_web"}},
      {"struggles",
       {"manual_cleanup", "difficulty_summarizing", "no_next_steps", "note_decay", "raw_audio_only", "forgetting_points",
        "time_reviewing", "losing_action_items"}},
      {"occupation",
       {"student", "business_professional", "healthcare_worker", "administrative_staff", "creative_professional",
        "engineer_technician", "freelancer_consultant", "legal_professional", "other"}},
  };
  // The enum value is used as the index without a check. The rows must stand in the order of the
  // enumerators, and a new question needs its row at the same position, or the lookup gives the
  // wrong row or reads past the end.
  return rows[static_cast<int>(q)];
}

}  // namespace

const std::vector<ProfileQuestion>& ProfileQuestions::all() {
  static const std::vector<ProfileQuestion> questions = {ProfileQuestion::mainGoal, ProfileQuestion::usecases,
                                                         ProfileQuestion::meetingFormat, ProfileQuestion::struggles,
                                                         ProfileQuestion::occupation};
  return questions;
}

// The same key is used to save an answer, to look it up and to name the analytics user property,
// so changing it would cut the link to answers already stored.
std::string ProfileQuestions::answerKey(ProfileQuestion q) { return rowOf(q).key; }

const std::vector<std::string>& ProfileQuestions::optionTokens(ProfileQuestion q) { return rowOf(q).tokens; }

std::string ProfileQuestions::question(ProfileQuestion q, const AppLocalizations& l) {
  switch (q) {
    case ProfileQuestion::mainGoal: return l.profile_prefMainGoalQuestion();
    case ProfileQuestion::usecases: return l.profile_prefUsecasesQuestion();
    case ProfileQuestion::meetingFormat: return l.profile_prefMeetingFormatQuestion();
    case ProfileQuestion::struggles: return l.profile_prefStrugglesQuestion();
    case ProfileQuestion::occupation: return l.profile_prefOccupationQuestion();
  }
  // Reached only with a value outside the listed questions, which then gets empty text.
  return {};
}

std::string ProfileQuestions::rowLabel(ProfileQuestion q, const AppLocalizations& l) {
  switch (q) {
    case ProfileQuestion::mainGoal: return l.profile_prefMainGoalLabel();
    case ProfileQuestion::usecases: return l.profile_prefUsecasesLabel();
    case ProfileQuestion::meetingFormat: return l.profile_prefMeetingFormatLabel();
    case ProfileQuestion::struggles: return l.profile_prefStrugglesLabel();
    case ProfileQuestion::occupation: return l.profile_fieldOccupation();
  }
  return {};
}

// Gives the translated label, or nothing for a token the table does not know, which leaves the
// fallback to the caller. "all_of_the_above" has a label although none of the questions offers it
// as an option, so a stored answer with that token can still be shown.
std::optional<std::string> ProfileQuestions::knownTokenLabel(const AppLocalizations& l, const std::string& token) {
  using Label = std::string (AppLocalizations::*)() const;
  // The table holds member function pointers and not finished texts, so one static map serves all
  // languages. A token and its label may differ in wording: "apple_watch" is shown with the text
  // for being out and about.
  static const std::map<std::string, Label> labels = {
      {"other", &AppLocalizations::profile_optionOther},
      {"all_of_the_above", &AppLocalizations::profile_optionAllOfTheAbove},
      {"stay_present", &AppLocalizations::profile_optionStayPresent},
      {"remember_every_detail", &AppLocalizations::profile_optionRememberEveryDetail},
      {"keep_track_of_actions", &AppLocalizations::profile_optionKeepTrackOfActions},
      {"ask_ai", &AppLocalizations::profile_optionAskAi},
      {"share_notes", &AppLocalizations::profile_optionShareNotes},
      {"personal", &AppLocalizations::profile_optionPersonal},
      {"client_calls", &AppLocalizations::profile_optionClientCalls},
      {"lectures", &AppLocalizations::profile_optionLectures},
      {"general_notes", &AppLocalizations::profile_optionGeneralNotes},
      {"team_meetings", &AppLocalizations::profile_optionTeamMeetings},
      {"brainstorming", &AppLocalizations::profile_optionBrainstorming},
      {"research", &AppLocalizations::profile_optionResearch},
      {"apple_watch", &AppLocalizations::profile_optionOutAndAbout},
      {"voice_memos", &AppLocalizations::profile_optionOverThePhone},
      {"online_meetings", &AppLocalizations::profile_optionOnlineMeetings},
      {"widget", &AppLocalizations::profile_optionThroughoutTheDay},
      {"desktop_web", &AppLocalizations::profile_optionAtMyDesk},
      {"manual_cleanup", &AppLocalizations::profile_optionManualCleanup},
      {"difficulty_summarizing", &AppLocalizations::profile_optionDifficultySummarizing},
      {"no_next_steps", &AppLocalizations::profile_optionNoNextSteps},
      {"note_decay", &AppLocalizations::profile_optionNoteDecay},
      {"raw_audio_only", &AppLocalizations::profile_optionRawAudioOnly},
      {"forgetting_points", &AppLocalizations::profile_optionForgettingPoints},
      {"time_reviewing", &AppLocalizations::profile_optionTimeReviewing},
      {"losing_action_items", &AppLocalizations::profile_optionLosingActionItems},
      {"student", &AppLocalizations::profile_optionStudent},
      {"business_professional", &AppLocalizations::profile_optionBusinessProfessional},
      {"healthcare_worker", &AppLocalizations::profile_optionHealthcareWorker},
      {"administrative_staff", &AppLocalizations::profile_optionAdministrativeStaff},
      {"creative_professional", &AppLocalizations::profile_optionCreativeProfessional},
      {"engineer_technician", &AppLocalizations::profile_optionEngineerTechnician},
      {"freelancer_consultant", &AppLocalizations::profile_optionFreelancerConsultant},
      {"legal_professional", &AppLocalizations::profile_optionLegalProfessional},
  };
  auto it = labels.find(token);
  if (it == labels.end()) return std::nullopt;
  return (l.*(it->second))();
}

// No answer, an empty one and "skipped" all give nothing, and the page then shows the question as
// a placeholder. An unknown token is still shown in readable form, so an answer missing from the
// table does not disappear.
std::optional<std::string> ProfileQuestions::labelForToken(const AppLocalizations& l, const std::optional<std::string>& answer) {
  if (!answer || answer->empty() || *answer == "skipped") return std::nullopt;
  if (auto known = knownTokenLabel(l, *answer)) return known;
  return prettifyToken(*answer);
}

// Splits at underscores, drops empty pieces and joins the rest with spaces, with just the first
// word capitalized. "team__sync_" splits into "team", "", "sync" and "", and becomes "Team sync".
std::string ProfileQuestions::prettifyToken(const std::string& token) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // start may equal the size after a trailing underscore. substr allows that position and gives an
  // empty piece, and the loop then ends at the break.
  while (start <= token.size()) {
    const std::size_t end = token.find('_', start);
    const std::string piece = token.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A token made of underscores alone, or an empty one, has no pieces. Returning it as it is also
  // keeps front() below from being called on an empty vector.
  if (pieces.empty()) return token;
  // The first character upper-cased, whatever its script.
  pieces.front() = capitalize(pieces.front());
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? " " : "") + pieces[i];
  return out;
}

// ---- the photo ----

std::string analyticsName(PhotoSource source) { return source == PhotoSource::camera ? "camera" : "gallery"; }

// The clock can be passed in, which makes the object name in upload predictable; an empty function
// falls back to the system clock. The retry limits are set on the storage object itself, so they
// hold for whoever else shares it.
ProfilePhotoService::ProfilePhotoService(Picker picker, std::shared_ptr<cloud::Storage> storage, std::function<std::int64_t()> nowMs)
    : picker_(std::move(picker)), storage_(std::move(storage)), nowMs_(std::move(nowMs)) {
  if (!nowMs_) {
    nowMs_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
  }
  if (storage_) {
    storage_->setMaxUploadRetryTime(std::chrono::minutes(30));
    storage_->setMaxOperationRetryTime(std::chrono::minutes(10));
  }
}

// Without a picker the result is the same as for a user who chose nothing, so callers handle both
// in one way.
Future<std::optional<std::filesystem::path>> ProfilePhotoService::pick(PhotoSource source) {
  if (!picker_) return Future<std::optional<std::filesystem::path>>::value(std::nullopt);
  return picker_(source);
}

// File and uid are taken by value because the coroutine still needs them after it has been
// suspended and the caller's own copies may be gone.
Future<ProfilePhotoUpload> ProfilePhotoService::upload(std::filesystem::path file, std::string uid) {
  auto storage = storage_;
  if (!storage) throw std::runtime_error("Photo storage is not available");
  // The time in milliseconds gives each upload its own name, for example avatar_1700000000000.jpg,
  // so a new photo gets a new address and an image cached under the old one is not shown for it.
  const std::string path = user_storage::userObjectPath(user_storage::kProfilePhotos, uid, "avatar_" + std::to_string(nowMs_()) + ".jpg");
  auto task = storage->putFile(path, file, cloud::SettableMetadata{"image/jpeg", {}});
  auto uploading = task->result();
  const cloud::TaskSnapshot done = co_await uploading;
  // The address is asked for after the upload has finished, since the object has to exist first.
  auto asking = storage->getDownloadURL(path);
  std::string url = co_await asking;
  co_return ProfilePhotoUpload{static_cast<std::int64_t>(done.totalBytes), std::move(url)};
}

ProfilePhotoService::Picker ProfilePhotoService::devicePicker() {
  // The lambda captures nothing on purpose: a coroutine lambda reads its captures from the closure
  // object, which may be destroyed while the call is suspended.
  return [](PhotoSource source) -> Future<std::optional<std::filesystem::path>> {
    nlohmann::json args{{"kind", source == PhotoSource::camera ? "camera" : "photo"},
                        {"maxWidth", 1024},
                        {"maxHeight", 1024},
                        {"imageQuality", 85},
                        {"failWhenDenied", true}};
    auto asked = ui::MethodChannel("tessivane/picker").invokeMethod("pick", args);
    nlohmann::json answer = co_await asked;
    // The platform side answers with loose JSON, so its shape is checked step by step. An answer
    // without a usable first file counts as nothing chosen, and further files are ignored.
    if (!answer.is_object() || !answer.contains("files") || !answer["files"].is_array() || answer["files"].empty())
      co_return std::nullopt;
    const auto& f = answer["files"][0];
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string()) co_return std::nullopt;
    co_return std::filesystem::path(f["path"].get<std::string>());
  };
}

const Provider<std::shared_ptr<ProfilePhotoService>> profilePhotoServiceProvider(
    [](Ref&) { return std::make_shared<ProfilePhotoService>(ProfilePhotoService::devicePicker(), nullptr); },
    {.name = "profilePhotoServiceProvider"});

// ---- the controller ----

Future<void> ProfileController::saveProfileField(std::string field, std::string text) {
  const Ref ref = this->ref();
  const auto uid = signedInUid(ref);
  if (!uid) co_return;
  // Trimming comes before the cut, so blanks at the start do not use up the limit. saveField trims
  // once more, which removes a blank that the cut may have left at the end.
  const std::string value = cutToUtf16Units(trim(text), field == "role_description" ? 500 : 100);
  auto writing = ref.read(profileRepositoryProvider)->saveField(*uid, field, value);
  co_await writing;
  // Reached only after the write has completed; a failed write leaves at the co_await and reports
  // no save. The event carries the length of the text and not the text itself.
  logEvent(ref, ProfileEvents::profileFieldSaved(field, static_cast<std::int64_t>(utf16Length(value))));
}

Future<void> ProfileController::saveDisplayName(std::string text) {
  const Ref ref = this->ref();
  const std::string name = trim(text);
  // An empty name is ignored without an error, so a name can be replaced here but not removed.
  if (name.empty()) co_return;
  auto auth = ref.read(firebaseAuthProvider);
  if (!auth || !auth->currentUser()) co_return;
  auto updating = auth->updateDisplayName(name);
  co_await updating;
  auto reloading = auth->reload();
  co_await reloading;
  // Must come after the reload, because refresh reads the name from the current user. The mounted
  // check covers the case that the ref went away while the calls were awaited.
  if (ref.mounted()) ref.read(profileIdentityProvider.notifier()).refresh();
  logEvent(ref, ProfileEvents::profileFieldSaved("name", static_cast<std::int64_t>(utf16Length(name))));
  refreshIdentityMirror("saveDisplayName");
}

Future<void> ProfileController::savePreference(ProfileQuestion question, std::string token) {
  const Ref ref = this->ref();
  const auto uid = signedInUid(ref);
  if (!uid) co_return;
  const std::string key = ProfileQuestions::answerKey(question);
  std::optional<std::string> previous;
  // The old answer is read before the write, since afterwards the stream may already hold the new
  // one. While the answers are still loading, or when there is none, previous stays empty.
  const auto current = ref.read(profileAnswersProvider);
  if (const auto* answers = current.valueOrNull()) {
    if (auto it = answers->find(key); it != answers->end()) previous = it->second;
  }
  auto writing = ref.read(onboardingAnswersRepositoryProvider)->saveAnswer(*uid, key, token);
  co_await writing;
  try {
    if (auto analytics = ref.read(coreAnalyticsProvider))
      analytics->setUserProperties(nlohmann::ordered_json{{key, token}}).catchError([](std::exception_ptr) {}).ignore();
  } catch (const std::exception&) {
  }
  logEvent(ref, ProfileEvents::profilePreferenceSaved(key, token, previous));
}

// Gives true after a finished change and false when nobody is signed in or nothing was picked. An
// error in the picker goes straight to the caller, while one from the upload or the account update
// is logged and recorded before it is rethrown.
Future<bool> ProfileController::changePhoto(PhotoSource source) {
  const Ref ref = this->ref();
  auto auth = ref.read(firebaseAuthProvider);
  const std::optional<cloud::User> user = auth ? auth->currentUser() : std::nullopt;
  if (!user) co_return false;
  const std::string sourceName = analyticsName(source);
  auto service = ref.read(profilePhotoServiceProvider);
  auto picking = service->pick(source);
  const std::optional<std::filesystem::path> file = co_await picking;
  if (!file) co_return false;
  logEvent(ref, ProfileEvents::profilePhotoUploadStarted(sourceName));
  // The clock starts after the choice, so the time the user spends in the picker is not counted. A
  // steady clock keeps the result right even if the system time is changed meanwhile.
  const auto started = std::chrono::steady_clock::now();
  std::exception_ptr failure;
  ProfilePhotoUpload uploaded;
  // One try block covers the upload and both account calls, so a photo that was stored but could
  // not be set on the account counts as failed too.
  try {
    auto uploading = service->upload(*file, user->uid);
    uploaded = co_await uploading;
    auto updating = auth->updatePhotoURL(uploaded.downloadUrl);
    co_await updating;
    auto reloading = auth->reload();
    co_await reloading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logEvent(ref, ProfileEvents::profilePhotoUploadFailed(sourceName, errorText(failure)));
    recordError(failure, StackTrace{}, std::string("ProfileController.changePhoto"));
    std::rethrow_exception(failure);
  }
  if (ref.mounted()) ref.read(profileIdentityProvider.notifier()).refresh();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  logEvent(ref, ProfileEvents::profilePhotoUploadSucceeded(sourceName, uploaded.bytes, elapsed));
  refreshIdentityMirror("changePhoto");
  co_return true;
}

// Starts the sync and does not wait for it. The change itself is already saved by then, so a
// failure is recorded under the label and not passed to the caller.
void ProfileController::refreshIdentityMirror(const std::string& label) {
  std::shared_ptr<const FirebaseFunctionsService> functions;
  try {
    functions = ref().read(firebaseFunctionsProvider);
  } catch (const std::exception&) {
  }
  if (!functions) return;
  const std::string context = "ProfileController." + label + " syncUserIdentity";
  try {
    // The empty then drops the result, which leaves an error handler that returns nothing to
    // complete the chain. The outer catch takes what is thrown before there is a future.
    functions->syncUserIdentity()
        .then([](const auto&) {})
        .catchError([context](std::exception_ptr e) { recordError(e, StackTrace{}, context); })
        .ignore();
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, context);
  }
}

const NotifierProvider<ProfileController> profileControllerProvider({.name = "profileControllerProvider"});

// Lets code that holds a container save a field without a ref; the container must not be null.
Future<void> saveProfileField(ProviderContainer* container, std::string field, std::string text) {
  return container->read(profileControllerProvider.notifier()).saveProfileField(std::move(field), std::move(text));
}

}  // namespace tess::app

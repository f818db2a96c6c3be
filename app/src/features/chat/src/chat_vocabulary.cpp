/*
 * Lets the user add a word suggested in a chat answer to their custom vocabulary. The refusal
 * checks lean on CustomVocabulary::normalize, so this code and the vocabulary agree on what counts
 * as the same or an unusable word. Accepting reads the stored list, checks the word against it,
 * saves the extended list and then invalidates the provider so that it is read again. Failures of
 * reading or saving become a banner and a false result instead of an exception.
 */
#include "tess/app/features/chat/chat_vocabulary.hpp"

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/cross_note_chat_events.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/chat/chat_models.hpp"
#include "tess/app/features/chat/cross_note_chat_session.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"

namespace tess::app {

// The vocabulary's own normalisation decides: a word it would drop is refused.
ChatVocabularyRefusal chatVocabularyRefusal(const std::vector<std::string>& known, const std::string& word) {
  // The order of the checks decides the reason given. Blank words are caught first, so a word
  // dropped by the next check is reported as too long, and a known word is a duplicate even when
  // the list is full.
  if (chatTrim(word).empty()) return ChatVocabularyRefusal::empty;
  if (CustomVocabulary::normalize({word}).empty()) return ChatVocabularyRefusal::tooLong;
  if (chatVocabularyKnows(known, chatTrim(word))) return ChatVocabularyRefusal::duplicate;
  // Counts the list after normalisation, so entries the vocabulary would drop or merge do not use
  // up room.
  if (CustomVocabulary::normalize(known).size() >= CustomVocabulary::maxTerms) return ChatVocabularyRefusal::full;
  return ChatVocabularyRefusal::none;
}

// The same word when the vocabulary keeps only one of the two.
bool chatVocabularyKnows(const std::vector<std::string>& known, const std::string& word) {
  // A word that would be dropped must stop here: paired with any kept entry it would leave one
  // term and look like a match.
  if (CustomVocabulary::normalize({word}).empty()) return false;
  for (const auto& k : known) {
    // The first test does the same for the stored entry. If k alone were dropped, {k, word} would
    // shrink to just the word and wrongly report it as known.
    if (!CustomVocabulary::normalize({k}).empty() && CustomVocabulary::normalize({k, word}).size() == 1) return true;
  }
  return false;
}

namespace {
struct ChatVocabularyAccess {
  std::string uid;
  std::shared_ptr<cloud::DocumentStore> store;
};
// Returns an empty uid when nobody is signed in and a null store when the store cannot be read.
// Callers must check both before use.
ChatVocabularyAccess vocabularyAccess(Ref& ref) {
  ChatVocabularyAccess access;
  const AuthUser& user = ref.read(authNotifierProvider);
  if (!user) return access;
  access.uid = user->uid;
  try {
    access.store = ref.read(notesDocumentStoreProvider);
  } catch (const std::exception&) {
  }
  return access;
}
}  // namespace

const FutureProvider<std::vector<std::string>> chatVocabularyProvider = FutureProvider<std::vector<std::string>>::autoDispose(
    [](Ref ref) -> Future<std::vector<std::string>> {
      // The helper only reads the auth state, so this watch is what rebuilds the list when the
      // user changes.
      ref.watch(authNotifierProvider);
      auto access = vocabularyAccess(ref);
      if (access.uid.empty() || !access.store) return Future<std::vector<std::string>>::value({});
      return CustomVocabulary::read(access.store, access.uid);
    },
    {.name = "chatVocabularyProvider"});

const NotifierProvider<ChatVocabularySuggestionController> chatVocabularySuggestionControllerProvider(
    {.name = "chatVocabularySuggestionControllerProvider"});

Future<bool> ChatVocabularySuggestionController::accept(std::string word) {
  Ref ref = this->ref();
  auto access = vocabularyAccess(ref);
  if (access.uid.empty() || !access.store) co_return false;
  auto l = chatLocalizations(ref);
  auto banners = ref.read(globalNotificationManagerProvider);
  std::vector<std::string> known;
  bool read = true;
  try {
    // Reads the store directly rather than the provider, so the checks and the save below work
    // from a list fetched for this call.
    auto reading = CustomVocabulary::read(access.store, access.uid);
    known = co_await reading;
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) {
    if (banners) banners->showError(l->customVocabulary_errorGeneric());
    co_return false;
  }
  const std::string term = chatTrim(word);
  std::optional<std::string> refusal;
  switch (chatVocabularyRefusal(known, word)) {
    // A blank word ends quietly, without a banner, unlike the other refusals.
    case ChatVocabularyRefusal::empty: co_return false;
    case ChatVocabularyRefusal::tooLong: refusal = l->customVocabulary_errorTooLong(50); break;
    case ChatVocabularyRefusal::duplicate: refusal = l->customVocabulary_errorDuplicate(term); break;
    case ChatVocabularyRefusal::full: refusal = l->customVocabulary_errorLimitReached(100); break;
    case ChatVocabularyRefusal::none: break;
  }
  if (refusal) {
    if (banners) banners->showError(*refusal);
    co_return false;
  }
  std::vector<std::string> next = known;
  next.push_back(term);
  bool saved = true;
  try {
    // Both lists go to save: the one just read and the one with the trimmed term appended.
    auto saving = CustomVocabulary::save(access.store, access.uid, known, next);
    co_await saving;
  } catch (const std::exception&) {
    saved = false;
  }
  if (!saved) {
    if (banners) banners->showError(l->customVocabulary_errorGeneric());
    co_return false;
  }
  // The word is already stored at this point, so an exception from logging is swallowed and the
  // result stays true.
  try {
    // The length of the word as the answer gave it.
    const auto units = static_cast<std::int64_t>(chatUtf16Length(word));
    ref.read(loggingServiceProvider)->logEvent(CrossNoteChatEvents::vocabularyTermAdded(units)).ignore();
  } catch (const std::exception&) {
  }
  ref.invalidate(chatVocabularyProvider);
  co_return true;
}

}  // namespace tess::app

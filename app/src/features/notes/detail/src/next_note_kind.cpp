/*
 * Chooses which kind of note to suggest next and keeps the history of suggestions in the
 * preferences store. computeEligibleKind checks the gates and that history, then passes the note
 * types made so far to pickKind, which returns the first kind in a fixed order that still
 * qualifies. onSummaryRead turns the kind held in shown_ for a note into one counted impression,
 * and markCtaTapped sets the flag that stops later suggestions.
 */
#include "tess/app/features/notes/detail/next_note_kind.hpp"

#include <algorithm>
#include <vector>

#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/note_models/note.hpp"

namespace tess::app {

namespace {
// These keys address values already stored on devices. With a changed key the old value is no
// longer found, so the count would restart at 0 or a retired card could return.
constexpr const char* kShownCount = "next_note_kind_shown_count";
constexpr const char* kRetired = "next_note_kind_retired";
constexpr const char* kSuggested = "next_note_kind_suggested";
constexpr const char* kCommitted = "next_note_kind_committed_notes";
// Order is priority, since pickKind returns the first match; a kind missing here can't be
// suggested.
constexpr TeachableNoteKind kOrder[] = {TeachableNoteKind::record, TeachableNoteKind::document, TeachableNoteKind::meetingBot,
                                        TeachableNoteKind::text,   TeachableNoteKind::video,    TeachableNoteKind::podcast};
// Needs every string used in inputTypesOf. A type missing here is dropped from made, so its kind
// could be suggested although the user has already made one.
const std::set<std::string> kNoteTypes = {"audio_recording", "youtube_video_link", "video_link", "document",
                                          "text",            "podcast_episode",    "meeting_recording"};
}  // namespace

// The names are stored under kSuggested and compared in pickKind, so renaming one makes an already
// suggested kind eligible again.
std::string_view memberName(TeachableNoteKind kind) {
  switch (kind) {
    case TeachableNoteKind::record: return "record";
    case TeachableNoteKind::document: return "document";
    case TeachableNoteKind::meetingBot: return "meetingBot";
    case TeachableNoteKind::text: return "text";
    case TeachableNoteKind::video: return "video";
    case TeachableNoteKind::podcast: return "podcast";
  }
  return "record";
}

std::optional<std::string> importFlowOf(std::string_view kindName) {
  if (kindName == memberName(TeachableNoteKind::record)) return std::nullopt;
  if (kindName == memberName(TeachableNoteKind::meetingBot)) return "meeting_bot";
  return std::string(kindName);
}

std::string toString(TeachableNoteKind kind) { return "TeachableNoteKind." + std::string(memberName(kind)); }

const std::set<std::string>& inputTypesOf(TeachableNoteKind kind) {
  static const std::map<TeachableNoteKind, std::set<std::string>> types = {
      {TeachableNoteKind::record, {"audio_recording"}},
      {TeachableNoteKind::document, {"document"}},
      {TeachableNoteKind::meetingBot, {"meeting_recording"}},
      {TeachableNoteKind::text, {"text"}},
      {TeachableNoteKind::video, {"youtube_video_link", "video_link"}},
      {TeachableNoteKind::podcast, {"podcast_episode"}},
  };
  // at() throws std::out_of_range for a kind without an entry, so a new enumerator needs one
  // above.
  return types.at(kind);
}

// With made {audio_recording}, suggested {document} and meetingBot excluded, the first three kinds
// are skipped and text is returned.
std::optional<TeachableNoteKind> pickKind(const std::set<std::string>& made, const std::set<TeachableNoteKind>& excluded,
                                          const std::set<std::string>& suggested) {
  for (auto kind : kOrder) {
    if (suggested.contains(std::string(memberName(kind))) || excluded.contains(kind)) continue;
    const auto& types = inputTypesOf(kind);
    // One made type rules out the whole kind: video_link alone blocks video, even without
    // youtube_video_link.
    if (std::none_of(types.begin(), types.end(), [&](const std::string& t) { return made.contains(t); })) return kind;
  }
  return std::nullopt;
}

std::optional<TeachableNoteKind> NextNoteKindController::computeEligibleKind(const Note& note, const Inputs& in) const {
  if (!in.enabled || note.isSampleNote || in.interruptionShown) return std::nullopt;
  // Missing values count as not retired and 0 shown. The limit is inclusive, so a count equal to
  // maxImpressions already stops the card.
  if (prefs_->getBool(kRetired).value_or(false) || prefs_->getInt(kShownCount).value_or(0) >= maxImpressions)
    return std::nullopt;
  const auto list = prefs_->getStringList(kSuggested).value_or(std::vector<std::string>{});
  const std::set<std::string> suggested(list.begin(), list.end());
  std::set<std::string> made;
  for (const auto& t : in.loadedInputTypes)
    if (kNoteTypes.contains(t)) made.insert(t);
  const std::string own(note.input.type());
  if (kNoteTypes.contains(own)) made.insert(own);
  std::set<TeachableNoteKind> excluded;
  if (!in.podcastsEnabled) excluded.insert(TeachableNoteKind::podcast);
  if (!in.meetingBotEnabled) excluded.insert(TeachableNoteKind::meetingBot);
  return pickKind(made, excluded, suggested);
}

Future<void> NextNoteKindController::onSummaryRead(const Note& note) {
  auto it = shown_.find(note.id);
  if (it == shown_.end()) return Future<void>::value();
  auto committed = prefs_->getStringList(kCommitted).value_or(std::vector<std::string>{});
  if (std::find(committed.begin(), committed.end(), note.id) != committed.end()) return Future<void>::value();
  committed.push_back(note.id);
  const std::int64_t count = prefs_->getInt(kShownCount).value_or(0) + 1;
  auto suggested = prefs_->getStringList(kSuggested).value_or(std::vector<std::string>{});
  const std::string name(memberName(it->second));
  if (std::find(suggested.begin(), suggested.end(), name) == suggested.end()) suggested.push_back(name);
  const std::string sourceType(note.input.type());
  // The continuations capture copies instead of this, so they don't depend on the controller still
  // existing.
  auto prefs = prefs_;
  auto log = log_;
  // The note id is stored first, so a chain that breaks off later loses an impression but doesn't
  // count the same note twice.
  return prefs->setStringList(kCommitted, committed)
      .then([prefs, count](bool) { return prefs->setInt(kShownCount, count); })
      .then([prefs, suggested](bool) { return prefs->setStringList(kSuggested, suggested); })
      .then([log, name, sourceType, count](bool) {
        if (log) log(NoteDetailEvents::nextNoteKindCardShownEvent(name, sourceType, count));
      });
}

Future<void> NextNoteKindController::markCtaTapped(TeachableNoteKind kind, const std::string& sourceNoteType) {
  auto log = log_;
  return prefs_->setBool(kRetired, true).then([log, kind, sourceNoteType](bool) {
    if (log) log(NoteDetailEvents::nextNoteKindCardCtaTappedEvent(std::string(memberName(kind)), sourceNoteType));
  });
}

void NextNoteKindController::markDismissed(TeachableNoteKind kind, const std::string& sourceNoteType) {
  if (log_) log_(NoteDetailEvents::nextNoteKindCardDismissedEvent(std::string(memberName(kind)), sourceNoteType));
}

}  // namespace tess::app

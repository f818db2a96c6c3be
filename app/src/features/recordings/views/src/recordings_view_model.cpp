/*
 * Turns recordings and notes into what the screens show: durations, sizes, ages, dates, share
 * names, and the chips and loading states of the saved page. Apart from AttentionPresenceLog,
 * which remembers what it last logged, nothing here keeps state between calls. The functions that
 * take a stored creation time share one parser, and each has its own answer for text that cannot
 * be read. Localized words come from the AppLocalizations passed in.
 */
#include "recordings_view_model.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/clock.hpp"

namespace tess::app::recordings {

namespace {

struct LocalFields {
  int year, month, day, hour, minute, second;
};

// Reads the first six fields and ignores what follows, such as fractions of a second. Only the
// shape is checked, not the ranges, so a month of 13 gets through.
std::optional<LocalFields> readLocal(const std::string& iso) {
  LocalFields f{};
  if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second) != 6)
    return std::nullopt;
  return f;
}

}  // namespace

std::string formatRecordingDuration(Duration d) {
  // Fractions are cut off and a negative duration counts as 0: 65 s gives "01:05", 3599 s "59:59"
  // and 3725 s "01:02:05".
  const auto s = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  if (s >= 3600) return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{:02}:{:02}", s / 60, s % 60);
}

std::string formatRecordingSize(std::int64_t bytes) {
  const double b = static_cast<double>(bytes);
  // Steps of 1024, with KB as the smallest unit: 0 gives "0.0 KB", 1536 "1.5 KB" and 1572864 "1.5
  // MB".
  if (b < 1048576.0) return fmt::format("{:.1f} KB", b / 1024.0);
  if (b >= 1073741824.0) return fmt::format("{:.1f} GB", b / 1073741824.0);
  return fmt::format("{:.1f} MB", b / 1048576.0);
}

std::string formatRecordingAge(const AppLocalizations& l, std::chrono::system_clock::time_point then,
                               std::chrono::system_clock::time_point now) {
  // Whole units are cut off, not rounded: 1500 minutes are 25 hours and so 1 day. A `then` later
  // than `now` gives a negative count and reads as just now.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - then).count();
  if (minutes < 1) return l.interruptedRecording_justNow();
  if (minutes < 60) return l.interruptedRecording_minutesAgo(minutes);
  const auto hours = minutes / 60;
  if (hours < 24) return l.interruptedRecording_hoursAgo(hours);
  return l.interruptedRecording_daysAgo(hours / 24);
}

std::string recordingDateText(const AppLocalizations& l, const std::string& createdAt, std::chrono::system_clock::time_point nowLocal) {
  auto f = readLocal(createdAt);
  if (!f) return createdAt;
  // As the notes list writes a note's date: the time alone for today, else day, month and year.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(nowLocal);
  std::tm today{};
  // `nowLocal` is already shifted to local time, so it is split as UTC; localtime_r would add the
  // offset a second time.
  gmtime_r(&seconds, &today);
  const std::string time = fmt::format("{:02}:{:02}", f->hour, f->minute);
  if (f->year == today.tm_year + 1900 && f->month == today.tm_mon + 1 && f->day == today.tm_mday) return time;
  const std::string months[] = {l.month_jan(), l.month_feb(), l.month_mar(), l.month_apr(), l.month_may(), l.month_jun(),
                                l.month_jul(), l.month_aug(), l.month_sep(), l.month_oct(), l.month_nov(), l.month_dec()};
  // The clamp keeps the index within the twelve names, since the parser lets any month number
  // through.
  return fmt::format("{} {} {}, {}", f->day, months[std::clamp(f->month, 1, 12) - 1], f->year, time);
}

std::chrono::system_clock::time_point recordTimeOf(const std::string& createdAt) {
  auto f = readLocal(createdAt);
  const auto& clock = Clock::current();
  // Unreadable text counts as now, so such a recording appears as just made.
  if (!f) return clock.nowUtc();
  std::tm tm{};
  tm.tm_year = f->year - 1900;
  tm.tm_mon = f->month - 1;
  tm.tm_mday = f->day;
  tm.tm_hour = f->hour;
  tm.tm_min = f->minute;
  tm.tm_sec = f->second;
  // The stored text is local time: the clock's offset turns it back into a moment.
  const auto asUtc = std::chrono::system_clock::from_time_t(timegm(&tm));
  // With a clock two hours ahead of UTC, 14:07 is first taken as 14:07 UTC and then moved back to
  // 12:07 UTC.
  return asUtc - (clock.nowLocal() - clock.nowUtc());
}

std::string recordingShareName(const std::string& createdAt, const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (ext.empty()) ext = ".m4a";
  auto f = readLocal(createdAt);
  if (!f) return "Tessivane_Recording" + ext;
  // Dashes stand in for the colons of the time, which some file systems refuse:
  // "Tessivane_Recording_2024-03-05_14-07-00.m4a".
  return fmt::format("Tessivane_Recording_{}-{:02}-{:02}_{:02}-{:02}-{:02}{}", f->year, f->month, f->day, f->hour, f->minute, f->second,
                     ext);
}

std::vector<OrphanedRecording> computeBulkDiscardable(const std::vector<OrphanedRecording>& found,
                                                      const std::set<std::string>& recovering) {
  std::vector<OrphanedRecording> out;
  for (const auto& o : found)
    if (!recovering.count(o.id)) out.push_back(o);
  return out;
}

SavedPageLoading savedPageLoading(bool sessionsLoading, bool foundLoading, std::size_t sessions, std::size_t found,
                                  std::size_t saved) {
  SavedPageLoading out;
  // A running search for orphans takes the spinner only when there is nothing else to show. With
  // two saved recordings the list appears at once, with neither spinner nor empty state.
  out.spinner = sessionsLoading || (foundLoading && sessions == 0 && saved == 0);
  out.emptyState = sessions == 0 && found == 0 && saved == 0 && !sessionsLoading && !foundLoading;
  return out;
}

std::string clearableTrigger(const std::vector<SavedRecording>& records) {
  std::string out;
  for (const auto& r : records) {
    // Records without a note are skipped, so the text changes only when a linked record's fields,
    // or the order or number of such records, change.
    if (!r.noteId) continue;
    if (!out.empty()) out += '\n';
    out += fmt::format("{}|{}|{}|{}", r.path, *r.noteId, r.uploading, r.size);
  }
  return out;
}

TileStatus tileStatus(const SavedRecording& r, const SingleNote::State* live, const AppLocalizations& l) {
  TileStatus s;
  if (!r.noteId) {
    s.chip = std::make_pair(l.savedRecordings_localOnly(), ChipTone::warning);
    return s;
  }
  if (!live) return s;
  // While the note is loading it is treated as absent, so an old value sets no title or chip.
  const Note* note = live->note && !live->isLoading ? &*live->note : nullptr;
  if (live->error) s.unavailable = "stream_error";
  else if (note && (note->state == NoteState::error || hasProcessingError(*note))) s.unavailable = "processing_error";
  if (note && note->state == NoteState::archived) s.archived = true;
  if (!s.unavailable && note && note->state == NoteState::completed)
    s.title = note->title && !note->title->empty() ? *note->title : l.note_untitledNote();
  const bool processing = note && (note->state == NoteState::processing || note->state == NoteState::uploading);
  // The order decides: a completed note with a processing error has no title and shows as
  // unavailable, not as synced.
  if (s.unavailable) s.chip = std::make_pair(l.savedRecordings_noteUnavailable(), ChipTone::warning);
  else if (s.title) s.chip = std::make_pair(l.savedRecordings_chipSynced(), ChipTone::success);
  else if (processing) s.chip = std::make_pair(l.note_processing(), ChipTone::neutral);
  return s;
}

bool AttentionPresenceLog::shouldLog(const NotesAttentionState& s) {
  const std::array<bool, 3> now{s.pendingNotesCount >= 1, s.interruptedRecordingsCount >= 1, s.orphanedRecordingsCount >= 1};
  // The first call logs even when all three counts are zero.
  bool log = !last_;
  for (std::size_t i = 0; !log && i < 3; ++i) log = now[i] && !(*last_)[i];
  if (log) last_ = now;
  return log;
}

}  // namespace tess::app::recordings

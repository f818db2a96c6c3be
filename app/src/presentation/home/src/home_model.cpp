/*
 * Computes what the home screen shows from values passed in: tabs and title, notes grouped by age,
 * date labels, note cards, the rows of the folders sheet, the day limits of the date filter and
 * the order of to-do items. The functions keep no state between calls apart from one constant
 * date, and the current time comes in as an argument where it matters. Grouping, labels and day
 * limits share one route: a moment is turned into local wall-clock parts, and days are compared
 * from those. For a note card, the flags are worked out first, and title, subtitle and border are
 * then chosen from them in a fixed order of priority.
 */
#include "tess/app/presentation/home/home_model.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

const char* homeTabName(HomeTab tab) {
  switch (tab) {
    case HomeTab::notes: return "notes";
    case HomeTab::todo: return "todo";
    case HomeTab::calendar: return "calendar";
    case HomeTab::smartChat: return "smartChat";
  }
  return "notes";
}

// Searches by way of homeTabName(), so both directions share one set of names. A new tab has to be
// added to this list as well, or its name will not be found. Unknown names give no tab.
std::optional<HomeTab> homeTabFromName(const std::string& name) {
  for (HomeTab t : {HomeTab::notes, HomeTab::todo, HomeTab::calendar, HomeTab::smartChat})
    if (name == homeTabName(t)) return t;
  return std::nullopt;
}

std::vector<HomeTab> enabledHomeTabs(const HomeTabFlags& flags) {
  std::vector<HomeTab> tabs{HomeTab::notes};
  if (flags.todo) tabs.push_back(HomeTab::todo);
  if (flags.calendar) tabs.push_back(HomeTab::calendar);
  if (flags.smartChat) tabs.push_back(HomeTab::smartChat);
  return tabs;
}

int indexOfTab(HomeTab tab, const std::vector<HomeTab>& tabs) {
  auto it = std::find(tabs.begin(), tabs.end(), tab);
  return it == tabs.end() ? -1 : static_cast<int>(it - tabs.begin());
}

// Falls back to notes when the selected tab is not among the enabled ones, for instance after its
// flag was turned off.
HomeTab effectiveHomeTab(HomeTab selected, const std::vector<HomeTab>& tabs) {
  return indexOfTab(selected, tabs) < 0 ? HomeTab::notes : selected;
}

// Only neighbouring pages are animated: 1 to 2 slides, while 0 to 3 jumps and so does not pass
// through the pages between.
PageMove pageMoveFor(int currentPage, int targetPage) {
  if (currentPage == targetPage) return PageMove::none;
  return std::abs(currentPage - targetPage) == 1 ? PageMove::animate : PageMove::jump;
}

std::string homeAppBarTitle(const AppLocalizations& l10n, HomeTab selected, bool firstUseDue) {
  if (firstUseDue) return l10n.appBar_title();
  switch (selected) {
    case HomeTab::notes: return l10n.appBar_notesTitle();
    case HomeTab::todo: return l10n.appBar_todoTitle();
    case HomeTab::calendar: return l10n.appBar_calendarTitle();
    case HomeTab::smartChat: return l10n.appBar_chatTitle();
  }
  return l10n.appBar_notesTitle();
}

// Smart chat hides the bar whatever the other inputs say. On other tabs it is hidden during first
// use, unless one of the three exceptions holds.
bool homeBottomBarHidden(const BottomBarInputs& in) {
  if (in.selected == HomeTab::smartChat) return true;
  return in.firstUseDue && !in.controlVariantLandingUser && !in.meetingBotActive && !in.recordingSessionActive;
}

bool firstUseDue(bool sectionFlagOn, const HomeNotesFilter& filter, const std::vector<Note>& loadedNotes) {
  if (!sectionFlagOn || filter.type != NotesFilterType::all) return false;
  // An empty list also passes, so a user without notes counts as being in first use, just like one
  // who has nothing but sample notes. A single note of their own ends it.
  return std::all_of(loadedNotes.begin(), loadedNotes.end(), [](const Note& n) { return n.isSampleNote; });
}

bool HomeNoteBuckets::empty() const {
  return today.empty() && thisWeek.empty() && pastWeek.empty() && thisMonth.empty() && older.empty();
}

namespace {

// Local wall-clock parts of a moment, read from its local ISO form ("2025-03-03T14:05:00.000").
struct LocalParts {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Fields that sscanf cannot read keep their defaults, so an unreadable text yields midnight of
// 1970-01-01. The fraction of a second is ignored.
LocalParts localParts(DateTime t) {
  LocalParts p;
  const std::string iso = t.toLocal().toIso8601String();
  std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d", &p.year, &p.month, &p.day, &p.hour, &p.minute, &p.second);
  return p;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is made to start in March, so January and February belong to the year before and a
  // leap day falls at the very end.
  y -= m <= 2;
  // Eras are blocks of 400 years with 146097 days each. The shift by 399 makes the division round
  // down for negative years too.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. For 1970-01-01 the year is 1969, so era is 4, yoe 369,
  // doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t epochSeconds(DateTime t) {
  const std::int64_t us = t.microsecondsSinceEpoch;
  // Rounds down and not towards zero, so moments before 1970 land in the right second: -1
  // microsecond becomes -1, not 0.
  return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
}

// Seconds since the local epoch (wall clock).
std::int64_t localSeconds(const LocalParts& p) {
  // Every day counts as 86400 seconds here, whatever the clocks do. Such values may be compared
  // with each other but not with epochSeconds(), which counts real elapsed time.
  return daysFromCivil(p.year, p.month, p.day) * 86400 + p.hour * 3600 + p.minute * 60 + p.second;
}

}  // namespace

// Sorts newest first and then moves each note into exactly one group, so the groups keep that
// order. The first matching test wins. On Thursday 20 March 2025, the 20th is today, the 17th to
// 19th this week, the 13th to 16th the past week, the 1st to 12th this month, and February is
// older.
HomeNoteBuckets bucketNotes(std::vector<Note> notes, DateTime now) {
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return a.createdAt.microsecondsSinceEpoch > b.createdAt.microsecondsSinceEpoch;
  });
  const LocalParts n = localParts(now);
  const std::int64_t todayDays = daysFromCivil(n.year, n.month, n.day);
  const std::int64_t todayStart = todayDays * 86400;
  // 1970-01-01 was a Thursday: Monday is 0 in (days + 3) mod 7.
  const std::int64_t weekday = ((todayDays + 3) % 7 + 7) % 7;
  // On Wednesday 5 March 2025 weekday is 2, so the week starts on 3 March. On a Monday it starts
  // today, which leaves the range for thisWeek empty.
  const std::int64_t mondayStart = (todayDays - weekday) * 86400;
  const std::int64_t monthStart = daysFromCivil(n.year, n.month, 1) * 86400;
  // Seven days of 24 hours before the start of today, in elapsed time: across a change of the
  // clocks the boundary lies an hour off the wall-clock midnight.
  std::tm midnight{};
  midnight.tm_year = n.year - 1900;
  midnight.tm_mon = n.month - 1;
  midnight.tm_mday = n.day;
  // Lets mktime work out whether summer time applies on that day. With a fixed 0 the instant could
  // be an hour off.
  midnight.tm_isdst = -1;
  const std::int64_t todayStartInstant = static_cast<std::int64_t>(std::mktime(&midnight));
  const std::int64_t weekBeforeInstant = todayStartInstant - 604800;

  HomeNoteBuckets b;
  for (auto& note : notes) {
    const std::int64_t t = localSeconds(localParts(note.createdAt));
    if (t >= todayStart && t < todayStart + 86400) {
      b.today.push_back(std::move(note));
    } else if (weekday != 0 && t >= mondayStart && t < todayStart) {
      // Tested ahead of the month, so in a week that crosses into a new month the days of the old
      // month still count as this week.
      b.thisWeek.push_back(std::move(note));
    } else if (epochSeconds(note.createdAt) >= weekBeforeInstant && t < mondayStart) {
      // The lower limit is a real instant and the upper one wall-clock time, hence the two
      // different conversions of createdAt. This also comes before the month test, so late
      // February can be in the past week in early March.
      b.pastWeek.push_back(std::move(note));
    } else if (t < monthStart) {
      b.older.push_back(std::move(note));
    } else if (t < mondayStart) {
      b.thisMonth.push_back(std::move(note));
    } else {
      // What is left here is dated after today, since earlier dates have matched one of the tests
      // above.
      b.older.push_back(std::move(note));
    }
  }
  return b;
}

std::string noteDateLabel(DateTime date, DateTime now, const AppLocalizations& l) {
  const LocalParts d = localParts(date);
  const LocalParts n = localParts(now);
  const std::string time = fmt::format("{:02}:{:02}", d.hour, d.minute);
  // Compares calendar days, not elapsed hours: a note from 23:50 yesterday gets its full date even
  // at 00:10.
  if (d.year == n.year && d.month == n.month && d.day == n.day) return time;
  // Month abbreviations in the interface language.
  const std::string months[] = {l.month_jan(), l.month_feb(), l.month_mar(), l.month_apr(), l.month_may(), l.month_jun(),
                                l.month_jul(), l.month_aug(), l.month_sep(), l.month_oct(), l.month_nov(), l.month_dec()};
  // The clamp keeps the index between 0 and 11 whatever month was parsed. With "Mar" as the
  // abbreviation, the result reads "3 Mar 2025, 14:05".
  return fmt::format("{} {} {}, {}", d.day, months[std::clamp(d.month, 1, 12) - 1], d.year, time);
}

// Lets ICU choose the order and form of the parts named in the skeleton for this language. If any
// ICU step fails, the day is given as plain digits, such as 2025-03-03.
std::string localizedDayText(int year, int month, int day, const std::string& skeleton, const std::string& localeName) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(localeName.c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
  icu::UnicodeString pattern;
  // The generator may be used only if its creation succeeded. The next check then covers both
  // creating it and finding the pattern.
  if (U_SUCCESS(status)) pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return fmt::format("{}-{:02}-{:02}", year, month, day);
  // The calendar takes ownership of the cloned zone. ICU calls do nothing once status holds an
  // error, so one check after the formatter is enough for all these steps.
  icu::GregorianCalendar calendar(icu::TimeZone::getGMT()->clone(), locale, status);
  // Without this the current time of day would stay in the fields that set() leaves alone.
  calendar.clear();
  calendar.set(year, month - 1, day);
  const UDate when = calendar.getTime(status);
  icu::SimpleDateFormat formatter(pattern, locale, status);
  if (U_FAILURE(status)) return fmt::format("{}-{:02}-{:02}", year, month, day);
  // Must be the zone the calendar used. With the machine's own zone, midnight GMT would appear as
  // the previous day anywhere west of it.
  formatter.setTimeZone(*icu::TimeZone::getGMT());
  icu::UnicodeString out;
  formatter.format(when, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

ScrollDecision notesScrollDecision(double position, double maxExtent, double lastLoggedPosition) {
  ScrollDecision out;
  // True from 80 percent on, for example at 800 of 1000. A list too short to scroll has an extent
  // of 0, so it asks for more at position 0; the return below then avoids dividing by zero.
  out.loadMore = position >= 0.8 * maxExtent;
  if (maxExtent <= 0) return out;
  const auto now = std::lround(position / maxExtent * 100);
  const auto last = std::lround(lastLoggedPosition / maxExtent * 100);
  // Logs once the position is 100 percentage points away from the last logged one. From 0 in a
  // list of 1000, that is reached at 995, which rounds to 100, and not at 990.
  out.logScroll = std::abs(now - last) >= 100;
  return out;
}

// An exception_ptr cannot be inspected directly, so it is thrown again and caught by type. No
// error, or one of another type, gives false.
bool isPermissionDenied(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const cloud::CloudException& e) {
    return e.code() == "permission-denied";
  } catch (...) {
  }
  return false;
}

// Sorts a failure into one of three labels. No error at all and types not caught by name both end
// as "stream_error".
std::string classifyNotesLoadError(std::exception_ptr error) {
  if (!error) return "stream_error";
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutException&) {
    return "auth_null_timeout";
  } catch (const cloud::CloudException& e) {
    return e.code() == "permission-denied" ? "permission_denied" : "stream_error";
  } catch (...) {
  }
  return "stream_error";
}

std::string notesLoadErrorText(std::exception_ptr error) {
  std::string text = "unknown error";
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
  }
  // Caps the text at 300 bytes. Without an error, or with one not derived from std::exception, it
  // is still "unknown error".
  return text.size() > 300 ? text.substr(0, 300) : text;
}

std::string processingErrorTitle(const AppLocalizations& l, std::optional<ProcessingErrorType> type) {
  // A missing type gets the same title as the types that the switch leaves to its default.
  if (!type) return l.processingError_unknown_title();
  switch (*type) {
    case ProcessingErrorType::audioTooShort: return l.processingError_audioTooShort_title();
    case ProcessingErrorType::audioTooLong: return l.processingError_audioTooLong_title();
    case ProcessingErrorType::fileTooLarge: return l.processingError_fileTooLarge_title();
    case ProcessingErrorType::fileEmpty: return l.processingError_fileEmpty_title();
    case ProcessingErrorType::noAudioTrack: return l.processingError_noAudioTrack_title();
    case ProcessingErrorType::noSpeechDetected: return l.processingError_noSpeechDetected_title();
    case ProcessingErrorType::noReadableTextFound: return l.processingError_noReadableText_title();
    case ProcessingErrorType::corruptedFile: return l.processingError_corruptedFile_title();
    case ProcessingErrorType::unsupportedFormat: return l.processingError_unsupportedFormat_title();
    case ProcessingErrorType::videoUnavailable: return l.processingError_videoUnavailable_title();
    case ProcessingErrorType::videoTooLong: return l.noteError_title_videoTooLong();
    case ProcessingErrorType::fileAccessDenied: return l.processingError_fileAccessDenied_title();
    case ProcessingErrorType::passwordProtected: return l.processingError_passwordProtected_title();
    case ProcessingErrorType::transcriptionFailed: return l.processingError_transcriptionFailed_title();
    case ProcessingErrorType::uploadTimeout: return l.processingError_uploadTimeout_title();
    default: return l.processingError_unknown_title();
  }
}

std::string noteKindIcon(const Note& note) {
  const std::string kind(note.input.type());
  if (kind == "audio_recording") return "assets/icons/phosphor/regular/microphone.svg";
  if (kind == "youtube_video_link") return "assets/icons/phosphor/fill/play.svg";
  if (kind == "document") return "assets/icons/phosphor/regular/article.svg";
  if (kind == "podcast_episode") return "assets/icons/phosphor/regular/headphones.svg";
  if (kind == "meeting_recording") return "assets/icons/phosphor/regular/video-camera.svg";
  return "assets/icons/phosphor/regular/file-text.svg";
}

std::optional<NoteCardPicture> noteCardPicture(const Note& note) {
  // A note that failed or is still being worked on gets no picture, whatever its input is.
  if (isNoteError(note) || isNoteInProgress(note)) return std::nullopt;
  // rfind with start 0 tests just the beginning, so "image/png" matches while a type that has
  // "image/" further on does not.
  if (const auto* doc = note.input.as<NoteInput::Document>(); doc && doc->contentType && doc->contentType->rfind("image/", 0) == 0)
    return NoteCardPicture{"assets/icons/phosphor/regular/image.svg", true};
  if (const auto* meeting = note.input.as<NoteInput::MeetingRecording>()) {
    switch (meetingProviderFromUrl(meeting->meetingUrl)) {
      case MeetingProvider::googleMeet: return NoteCardPicture{"assets/svg_icons/icon-google-meet.svg", false};
      case MeetingProvider::zoom: return NoteCardPicture{"assets/svg_icons/icon-zoom.svg", false};
      case MeetingProvider::teams: return NoteCardPicture{"assets/svg_icons/icon-teams.svg", false};
      case MeetingProvider::unknown: return NoteCardPicture{"assets/svg_icons/tile-meeting.svg", true};
    }
  }
  return std::nullopt;
}

// Detects the change and not the condition: it is true only if the earlier copy of the same note
// was in progress and the current one ended well. Comparing two finished copies gives false, so a
// completed note is not announced again.
bool noteJustCompleted(const Note& previous, const Note& current) {
  return previous.id == current.id && isNoteInProgress(previous) && !isNoteInProgress(current) && !isNoteError(current) &&
         !isTranscriptTooShort(current);
}

LoggingEvent noteProcessingCompletedEvent(const Note& note) {
  std::optional<std::chrono::microseconds> processing;
  std::optional<std::string> provider, model;
  if (const BaseOutputData* summary = note.outputs.find(NoteOutputType::summary)) {
    const std::int64_t us = summary->updatedAt.microsecondsSinceEpoch - note.createdAt.microsecondsSinceEpoch;
    // Cuts to whole seconds: 12345678 microseconds become 12000000. A note without a summary has
    // no processing time, provider or model in the event.
    processing = std::chrono::microseconds(us / 1'000'000 * 1'000'000);
    if (const auto data = summaryData(*summary)) {
      provider = data->llmProvider;
      model = data->llmModel;
    }
  }
  const double audio = noteAudioDurationSecs(note);
  // A duration of 0 is passed on as absent, so the event does not claim an audio length of zero.
  return NoteCreationEvents::noteProcessingComplete(note.id, std::string(note.input.type()), processing,
                                                    audio > 0 ? std::optional<double>(audio) : std::nullopt, provider, model);
}

NoteCardView noteCardView(const Note& note, const AppLocalizations& l, DateTime now, const NoteCardInputs& in) {
  NoteCardView v;
  const bool inError = isNoteError(note);
  const bool processingError = hasProcessingError(note);
  // Either sign is enough: an upload running according to the inputs, or the state stored in the
  // note.
  v.uploading = in.uploadRunning || note.state == NoteState::uploading;
  const std::int64_t sinceUpdate = (now.microsecondsSinceEpoch - note.updatedAt.microsecondsSinceEpoch) / 1'000'000;
  // The note says it is uploading, but there is no upload entry for it and it has not changed for
  // over three minutes. At 180 whole seconds it still counts as uploading, from 181 on as
  // interrupted.
  const bool interrupted = note.state == NoteState::uploading && !in.uploadEntry && sinceUpdate > 180;
  // Uploading and failing both take precedence, so a card is never processing together with either
  // of them.
  v.processing = isNoteInProgress(note) && !v.uploading && !inError;
  v.transientError = inError && !processingError;
  const bool busy = v.uploading || v.processing;
  const bool tooShort = isTranscriptTooShort(note);
  v.layout = busy ? NoteCardLayout::progress : NoteCardLayout::compact;
  const bool progress = v.layout == NoteCardLayout::progress;

  // The order of these tests is the priority. An interrupted upload also counts as uploading, so
  // it has to be asked first, and a running upload hides an error left in the note. A content
  // failure names its cause, other failures are split into network and the rest, and the note's
  // own title is reached only when none of the states applies.
  if (progress && interrupted) v.title = l.noteUpload_interruptedTitle();
  else if (progress && v.uploading) v.title = l.note_uploading_title();
  else if (in.firstNoteError) v.title = l.firstNoteError_pageTitle();
  else if (inError && processingError) v.title = processingErrorTitle(l, effectiveProcessingErrorType(note));
  else if (inError && categorizeUploadError(note.error ? std::optional<std::string_view>(*note.error) : std::nullopt) ==
                          UploadErrorCategory::network)
    v.title = l.note_networkError();
  else if (inError) v.title = l.processingError_transcriptionFailed_title();
  else if (isNoteInProgress(note)) v.title = l.note_processing();
  else if (tooShort) v.title = l.noteError_title_transcriptTooShort();
  else if (note.title) v.title = *note.title;
  else v.title = l.note_ready();

  if (progress) {
    if (v.processing) v.subtitle = NoteCardSubtitle::processing;
    else if (interrupted) v.subtitle = NoteCardSubtitle::retryNow;
    else v.subtitle = NoteCardSubtitle::none;
  } else {
    // The retry hint is for failures without a processing error. Content failures show the date
    // like a finished note, as their title already gives the cause.
    v.subtitle = v.transientError ? NoteCardSubtitle::retryHint : NoteCardSubtitle::date;
  }

  // Work under way wins over an error, so a retried note is not framed as failed. If none of the
  // branches applies, the border keeps the default of NoteCardView.
  if (busy || in.firstNoteError) v.border = NoteCardTone::neutral;
  // A failed note reads as too short (it has no transcript); the table of states gives it the
  // error border unless its failure is a content failure.
  else if (processingError || (tooShort && !inError)) v.border = NoteCardTone::warning;
  else if (inError) v.border = NoteCardTone::error;
  // A transient failure does not open on tap, while a note with a content failure does.
  v.opensOnTap = !v.transientError;
  return v;
}

std::optional<std::string> uploadTimeLeftText(const AppLocalizations& l, const UploadProgress& entry) {
  const std::optional<std::int64_t> left = entry.estimatedSecondsRemaining();
  if (!left) return std::nullopt;
  // The finest wording available wins: seconds if the entry offers them, then about a minute up to
  // 90 seconds left, then minutes. Without an estimate there is no text.
  if (auto seconds = entry.roundedSeconds()) return l.upload_time_remaining_less_than_x_seconds(std::to_string(*seconds));
  if (*left <= 90) return l.upload_time_remaining_about_a_minute();
  if (auto minutes = entry.roundedMinutes()) return l.upload_time_remaining_about_x_minutes(std::to_string(*minutes));
  return std::nullopt;
}

std::optional<std::string> meetingDurationText(const AppLocalizations& l, std::chrono::seconds duration) {
  if (duration.count() < 1) return std::nullopt;
  const std::int64_t hours = duration.count() / 3600;
  const std::int64_t minutes = duration.count() % 3600 / 60;
  if (hours > 0 && minutes > 0) return l.meeting_duration_hours_minutes(hours, minutes);
  // Less than a minute is shown as 1 minute, so 45 seconds never reads as 0. 3725 seconds give 1
  // hour 2 minutes, and 3630 give just 1 hour, since the odd 30 seconds are dropped.
  if (hours == 0) return l.meeting_duration_minutes(std::max<std::int64_t>(1, duration.count() / 60));
  return l.meeting_duration_hours(hours);
}

// ---- folders sheet ----

std::vector<FolderSheetRow> folderSheetRows(const FolderSheetInputs& in) {
  // Rows come in a fixed order: all notes, pinned folders, favorites, shared, the other folders,
  // recently deleted. Outside browse mode just the all row and the folders remain, and the
  // selection then follows currentFolderId instead of the filter.
  const bool browse = in.mode == FoldersSheetMode::browse;
  auto lower = [](std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of UTF-8 text can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  auto byName = [&](std::vector<Folder> list) {
    // Names that differ only in case count as equal and keep the order they came in.
    std::stable_sort(list.begin(), list.end(), [&](const Folder& a, const Folder& b) { return lower(a.name) < lower(b.name); });
    return list;
  };
  std::vector<Folder> pinned, regular;
  for (const Folder& f : in.folders) {
    // The loop runs over the folders and not over the pins, so a pinned id without a folder
    // produces no row.
    const bool isPinned = std::find(in.pinnedIds.begin(), in.pinnedIds.end(), f.id) != in.pinnedIds.end();
    (isPinned ? pinned : regular).push_back(f);
  }
  auto folderRow = [&](const Folder& f, FolderRowVariant v) {
    FolderSheetRow r{v, f, std::int64_t{0}, false};
    // A folder that is missing from the counts shows 0.
    if (auto it = in.folderCounts.find(f.id); it != in.folderCounts.end()) r.count = it->second;
    r.selected = browse ? (in.filter.type == NotesFilterType::folder && in.filter.folderId == f.id)
                        : (in.currentFolderId == f.id);
    return r;
  };
  std::vector<FolderSheetRow> rows;
  rows.push_back({FolderRowVariant::all, std::nullopt, in.allCount,
                  browse ? in.filter.type == NotesFilterType::all : !in.currentFolderId});
  for (const Folder& f : byName(pinned)) rows.push_back(folderRow(f, FolderRowVariant::pinnedFolder));
  if (browse) {
    rows.push_back({FolderRowVariant::favorites, std::nullopt, in.favoritesCount,
                    in.filter.type == NotesFilterType::favorites});
    // The shared row appears only when there is something in it, unlike favorites, which stays at
    // 0.
    if (in.sharedCount > 0)
      rows.push_back({FolderRowVariant::sharedWithMe, std::nullopt, in.sharedCount, in.filter.type == NotesFilterType::shared});
  }
  for (const Folder& f : byName(regular)) rows.push_back(folderRow(f, FolderRowVariant::regularFolder));
  if (browse && in.recentlyDeletedEnabled) rows.push_back({FolderRowVariant::recentlyDeleted, std::nullopt, std::nullopt, false});
  return rows;
}

// ---- filter sheet ----

int activeFilterCount(std::size_t categories, bool sortChanged, bool dateChanged) {
  // Each category counts on its own, while sorting and dates add at most one each: two categories
  // with a changed sort order make 3.
  return static_cast<int>(categories) + (sortChanged ? 1 : 0) + (dateChanged ? 1 : 0);
}

namespace {
// The local midnight of a moment's calendar day.
DateTime dayOf(DateTime t) {
  const LocalParts p = localParts(t);
  return parseIso8601(fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day));
}
const DateTime& firstPickableDay() {
  static const DateTime first = parseIso8601("2020-01-01");
  return first;
}
}  // namespace

DayBounds startDayBounds(std::optional<DateTime> start, std::optional<DateTime> end, DateTime today) {
  // The start may not lie after the chosen end, or after today if no end is set. With an end of 10
  // March and no start, the range runs from the first pickable day to 10 March and opens on 10
  // March.
  DayBounds b{firstPickableDay(), end ? dayOf(*end) : dayOf(today), {}};
  b.initial = start ? dayOf(*start) : b.last;
  return b;
}

DayBounds endDayBounds(std::optional<DateTime> start, std::optional<DateTime> end, DateTime today) {
  // The counterpart for the end: it may not lie before the chosen start, and its last day is
  // today.
  DayBounds b{start ? dayOf(*start) : firstPickableDay(), dayOf(today), {}};
  b.initial = end ? dayOf(*end) : b.last;
  return b;
}

// ---- to-do tab ----

std::vector<TodolistItem> todoDisplayOrder(std::vector<TodolistItem> items) {
  // Moves completed items behind the open ones. The stable form keeps the order within both
  // groups, so ticking an item off does not shuffle the others.
  std::stable_partition(items.begin(), items.end(), [](const TodolistItem& i) { return !i.completed; });
  return items;
}

}  // namespace tess::app

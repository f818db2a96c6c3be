/*
 * Turns a note and a few facts handed in by the caller into plain answers: menu entries, a retry
 * route, a share kind and the rows of the details sheet. The functions keep no state between calls
 * and change nothing in the note; the one look at the device's files goes through a callback.
 * Languages and word counts are read from outputs in the completed state alone, so half-made
 * results never reach the menu or the sheet. The language helpers feed the menu's repair entry,
 * while the formatting and naming helpers feed the rows of the sheet.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/utils/media_utils.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/options/note_options.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

namespace {

// True also promises that `outputFor(kind)` is not null. Callers below dereference that pointer
// right after this check, so keep both halves of the test together.
bool outputDone(const Note& note, NoteOutputType kind) {
  const BaseOutputData* out = note.outputFor(kind);
  return out && out->state == NoteOutputState::completed;
}

// Works byte by byte. The lambda takes `unsigned char` because `std::tolower` is undefined for
// negative values, which a plain `char` can hold for non-ASCII text.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Cuts at the first "_" or "-" and lower-cases the rest: "pt-BR" and "pt_PT" both give "pt".
// Without a separator the search yields `npos` and the whole code is kept.
std::string firstPart(std::string_view code) { return lower(code.substr(0, code.find_first_of("_-"))); }

// Absent and empty text count as the same thing throughout these rules. True also means the
// optional may be dereferenced.
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::string trimNoteTitle(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  // For "  Hi " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2. Empty
  // or blank text has no such index and must return early, before the subtraction.
  const auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(text.substr(b, text.find_last_not_of(ws) - b + 1));
}

std::string_view noteOptionsSourceName(NoteOptionsMenuSource source) {
  return source == NoteOptionsMenuSource::noteCard ? "note_card" : "note_detail";
}

// A finished speaker view with an empty language does not end the search; the transcript is asked
// next. The code is returned as stored, with its case and region, so compare it through
// `transcriptLanguagesMismatch` rather than directly.
std::optional<std::string> detectedTranscriptLanguage(const Note& note) {
  if (outputDone(note, NoteOutputType::diarization))
    if (auto data = diarizationData(*note.outputFor(NoteOutputType::diarization)); data && !data->language.empty())
      return data->language;
  if (outputDone(note, NoteOutputType::transcript))
    if (auto data = transcriptionData(*note.outputFor(NoteOutputType::transcript)); data && nonEmpty(data->language))
      return data->language;
  return std::nullopt;
}

// An empty address is turned into none, so callers can test the optional alone. For an audio
// recording the stored copy counts; a file that exists only at the local path gives none.
std::optional<std::string> reprocessAudioUrl(const Note& note) {
  std::optional<std::string> url;
  if (const auto* audio = note.input.as<NoteInput::AudioRecording>()) url = audio->externalPath;
  else if (const auto* podcast = note.input.as<NoteInput::PodcastEpisode>()) url = podcast->audioUrl;
  else if (const auto* meeting = note.input.as<NoteInput::MeetingRecording>()) url = meeting->audioUrl;
  return nonEmpty(url) ? url : std::nullopt;
}

// An undetected language or automatic output is no mismatch, so nothing is offered on a guess.
// "en" against "de" differs; "pt-BR" against "pt_PT" does not, because regions are cut off first.
bool transcriptLanguagesMismatch(const std::optional<std::string>& detected, std::string_view outputLanguage) {
  if (!nonEmpty(detected) || lower(outputLanguage) == "auto") return false;
  return firstPart(*detected) != firstPart(outputLanguage);
}

NoteRetryDocumentFile noteRetryDocumentFile(const std::optional<std::string>& contentType,
                                            const std::optional<std::string>& fileName, const std::string& localPath) {
  NoteRetryDocumentFile out;
  // A stored type wins without being checked against the extension. The lookup by path may come
  // back empty, which the next line replaces with the generic type.
  out.contentType = nonEmpty(contentType) ? *contentType : MediaUtils::resolveMimeType(std::nullopt, localPath);
  if (out.contentType.empty()) out.contentType = "application/octet-stream";
  const auto slash = localPath.rfind('/');
  // With no stored name, "/tmp/in/report.pdf" gives "report.pdf", and a path without a slash is
  // used whole.
  out.fileName = nonEmpty(fileName) ? *fileName : slash == std::string::npos ? localPath : localPath.substr(slash + 1);
  return out;
}

// The order of the pushes is the order on screen. A finished note of the viewer's own, opened from
// its page with a finished summary, gives rename, edit summary, translate, move, favourite,
// divider, share, details, divider, delete, with the language repair after translate when it
// applies. From a card the same note lacks the edit, translate and repair entries.
std::vector<NoteOptionsEntry> noteOptionsEntries(const Note& note, NoteOptionsMenuSource source, const NoteOptionsFacts& facts) {
  using E = NoteOptionsEntry;
  const bool readOnly = isReadOnlyFor(note, facts.viewerId);
  // Failed notes count as busy too, so they lose the editing entries and the details in the same
  // way as notes still being made.
  const bool busy = isNoteInProgress(note) || isNoteError(note);
  // A note with a processing error gets no retry even when the flag is on.
  const bool retryable = isNoteError(note) && facts.retryFlag && !hasProcessingError(note);
  const bool onPage = source == NoteOptionsMenuSource::noteDetails;
  const bool unusable = hasProcessingError(note) || isTranscriptTooShort(note);
  // The common gate for whatever edits or shares the note: the viewer may change it, it is neither
  // running nor failed, and its content is usable.
  const bool a = !readOnly && !busy && !unusable;
  // The repair needs a stored audio address to read again, a detected language that differs from
  // the output language, and audio not known to be unreachable. Sample notes are left out.
  const bool fixLanguage = onPage && a && !note.isSampleNote && reprocessAudioUrl(note) &&
                           transcriptLanguagesMismatch(detectedTranscriptLanguage(note), facts.outputLanguage) &&
                           facts.originalAudioReachable;
  std::vector<E> out;
  if (a) out.push_back(E::rename);
  if (a && onPage && outputDone(note, NoteOutputType::summary)) out.push_back(E::editSummary);
  if (a && onPage) out.push_back(E::translate);
  if (fixLanguage) out.push_back(E::fixLanguage);
  if (!readOnly && retryable) out.push_back(E::retry);
  if (a) {
    out.push_back(E::moveTo);
    out.push_back(E::favorite);
    out.push_back(E::dividerAfterFavorite);
    out.push_back(E::share);
  }
  // Does not depend on the editing gate, so read-only notes and notes with too short a transcript
  // still offer their details.
  if (!busy) out.push_back(E::details);
  if (!readOnly && !note.isSampleNote) {
    // The divider is added when editing entries or retry stand above it. A retryable failed note
    // shows retry, divider, delete; a note in progress shows delete alone, which would otherwise
    // start with a divider.
    if ((!busy && !unusable) || retryable) out.push_back(E::dividerBeforeDelete);
    out.push_back(E::remove);
  }
  // Leaving takes the place of deleting for a viewer who cannot change the note. The two blocks
  // exclude each other through `readOnly`, and a sample note gets neither.
  if (readOnly && !note.isSampleNote) {
    out.push_back(E::dividerBeforeLeave);
    out.push_back(E::leave);
  }
  return out;
}

// None means that no summary, transcript or speaker view is completed, so there is nothing to
// share.
std::optional<NoteOutputType> noteOptionsShareKind(const Note& note, std::optional<NoteOutputType> shown) {
  using K = NoteOutputType;
  if (!outputDone(note, K::summary) && !outputDone(note, K::transcript) && !outputDone(note, K::diarization))
    return std::nullopt;
  // The shown kind may be some other output or one still being made, so it is taken only when it
  // is among these three and completed.
  if (shown && (*shown == K::diarization || *shown == K::transcript || *shown == K::summary) && outputDone(note, *shown))
    return shown;
  return outputDone(note, K::summary) ? K::summary : K::transcript;
}

// The order of the checks matters. Finished outputs come first, so a note that merely carries a
// wrong state is not processed or uploaded again.
NoteRetryRoute noteRetryRoute(const Note& note, const std::function<bool(const std::string&)>& fileExists) {
  using R = NoteRetryRoute;
  if (hasCompletedOutputs(note)) return R::markCompleted;
  // Shared by audio and documents, cheapest remedy first: a copy already stored needs no upload.
  // The foreign-path test comes before the file lookup, since a file held by another device would
  // otherwise be reported as missing. An empty path or an unbound `fileExists` counts as missing.
  auto stored = [&](const std::optional<std::string>& external, const std::string& local, R upload) {
    if (nonEmpty(external)) return R::resetToUploading;
    if (recording::AudioRecordingConfig::isForeignClientPath(local)) return R::foreignPath;
    if (local.empty() || !fileExists || !fileExists(local)) return R::fileMissing;
    return upload;
  };
  if (const auto* audio = note.input.as<NoteInput::AudioRecording>())
    return stored(audio->externalPath, audio->localPath, R::uploadAudio);
  if (const auto* doc = note.input.as<NoteInput::Document>()) return stored(doc->externalPath, doc->localPath, R::uploadDocument);
  // Meetings and podcast episodes have no upload route here: either their audio address is known
  // and processing restarts, or nothing can be done.
  if (const auto* meeting = note.input.as<NoteInput::MeetingRecording>())
    return meeting->audioUrl.empty() ? R::nothing : R::resetToUploading;
  if (const auto* podcast = note.input.as<NoteInput::PodcastEpisode>())
    return podcast->audioUrl.empty() ? R::nothing : R::resetToUploading;
  if (note.input.as<NoteInput::Text>()) return R::replaceText;
  if (note.input.as<NoteInput::YoutubeVideoLink>()) return R::replaceYoutube;
  if (note.input.as<NoteInput::VideoLink>()) return R::replaceVideoLink;
  return R::nothing;
}

// ---- details ----

namespace {

// The defaults matter: `sscanf` leaves fields it did not reach untouched, so text that cannot be
// parsed shows as 1 Jan 1970, 00:00.
struct DetailsLocalParts {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
};

// Converts to local time first, then reads the fields from the ISO text. "2025-03-03T14:05:09"
// gives 2025, 3, 3, 14 and 5; reading stops after the minutes, so seconds and whatever follows are
// ignored.
DetailsLocalParts detailsLocalParts(const DateTime& t) {
  DetailsLocalParts p;
  const std::string iso = t.toLocal().toIso8601String();
  std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d", &p.year, &p.month, &p.day, &p.hour, &p.minute);
  return p;
}

// The clamp keeps the index inside the table: 0 gives "Jan" and 13 gives "Dec".
const char* detailsMonth(int month) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return months[std::clamp(month, 1, 12) - 1];
}

// Decodes to raw bytes, so a UTF-8 character written as several escapes comes out whole. A broken
// escape sets `ok` to false and returns an empty string; callers must look at `ok`, as an empty
// result alone does not tell failure from empty input. A "+" stays a "+".
std::string percentDecode(std::string_view text, bool& ok) {
  std::string out;
  ok = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits are checked before `std::stoi`, which would throw on "zz" and accept a sign. The
    // length test catches an escape cut off at the end, such as "%4".
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      ok = false;
      return {};
    }
    out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    // Skips the two digits; the loop's own step moves past the last one. In "a%20b" the index goes
    // from 1 to 3, then to 4, the "b".
    i += 2;
  }
  return out;
}

}  // namespace

// Units are steps of 1024: 1023 gives "1023 B", and 1536 / 1024.0 gives "1.5 KB".
std::string formatDetailsFileSize(std::int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", bytes / 1024.0);
  if (bytes < 1073741824) return fmt::format("{:.1f} MB", bytes / 1048576.0);
  return fmt::format("{:.1f} GB", bytes / 1073741824.0);
}

std::string formatDetailsDate(const DateTime& when) {
  const auto d = detailsLocalParts(when);
  return fmt::format("{} {} {}", d.day, detailsMonth(d.month), d.year);
}

// Compares local calendar days, not elapsed hours. Seen at 00:10, a note from 23:50 the evening
// before gets its full date.
std::string formatDetailsDateTime(const DateTime& when, const DateTime& now) {
  const auto d = detailsLocalParts(when);
  const auto n = detailsLocalParts(now);
  const std::string time = fmt::format("{:02}:{:02}", d.hour, d.minute);
  if (d.year == n.year && d.month == n.month && d.day == n.day) return time;
  return fmt::format("{} {} {} · {}", d.day, detailsMonth(d.month), d.year, time);
}

// Matching is case-sensitive. The office formats are found by a fragment because their full types
// are long and vary: "application/msword" and the newer wordprocessingml type both contain "word".
// Unrecognised types get the general document label.
std::string documentTypeLabel(const std::optional<std::string>& contentType, const AppLocalizations& l) {
  if (!contentType) return l.noteDetails_typeDocument();
  const std::string& t = *contentType;
  auto has = [&](std::string_view part) { return t.find(part) != std::string::npos; };
  if (t.rfind("image/", 0) == 0) return l.noteDetails_typeImage();
  if (t == "application/pdf") return "PDF";
  if (t == "text/plain") return l.noteDetails_typeTextFile();
  if (has("word")) return "Word";
  if (has("spreadsheetml") || has("ms-excel")) return "Excel";
  if (has("presentationml")) return "PowerPoint";
  if (t == "text/csv") return "CSV";
  if (t == "application/epub+zip") return "EPUB";
  if (has("opendocument")) return "ODT";
  return l.noteDetails_typeDocument();
}

// Returns an empty string when the code names no real language. Otherwise it tries the code as a
// table key, then the key with its region in capitals, then the code as an English language name,
// and finally shows the code itself.
std::string detailsLanguageName(std::string_view code) {
  const std::string key = lower(code);
  if (key.empty() || key == "auto" || key == "unknown") return "";
  // Takes the text inside the first pair of parentheses, so "Deutsch (German)" gives "German". A
  // value without a full pair is returned whole.
  auto englishOf = [](std::string_view value) {
    const auto open = value.find('(');
    const auto close = open == std::string_view::npos ? open : value.find(')', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::string(value);
    return std::string(value.substr(open + 1, close - open - 1));
  };
  const std::string_view* found = outputLanguageName(key);
  if (!found) {
    // Lower-casing has also changed the region, so "pt_br" is looked up again as "pt_BR". This
    // applies to keys with exactly one underscore and something after it.
    const auto bar = key.find('_');
    if (bar != std::string::npos && key.find('_', bar + 1) == std::string::npos && bar + 1 < key.size()) {
      std::string upper = key.substr(bar + 1);
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      found = outputLanguageName(key.substr(0, bar) + "_" + upper);
    }
  }
  if (found) return englishOf(*found);
  // Covers notes that store a name instead of a code: "german" matches the entry whose English
  // name is "German" and takes that spelling.
  for (const auto& entry : outputLanguageNames())
    if (lower(englishOf(entry.name)) == key) return englishOf(entry.name);
  std::string out = key;
  // The key cannot be empty here because of the early return, so the first character exists. An
  // unknown "xx" is shown as "Xx".
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::optional<std::string> extractFileNameFromPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const auto scheme = path.find("://");
  if (scheme != std::string::npos) {
    std::string rest = path.substr(scheme + 3);
    // The query and fragment go before the split, so a slash inside them cannot be taken for a
    // path separator.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.find('/');
    if (slash != std::string::npos) {
      std::string segments = rest.substr(slash + 1);
      while (!segments.empty() && segments.back() == '/') segments.pop_back();
      // An address without path segments falls through to the plain split at the end.
      if (!segments.empty()) {
        const std::string last = segments.substr(segments.rfind('/') == std::string::npos ? 0 : segments.rfind('/') + 1);
        bool ok = true;
        std::string decoded = percentDecode(last, ok);
        // A last segment of "My%20File.pdf" gives "My File.pdf"; one with a broken escape is shown
        // undecoded rather than dropped.
        return ok ? decoded : last;
      }
    }
  }
  // Plain paths are not decoded, since a "%" can be part of a real file name. A path ending in a
  // slash gives an empty string, not none, so callers should test for both.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Unlike `detectedTranscriptLanguage`, this asks the transcript alone and rejects "auto" and
// "unknown", for which `detailsLanguageName` would give an empty label.
std::optional<std::string> originalLanguageOf(const Note& note) {
  if (!outputDone(note, NoteOutputType::transcript)) return std::nullopt;
  auto data = transcriptionData(*note.outputFor(NoteOutputType::transcript));
  if (!data || !nonEmpty(data->language)) return std::nullopt;
  const std::string l = lower(*data->language);
  if (l == "auto" || l == "unknown") return std::nullopt;
  return data->language;
}

namespace {

std::string typeLabel(const Note& note, const AppLocalizations& l) {
  // A missing `isRecording` counts as false, so such audio is labelled as audio and not as a
  // recording.
  if (const auto* audio = note.input.as<NoteInput::AudioRecording>())
    return audio->isRecording.value_or(false) ? l.noteDetails_typeRecording() : l.noteDetails_typeAudio();
  if (note.input.as<NoteInput::Document>()) return l.noteDetails_typeDocument();
  if (note.input.as<NoteInput::MeetingRecording>()) return l.import_liveMeeting();
  if (note.input.as<NoteInput::PodcastEpisode>()) return l.noteDetails_typePodcast();
  if (note.input.as<NoteInput::Text>()) return l.noteDetails_typeText();
  if (note.input.as<NoteInput::YoutubeVideoLink>()) return l.noteDetails_typeYouTube();
  if (const auto* video = note.input.as<NoteInput::VideoLink>()) {
    switch (video->sourcePlatform) {
      case VideoSourcePlatform::instagram: return "Instagram";
      case VideoSourcePlatform::tiktok: return "TikTok";
      case VideoSourcePlatform::twitter: return "X";
      case VideoSourcePlatform::facebook: return "Facebook";
      default: return l.noteDetails_typeVideoLink();
    }
  }
  return l.noteDetails_typeDocument();
}

// Zero stands both for no finished transcript and for one without words; the details sheet leaves
// the row out in either case.
std::int64_t transcriptWords(const Note& note) {
  if (!outputDone(note, NoteOutputType::transcript)) return 0;
  auto data = transcriptionData(*note.outputFor(NoteOutputType::transcript));
  if (!data) return 0;
  std::int64_t words = 0;
  for (const auto& s : data->segments) words += countWords(s.text);
  return words;
}

std::int64_t summaryWords(const Note& note) {
  if (!outputDone(note, NoteOutputType::summary)) return 0;
  auto data = summaryData(*note.outputFor(NoteOutputType::summary));
  return data ? countWords(data->summary) : 0;
}

std::string durationText(std::int64_t seconds) { return formatDuration(std::chrono::seconds(seconds)); }

}  // namespace

// Rows appear in the order they are pushed. Title, folder, input fields and dates come from
// `live`, so a rename or move shows while the sheet is open. The type label, word counts and
// original language come from `opened` and stay as they were when the sheet opened.
std::vector<NoteDetailsItem> noteDetailsItems(const Note& opened, const Note& live, const NoteDetailsFacts& facts,
                                              const AppLocalizations& l, const DateTime& now) {
  std::vector<NoteDetailsItem> items;
  auto full = [&](std::string id, std::string label, std::string value, int lines, std::optional<std::string> copy) {
    items.push_back({.id = std::move(id), .label = std::move(label), .value = std::move(value), .maxLines = lines,
                     .fullWidth = true, .copyField = std::move(copy)});
  };
  auto grid = [&](std::string id, std::string label, std::string value, int lines = 1, std::optional<std::string> copy = {}) {
    items.push_back({.id = std::move(id), .label = std::move(label), .value = std::move(value), .maxLines = lines,
                     .copyField = std::move(copy)});
  };
  if (nonEmpty(live.title)) {
    full("name", l.noteDetails_noteName(), *live.title, 3, "note_name");
    // Marks the row just added, so it must directly follow the `full` call. An untitled note has
    // no name row and therefore no rename from here.
    items.back().opensRename = true;
  }
  if (const auto* meeting = live.input.as<NoteInput::MeetingRecording>()) {
    if (!meeting->title.empty()) full("meeting_title", l.noteDetails_meetingTitle(), meeting->title, 2, "meeting_title");
    if (!meeting->meetingUrl.empty()) full("meeting_url", l.noteDetails_meetingUrl(), meeting->meetingUrl, 2, "meeting_url");
  }
  if (const auto* yt = live.input.as<NoteInput::YoutubeVideoLink>(); yt && !yt->videoUrl.empty())
    full("source_url", l.noteDetails_sourceUrl(), yt->videoUrl, 2, "source_url");
  if (const auto* video = live.input.as<NoteInput::VideoLink>(); video && !video->sourceUrl.empty())
    full("source_url", l.noteDetails_sourceUrl(), video->sourceUrl, 2, "source_url");

  grid("type", l.noteDetails_type(), typeLabel(opened, l));
  // A folder whose name is not known gets no row, rather than a blank one that can be tapped.
  if (live.folderId && !live.folderId->empty() && nonEmpty(facts.folderName)) {
    grid("folder", l.noteDetails_folder(), *facts.folderName);
    items.back().opensFolder = true;
  }
  if (facts.sharedByName) {
    std::string name = trimNoteTitle(*facts.sharedByName);
    if (!name.empty()) grid("shared_by", l.noteDetails_sharedBy(), name);
  }
  const std::int64_t tWords = transcriptWords(opened);
  // A lambda because the row's place differs by kind: it follows the duration and, where present,
  // the participants or podcast rows. Text notes and documents never call it.
  auto transcriptLength = [&] {
    if (tWords > 0) grid("transcript_length", l.noteDetails_transcriptLength(), l.note_wordCount(tWords));
  };
  if (const auto* audio = live.input.as<NoteInput::AudioRecording>()) {
    // Absent, zero and negative durations all drop the row, and passing the test means the
    // optional holds a value to dereference.
    if (audio->durationSeconds.value_or(0) > 0) grid("duration", l.noteDetails_duration(), durationText(*audio->durationSeconds));
    transcriptLength();
  } else if (const auto* yt = live.input.as<NoteInput::YoutubeVideoLink>()) {
    if (yt->durationSeconds.value_or(0) > 0) grid("duration", l.noteDetails_duration(), durationText(*yt->durationSeconds));
    transcriptLength();
  } else if (const auto* video = live.input.as<NoteInput::VideoLink>()) {
    if (video->durationSeconds.value_or(0) > 0) grid("duration", l.noteDetails_duration(), durationText(*video->durationSeconds));
    transcriptLength();
  } else if (const auto* meeting = live.input.as<NoteInput::MeetingRecording>()) {
    if (meeting->duration && meeting->duration->count() >= 1)
      grid("duration", l.noteDetails_duration(), durationText(meeting->duration->count()));
    if (meeting->attendees && !meeting->attendees->empty())
      grid("participants", l.noteDetails_participants(), std::to_string(meeting->attendees->size()));
    transcriptLength();
  } else if (const auto* podcast = live.input.as<NoteInput::PodcastEpisode>()) {
    if (podcast->duration && podcast->duration->count() >= 1)
      grid("duration", l.noteDetails_duration(), durationText(podcast->duration->count()));
    if (nonEmpty(podcast->podcastTitle)) grid("podcast_name", l.noteDetails_podcastName(), *podcast->podcastTitle, 2, "podcast_name");
    if (nonEmpty(podcast->author)) grid("podcast_author", l.noteDetails_podcastAuthor(), *podcast->author, 2, "podcast_author");
    if (podcast->publishDate) grid("published", l.noteDetails_publishDate(), formatDetailsDate(*podcast->publishDate));
    transcriptLength();
  } else if (const auto* text = live.input.as<NoteInput::Text>()) {
    // Shown even for zero words, unlike the transcript and summary lengths.
    grid("words", l.noteDetails_words(), l.note_wordCount(countWords(text->content)));
  } else if (const auto* doc = live.input.as<NoteInput::Document>()) {
    grid("file_type", l.noteDetails_fileType(), documentTypeLabel(doc->contentType, l));
    if (doc->size.value_or(0) > 0) grid("size", l.noteDetails_size(), formatDetailsFileSize(*doc->size));
    // Falls back from the stored name to the local path and then the stored address. Each step
    // tests for empty as well as absent, because the extraction can return an empty string.
    std::optional<std::string> name = doc->fileName;
    if (!nonEmpty(name)) name = extractFileNameFromPath(doc->localPath);
    if (!nonEmpty(name) && doc->externalPath) name = extractFileNameFromPath(*doc->externalPath);
    if (nonEmpty(name)) grid("file_name", l.noteDetails_fileName(), *name, 2, "file_name");
  }
  if (const std::int64_t words = summaryWords(opened); words >= 1)
    grid("summary_length", l.noteDetails_summaryLength(), l.note_wordCount(words));
  const auto original = originalLanguageOf(opened);
  if (original) {
    const std::string name = detailsLanguageName(*original);
    grid("original_language", l.noteDetails_originalLanguage(), name);
    if (nonEmpty(live.lang)) {
      const std::string translated = detailsLanguageName(*live.lang);
      // Compares the names shown, not the codes, so "EN" and "en" do not produce a translation row
      // that repeats the original language.
      if (lower(translated) != lower(name)) grid("translated_to", l.noteDetails_translatedTo(), translated);
    }
  } else if (nonEmpty(live.lang)) {
    // With no original language known, the note's own language fills that row under the same id.
    grid("original_language", l.noteDetails_originalLanguage(), detailsLanguageName(*live.lang));
  }
  grid("created", l.noteDetails_created(), formatDetailsDateTime(live.createdAt, now));
  // Integer division drops the seconds: 5 min 59 s gives 5 and no row, while 6 min gives 6 and
  // shows one. Small changes soon after creation therefore do not count as an update.
  const std::int64_t minutes = (live.updatedAt.microsecondsSinceEpoch - live.createdAt.microsecondsSinceEpoch) / 60'000'000;
  if (minutes > 5) grid("updated", l.noteDetails_updated(), formatDetailsDateTime(live.updatedAt, now));
  return items;
}

}  // namespace tess::app

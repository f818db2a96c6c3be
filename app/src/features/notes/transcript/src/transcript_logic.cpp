/*
 * Pure helpers behind the transcript view: they split and compare text, format times, work out
 * scroll offsets, gather speakers and settle what a translation request means. Text is walked by
 * Unicode code point, yet every position handed back is a UTF-8 byte offset. The scroll functions
 * share one contract: they get geometry as plain numbers and return an offset, or nothing when the
 * list should stay put or the input can't be used. The only state kept between calls is the pause
 * object returned at the end, which is one instance for the whole process.
 */
#include "tess/app/features/notes/transcript/transcript_logic.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

namespace {

// Code points of UTF-8 text (an invalid byte reads as U+FFFD).
std::vector<UChar32> codePoints(std::string_view text) {
  std::vector<UChar32> out;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // U8_NEXT moves i past what it read and reports ill-formed input as a negative value, so the
    // loop moves on even over broken bytes.
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

bool isLetter(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }
bool isLetterOrNumber(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }
bool isSpace(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// Cuts at Unicode white space and never yields an empty word, since a run of spaces only finds
// wordStart already at -1. Ill-formed bytes count as part of a word.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t wordStart = -1;
  while (i < n) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c >= 0 && isSpace(c)) {
      if (wordStart >= 0) out.emplace_back(text.substr(wordStart, at - wordStart));
      wordStart = -1;
    } else if (wordStart < 0) {
      wordStart = at;
    }
  }
  // Text that doesn't end in a space still has its last word open here.
  if (wordStart >= 0) out.emplace_back(text.substr(wordStart));
  return out;
}

// The word without the runs of non-letters, non-digits at either end.
std::string stripEdgePunctuation(std::string_view word) {
  std::int32_t begin = 0;
  auto end = static_cast<std::int32_t>(word.size());
  // An ill-formed byte is stripped like punctuation. A word such as "--" loses everything and
  // comes back empty.
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(word.data(), next, end, c);
    if (c >= 0 && isLetterOrNumber(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(word.data(), begin, prev, c);
    if (c >= 0 && isLetterOrNumber(c)) break;
    end = prev;
  }
  return std::string(word.substr(begin, end - begin));
}

// Needs two code points, not two bytes, and at least one letter: "42" and a lone "é" fail, "a1"
// passes.
bool isTeachable(std::string_view word) {
  const auto cps = codePoints(word);
  return cps.size() >= 2 && std::any_of(cps.begin(), cps.end(), isLetter);
}

// The one changed word of a segment, or none.
std::optional<std::string> changedWord(const std::string& before, const std::string& after) {
  const auto a = words(before);
  const auto b = words(after);
  // Words are paired by position, so an added or removed word leaves nothing to compare.
  if (a.size() != b.size()) return std::nullopt;
  std::optional<std::string> found;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    std::string edited = stripEdgePunctuation(b[i]);
    // A change in edge punctuation alone isn't an edit: "Jon," against "Jon" is skipped and a real
    // change elsewhere can still be found.
    if (stripEdgePunctuation(a[i]) == edited) continue;
    if (found) return std::nullopt;
    found = std::move(edited);
  }
  // The test comes after the loop, so a word that was edited down to punctuation, and is now
  // empty, gives none.
  if (found && isTeachable(*found)) return found;
  return std::nullopt;
}

// Expects v to be zero or more, which the callers ensure by clamping. Values of 100 and up keep
// all their digits.
std::string twoDigits(std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

std::int64_t SpeakerColors::getIndex(std::string_view speakerId) { return speakerNumber(speakerId); }

std::string SpeakerColors::displayName(std::string_view speakerId, const std::optional<std::string>& name,
                                       std::string_view prefix) {
  return speakerDisplayName(speakerId, name, prefix);
}

std::uint32_t SpeakerColors::getColor(std::string_view speakerId) {
  static constexpr std::uint32_t palette[10] = {0xFF6366F1, 0xFFEC4899, 0xFF10B981, 0xFFF59E0B, 0xFF8B5CF6,
                                                0xFF06B6D4, 0xFFEF4444, 0xFF14B8A6, 0xFFF97316, 0xFF3B82F6};
  const std::int64_t n = getIndex(speakerId);
  // The remainder of a negative number is negative in C++, so 10 is added before the second
  // modulo: -1 gives -1, then 9, a valid index.
  return palette[((n % 10) + 10) % 10];
}

// Rounds to the nearest second and shows hours only when there are some: 59.5 gives "01:00", 3661
// gives "1:01:01". Negative times read "00:00".
std::string formatTranscriptTimestamp(double seconds) {
  const auto t = std::max<std::int64_t>(0, std::lround(seconds));
  const std::int64_t h = t / 3600;
  const std::string ms = twoDigits((t / 60) % 60) + ":" + twoDigits(t % 60);
  return h > 0 ? std::to_string(h) + ":" + ms : ms;
}

// Rounds down, unlike the formatter above, and never carries minutes into hours: 59.9 gives
// "00:59", 3700 gives "61:40".
std::string formatSpeakerTime(double seconds) {
  const auto t = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(seconds)));
  return twoDigits(t / 60) + ":" + twoDigits(t % 60);
}

// Minutes are neither padded nor carried into hours: 65.4 gives "1:05".
std::string formatEditorTimestamp(double seconds) {
  const auto t = std::max<std::int64_t>(0, std::lround(seconds));
  return std::to_string(t / 60) + ":" + twoDigits(t % 60);
}

// Ten-second buckets of the rounded start: 9.4 falls in bucket 0, while 9.6 rounds to 10 and falls
// in bucket 1.
std::int64_t timeLabelBucket(double start) { return std::lround(start) / 10; }

// Treats all rows as equally tall. With 100 rows, maxExtent 9200 and viewport 800 a row is 100
// high; from offset 0, row 50 has its top at 5000, and the target 4760 puts it 240 down, at 30% of
// the viewport.
std::optional<double> estimatedScrollTarget(int index, int count, double pixels, double maxExtent, double viewport,
                                            bool force) {
  if (count <= 0 || index < 0 || index >= count || viewport <= 0) return std::nullopt;
  const double itemHeight = (maxExtent + viewport) / count;
  const double top = index * itemHeight - pixels;
  const double relTop = top / viewport;
  const double relBottom = (top + itemHeight) / viewport;
  // A row wholly inside the middle band, 20% to 80% of the viewport, is left where it is unless
  // forced.
  if (!force && relTop >= 0.2 && relBottom <= 0.8) return std::nullopt;
  const double target = std::clamp(pixels + (relTop - 0.3) * viewport, 0.0, std::max(0.0, maxExtent));
  // Moves of less than a pixel are dropped, even when forced.
  if (std::abs(target - pixels) < 1) return std::nullopt;
  return target;
}

// Rows first to last - 1 are built and have measured heights; the rest are estimated. With 10
// rows, rows 4 to 6 built at 50, 60 and 70, extent 900 and paddings of 10, each unbuilt row counts
// as (900 - 20 - 180) / 7 = 100, so row 5 starts at 10 + 400 + 50 = 460.
std::optional<double> lazyRowTop(int item, int first, int last, int count, const std::map<int, double>& heights,
                                 double contentExtent, double paddingStart, double paddingEnd) {
  if (item < first || item >= last || first < 0 || last > count) return std::nullopt;
  double built = 0;
  double before = 0;
  for (int j = first; j < last; ++j) {
    auto it = heights.find(j);
    if (it == heights.end()) {
      // The spacers' size follows from every built row's.
      if (j <= item || first > 0) return std::nullopt;
      // With no unbuilt rows above, a height missing below the item can't change its top.
      continue;
    }
    built += it->second;
    if (j < item) before += it->second;
  }
  double spacer = 0;
  if (first > 0) {
    // Every row the list has not built counts as the same estimated size.
    const int missing = count - (last - first);
    if (missing <= 0) return std::nullopt;
    spacer = std::max(0.0, (contentExtent - paddingStart - paddingEnd - built) / missing);
  }
  return paddingStart + first * spacer + before;
}

// Works from a measured top and height, with anchor as the share of the viewport left above the
// row. A row taller than 60% of the viewport can't fit the 20% to 80% band, so it is moved to the
// anchor even when already in view.
std::optional<double> preciseScrollTarget(double top, double height, double pixels, double maxExtent, double viewport,
                                          bool force, double anchor) {
  if (viewport <= 0) return std::nullopt;
  const double relTop = (top - pixels) / viewport;
  const double relBottom = (top + height - pixels) / viewport;
  if (!force && relTop >= 0.2 && relBottom <= 0.8) return std::nullopt;
  const double target = std::clamp(pixels + (relTop - anchor) * viewport, 0.0, std::max(0.0, maxExtent));
  if (std::abs(target - pixels) < 1) return std::nullopt;
  return target;
}

// True means an animation was started. False covers both a list with no clients and a match that
// needs no move.
bool scrollToSearchMatch(ui::ScrollController& scroll, double blockTop, double blockHeight) {
  if (!scroll.hasClients()) return false;
  const ui::ScrollPosition& p = scroll.position();
  const auto target = preciseScrollTarget(blockTop, blockHeight, p.pixels, p.maxScrollExtent, p.viewportDimension, false, 0.3);
  if (!target) return false;
  scroll.animateTo(*target, 250);
  return true;
}

// Narrows a tall row to the line where the match probably sits, guessed from its share of the
// text's bytes. For a row at 1000 with text 824 high and a match at byte 50 of 200, the line
// starts at 1000 + 0.25 * 800 = 1200.
RowSpan searchMatchSpan(double rowTop, double rowHeight, RowSpan text, std::size_t matchStart, std::size_t textBytes,
                        double viewport) {
  constexpr double kLine = 24;  // about one line of body text
  // Up to 60% of the viewport the whole row fits the band preciseScrollTarget accepts, so no
  // narrowing is needed.
  if (rowHeight <= 0.6 * viewport || rowHeight <= kLine || textBytes == 0) return {rowTop, rowHeight};
  // A text span that doesn't lie within the row, give or take half a pixel, is replaced by the
  // full row.
  if (text.height <= 0 || text.top < 0 || text.top + text.height > rowHeight + 0.5) text = {0, rowHeight};
  const double share = std::clamp(static_cast<double>(matchStart) / static_cast<double>(textBytes), 0.0, 1.0);
  return {rowTop + text.top + share * std::max(0.0, text.height - kLine), kLine};
}

// Needs no row heights or viewport: index 25 of 100 with maxExtent 4000 gives 1000. An index out
// of range ends at one of the limits.
std::optional<double> proportionalScrollEstimate(int index, int count, double pixels, double maxExtent) {
  if (count <= 0 || maxExtent <= 0) return std::nullopt;
  const double target = std::clamp(maxExtent * index / count, 0.0, maxExtent);
  if (std::abs(target - pixels) < 1) return std::nullopt;
  return target;
}

// In "a😀b" the emoji takes two units and four bytes, so unit 3 maps to byte 5. Unit 2, inside the
// pair, gives 5 too, so a character is never split. Units past the end give the text's size, and
// zero or less gives 0.
std::size_t utf8OffsetOfUtf16(std::string_view text, std::int64_t unit) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  std::int64_t units = 0;
  while (i < n && units < unit) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    units += (c >= 0x10000) ? 2 : 1;
  }
  return static_cast<std::size_t>(i);
}

std::string trimWhite(std::string_view text) {
  std::int32_t begin = 0;
  auto end = static_cast<std::int32_t>(text.size());
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(text.data(), next, end, c);
    // An ill-formed byte stops the trimming and is kept.
    if (c < 0 || !isSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(text.data(), begin, prev, c);
    if (c < 0 || !isSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(begin, end - begin));
}

// Blank names fail, and so do ill-formed bytes, because U+FFFD is neither letter nor number.
// "Mary-Ann O'Neil" passes, "A. Smith" fails on the dot.
bool isValidSpeakerName(std::string_view name) {
  const auto cps = codePoints(trimWhite(name));
  if (cps.empty()) return false;
  return std::all_of(cps.begin(), cps.end(),
                     [](UChar32 c) { return isLetterOrNumber(c) || isSpace(c) || c == '-' || c == '\''; });
}

// One entry per speaker id, longest total time first. The map holds positions in the vector, which
// stay right because sorting waits until all segments are counted.
std::vector<SpeakerInfo> aggregateSpeakers(const std::vector<DiarizationSegment>& segments) {
  std::vector<SpeakerInfo> speakers;
  std::map<std::string, std::size_t, std::less<>> at;
  for (const auto& s : segments) {
    auto [it, added] = at.try_emplace(s.speaker, speakers.size());
    if (added) speakers.push_back(SpeakerInfo{s.speaker, s.speakerName, 0.0, 0});
    SpeakerInfo& info = speakers[it->second];
    info.totalSeconds += s.end - s.start;
    ++info.segmentCount;
    // The last name that isn't empty wins, so a later rename replaces an earlier name.
    if (s.speakerName && !s.speakerName->empty()) info.name = s.speakerName;
  }
  // A stable sort keeps speakers with equal time in order of first appearance.
  std::stable_sort(speakers.begin(), speakers.end(),
                   [](const SpeakerInfo& a, const SpeakerInfo& b) { return a.totalSeconds > b.totalSeconds; });
  return speakers;
}

std::string speakerLabel(const SpeakerInfo& speaker, std::string_view prefix) {
  if (speaker.name && !speaker.name->empty()) return *speaker.name;
  return std::string(prefix) + " " + speakerOrdinal(SpeakerColors::getIndex(speaker.speakerId));
}

// Only the stored names are trimmed here, so newName must come in trimmed to match. The speaker
// being renamed is skipped, and the first match wins.
std::optional<SpeakerInfo> mergeTargetFor(const std::vector<SpeakerInfo>& speakers, const std::string& renamingId,
                                          const std::string& newName) {
  for (const auto& s : speakers)
    if (s.speakerId != renamingId && s.name && trimWhite(*s.name) == newName) return s;
  return std::nullopt;
}

// Keeps the order of first appearance and the first name present, where aggregateSpeakers sorts
// and prefers the last. A name that is set but empty counts as present here.
std::vector<SpeakerInfo> uniqueSpeakers(const std::vector<DiarizationSegment>& segments) {
  std::vector<SpeakerInfo> out;
  for (const auto& s : segments) {
    auto it = std::find_if(out.begin(), out.end(), [&](const SpeakerInfo& i) { return i.speakerId == s.speaker; });
    if (it == out.end()) {
      out.push_back(SpeakerInfo{s.speaker, s.speakerName, 0.0, 0});
      // push_back may move the vector's storage, so the iterator is taken again.
      it = out.end() - 1;
    } else if (!it->name && s.speakerName) {
      it->name = s.speakerName;
    }
    it->totalSeconds += s.end - s.start;
    ++it->segmentCount;
  }
  return out;
}

std::optional<std::string> detectSingleTokenReplacement(const std::vector<std::string>& after,
                                                        const std::vector<std::string>& before) {
  // Segments are paired by index, so lists of different length can't be compared.
  if (after.size() != before.size()) return std::nullopt;
  std::optional<std::string> found;
  bool differed = false;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::string a = trimWhite(after[i]);
    const std::string b = trimWhite(before[i]);
    if (a == b) continue;
    if (differed) return std::nullopt;
    differed = true;
    found = changedWord(b, a);
    if (!found) return std::nullopt;
  }
  return found;
}

std::string toString(TranscriptTranslationAction action) {
  switch (action) {
    case TranscriptTranslationAction::translate: return "TranscriptTranslationAction.translate";
    case TranscriptTranslationAction::revertToOriginal: return "TranscriptTranslationAction.revertToOriginal";
    case TranscriptTranslationAction::alreadyTranslated: return "TranscriptTranslationAction.alreadyTranslated";
    case TranscriptTranslationAction::alreadyInLanguage: return "TranscriptTranslationAction.alreadyInLanguage";
  }
  return "TranscriptTranslationAction.translate";
}

// Brings tags to one spelling for comparison: " en-US " becomes "en_us". Blank and placeholder
// tags count as no language, tested after the hyphens are replaced so that "auto-detect" is caught
// too.
std::optional<std::string> normalLanguageTag(const std::optional<std::string>& tag) {
  if (!tag) return std::nullopt;
  std::string t = trimWhite(*tag);
  for (char& c : t) {
    if (c == '-') c = '_';
    else c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (t.empty() || t == "unknown" || t == "auto" || t == "auto_detect") return std::nullopt;
  return t;
}

bool isKnownSourceLanguage(const std::optional<std::string>& tag) { return normalLanguageTag(tag).has_value(); }

// The order of the checks decides. A translation without a usable language tag counts as none, and
// tags are compared whole, so "en" and "en_us" are different languages.
TranscriptTranslationAction resolveTranscriptTranslationDecision(bool hasTranslation,
                                                                 const std::optional<std::string>& sourceLanguage,
                                                                 const std::string& targetLanguage,
                                                                 bool allowUnknownSource,
                                                                 const std::optional<std::string>& translationLanguage) {
  const auto target = normalLanguageTag(targetLanguage);
  const auto translated = normalLanguageTag(translationLanguage);
  auto source = normalLanguageTag(sourceLanguage);
  const bool usable = hasTranslation && translated.has_value();
  if (usable && target && *target == *translated) return TranscriptTranslationAction::alreadyTranslated;
  if (!source) {
    if (allowUnknownSource) return TranscriptTranslationAction::translate;
    // When an unknown source isn't allowed it is taken as English, so a request for "en" without a
    // translation ends as alreadyInLanguage.
    source = "en";
  }
  if (target && *target == *source)
    return usable ? TranscriptTranslationAction::revertToOriginal : TranscriptTranslationAction::alreadyInLanguage;
  return TranscriptTranslationAction::translate;
}

// A function-local static, created on first use, so every caller pauses and checks the same
// object.
AutoFollowPause& transcriptAutoFollowPause() {
  static AutoFollowPause pause;
  return pause;
}

}  // namespace tess::app

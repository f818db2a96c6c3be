#pragma once
// What the transcript screens decide without drawing anything: speaker labels and colours, the
// segment being spoken, time labels, the speaker name rule and tally, the one-word edit that can
// teach the vocabulary, and what a translation request should do.
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess::ui {
class ScrollController;
}

namespace tess::app {

struct DiarizationSegment;

struct SpeakerColors {
  // The number after "SPEAKER_" (a whole 64-bit decimal, optional sign); 0 for anything else.
  static std::int64_t getIndex(std::string_view speakerId);
  // The trimmed custom name, else "<prefix> <number + 1>".
  static std::string displayName(std::string_view speakerId, const std::optional<std::string>& name,
                                 std::string_view prefix);
  // ARGB, one of ten palette entries; the remainder is always taken in 0..9.
  static std::uint32_t getColor(std::string_view speakerId);
};

// The segment being spoken at `position`: the one with the latest start not after it (of equal
// starts the later); a segment about to begin within 0.25 s keeps the highlight it already has.
// -1 when none has started. One pass over a random-access list, no allocation.
template <class Segments, class StartOf>
int activeSegmentIndex(const Segments& segments, double position, int shown, StartOf startOf) {
  int best = -1;
  double bestStart = -std::numeric_limits<double>::infinity();
  int i = 0;
  for (const auto& s : segments) {
    const double start = startOf(s);
    if (start <= position && start >= bestStart) {
      best = i;
      bestStart = start;
    }
    ++i;
  }
  if (shown == best + 1 && shown >= 0 && shown < i && position >= startOf(segments[shown]) - 0.25) return shown;
  return best;
}

// The segment a time points at: the first with start <= t < end, else the last with start <= t,
// else 0.
template <class Segments, class StartOf, class EndOf>
int segmentIndexForTime(const Segments& segments, double t, StartOf startOf, EndOf endOf) {
  int i = 0;
  int lastStarted = -1;
  for (const auto& s : segments) {
    const double start = startOf(s);
    if (start <= t && t < endOf(s)) return i;
    if (start <= t) lastStarted = i;
    ++i;
  }
  return lastStarted < 0 ? 0 : lastStarted;
}

// Time labels: the plain view's ("05:07", "1:00:00"; rounded), the speaker view's ("mm:ss",
// floored, minutes past 59 go on counting) and the editor's ("m:ss", rounded).
std::string formatTranscriptTimestamp(double seconds);
std::string formatSpeakerTime(double seconds);
std::string formatEditorTimestamp(double seconds);
// The 10-second bucket of a start (rounded to whole seconds first).
std::int64_t timeLabelBucket(double start);

// The scroll offset that puts item `index` of `count` (laid out evenly over the content) 30 %
// down the viewport; none when it already sits between 20 % and 80 % (unless forced) or the move
// is under 1 px.
std::optional<double> estimatedScrollTarget(int index, int count, double pixels, double maxExtent, double viewport,
                                            bool force = false);

// Where a row of a lazily built list starts in its scroll content. The list builds rows
// [first, last) of `count` and stands spacers of one estimated row size in for the others; the
// estimate follows from the content's whole size (`contentExtent`, padding included) and the
// heights of the rows built. None until every built row up to `item` has reported its height.
std::optional<double> lazyRowTop(int item, int first, int last, int count, const std::map<int, double>& heights,
                                 double contentExtent, double paddingStart, double paddingEnd);
// The offset that puts a row (top and height in content coordinates) 30 % down the viewport;
// none when it already sits between 20 % and 80 % (unless forced) or the move is under 1 px.
std::optional<double> preciseScrollTarget(double top, double height, double pixels, double maxExtent, double viewport,
                                          bool force, double anchor = 0.3);
// Brings a search match's block into view in `scroll` (the block's top and height in the scroll
// view's content): nothing while it lies wholly between 20 % and 80 % of the viewport, else its
// top to 30 % of the viewport (clamped), animated over 250 ms. False when nothing moved.
bool scrollToSearchMatch(ui::ScrollController& scroll, double blockTop, double blockHeight);
// The part of a row that shows a search match: a row up to 60 % of the viewport tall counts whole;
// in a taller one the match's line, found by the match's share of the row's text (`matchStart`
// and `textBytes` in UTF-8 bytes), so that a match near the end of a long paragraph comes into
// view and not only the paragraph's first lines. `text` is where the text lies inside the row
// (under a speaker's name and hint); an unmeasured text (height 0) is taken as the whole row.
struct RowSpan {
  double top = 0;
  double height = 0;
  bool operator==(const RowSpan&) const = default;
};
RowSpan searchMatchSpan(double rowTop, double rowHeight, RowSpan text, std::size_t matchStart, std::size_t textBytes,
                        double viewport);

// A first jump towards a row not built yet: the same share of the scroll extent as the row's of
// the list; none when the list cannot scroll or the move is under 1 px.
std::optional<double> proportionalScrollEstimate(int index, int count, double pixels, double maxExtent);

// The UTF-8 byte offset of a UTF-16 code-unit offset into the same text (clamped to its end).
std::size_t utf8OffsetOfUtf16(std::string_view text, std::int64_t unit);

// Letters, numbers, white space, "-" and "'" only (after trimming; at least one character).
bool isValidSpeakerName(std::string_view name);
std::string trimWhite(std::string_view text);

struct SpeakerInfo {
  std::string speakerId;
  std::optional<std::string> name;
  double totalSeconds = 0;
  std::int64_t segmentCount = 0;
  bool operator==(const SpeakerInfo&) const = default;
};
// One entry per speaker, longest speaking time first (a stable order otherwise); the last
// non-empty name of a speaker wins.
std::vector<SpeakerInfo> aggregateSpeakers(const std::vector<DiarizationSegment>& segments);
// The name as stored when it has one, else "<prefix> <number + 1>".
std::string speakerLabel(const SpeakerInfo& speaker, std::string_view prefix);
// The first other speaker whose trimmed name equals `newName` exactly.
std::optional<SpeakerInfo> mergeTargetFor(const std::vector<SpeakerInfo>& speakers, const std::string& renamingId,
                                          const std::string& newName);
// The speakers a segment may be given, in order of first appearance; the first name found wins
// (an empty one counts).
std::vector<SpeakerInfo> uniqueSpeakers(const std::vector<DiarizationSegment>& segments);

// The word that replaced exactly one word of one segment (edge punctuation removed, at least two
// characters with a letter), or none.
std::optional<std::string> detectSingleTokenReplacement(const std::vector<std::string>& after,
                                                        const std::vector<std::string>& before);

enum class TranscriptTranslationAction { translate, revertToOriginal, alreadyTranslated, alreadyInLanguage };
std::string toString(TranscriptTranslationAction action);
// "", "unknown", "auto" and "auto_detect" (after trimming, lower case, "-" as "_") name no language.
std::optional<std::string> normalLanguageTag(const std::optional<std::string>& tag);
bool isKnownSourceLanguage(const std::optional<std::string>& tag);
TranscriptTranslationAction resolveTranscriptTranslationDecision(bool hasTranslation,
                                                                 const std::optional<std::string>& sourceLanguage,
                                                                 const std::string& targetLanguage,
                                                                 bool allowUnknownSource,
                                                                 const std::optional<std::string>& translationLanguage);

// The pause of auto-follow after a drag or a seek: 1.5 s from the last call.
class AutoFollowPause {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds length{1500};
  void suppress(Clock::time_point now = Clock::now()) { until_ = now + length; }
  bool isSuppressed(Clock::time_point now = Clock::now()) const { return until_ && now < *until_; }

 private:
  std::optional<Clock::time_point> until_;
};
// The one pause every transcript view of the app shares.
AutoFollowPause& transcriptAutoFollowPause();

}  // namespace tess::app

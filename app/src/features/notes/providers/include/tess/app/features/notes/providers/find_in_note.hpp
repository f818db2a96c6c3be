#pragma once
// Find in the open note: every occurrence of the typed text in the transcript segments or the
// summary's plain blocks, ignoring case and common Latin diacritics; offsets count UTF-16 code
// units so they point straight into the texts on screen.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/runtime/timer.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

struct MatchPosition {
  std::int64_t segmentIndex = 0;
  std::int64_t startOffset = 0;
  std::int64_t endOffset = 0;
  bool operator==(const MatchPosition&) const = default;
};

struct TranscriptSearchState {
  bool isSearchMode = false;
  std::string query;
  std::vector<MatchPosition> matches;
  std::int64_t currentMatchIndex = 0;
  std::optional<MatchPosition> currentMatch() const;
  bool hasMatches() const { return !matches.empty(); }
  std::string matchCountDisplay() const;  // "3 of 12", or empty
  bool operator==(const TranscriptSearchState&) const = default;
};

std::u16string toUtf16(const std::string& utf8);
// Each code unit through the fold table (A-Z and 166 accented Latin letters); same length.
std::u16string foldForSearch(const std::u16string& text);
std::vector<MatchPosition> findMatches(const std::vector<std::string>& texts, const std::string& query);

// A summary in Markdown as plain blocks: paragraphs, and each fenced code block whole.
std::vector<std::string> markdownToSearchBlocks(const std::string& markdown);
std::string stripMarkdownInline(const std::string& line);

// The runs of one text: plain, a match, or the current match (UTF-16 offsets).
struct HighlightRun {
  enum class Kind { plain, match, current };
  std::int64_t start = 0;
  std::int64_t end = 0;
  Kind kind = Kind::plain;
  bool operator==(const HighlightRun&) const = default;
};
std::vector<HighlightRun> buildSearchHighlightRuns(std::int64_t textLength, std::vector<MatchPosition> matches,
                                                   const std::optional<MatchPosition>& current);

// The holder of the transcript's (segments) or the summary's (blocks) search.
class FindInNoteController {
 public:
  static constexpr std::chrono::milliseconds debounce{300};
  explicit FindInNoteController(std::function<void(const std::string&, nlohmann::ordered_json)> logEvent = {})
      : logEvent_(std::move(logEvent)) {}
  ~FindInNoteController() { cancelTimer(); }

  const TranscriptSearchState& state() const { return state_; }
  void onChange(std::function<void(const TranscriptSearchState&)> listener) { listener_ = std::move(listener); }
  // Further listeners (the screen that shows the state and the one that steers it); the id
  // removes one.
  int addListener(std::function<void(const TranscriptSearchState&)> listener);
  void removeListener(int id);
  void enterSearchMode(const std::string& noteId);
  void exitSearchMode();
  void updateQuery(const std::string& query);
  // The segments' texts or the summary's blocks.
  void setTexts(const std::vector<std::string>& texts);
  void nextMatch();
  void previousMatch();

 private:
  void publish(TranscriptSearchState next);
  void cancelTimer();
  TranscriptSearchState state_;
  std::vector<std::string> texts_;
  std::string noteId_;
  std::optional<Timer> timer_;
  std::function<void(const TranscriptSearchState&)> listener_;
  std::vector<std::pair<int, std::function<void(const TranscriptSearchState&)>>> listeners_;
  int nextListener_ = 0;
  std::function<void(const std::string&, nlohmann::ordered_json)> logEvent_;
};

// The app-wide holders of the note page's two searches, the transcript's segments and the
// summary's blocks (the page on screen steers them; leaving a tab ends both).
extern const Provider<std::shared_ptr<FindInNoteController>> transcriptSearchControllerProvider;
extern const Provider<std::shared_ptr<FindInNoteController>> summarySearchControllerProvider;

}  // namespace tess::app

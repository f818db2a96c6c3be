/*
 * Finds a typed query inside a note's text segments and reports where each hit lies, ready for
 * highlighting. Text is converted to UTF-16, stripped of listed accents and lower-cased unit by
 * unit, so offsets in the searched copy also hold in the UTF-16 original. Markdown is first cut
 * into plain blocks, and sorted matches become runs of plain, matching and current text. The
 * controller keeps texts, query and state together: a query change is published at once, the
 * search follows after a pause, and each new state goes through publish to the listeners.
 */
#include "tess/app/features/notes/providers/find_in_note.hpp"

#include "tess/app/core/logging/events/transcript_search_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"

#include <algorithm>
#include "tess/runtime/regex.hpp"
#include <unordered_map>

namespace tess::app {

namespace {

// Built once, on first use, and then shared by later searches. ASCII capitals and the listed
// accented letters, capitals included, map straight to a lower-case base letter, so both É and é
// become e. One unit always maps to one unit, which keeps match offsets valid.
const std::unordered_map<char16_t, char16_t>& foldTable() {
  static const std::unordered_map<char16_t, char16_t> table = [] {
    std::unordered_map<char16_t, char16_t> t;
    for (char16_t c = u'A'; c <= u'Z'; ++c) t[c] = static_cast<char16_t>(c + 32);
    const std::pair<char16_t, const char16_t*> rows[] = {
        {u'a', u"àáâãäåāăąÀÁÂÃÄÅĀĂĄ"}, {u'c', u"çćčĉċÇĆČĈĊ"}, {u'd', u"ďđÐĎĐ"},
        {u'e', u"èéêëēĕėęěÈÉÊËĒĔĖĘĚ"}, {u'g', u"ğĝġģĞĜĠĢ"},   {u'i', u"ìíîïĩīĭįıİÌÍÎÏĨĪĬĮ"},
        {u'l', u"ĺľļłĹĽĻŁ"},             {u'n', u"ñńņňŉÑŃŅŇ"},  {u'o', u"òóôõöøōŏőÒÓÔÕÖØŌŎŐ"},
        {u'r', u"ŕŗřŔŖŘ"},               {u's', u"śŝşšșŚŜŞŠȘ"}, {u't', u"ţťțŢŤȚ"},
        {u'u', u"ùúûüũūŭůűųÙÚÛÜŨŪŬŮŰŲ"}, {u'y', u"ýÿŷÝŸŶ"},     {u'z', u"źżžŹŻŽ"},
    };
    for (const auto& [letter, chars] : rows) {
      for (const char16_t* p = chars; *p; ++p) t[*p] = letter;
    }
    return t;
  }();
  return table;
}

// Lower case per code unit (keeps the length): ASCII and the Latin-1/Latin Extended-A pairs the
// fold table leaves; other units stay.
char16_t lowerUnit(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // U+00D7 is the multiplication sign, and adding 32 would turn it into the division sign, so it
  // is left out of the letter range.
  if ((c >= 0x00C0 && c <= 0x00DE && c != 0x00D7)) return static_cast<char16_t>(c + 32);
  // U+03A2 is an unassigned gap in the Greek capitals and has no lower-case partner.
  if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return static_cast<char16_t>(c + 32);  // Greek
  if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 32);                 // Cyrillic
  return c;
}

// Query and text must both pass through here, or they could not meet: "Café" and "CAFE" both come
// out as "cafe". Folding runs first, and lowerUnit then handles capitals the table does not list,
// such as Greek and Cyrillic ones.
std::u16string foldedLower(const std::string& text) {
  std::u16string t = foldForSearch(toUtf16(text));
  for (auto& c : t) c = lowerUnit(c);
  return t;
}

// A fixed ASCII list, so the result does not depend on the C locale and no byte of a multi-byte
// UTF-8 character is taken for a space.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string rtrim(std::string s) {
  while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

}  // namespace

// Decodes UTF-8 by the length its lead byte announces. The two bytes C3 A9 give (3 << 6) | 0x29 =
// 0xE9, a single unit.
std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  // Enough room for any input, since a character never takes more UTF-16 units than it has UTF-8
  // bytes.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // A byte that starts no sequence, or a sequence cut off by the end of the string, keeps these
    // defaults: it yields one replacement character and the loop moves on by one byte, so it still
    // advances on bad input.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < s.size()) {
      cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      len = 2;
    } else if ((c >> 4) == 0xE && i + 2 < s.size()) {
      cp = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) | (static_cast<unsigned char>(s[i + 2]) & 0x3F);
      len = 3;
    } else if ((c >> 3) == 0x1E && i + 3 < s.size()) {
      cp = ((c & 0x07) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3F);
      len = 4;
    }
    if (cp >= 0x10000) {
      // Characters above U+FFFF need a surrogate pair. U+1F600 leaves 0xF600, whose upper ten bits
      // give 0xD83D and lower ten bits 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// Units without a table entry pass through unchanged, so non-Latin text keeps its case here and is
// lowered only by foldedLower.
std::u16string foldForSearch(const std::u16string& text) {
  const auto& table = foldTable();
  std::u16string out = text;
  for (auto& c : out) {
    auto it = table.find(c);
    if (it != table.end()) c = it->second;
  }
  return out;
}

// Returns hits ordered by segment and then by offset, with half-open ranges counted in UTF-16
// units rather than bytes. An empty query gives no hits instead of matching everywhere.
std::vector<MatchPosition> findMatches(const std::vector<std::string>& texts, const std::string& query) {
  std::vector<MatchPosition> out;
  if (query.empty()) return out;
  const std::u16string q = foldedLower(query);
  if (q.empty()) return out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::u16string t = foldedLower(texts[i]);
    // The search resumes after the end of the last hit, so hits in a segment never overlap: "aa"
    // in "aaaa" gives 0 to 2 and 2 to 4, not 1 to 3.
    for (auto p = t.find(q); p != std::u16string::npos; p = t.find(q, p + q.size())) {
      out.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(p), static_cast<std::int64_t>(p + q.size())});
    }
  }
  return out;
}

std::string stripMarkdownInline(const std::string& line) {
  using std::regex;
  // The patterns are compiled once and kept, because building a std::regex costs far more than a
  // lookup. They run in list order, each on the result of the one before, so moving a step can
  // change the outcome.
  static const std::vector<std::tuple<regex, std::string, bool>> steps = [] {
    std::vector<std::tuple<regex, std::string, bool>> s;
    auto add = [&](const char* pattern, const char* with, bool all) { s.emplace_back(regex(pattern), with, all); };
    add(R"(^\s*#{1,6}\s+)", "", false);
    add(R"(^\s*>\s?)", "", false);
    // Task items must come before plain bullets. Otherwise "- [x] milk" would lose only its dash
    // and keep "[x] milk" as searchable text.
    add(R"(^(\s*)[-*+]\s+\[[ xX]\]\s+)", "$1", false);
    add(R"(^(\s*)[-*+]\s+)", "$1", false);
    add(R"(^(\s*)\d+\.\s+)", "$1", false);
    // Images go before links, since the link pattern also fits the bracketed part of an image and
    // would leave the exclamation mark behind.
    add(R"(!\[([^\]]*)\]\([^)]*\))", "$1", true);
    add(R"(\[([^\]]*)\]\([^)]*\))", "$1", true);
    add(R"(`([^`]*)`)", "$1", true);
    // Longer star runs go first. The single-star rule would take only the inner pair of a
    // double-starred word and leave one star on each side, which the double-star rule no longer
    // matches.
    add(R"(\*\*\*([^*]+)\*\*\*)", "$1", true);
    add(R"(\*\*([^*]+)\*\*)", "$1", true);
    add(R"(\*([^*]+)\*)", "$1", true);
    add(R"(__([^_]+)__)", "$1", true);
    // The word boundaries protect names such as snake_case_name: an underscore counts as a word
    // character, so there is no boundary between a letter and the underscore next to it.
    add(R"(\b_([^_]+)_\b)", "$1", true);
    add(R"(~~([^~]+)~~)", "$1", true);
    return s;
  }();
  std::string out = line;
  for (const auto& [pattern, with, all] : steps) {
    // Line prefixes are replaced once, inline marks wherever they occur.
    out = std::regex_replace(out, pattern, with, all ? std::regex_constants::format_default : std::regex_constants::format_first_only);
  }
  return rtrim(out);
}

// Gathers lines into a buffer and closes it as one block at a blank line, at a fence or at the end
// of the text. Lines within a block stay joined by a newline, so "a\nb\n\nc" gives the blocks
// "a\nb" and "c".
std::vector<std::string> markdownToSearchBlocks(const std::string& markdown) {
  std::vector<std::string> blocks;
  std::string buffer;
  bool inFence = false;
  std::string marker;
  auto close = [&] {
    // Text that is only whitespace is dropped here, so several blank lines in a row add no empty
    // blocks and do not shift the segment indexes.
    std::string text = rtrim(buffer);
    buffer.clear();
    if (!text.empty()) blocks.push_back(std::move(text));
  };
  auto append = [&](const std::string& text) {
    if (!buffer.empty()) buffer += '\n';
    buffer += text;
  };
  std::size_t start = 0;
  while (start <= markdown.size()) {
    auto nl = markdown.find('\n', start);
    const std::string line = markdown.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    std::size_t lead = 0;
    while (lead < line.size() && isSpace(static_cast<unsigned char>(line[lead]))) ++lead;
    const std::string l = line.substr(lead);
    const bool fence = l.rfind("```", 0) == 0 || l.rfind("~~~", 0) == 0;
    if (fence) {
      if (!inFence) {
        close();
        // Remembers which kind of fence was opened, because only a line beginning with the same
        // three characters closes it.
        marker = l.substr(0, 3);
        inFence = true;
      } else if (l.rfind(marker, 0) == 0) {
        close();
        marker.clear();
        inFence = false;
      }
    } else if (inFence) {
      // Code is kept as written, with its indentation, since stripping would eat stars and
      // underscores that belong to it.
      append(line);
    } else if (l.empty()) {
      close();
    } else {
      append(stripMarkdownInline(line));
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  close();
  return blocks;
}

// Segment indexes are not used to filter, so the caller passes the matches of one segment only,
// with the length in the same UTF-16 units as the offsets.
std::vector<HighlightRun> buildSearchHighlightRuns(std::int64_t length, std::vector<MatchPosition> matches,
                                                   const std::optional<MatchPosition>& current) {
  if (matches.empty()) return {HighlightRun{0, length, HighlightRun::Kind::plain}};
  std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.startOffset < b.startOffset; });
  std::vector<HighlightRun> runs;
  std::int64_t cursor = 0;
  for (const auto& m : matches) {
    // Offsets are cut to the text. With length 10, a match from 8 to 14 becomes 8 to 10, while one
    // from 12 to 14 becomes empty and is skipped below.
    const std::int64_t s = std::clamp<std::int64_t>(m.startOffset, 0, length);
    const std::int64_t e = std::clamp<std::int64_t>(m.endOffset, 0, length);
    if (s >= e) continue;
    if (cursor < s) runs.push_back({cursor, s, HighlightRun::Kind::plain});
    // Compares the uncut start offset, so the current match is still recognised when its range was
    // clamped.
    const bool isCurrent = current && current->segmentIndex == m.segmentIndex && current->startOffset == m.startOffset;
    runs.push_back({s, e, isCurrent ? HighlightRun::Kind::current : HighlightRun::Kind::match});
    cursor = e;
  }
  if (cursor < length) runs.push_back({cursor, length, HighlightRun::Kind::plain});
  return runs;
}

// Gives nothing when the index lies outside the list, so callers can pass the result straight to
// buildSearchHighlightRuns.
std::optional<MatchPosition> TranscriptSearchState::currentMatch() const {
  if (matches.empty() || currentMatchIndex < 0 || currentMatchIndex >= static_cast<std::int64_t>(matches.size())) {
    return std::nullopt;
  }
  return matches[static_cast<std::size_t>(currentMatchIndex)];
}

// The index counts from zero and the text from one: index 1 among 4 matches reads "2 of 4".
std::string TranscriptSearchState::matchCountDisplay() const {
  if (matches.empty()) return "";
  return std::to_string(currentMatchIndex + 1) + " of " + std::to_string(matches.size());
}

void FindInNoteController::publish(TranscriptSearchState next) {
  state_ = std::move(next);
  if (listener_) listener_(state_);
  // A listener may remove itself (or another) while it runs.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) {
    // The loop runs over a copy, so membership is checked in the live list: a listener removed by
    // an earlier one is not called, and one added meanwhile waits for the next publish.
    const bool still = std::any_of(listeners_.begin(), listeners_.end(), [id = id](const auto& l) { return l.first == id; });
    if (still && listener) listener(state_);
  }
}

int FindInNoteController::addListener(std::function<void(const TranscriptSearchState&)> listener) {
  listeners_.emplace_back(++nextListener_, std::move(listener));
  return nextListener_;
}

void FindInNoteController::removeListener(int id) {
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

// Two separate controllers, so transcript and summary each keep their own query, matches and
// position.
const Provider<std::shared_ptr<FindInNoteController>> transcriptSearchControllerProvider(
    [](Ref&) { return std::make_shared<FindInNoteController>(); }, {.name = "transcriptSearchControllerProvider"});
const Provider<std::shared_ptr<FindInNoteController>> summarySearchControllerProvider(
    [](Ref&) { return std::make_shared<FindInNoteController>(); }, {.name = "summarySearchControllerProvider"});

void FindInNoteController::cancelTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void FindInNoteController::enterSearchMode(const std::string& noteId) {
  noteId_ = noteId;
  TranscriptSearchState next = state_;
  next.isSearchMode = true;
  publish(std::move(next));
}

// The pending search is cancelled before the state is cleared, or it would fire later and put
// matches back into a closed search. The texts stay, so a new search can use them.
void FindInNoteController::exitSearchMode() {
  cancelTimer();
  publish(TranscriptSearchState{});
}

void FindInNoteController::updateQuery(const std::string& query) {
  if (query == state_.query) return;
  TranscriptSearchState next = state_;
  next.query = query;
  // Published before searching so the query shows without delay. Until the timer fires, the state
  // still carries the matches of the previous query.
  publish(next);
  cancelTimer();
  if (query.empty()) {
    next.matches.clear();
    next.currentMatchIndex = 0;
    publish(std::move(next));
    return;
  }
  // Each change restarts the wait, so typing "a" and then "ab" within it searches only for "ab".
  timer_ = Timer::run(debounce, [this, query] {
    timer_.reset();
    // Starts from the state at firing time, not from when the timer was set, so changes made in
    // between are kept.
    TranscriptSearchState found = state_;
    found.matches = findMatches(texts_, query);
    found.currentMatchIndex = 0;
    const auto count = found.matches.size();
    publish(std::move(found));
    if (logEvent_) {
      const LoggingEvent performed = TranscriptSearchEvents::searchPerformed(noteId_, static_cast<std::int64_t>(count),
                                                                            static_cast<std::int64_t>(toUtf16(query).size()));
      logEvent_(performed.name(), performed.parametersOrEmpty());
    }
  });
}

void FindInNoteController::setTexts(const std::vector<std::string>& texts) {
  // Equal texts change nothing, which keeps the user's current match instead of jumping back to
  // the first.
  if (texts == texts_) return;
  texts_ = texts;
  if (state_.query.empty()) return;
  TranscriptSearchState next = state_;
  next.matches = findMatches(texts_, state_.query);
  next.currentMatchIndex = 0;
  publish(std::move(next));
}

void FindInNoteController::nextMatch() {
  if (state_.matches.empty()) return;
  TranscriptSearchState next = state_;
  next.currentMatchIndex = (next.currentMatchIndex + 1) % static_cast<std::int64_t>(next.matches.size());
  publish(std::move(next));
}

void FindInNoteController::previousMatch() {
  if (state_.matches.empty()) return;
  TranscriptSearchState next = state_;
  const auto c = static_cast<std::int64_t>(next.matches.size());
  // Adding the count before subtracting keeps the value from going negative: with 3 matches, index
  // 0 goes to (0 + 3 - 1) % 3 = 2.
  next.currentMatchIndex = (next.currentMatchIndex + c - 1) % c;
  publish(std::move(next));
}

}  // namespace tess::app

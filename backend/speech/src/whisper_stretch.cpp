// A stretch of speech decoded to its end by a Whisper model, window by window (free of the tensor
// library: it drives any WhisperModel), and the word measures it and the figures use.
#include "tess/backend/speech/whisper.hpp"
#include "whisper_text.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

namespace tess::backend::speech {

namespace whisper {

// A text's words in lower case without the marks around them (as spreadWords finds them).
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> out;
  for (auto& w : spreadWords(text, 0, 1)) out.push_back(std::move(w.word));
  return out;
}

std::size_t repeatedOpening(const std::vector<std::string>& before, const std::vector<std::string>& next, bool overlapping) {
  // An alignment of a suffix of `before` (its start free) with a prefix of `next` (its end free):
  // a word alike scores one, a word heard otherwise, missing or added loses one; the prefix of the
  // best score (the longer one of equal scores) is the repeat.
  const std::size_t n = before.size(), m = next.size();
  if (n == 0 || m == 0) return 0;
  constexpr int kNone = -1'000'000;
  std::vector<std::vector<int>> score(n + 1, std::vector<int>(m + 1, kNone));
  for (std::size_t i = 0; i <= n; ++i) score[i][0] = 0;  // the suffix may start anywhere
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      int best = score[i - 1][j - 1] + (before[i - 1] == next[j - 1] ? 1 : -1);
      best = std::max(best, score[i - 1][j] - 1);
      best = std::max(best, score[i][j - 1] - 1);
      score[i][j] = best;
    }
  std::size_t repeated = 0;
  int best = 0;
  for (std::size_t j = 1; j <= m; ++j)
    if (score[n][j] >= best && score[n][j] > 0 && before.back() == next[j - 1]) best = score[n][j], repeated = j;
  // Or, where none ends on it, the last word heard otherwise and the words before it alike.
  if (repeated == 0)
    for (std::size_t j = 1; j <= m; ++j)
      if (score[n][j] >= 3 && score[n][j] >= best) best = score[n][j], repeated = j;
  if (best >= 2 || (best == 1 && overlapping && repeated == 1)) return repeated;
  return 0;
}

void dropOpeningWords(std::vector<WhisperSegment>& segments, std::size_t words) {
  while (words > 0 && !segments.empty()) {
    WhisperSegment& s = segments.front();
    std::istringstream in(s.text);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    std::size_t at = 0;
    while (at < tokens.size() && words > 0) {
      const std::size_t n = wordsOf(tokens[at]).size();
      if (n > words) break;  // a token of several words ("well-known") is kept whole
      words -= n;
      ++at;
    }
    // Marks left alone at the opening ("—", "...") go with the words before them.
    while (at < tokens.size() && wordsOf(tokens[at]).empty()) ++at;
    if (at >= tokens.size()) {
      segments.erase(segments.begin());
      continue;
    }
    std::string text;
    for (std::size_t i = at; i < tokens.size(); ++i) text += (text.empty() ? "" : " ") + tokens[i];
    s.text = text;
    s.words = spreadWords(s.text, s.start, s.end);
    break;
  }
}

double speechSecondsAfter(std::span<const std::int16_t> pcm, double from) {
  const auto [db, threshold] = frameLevels(pcm);
  const std::size_t frames = db.size();
  if (frames == 0) return 0;
  std::size_t speech = 0;
  for (auto f = static_cast<std::size_t>(std::max(0.0, from) * 100); f < frames; ++f) speech += db[f] >= threshold;
  return double(speech) / 100;
}

bool endsSentence(const std::string& text) {
  std::size_t end = text.find_last_not_of(" \t\n\"')]»”’");
  if (end == std::string::npos) return false;
  const char c = text[end];
  if (c == '.' || c == '?' || c == '!') return true;
  // The full-width marks (。？！) and the ellipsis (…) end in these bytes of UTF-8.
  const std::string tail = text.substr(0, end + 1);
  for (const char* mark : {"\xE3\x80\x82", "\xEF\xBC\x9F", "\xEF\xBC\x81", "\xE2\x80\xA6"})
    if (tail.ends_with(mark)) return true;
  return false;
}

}  // namespace whisper

WhisperResult transcribeToEnd(WhisperModel& model, std::span<const std::int16_t> pcm, const WhisperOptions& options,
                              const std::function<std::string(const std::string& said)>& promptAfter) {
  // A cut nearer a window's start than this is taken only where there is no other.
  constexpr double kShortestStep = 5.0;
  // A segment that ends this near a window's end may be a sentence the window's end cut short.
  constexpr double kEndMargin = 0.5;
  constexpr int kMostRests = 3;
  const double total = double(pcm.size()) / kSampleRate;
  auto samples = [&](double seconds) {
    return std::min(pcm.size(), static_cast<std::size_t>(std::max(0.0, seconds) * kSampleRate + 0.5));
  };
  WhisperResult out;
  out.language = options.language == "auto" ? std::string() : options.language;
  std::string said;
  std::vector<std::string> saidWords;
  auto prompt = [&]() {
    if (promptAfter) return promptAfter(said);
    return options.prompt + (options.prompt.empty() || said.empty() ? "" : " ") + said;
  };
  double at = 0;
  bool overlapping = false;
  int rests = 0;
  while (at < total) {
    const std::size_t from = samples(at), to = std::min(pcm.size(), from + samples(kWindowSeconds));
    if (to <= from) break;
    const bool last = to >= pcm.size();
    WhisperOptions these = options;
    these.language = out.language;
    these.prompt = prompt();
    WhisperResult heard = model.transcribe(pcm.subspan(from, to - from), these);
    if (out.language.empty()) out.language = heard.language;
    const double windowStart = double(from) / kSampleRate, windowEnd = double(to) / kSampleRate;
    for (auto& s : heard.segments) {
      s.start += windowStart, s.end += windowStart;
      for (auto& w : s.words) w.start += windowStart, w.end += windowStart;
    }
    std::vector<WhisperSegment>& segments = heard.segments;
    double next = windowEnd;
    bool nextOverlaps = false;
    if (!last) {
      // Where to cut: the last sentence's end before the window's end, else the last segment's end
      // (a cut this near the window's start only where there is no other).
      std::optional<std::size_t> sentence, segment, early;
      for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].end > windowEnd - kEndMargin) continue;
        const bool far = segments[i].end >= windowStart + kShortestStep;
        const bool ends = whisper::endsSentence(segments[i].text);
        if (far && ends) sentence = i;
        if (far) segment = i;
        if (!early || ends || !whisper::endsSentence(segments[*early].text)) early = i;
      }
      const auto cut = sentence ? sentence : segment ? segment : early;
      if (cut) segments.resize(*cut + 1);
      if (segments.empty()) {
        next = windowEnd - kCutOverlapSeconds;  // nothing heard: on to the next window
      } else if (!cut) {
        // Its segments run to the window's end: the next window reaches back before it, the words
        // of the overlap kept once.
        next = windowEnd - kCutOverlapSeconds;
        nextOverlaps = true;
      } else {
        nextOverlaps = !whisper::endsSentence(segments.back().text);
        next = segments.back().end - (nextOverlaps ? kCutOverlapSeconds : 0.0);
      }
      next = std::max(next, windowStart + 1.0);
    }
    // The words the window opens with that say again the last ones kept.
    if (!saidWords.empty() && !segments.empty()) {
      std::vector<std::string> opening;
      for (const auto& s : segments) {
        for (auto& w : whisper::wordsOf(s.text)) opening.push_back(std::move(w));
        if (opening.size() >= 32) break;
      }
      const std::vector<std::string> tail(saidWords.end() - long(std::min<std::size_t>(12, saidWords.size())), saidWords.end());
      whisper::dropOpeningWords(segments, whisper::repeatedOpening(tail, opening, overlapping));
    }
    const double lastEnd = out.segments.empty() ? 0.0 : out.segments.back().end;
    std::size_t added = 0;
    for (auto& s : segments) {
      if (s.text.empty()) continue;
      // The decoder saying the last segment kept again.
      if (!out.segments.empty() && whisper::sameWords(s.text, out.segments.back().text)) continue;
      if (!out.segments.empty() && s.start < out.segments.back().end) s.start = std::min(out.segments.back().end, s.end);
      said += (said.empty() ? "" : " ") + s.text;
      for (auto& w : whisper::wordsOf(s.text)) saidWords.push_back(std::move(w));
      out.segments.push_back(std::move(s));
      ++added;
    }
    if (saidWords.size() > 64) saidWords.erase(saidWords.begin(), saidWords.end() - 32);
    if (!last) {
      at = next;
      overlapping = nextOverlaps;
      continue;
    }
    // The window reached the stretch's end: what the decoder left unsaid after its last segment is
    // decoded on its own, as long as each pass gets further.
    if (rests > 0 && (added == 0 || out.segments.back().end <= lastEnd + 0.01)) break;
    if (out.segments.empty() || rests >= kMostRests) break;
    const double end = out.segments.back().end;
    if (end >= total - 0.05 || whisper::speechSecondsAfter(pcm, end) < kRestSpeechSeconds) break;
    ++rests;
    at = end;
    overlapping = false;
  }
  if (out.language.empty()) out.language = options.language.empty() || options.language == "auto" ? "en" : options.language;
  return out;
}

std::size_t longestMissingRun(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
  const std::size_t n = reference.size(), m = hypothesis.size();
  // The least edits between each prefix of the two, then a walk back from the end that prefers a
  // word heard (right or not) to a word missing.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
  std::size_t longest = 0, run = 0;
  for (std::size_t i = n, j = m; i > 0 || j > 0;) {
    if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)) {
      --i, --j, run = 0;
    } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
      --i, longest = std::max(longest, ++run);
    } else {
      --j;
    }
  }
  return longest;
}

}  // namespace speech

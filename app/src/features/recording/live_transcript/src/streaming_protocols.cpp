/*
 * Paces reconnects, picks a language code and translates provider messages into transcript
 * segments. A Deepgram frame is read on its own, without stored state, into a partial or a final.
 * Soniox delivers loose tokens, so its aggregator gathers the final ones until a control token, a
 * speaker change, the size limit, drain or a new offset closes a segment. Early segments are held
 * until the session's main language is clear or enough of them wait. Both paths add an offset to
 * the provider's times.
 */
#include "tess/app/features/recording/live_transcript/streaming_protocols.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tess::app::recording {

using json = nlohmann::json;

// ---- Reconnect budget ------------------------------------------------------------------------

void LiveTranscriptReconnectBudget::reset() {
  attempts_ = 0;
  confirmedAt_.reset();
}

// The first confirmation counts and returns true; later calls leave the stored time alone until
// nextBackoff or reset clears it.
bool LiveTranscriptReconnectBudget::confirm(TimePoint now) {
  if (confirmedAt_) return false;
  confirmedAt_ = now;
  return true;
}

// Attempts are refunded only if the last stream was confirmed strictly longer than window ago, so
// a connection that keeps dropping soon after confirmation still runs out. Failures in a row wait
// 500 ms, 1 s, 2 s, 4 s and 8 s, as far as maxAttempts allows; nullopt means give up.
std::optional<Duration> LiveTranscriptReconnectBudget::nextBackoff(TimePoint now) {
  static constexpr Duration backoffs[] = {std::chrono::milliseconds(500), std::chrono::seconds(1),
                                          std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8)};
  // Taking the time out lets one confirmation refund the budget just once, and lets the next
  // stream be confirmed anew.
  const std::optional<TimePoint> confirmed = std::exchange(confirmedAt_, std::nullopt);
  if (confirmed && now - *confirmed > window) attempts_ = 0;
  if (attempts_ >= maxAttempts) return std::nullopt;
  const Duration wait = backoffs[std::min<std::size_t>(std::size_t(attempts_), std::size(backoffs) - 1)];
  ++attempts_;
  return wait;
}

// ---- Language hint ---------------------------------------------------------------------------

const std::set<std::string>& deepgramLanguages() {
  static const std::set<std::string> codes = {"bg", "ca", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hi",
                                              "hu", "id", "it", "ja", "ko", "lt", "lv", "ms", "nl", "no", "pl", "pt",
                                              "ro", "ru", "sk", "sv", "ta", "th", "tr", "uk", "vi", "zh"};
  return codes;
}

const std::set<std::string>& sonioxLanguages() {
  static const std::set<std::string> codes = {
      "af", "ar", "az", "be", "bg", "bn", "bs", "ca", "cs", "cy", "da", "de", "el", "en", "es", "et", "eu", "fa", "fi", "fr",
      "gl", "gu", "he", "hi", "hr", "hu", "id", "it", "ja", "kk", "kn", "ko", "lt", "lv", "mk", "ml", "mr", "ms", "nl", "no",
      "pa", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "sw", "ta", "te", "th", "tl", "tr", "uk", "ur", "vi", "zh"};
  return codes;
}

namespace {

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n\r\f\v");
  if (first == s.npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// Every run of white space becomes one blank, then the ends are trimmed.
std::string collapse(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    // The blank is written only once another visible character follows, so runs at either end
    // vanish: "  a   b " gives "a b".
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Reduces a language tag to its lower-case primary part: "pt-BR" gives "pt" and "de_CH" gives
// "de". A part that is not two or three ASCII letters, such as "e", gives nullopt.
std::optional<std::string> languageCandidate(const std::string& code) {
  std::string first = trim(code.substr(0, code.find_first_of("-_")));
  std::transform(first.begin(), first.end(), first.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (first.size() < 2 || first.size() > 3 ||
      !std::all_of(first.begin(), first.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return std::nullopt;
  return first;
}

Millis secondsToMillis(const json& v) {
  return Millis(v.is_number() ? std::llround(v.get<double>() * 1000) : 0);
}

}  // namespace

// Tries the recording's language first, then the interface locale, and returns the first code
// found in supported. With Deepgram's set, a recording in "ar" and the locale "de_CH" give "de".
// The last resort is "en", even if supported lacks it.
std::string resolveLiveTranscriptLanguageHint(const std::string& interfaceLocale,
                                              const std::optional<std::string>& recordingLanguage,
                                              const std::set<std::string>& supported) {
  std::vector<std::string> candidates;
  if (recordingLanguage) candidates.push_back(*recordingLanguage);
  // The locale reports the current codes of deprecated ones.
  std::string locale = interfaceLocale;
  // The renaming covers the locale alone and drops its region: "iw_IL" becomes "he". A recording
  // language of "iw" is looked up unchanged.
  if (auto c = languageCandidate(locale)) {
    static const std::map<std::string, std::string> renamed = {{"iw", "he"}, {"in", "id"}, {"ji", "yi"}};
    if (auto r = renamed.find(*c); r != renamed.end()) locale = r->second;
  }
  candidates.push_back(locale);
  for (const std::string& c : candidates) {
    auto code = languageCandidate(c);
    if (code && supported.count(*code)) return *code;
  }
  return "en";
}

// The hint is inserted without escaping, so it has to be a bare code like those
// resolveLiveTranscriptLanguageHint returns. The audio parameters commit the sender to 16-bit mono
// at 16000 samples, or 32000 bytes, a second.
std::string buildDeepgramListenUri(const std::string& hint) {
  return "/v1/listen?model=nova-3&language=" + hint +
         "&encoding=linear16&sample_rate=16000&channels=1&diarize=true&interim_results=true&punctuate=true"
         "&smart_format=true&mip_opt_out=true";
}

DeepgramReading readDeepgramMessage(const std::string& frame, Millis offset) {
  DeepgramReading out;
  // With exceptions off, malformed text parses to a discarded value, which fails the is_object
  // test and gives an empty reading.
  const json m = json::parse(frame, nullptr, false);
  if (!m.is_object() || m.value("type", json()) != "Results") return out;
  const json* alternatives = nullptr;
  if (auto ch = m.find("channel"); ch != m.end() && ch->is_object())
    if (auto alt = ch->find("alternatives"); alt != ch->end() && alt->is_array() && !alt->empty())
      alternatives = &(*alt)[0];
  if (!alternatives || !alternatives->is_object()) return out;
  const json transcriptValue = alternatives->value("transcript", json());
  const std::string transcript = transcriptValue.is_string() ? transcriptValue.get<std::string>() : "";
  if (transcript.empty()) return out;
  const json wordsValue = alternatives->value("words", json::array());
  const json words = wordsValue.is_array() ? wordsValue : json::array();
  // The first word's speaker stands for the whole transcript. A partial may go without one, while
  // a final falls back to speaker 0.
  std::optional<int> speaker;
  if (!words.empty() && words[0].is_object() && words[0].value("speaker", json()).is_number_integer())
    speaker = words[0]["speaker"].get<int>();
  if (m.value("is_final", false) != true) {
    out.partial = std::make_pair(transcript, speaker);
    return out;
  }
  const json start = m.value("start", json()), duration = m.value("duration", json());
  LiveTranscriptSegment seg;
  seg.speaker = speaker.value_or(0);
  seg.text = transcript;
  seg.start = offset + secondsToMillis(start);
  // Start and duration are added before rounding: 1.0004 s plus 0.0004 s ends at 1001 ms, where
  // rounding each would give 1000.
  seg.end = offset + Millis(std::llround(((start.is_number() ? start.get<double>() : 0.0) +
                                          (duration.is_number() ? duration.get<double>() : 0.0)) * 1000));
  for (const json& w : words) {
    if (!w.is_object()) continue;
    LiveTranscriptWord word;
    const json text = w.value("word", json());
    word.word = text.is_string() ? text.get<std::string>() : "";
    word.start = offset + secondsToMillis(w.value("start", json()));
    word.end = offset + secondsToMillis(w.value("end", json()));
    if (w.value("confidence", json()).is_number()) word.confidence = w["confidence"].get<double>();
    if (w.value("speaker", json()).is_number_integer()) word.speaker = w["speaker"].get<int>();
    seg.words.push_back(std::move(word));
  }
  out.final = std::move(seg);
  return out;
}

std::string sonioxConfigurationFrame(const std::string& apiKey, const std::string& hint) {
  nlohmann::ordered_json cfg;
  cfg["api_key"] = apiKey;
  cfg["model"] = "stt-rt-v5";
  cfg["audio_format"] = "pcm_s16le";
  cfg["sample_rate"] = 16000;
  cfg["num_channels"] = 1;
  cfg["enable_speaker_diarization"] = true;
  cfg["enable_language_identification"] = true;
  cfg["enable_endpoint_detection"] = true;
  cfg["language_hints"] = {hint};
  cfg["context"] = {{"terms", {"Tessivane", "DoziReri"}}};
  return cfg.dump();
}

// ---- Soniox tokens ---------------------------------------------------------------------------

SonioxToken SonioxToken::fromJson(const json& j) {
  SonioxToken t;
  if (!j.is_object()) return t;
  if (j.value("text", json()).is_string()) t.text = j["text"].get<std::string>();
  if (j.value("start_ms", json()).is_number()) t.start = std::int64_t(j["start_ms"].get<double>());
  if (j.value("end_ms", json()).is_number()) t.end = std::int64_t(j["end_ms"].get<double>());
  if (j.value("confidence", json()).is_number()) t.confidence = j["confidence"].get<double>();
  t.isFinal = j.value("is_final", json()) == true;
  // A numeric speaker becomes its text, so 1 and "1" name the same speaker in the aggregator.
  if (auto s = j.find("speaker"); s != j.end() && !s->is_null()) t.speaker = s->is_string() ? s->get<std::string>() : s->dump();
  if (j.value("language", json()).is_string()) t.language = j["language"].get<std::string>();
  return t;
}

namespace {

// Measures a token by its characters: UTF-8 continuation bytes (10xxxxxx) are left out, so "é"
// weighs 1 and not 2. A blank token still weighs 1.
double weightOf(const SonioxToken& t) {
  const std::string text = trim(t.text);
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return double(std::max<std::size_t>(1, chars));
}

bool isControlToken(const std::string& text) {
  std::string t = trim(text);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return t == "<end>" || t == "<fin>";
}

}  // namespace

SonioxTokenAggregator::SonioxTokenAggregator(OnPartial onPartial, OnFinal onFinal)
    : onPartial_(std::move(onPartial)), onFinal_(std::move(onFinal)) {}

// Final tokens go to the pending segment, while the others in the batch are joined into one
// partial, reported after the loop. It has a speaker only if final tokens are still pending.
// Partials are not held back by the language gate.
void SonioxTokenAggregator::addTokens(const std::vector<SonioxToken>& tokens) {
  std::string partial;
  bool anyPartial = false;
  for (const SonioxToken& t : tokens) {
    if (isControlToken(t.text)) {
      flush();
    } else if (t.isFinal) {
      addFinal(t);
    } else if (!t.text.empty()) {
      partial += t.text;
      anyPartial = true;
    }
  }
  if (!anyPartial) return;
  const std::string text = collapse(partial);
  if (!text.empty()) onPartial_(text, pending_.empty() ? std::nullopt : std::optional<int>(currentSpeaker_));
}

void SonioxTokenAggregator::addFinal(const SonioxToken& t) {
  if (t.language) {
    auto it = std::find_if(languageWeights_.begin(), languageWeights_.end(),
                           [&](const auto& e) { return e.first == *t.language; });
    if (it == languageWeights_.end()) languageWeights_.emplace_back(*t.language, weightOf(t));
    else it->second += weightOf(t);
  }
  int index = 0;
  if (!t.speaker) {
    index = pending_.empty() ? 0 : currentSpeaker_;
  } else {
    // Provider labels become indices in order of first appearance: "3" then "1" give 0 and 1. The
    // size is read before the insertion and ignored for a known label.
    auto [it, added] = speakerIndices_.try_emplace(*t.speaker, int(speakerIndices_.size()));
    index = it->second;
  }
  // The old speaker's tokens have to be flushed before currentSpeaker_ changes, because flush
  // stamps that value on the segment and its words.
  if (!pending_.empty() && index != currentSpeaker_) flush();
  currentSpeaker_ = index;
  pending_.push_back(t);
  if (pending_.size() == maxTokensPerSegment) flush();
}

void SonioxTokenAggregator::flush() {
  if (pending_.empty()) return;
  // pending_ is emptied before anything is emitted, so a callback that re-enters finds no tokens
  // to send twice.
  std::vector<SonioxToken> tokens = std::move(pending_);
  pending_.clear();
  std::string joined;
  for (const auto& t : tokens) joined += t.text;
  const std::string text = collapse(joined);
  if (text.empty()) return;
  auto at = [this](std::optional<std::int64_t> v) { return offset_ + Millis(v.value_or(0)); };
  LiveTranscriptSegment seg;
  seg.speaker = currentSpeaker_;
  seg.text = text;
  std::vector<std::pair<std::string, double>> weights;
  for (const auto& t : tokens) {
    LiveTranscriptWord w;
    w.word = trim(t.text);
    w.start = at(t.start);
    // A token without an end time becomes a word of zero length at its start; with neither time it
    // sits at the offset.
    w.end = at(t.end ? t.end : t.start);
    w.confidence = t.confidence;
    w.speaker = currentSpeaker_;
    seg.words.push_back(std::move(w));
    if (t.language) {
      auto it = std::find_if(weights.begin(), weights.end(), [&](const auto& e) { return e.first == *t.language; });
      if (it == weights.end()) weights.emplace_back(*t.language, weightOf(t));
      else it->second += weightOf(t);
    }
  }
  seg.start = at(tokens.front().start);
  seg.end = at(tokens.back().end ? tokens.back().end : tokens.back().start);
  std::optional<std::string> language;
  double best = -1;
  for (const auto& [lang, w] : weights)
    if (w > best) best = w, language = lang;
  emit(std::move(language), std::move(seg));
}

// Until the gate opens, segments wait together with their language. The new one is stored before
// the test, so the sixth held segment opens the gate whatever the weights say.
void SonioxTokenAggregator::emit(std::optional<std::string> language, LiveTranscriptSegment segment) {
  if (gateOpen_) return onFinal_(segment);
  held_.emplace_back(std::move(language), std::move(segment));
  if (dominanceEstablished() || held_.size() > 5) openGate();
}

// Weights add up over the aggregator's life. One language needs 8, several need 24: "de" at 7 with
// "en" at 1 is undecided, "de" at 20 with "en" at 4 is enough. Without language tags the total
// stays 0.
bool SonioxTokenAggregator::dominanceEstablished() const {
  double total = 0;
  for (const auto& e : languageWeights_) total += e.second;
  if (total >= 24) return true;
  return languageWeights_.size() <= 1 && total >= 8;
}

std::optional<std::string> SonioxTokenAggregator::dominantLanguage() const {
  std::optional<std::string> best;
  double weight = -1;
  for (const auto& [lang, w] : languageWeights_)
    if (w > weight) weight = w, best = lang;  // a tie keeps the language seen first
  return best;
}

// Releases the held segments in order, dropping those tagged with a language other than the
// dominant one. If the gate opens without enough weight, nothing is dropped. Later segments pass
// in any language, since the filter runs just here.
void SonioxTokenAggregator::openGate() {
  gateOpen_ = true;
  const std::optional<std::string> dominant = dominanceEstablished() ? dominantLanguage() : std::nullopt;
  auto held = std::move(held_);
  held_.clear();
  for (auto& [language, segment] : held)
    if (!language || !dominant || *language == *dominant) onFinal_(segment);
}

void SonioxTokenAggregator::drain() {
  // The last segment has to be formed first, so that it is filtered and released along with the
  // held ones.
  flush();
  if (!gateOpen_) openGate();
}

void SonioxTokenAggregator::setOffset(Millis offset) {
  // Pending tokens were timed against the old offset, so they must be emitted before it changes.
  flush();
  offset_ = offset;
}

}  // namespace tess::app::recording

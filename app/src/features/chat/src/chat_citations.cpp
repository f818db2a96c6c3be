/*
 * Turns the links that an answer cites its sources with into targets to open, and cited moments
 * into passages to quote. The note, memory and chat parsers share one path: split off the scheme,
 * take the id before "?", decode the query, then read the optional fields from the resulting map.
 * A link without a usable id gives no target, while an undecodable query is reported and costs
 * only its fields. Quotes are looked up in stored transcript segments by time, the speaker
 * transcript first. Nothing is kept between calls.
 */
#include "tess/app/features/chat/chat_citations.hpp"
#include "tess/app/features/chat/chat_models.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/regex.hpp"

namespace tess::app {

namespace {

// The form-encoded query; throws std::invalid_argument for a bad escape or bad UTF-8.
std::map<std::string, std::string> decodeCitationQuery(const std::string& query) {
  // Undoes form encoding for one key or value: "+" is a blank and "%41" is "A".
  auto decode = [](const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '+') {
        out += ' ';
      } else if (in[i] == '%') {
        // Both hex digits must lie inside the text, so the conversion below always gets exactly
        // two valid digits.
        if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
          throw std::invalid_argument("Illegal percent encoding in the citation link");
        }
        out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += in[i];
      }
    }
    // Well-formed UTF-8 only.
    for (std::size_t i = 0; i < out.size();) {
      auto b = static_cast<unsigned char>(out[i]);
      // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start a
      // character, such as a stray continuation byte.
      std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > out.size()) throw std::invalid_argument("Invalid UTF-8 in the citation link");
      for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(out[i + k]) & 0xC0) != 0x80) throw std::invalid_argument("Invalid UTF-8 in the citation link");
      }
      i += n;
    }
    return out;
  };
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  // Pairs are cut at "&" and "=" before decoding, so an escaped "%26" stays part of its value.
  // Without a further "&", `at` ends one past the size and stops the loop.
  while (at <= query.size()) {
    auto amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    std::string piece = query.substr(at, amp - at);
    at = amp + 1;
    // Empty pieces, as between "&&", and pieces without a key are skipped.
    if (piece.empty() || piece[0] == '=') continue;
    auto eq = piece.find('=');
    if (eq == std::string::npos) {
      out[decode(piece)] = "";
    } else {
      // Only the first "=" separates, so "a=b=c" gives "b=c"; a repeated key keeps its last value.
      out[decode(piece.substr(0, eq))] = decode(piece.substr(eq + 1));
    }
  }
  return out;
}

// The id before "?" and the decoded query after it (empty, reported, when it cannot be decoded).
std::optional<std::pair<std::string, std::map<std::string, std::string>>> splitCitation(const std::string& href,
                                                                                       const std::string& prefix,
                                                                                       const char* kind) {
  // The prefix must stand at the very start and be followed by something.
  if (href.rfind(prefix, 0) != 0 || href.size() == prefix.size()) return std::nullopt;
  const std::string rest = href.substr(prefix.size());
  const auto q = rest.find('?');
  // Without "?" `q` is npos and the whole rest is the id, which is trimmed but not
  // percent-decoded.
  std::string id = chatTrim(rest.substr(0, q));
  if (id.empty()) return std::nullopt;
  std::map<std::string, std::string> query;
  if (q != std::string::npos) {
    try {
      // When decoding throws, the assignment never happens and `query` stays empty, so the caller
      // still gets the id.
      query = decodeCitationQuery(rest.substr(q + 1));
    } catch (const std::invalid_argument&) {
      recordError(std::current_exception(), StackTrace{}, std::string("chat citation (") + kind + "): undecodable query",
                  nlohmann::ordered_json{{"href", href}});
    }
  }
  return std::make_pair(std::move(id), std::move(query));
}

// Treats a missing key and a blank value alike, as absent.
std::optional<std::string> nonEmpty(const std::map<std::string, std::string>& q, const char* key) {
  auto it = q.find(key);
  if (it == q.end()) return std::nullopt;
  std::string v = chatTrim(it->second);
  return v.empty() ? std::nullopt : std::optional<std::string>(v);
}

// Optionally signed decimal, or hexadecimal after "0x".
std::optional<long long> citationInteger(const std::string& text) {
  std::string t = chatTrim(text);
  if (t.empty()) return std::nullopt;
  bool negative = false;
  std::size_t at = 0;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    at = 1;
  }
  int base = 10;
  if (t.compare(at, 2, "0x") == 0 || t.compare(at, 2, "0X") == 0) {
    base = 16;
    at += 2;
  }
  if (at >= t.size()) return std::nullopt;
  // Each character is checked first because strtoll would quietly stop at the first bad one and
  // read "12x" as 12. The sign was taken off above, so "-0x10" is parsed as 16 and returned as
  // -16.
  for (std::size_t i = at; i < t.size(); ++i) {
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(t[i])) : std::isdigit(static_cast<unsigned char>(t[i])))) return std::nullopt;
  }
  errno = 0;
  long long v = std::strtoll(t.c_str() + at, nullptr, base);
  // A magnitude beyond long long is refused rather than clamped.
  if (errno == ERANGE) return std::nullopt;
  return negative ? -v : v;
}

std::optional<std::string> quoteOf(const std::string& linkText) {
  std::string t = chatTrim(linkText);
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

}  // namespace

// A bad "t" leaves the time absent but keeps the target. The pattern admits plain decimals such as
// "12.5", with no sign, exponent or surrounding blanks.
std::optional<NoteTapTarget> parseNoteHref(const std::string& href) {
  auto parts = splitCitation(href, "note:", "note");
  if (!parts) return std::nullopt;
  NoteTapTarget t{parts->first, nonEmpty(parts->second, "chunk"), std::nullopt};
  if (auto it = parts->second.find("t"); it != parts->second.end()) {
    static const std::regex number("^[0-9]+(\\.[0-9]+)?$");
    if (std::regex_match(it->second, number)) {
      double v = std::strtod(it->second.c_str(), nullptr);
      // A very long run of digits matches the pattern yet overflows to infinity.
      if (std::isfinite(v)) t.timeSec = v;
    }
  }
  return t;
}

// An unreadable "turn" is left absent and the target is still returned, unlike in parseChatHref.
std::optional<MemoryTapTarget> parseMemoryHref(const std::string& href, const std::string& linkText) {
  auto parts = splitCitation(href, "memory:", "memory");
  if (!parts) return std::nullopt;
  MemoryTapTarget t{parts->first, nonEmpty(parts->second, "session"), std::nullopt, quoteOf(linkText)};
  if (auto turn = nonEmpty(parts->second, "turn")) t.turn = citationInteger(*turn);
  return t;
}

// The turn is required here: a missing, unreadable or negative one, or an undecodable query, gives
// no target.
std::optional<ChatTapTarget> parseChatHref(const std::string& href, const std::string& linkText) {
  if (href.rfind("chat:", 0) != 0 || href.find('?') == std::string::npos) return std::nullopt;
  auto parts = splitCitation(href, "chat:", "chat");
  if (!parts) return std::nullopt;
  auto turnText = nonEmpty(parts->second, "turn");
  auto turn = turnText ? citationInteger(*turnText) : std::nullopt;
  if (!turn || *turn < 0) return std::nullopt;
  return ChatTapTarget{parts->first, *turn, quoteOf(linkText)};
}

std::optional<double> parseTranscriptHref(const std::string& href) {
  if (href.rfind("transcript:", 0) != 0) return std::nullopt;
  // 11 is the length of "transcript:".
  const std::string rest = chatTrim(href.substr(11));
  if (rest.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(rest.c_str(), &end);
  // The number must use up the whole text, so "12s" is refused; strtod also accepts "inf" and
  // "nan", which the finite check rejects.
  if (end != rest.c_str() + rest.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Spans include their start and exclude their end. A time inside none takes the last listed span
// that has started, or the first if none has: for (0,5), (5,9), (12,20), time 5 gives 1, 10 gives
// 1 and 25 gives 2. An empty list also gives 0, so callers must rule it out before indexing.
std::size_t segmentIndexForTime(const std::vector<std::pair<double, double>>& spans, double timeSec) {
  std::optional<std::size_t> lastStarted;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].first <= timeSec && timeSec < spans[i].second) return i;
    if (spans[i].first <= timeSec) lastStarted = i;
  }
  return lastStarted.value_or(0);
}

// Falls back to the plain transcript only when the speaker one has no segments; the speaker fields
// are filled from the speaker transcript alone.
std::optional<CitationQuote> resolveCitationQuote(double timeSec, const nlohmann::ordered_json* diarization,
                                                  const nlohmann::ordered_json* transcription) {
  auto from = [&](const nlohmann::ordered_json* data, bool speakers) -> std::optional<CitationQuote> {
    if (!data || !data->is_object()) return std::nullopt;
    auto segs = data->find("segments");
    if (segs == data->end() || !segs->is_array() || segs->empty()) return std::nullopt;
    std::vector<std::pair<double, double>> spans;
    for (const auto& s : *segs) {
      auto num = [&](const char* k) {
        auto it = s.is_object() ? s.find(k) : s.end();
        return s.is_object() && it != s.end() && it->is_number() ? it->get<double>() : 0.0;
      };
      // A segment with missing or non-numeric times still adds a span, with 0 for them, so that
      // span and segment indices stay equal.
      spans.emplace_back(num("start"), num("end"));
    }
    const auto& seg = (*segs)[segmentIndexForTime(spans, timeSec)];
    auto text = [&](const nlohmann::ordered_json& o, const char* k) -> std::optional<std::string> {
      auto it = o.is_object() ? o.find(k) : o.end();
      if (!o.is_object() || it == o.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    // The quote carries the segment's own start, not the cited time, and the language of the whole
    // transcript.
    CitationQuote q{text(seg, "text").value_or(""), spans[segmentIndexForTime(spans, timeSec)].first, std::nullopt,
                    std::nullopt, text(*data, "language")};
    if (speakers) {
      q.speaker = text(seg, "speaker");
      q.speakerName = text(seg, "speakerName");
    }
    return q;
  };
  if (auto q = from(diarization, true)) return q;
  return from(transcription, false);
}

// Fractions are cut off, negative times count as 0 and minutes run past 59: 75.9 gives "1:15",
// 3661 gives "61:01".
std::string formatChatTime(double seconds) {
  auto whole = static_cast<long long>(std::max(0.0, seconds));
  std::string s = std::to_string(whole % 60);
  return std::to_string(whole / 60) + ":" + (s.size() < 2 ? "0" + s : s);
}

}  // namespace tess::app

/*
 * Turns the raw data of a shared note's preview into what its viewer shows: content, tabs,
 * transcript lines, request state and a date label. sharedPreviewContent pulls usable fields out
 * of loosely shaped JSON, and sharedViewerTabs picks the tabs from that result. The two transcript
 * functions share the rounding and the ten-second label rule but differ in which segments count
 * towards it. No state is kept between calls, and a field of the wrong type is treated as absent.
 */
#include "tess/app/features/notes/detail/shared_note_viewer_logic.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/core/records/date_time.hpp"

namespace tess::app {

namespace {

using Json = nlohmann::ordered_json;

// The result points into the caller's optional and is valid only while that lives. {"data":
// {"summary": "x"}} yields the inner object; when data is missing or not an object, the output
// itself is the payload.
const Json* payloadOf(const std::optional<Json>& output) {
  if (!output || !output->is_object()) return nullptr;
  auto data = output->find("data");
  return data != output->end() && data->is_object() ? &*data : &*output;
}

std::string trimmedText(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n\r\f\v");
  // Text of nothing but whitespace leaves here, so the subtraction below works on two real
  // positions: "  ab " has 2 and 3, giving a length of 2.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// Two digits at least, zero-padded ("07", "42", "123").
std::string twoDigits(int v) {
  // The longest int, "-2147483648", takes 11 characters and a terminator, so 16 never cuts a
  // number short.
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%02d", v);
  return std::string(digits, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

SharedPreviewContent sharedPreviewContent(const SharedNotePreview& preview) {
  SharedPreviewContent c;
  if (preview.outputs) {
    if (const Json* p = payloadOf(preview.outputs->summary)) {
      auto s = p->find("summary");
      if (s != p->end() && s->is_string()) c.summary = s->get<std::string>();
    }
    if (const Json* p = payloadOf(preview.outputs->transcript)) {
      auto s = p->find("segments");
      if (s != p->end() && s->is_array()) c.segments.assign(s->begin(), s->end());
    }
  }
  // An empty address counts as none, so callers need only test whether audioUrl is set.
  if (preview.input && preview.input->url && !preview.input->url->empty()) c.audioUrl = preview.input->url;
  return c;
}

std::vector<SharedViewerTab> sharedViewerTabs(const SharedPreviewContent& content) {
  // Summary comes first: the page opens on the front tab and reads tab index 0 as the summary.
  if (content.hasSummary() && content.hasTranscript()) return {SharedViewerTab::summary, SharedViewerTab::transcript};
  if (content.hasTranscript()) return {SharedViewerTab::transcript};
  // The list is never empty, even for a note with no content, so callers may take front().
  return {SharedViewerTab::summary};
}

// Minutes are not carried into hours, so 3675 gives "61:15"; a negative time gives "0:00".
std::string minutesSecondsLabel(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  return std::to_string(seconds / 60) + ":" + twoDigits(static_cast<int>(seconds % 60));
}

std::vector<SharedTranscriptLine> sharedTranscriptLines(const std::vector<Json>& segments) {
  struct Entry {
    std::int64_t start;
    std::string text;
  };
  std::vector<Entry> entries;
  for (const Json& s : segments) {
    if (!s.is_object()) continue;
    auto text = s.find("text");
    if (text == s.end() || !text->is_string()) continue;
    std::string t = trimmedText(text->get<std::string>());
    if (t.empty()) continue;
    auto start = s.find("start");
    const double at = start != s.end() && start->is_number() ? start->get<double>() : 0.0;
    // llround has no defined result for NaN or infinity, hence the finite check; 12.5 becomes 13.
    entries.push_back({std::isfinite(at) ? static_cast<std::int64_t>(std::llround(at)) : 0, std::move(t)});
  }
  std::vector<SharedTranscriptLine> lines;
  // Counts the lines that survived the filter, so a lone line goes without a label however many
  // segments were dropped.
  const bool labelled = entries.size() > 1;
  std::optional<std::int64_t> lastBucket;
  for (auto& e : entries) {
    SharedTranscriptLine line{std::nullopt, std::move(e.text)};
    if (labelled) {
      const std::int64_t bucket = e.start / 10;
      // A label marks the first line of each new ten-second window: starts 3, 8, 12, 19, 21 give
      // 0:03, 0:12 and 0:21. lastBucket starts out empty and so differs from any number, which
      // labels the first line.
      if (bucket != lastBucket) line.label = minutesSecondsLabel(e.start);
      lastBucket = bucket;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<SharedTranscriptLine> importTubeTranscriptLines(const std::vector<Json>& segments) {
  // A segment's start in whole seconds; anything but a number counts as 0.
  auto startOf = [](const Json& s) -> std::int64_t {
    if (!s.is_object()) return 0;
    auto start = s.find("start");
    const double at = start != s.end() && start->is_number() ? start->get<double>() : 0.0;
    return std::isfinite(at) ? static_cast<std::int64_t>(std::llround(at)) : 0;
  };
  std::vector<SharedTranscriptLine> lines;
  // Counts the raw segments, unlike sharedTranscriptLines, so a single visible line can still
  // carry a label.
  const bool labelled = segments.size() > 1;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Json& s = segments[i];
    if (!s.is_object()) continue;
    auto text = s.find("text");
    if (text == s.end() || !text->is_string() || text->get_ref<const std::string&>().empty()) continue;
    SharedTranscriptLine line{std::nullopt, trimmedText(text->get<std::string>())};
    // Every segment counts, shown or not: the window is compared with the one just before it.
    const std::int64_t start = startOf(s);
    // With starts 3, 12 and 15, where the one at 12 has no text, the line at 15 gets no label,
    // because 12 already opened its window.
    if (labelled && (i == 0 || start / 10 != startOf(segments[i - 1]) / 10)) line.label = minutesSecondsLabel(start);
    lines.push_back(std::move(line));
  }
  return lines;
}

AccessRequestState effectiveAccessRequestState(AccessRequestState own, bool requestOnFile) {
  // The record on file only fills in for idle, so a request under way keeps showing as requesting.
  return own == AccessRequestState::idle && requestOnFile ? AccessRequestState::requested : own;
}

std::optional<std::string> sharedPreviewDateLabel(const std::optional<std::string>& createdAt, const std::string& pattern) {
  if (!createdAt) return std::nullopt;
  auto parsed = tryParseIso8601(*createdAt);
  if (!parsed) return std::nullopt;
  // The parsed moment is in microseconds; whole seconds are enough for a date, which is then taken
  // in the device's time zone.
  const std::time_t secs = static_cast<std::time_t>(parsed->microsecondsSinceEpoch / 1000000);
  std::tm local{};
  if (!localtime_r(&secs, &local)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    auto at = [&](std::string_view token) { return pattern.compare(i, token.size(), token) == 0; };
    // The four-letter token is tried before "yy", otherwise "yyyy" would print the short year
    // twice. With "dd.MM.yyyy", 5 March 2024 becomes "05.03.2024".
    if (at("yyyy")) {
      out += std::to_string(local.tm_year + 1900);
      i += 4;
    } else if (at("yy")) {
      out += twoDigits((local.tm_year + 1900) % 100);
      i += 2;
    } else if (at("dd")) {
      out += twoDigits(local.tm_mday);
      i += 2;
    } else if (at("MM")) {
      out += twoDigits(local.tm_mon + 1);
      i += 2;
    } else {
      // Whatever is no token is copied as it stands, separators and a single "d" or "M" alike.
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace tess::app

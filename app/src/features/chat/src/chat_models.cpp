/*
 * Converts chat events and backfill results from and to JSON and supplies small text and animation
 * calculations for the chat views. One table of keys and member pointers drives both the parsing
 * and the writing of events, which keeps the two directions in step. Parsing is strict about types
 * but lenient about absence: a missing or null optional field is left unset, while a wrong type
 * throws std::invalid_argument.
 */
#include "tess/app/features/chat/chat_models.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tess::app {

using ordered_json = nlohmann::ordered_json;

// Strips only the six ASCII blanks listed, so a non-breaking space stays. Text made of blanks
// alone gives an empty string.
std::string chatTrim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  const auto a = text.find_first_not_of(blanks);
  if (a == std::string_view::npos) return "";
  return std::string(text.substr(a, text.find_last_not_of(blanks) - a + 1));
}

ordered_json ChatToolActionRecord::toJson() const {
  ordered_json j;
  j["functionName"] = functionName;
  j["args"] = args;
  j["createdAt"] = createdAt.toIso8601String();
  j["messageIndex"] = messageIndex;
  return j;
}

namespace {

enum class ChatEventField { text, object, integer, boolean };

// Ties a JSON key to one member of CrossNoteChatEvent. Only the member pointer that matches kind
// may be used; the others stay null, and following a null one is undefined behaviour.
struct ChatEventKey {
  const char* key;
  ChatEventField kind;
  std::optional<std::string> CrossNoteChatEvent::*text = nullptr;
  std::optional<ordered_json> CrossNoteChatEvent::*object = nullptr;
  std::optional<std::int64_t> CrossNoteChatEvent::*integer = nullptr;
  std::optional<bool> CrossNoteChatEvent::*boolean = nullptr;
};

// The fields after "type", in the order of the JSON form.
const std::vector<ChatEventKey>& chatEventKeys() {
  using E = CrossNoteChatEvent;
  using F = ChatEventField;
  // Built once on first use. Entries are positional, so the nullptr placeholders move an address
  // to the slot for its kind; a new field needs its kind and slot to agree, and its place here
  // sets its place in the output.
  static const std::vector<ChatEventKey> keys{
      {"sessionId", F::text, &E::sessionId},
      {"delta", F::text, &E::delta},
      {"name", F::text, &E::name},
      {"args", F::object, nullptr, &E::args},
      {"resultSummary", F::text, &E::resultSummary},
      {"message", F::text, &E::message},
      {"messageCount", F::integer, nullptr, nullptr, &E::messageCount},
      {"content", F::text, &E::content},
      {"phase", F::text, &E::phase},
      {"label", F::text, &E::label},
      {"corpusId", F::text, &E::corpusId},
      {"itemId", F::text, &E::itemId},
      {"chunkId", F::text, &E::chunkId},
      {"title", F::text, &E::title},
      {"snippet", F::text, &E::snippet},
      {"metadata", F::object, nullptr, &E::metadata},
      {"kind", F::text, &E::kind},
      {"payload", F::object, nullptr, &E::payload},
      {"toolCallId", F::text, &E::toolCallId},
      {"toolName", F::text, &E::toolName},
      {"requiresConfirmation", F::boolean, nullptr, nullptr, nullptr, &E::requiresConfirmation},
      {"confirmationPrompt", F::text, &E::confirmationPrompt},
      {"ok", F::boolean, nullptr, nullptr, nullptr, &E::ok},
      {"outputs", F::object, nullptr, &E::outputs},
      {"renderedMarkdown", F::text, &E::renderedMarkdown},
  };
  return keys;
}

// A missing or null count is 0. Fractions are cut toward zero, so 3.9 becomes 3, and a boolean is
// refused because it is not a JSON number.
std::int64_t backfillCount(const ordered_json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return 0;
  if (!it->is_number()) throw std::invalid_argument(std::string("BackfillResult: \"") + key + "\" is not a number");
  if (it->is_number_float()) return static_cast<std::int64_t>(std::trunc(it->get<double>()));
  return it->get<std::int64_t>();
}

}  // namespace

// Only "type" is required. Keys outside the table are ignored, so an event with extra fields still
// parses.
CrossNoteChatEvent CrossNoteChatEvent::fromJson(const ordered_json& json) {
  if (!json.is_object()) throw std::invalid_argument("CrossNoteChatEvent: not a JSON object");
  auto type = json.find("type");
  if (type == json.end() || !type->is_string()) throw std::invalid_argument("CrossNoteChatEvent: \"type\" is missing");
  CrossNoteChatEvent e;
  e.type = type->get<std::string>();
  for (const auto& k : chatEventKeys()) {
    auto it = json.find(k.key);
    if (it == json.end() || it->is_null()) continue;
    // Builds the exception without throwing it, so that each case below can share the message that
    // names the key.
    const auto wrong = [&] { return std::invalid_argument(std::string("CrossNoteChatEvent: \"") + k.key + "\" has the wrong type"); };
    switch (k.kind) {
      case ChatEventField::text:
        if (!it->is_string()) throw wrong();
        e.*k.text = it->get<std::string>();
        break;
      case ChatEventField::object:
        if (!it->is_object()) throw wrong();
        e.*k.object = *it;
        break;
      case ChatEventField::integer:
        if (!it->is_number()) throw wrong();
        e.*k.integer = it->is_number_float() ? static_cast<std::int64_t>(std::trunc(it->get<double>())) : it->get<std::int64_t>();
        break;
      case ChatEventField::boolean:
        if (!it->is_boolean()) throw wrong();
        e.*k.boolean = it->get<bool>();
        break;
    }
  }
  return e;
}

// Unset fields are left out rather than written as null, while a set but empty string or a false
// still appears. A field that arrived as null is therefore absent after a round trip.
ordered_json CrossNoteChatEvent::toJson() const {
  ordered_json j;
  j["type"] = type;
  for (const auto& k : chatEventKeys()) {
    switch (k.kind) {
      case ChatEventField::text:
        if (this->*k.text) j[k.key] = *(this->*k.text);
        break;
      case ChatEventField::object:
        if (this->*k.object) j[k.key] = *(this->*k.object);
        break;
      case ChatEventField::integer:
        if (this->*k.integer) j[k.key] = *(this->*k.integer);
        break;
      case ChatEventField::boolean:
        if (this->*k.boolean) j[k.key] = *(this->*k.boolean);
        break;
    }
  }
  return j;
}

BackfillResult BackfillResult::fromJson(const ordered_json& json) {
  if (!json.is_object()) throw std::invalid_argument("BackfillResult: not a JSON object");
  // The values fill the struct by position, so their order must follow its member declarations.
  return BackfillResult{backfillCount(json, "total"), backfillCount(json, "embedded"), backfillCount(json, "skipped"),
                        backfillCount(json, "failed"), backfillCount(json, "durationMs")};
}

// Counts the UTF-16 code units that valid UTF-8 text would take, without converting it: "é" counts
// 1 and an emoji of four bytes counts 2.
std::int64_t chatUtf16Length(std::string_view text) {
  std::int64_t n = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a character already counted at its lead byte.
    if ((c & 0xC0) == 0x80) continue;
    // A lead byte of 0xF0 or more starts a character beyond U+FFFF, which UTF-16 stores as a
    // surrogate pair.
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// A sine wave scaled from -1..1 to 0.3..1.0 that repeats each time v grows by 1. Every further dot
// lags by 0.15 of a cycle. Dot 0 peaks at v = 0.25 with 1.0 and is faintest at v = 0.75 with 0.3.
double chatTypingDotOpacity(double v, int dot) {
  constexpr double pi = 3.14159265358979323846;
  const double offset = 0.15 * dot;
  return 0.3 + 0.7 * (std::sin(2 * pi * (v - offset)) + 1) / 2;
}

PulsingSparkleFrame pulsingSparkleFrame(double v) {
  constexpr double pi = 3.14159265358979323846;
  // Eases v along half a cosine, so t runs from 0 to 1 with a slow start and end. At v = 0.5, t is
  // 0.5 and the frame is 84, 0.11375 and 1.0; values outside 0..1 are held at the ends.
  const double t = -(std::cos(pi * std::clamp(v, 0.0, 1.0)) - 1) / 2;
  return {72 + 24 * t, (0.15 + 0.35 * t) * 0.35, 0.92 + 0.16 * t};
}

}  // namespace tess::app

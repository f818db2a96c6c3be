/*
 * Turns a tool's outputs into a typed directive and answers questions about its kind. One table
 * ties each kind to its text, its label and a flag, and the lookups scan it in both directions.
 * The arguments stay as JSON and are read by key through str.
 */
#include "tess/app/features/chat/note_chat_directive.hpp"

namespace tess::app {

namespace {

struct DirectiveKindRow {
  NoteChatDirectiveKind kind;
  const char* value;
  const char* label;
  bool recordMade;
};

// A new kind needs a row here, or kindFromString never yields it. The unknown kind has none on
// purpose of the lookups' fallbacks: "unknown" as label and false as flag.
constexpr DirectiveKindRow kDirectiveKinds[] = {
    {NoteChatDirectiveKind::navigate, "navigate", "navigateToPage", true},
    {NoteChatDirectiveKind::generate, "generate", "generateContent", false},
    {NoteChatDirectiveKind::exportNote, "export", "exportNote", true},
    {NoteChatDirectiveKind::generateTemplate, "generateTemplate", "generateTemplate", false},
    {NoteChatDirectiveKind::navigateTemplate, "navigateTemplate", "generateTemplate", true},
    {NoteChatDirectiveKind::applyTemplate, "applyTemplate", "generateTemplate", false},
    {NoteChatDirectiveKind::translate, "translate", "translateNote", true},
    {NoteChatDirectiveKind::openFaq, "openFaq", "openFaqPage", true},
    {NoteChatDirectiveKind::saveSummary, "saveSummary", "rewriteSummary", false},
};

}  // namespace

std::string noteChatDirectiveLabel(NoteChatDirectiveKind kind) {
  for (const auto& row : kDirectiveKinds) {
    if (row.kind == kind) return row.label;
  }
  return "unknown";
}

bool noteChatDirectiveRecordMade(NoteChatDirectiveKind kind) {
  for (const auto& row : kDirectiveKinds) {
    if (row.kind == kind) return row.recordMade;
  }
  return false;
}

// The match is exact: "export" gives exportNote, while "Export" gives unknown.
NoteChatDirectiveKind NoteChatDirective::kindFromString(const std::string& text) {
  for (const auto& row : kDirectiveKinds) {
    if (text == row.value) return row.kind;
  }
  return NoteChatDirectiveKind::unknown;
}

// Empty when the tool is not a note action or names no directive. An unfamiliar name still gives a
// directive, of kind unknown, so callers must handle that kind.
std::optional<NoteChatDirective> NoteChatDirective::fromToolResult(const std::optional<std::string>& toolName,
                                                                   const std::optional<nlohmann::ordered_json>& outputs) {
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  if (!toolName || toolName->rfind("noteActions.", 0) != 0 || !outputs || !outputs->is_object()) return std::nullopt;
  auto d = outputs->find("directive");
  if (d == outputs->end() || !d->is_string() || d->get_ref<const std::string&>().empty()) return std::nullopt;
  // The whole outputs object becomes args, the "directive" entry included.
  return NoteChatDirective{kindFromString(d->get<std::string>()), *outputs};
}

// A value of another type counts as absent: the number 5 under the key gives nothing, not "5".
std::optional<std::string> NoteChatDirective::str(const char* key) const {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace tess::app

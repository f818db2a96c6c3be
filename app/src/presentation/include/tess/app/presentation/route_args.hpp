#pragma once
// The argument records that routes hand to pages of subsystems not built yet. Each owning
// subsystem replaces its record here with its own once it is linked in.

#include <optional>
#include <string>

namespace tess::app::neighbours {

struct TemplateConfig {
  std::string id;
};
enum class SummaryTemplatesEntry { settings, noteDetail };
struct SummaryTemplate {
  std::string id;
  std::string name;
};
struct SummaryTemplatesArgs {
  SummaryTemplatesEntry entry = SummaryTemplatesEntry::settings;
  std::optional<std::string> noteId;
};
struct SummaryTemplatePreviewArgs {
  SummaryTemplate summaryTemplate;
};
enum class WidgetTutorialTab { homeScreen, lockScreen, shortcut };
enum class ShareTutorialApp { whatsApp, telegram };

}  // namespace tess::app::neighbours

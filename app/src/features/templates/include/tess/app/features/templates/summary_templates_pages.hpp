#pragma once
// The template screens: the list of templates, one template's preview, the editor of the user's
// own templates, the apply step, and the navigation they need (bound by the app's router).
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/features/templates/summary_template.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct Note;

enum class SummaryTemplatesEntry { summaryTab, noteTools, settings };
std::string_view sourceText(SummaryTemplatesEntry entry);  // "summary_tab", "note_tools", "settings"

struct SummaryTemplatesArgs {
  SummaryTemplatesEntry entry = SummaryTemplatesEntry::settings;
  std::shared_ptr<const Note> note;
};

struct SummaryTemplatePreviewArgs {
  SummaryTemplate summaryTemplate;
  SummaryTemplatesEntry entry = SummaryTemplatesEntry::settings;
  std::shared_ptr<const Note> note;
};

// What the template screens ask of the app's navigation. The router installs it.
struct SummaryTemplatesNavigator {
  std::function<void(SummaryTemplatesArgs)> openTemplates;
  std::function<void(SummaryTemplatePreviewArgs)> openPreview;
  std::function<void(std::optional<SummaryTemplate>)> openEditor;
  std::function<void(std::any)> pop;
  std::function<void(const std::string& routeName)> popUntil;
  // title, content, action, cancel, destructive -> true, false or none
  std::function<Future<std::optional<bool>>(const std::string&, const std::string&, const std::string&,
                                            const std::string&, bool)>
      confirm;
  // A bottom sheet; `dismissible` false keeps it up against drags and taps outside.
  std::function<Future<std::any>(std::function<ui::WidgetPtr(ui::BuildContext&)>, bool dismissible)> showSheet;
  // The blocking progress overlay; closed with pop().
  std::function<void()> showProgressOverlay;
  // Opens a mailto: link; false when no mail app took it.
  std::function<Future<bool>(const std::string& url)> launchUrl;
  std::string supportEmail = "support@tessivane.app";
};
void setSummaryTemplatesNavigator(SummaryTemplatesNavigator navigator);
const SummaryTemplatesNavigator& summaryTemplatesNavigator();

class SummaryTemplatesPage : public ui::StatefulWidget {
 public:
  explicit SummaryTemplatesPage(SummaryTemplatesArgs a, ui::Key key = {}) : StatefulWidget(key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  SummaryTemplatesArgs args;
};

class SummaryTemplatePreviewPage : public ui::StatefulWidget {
 public:
  explicit SummaryTemplatePreviewPage(SummaryTemplatePreviewArgs a, ui::Key key = {})
      : StatefulWidget(key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  SummaryTemplatePreviewArgs args;
};

class CreateSummaryTemplatePage : public ui::StatefulWidget {
 public:
  explicit CreateSummaryTemplatePage(std::optional<SummaryTemplate> t, ui::Key key = {})
      : StatefulWidget(key), editing(std::move(t)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::optional<SummaryTemplate> editing;
};

// What the settings row of the default template shows: its title, the default template's name,
// and the tap that opens the templates page.
struct DefaultSummaryTemplateRow {
  std::string title;
  std::string value;
  std::function<void()> onTap;
};

// The settings row that shows the default template and opens the templates page. It follows the
// user's default template; `buildRow` draws the row, so that it looks like the other rows of the
// page that places it.
class DefaultSummaryTemplateTile : public ui::StatefulWidget {
 public:
  using RowBuilder = std::function<ui::WidgetPtr(const DefaultSummaryTemplateRow&)>;
  explicit DefaultSummaryTemplateTile(RowBuilder buildRow, ui::Key key = {})
      : StatefulWidget(std::move(key)), buildRow(std::move(buildRow)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  RowBuilder buildRow;
};

// The request sent when a template is applied to a note.
struct TemplateApplyRequest {
  std::optional<std::string> templateId;  // none for "Auto Format"
  SummaryLength length = SummaryLength::medium;
  std::optional<std::vector<std::string>> enabledSectionKeys;  // none when the template has none
};
TemplateApplyRequest templateApplyRequest(const SummaryTemplate& t, const Note& note);

// Confirm, overlay, request, then back to the note page; true when the template was applied.
Future<bool> confirmAndApplySummaryTemplate(ui::BuildContext& context, std::shared_ptr<const Note> note,
                                            SummaryTemplate t, std::function<bool()> mounted);

}  // namespace tess::app

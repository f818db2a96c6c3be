#include <any>
#include <chrono>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/notes/editors/markdown_document.hpp"
#include "tess/app/features/notes/editors/note_editors.hpp"
#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_dialog.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/rich_text.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"

namespace tess::app {

using namespace tess::ui;

const Provider<std::function<void(const LoggingEvent&)>> noteEditorsEventSinkProvider(
    [](Ref& ref) -> std::function<void(const LoggingEvent&)> {
      // Analytics never stand in the way of editing: a logging service that cannot be had drops the event.
      return [ref](const LoggingEvent& event) mutable {
        try {
          ref.read(loggingServiceProvider)->logEvent(event).ignore();
        } catch (const std::exception&) {
        }
      };
    },
    {.name = "noteEditorsEventSinkProvider"});

namespace {


std::shared_ptr<const AppLocalizations> editorText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return std::make_shared<const AppLocalizations>(*l);
  return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")).release());
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What both editors share: the session's numbers, the app bar with its "Done", the guarded back
// and the save.
class EditorSession {
 public:
  std::string noteId, surface;
  std::int64_t startedAtMs = nowMs();
  std::int64_t initialLength = 0, currentLength = 0;
  std::string exitReason = "back_no_changes";
  std::int64_t formatActionCount = 0;
  bool isDirty = false, isSaving = false, didEditBeforeSave = false;

  void started(ProviderContainer& c) { c.read(noteEditorsEventSinkProvider)(NoteEvents::noteEditSessionStarted(noteId, surface)); }
  void ended(ProviderContainer& c) {
    c.read(noteEditorsEventSinkProvider)(NoteEvents::noteEditSessionEnded(noteId, surface, exitReason, nowMs() - startedAtMs,
                                                                          currentLength - initialLength, formatActionCount,
                                                                          didEditBeforeSave || isDirty));
  }
};

WidgetPtr editorAppBar(BuildContext& context, const std::string& title, const EditorSession& s, std::function<void()> back,
                       std::function<void()> done) {
  const auto l = editorText(context);
  WidgetPtr trailing = SizedBox({.width = 72, .height = 0});
  if (s.isDirty) {
    trailing = GestureDetector(
        {.onTap = s.isSaving ? std::function<void()>() : std::move(done),
         .child = Container({.key = ValueKey("editor_done"),
                             .padding = EdgeInsets::symmetric(4, 8),
                             .width = 72,
                             .child = s.isSaving ? WidgetPtr(SizedBox({.width = 16, .height = 16,
                                                                       .child = CircularProgressIndicator({.color = page_palette::accent.value(), .strokeWidth = 2})}))
                                                 : WidgetPtr(Row({.mainAxisSize = MainAxisSize::min,
                                                                  .spacing = 4,
                                                                  .children = {Icon(IconData{"assets/icons/phosphor/regular/pencil-simple.svg"},
                                                                                    {.size = 16, .color = page_palette::accent.value()}),
                                                                               Text(l->general_done(), {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = page_palette::accent.value()}})}}))})});
  }
  return Container({.padding = EdgeInsets::symmetric(8, 6),
                    .child = Row({.children = {GestureDetector({.onTap = std::move(back),
                                                                .child = Semantics("Back", Container({.key = ValueKey("editor_back"),
                                                                                                       .padding = EdgeInsets::all(8),
                                                                                                       .width = 72,
                                                                                                       .child = Icon(IconData{"assets/icons/phosphor/regular/caret-left.svg"},
                                                                                                                     {.size = 22, .color = page_palette::ink.value()})}))}),
                                               Expanded(Text(title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = page_palette::ink.value()},
                                                                     .textAlign = TextAlign::center})),
                                               trailing}})});
}

// The discard question of a page with unsaved changes; true: the page may close.
Future<bool> mayLeave(BuildContext& context, EditorSession& s) {
  if (!s.isDirty) return Future<bool>::value(true);
  const auto l = editorText(context);
  return AdaptiveDialog::showConfirmation(l->noteOptions_cancel(), l->general_discard(), l->note_summary_edit_back_dialog_subtitle(),
                                          context, l->note_summary_edit_back_dialog_title());
}

// ---- the state both pages share: the session, the guarded back and the save ----

template <class View>
class EditorPageState : public ConsumerState<View> {
 protected:
  using ConsumerState<View>::context;
  using ConsumerState<View>::mounted;
  using ConsumerState<View>::setState;

  void startSession(const std::string& noteId, const std::string& surface, std::int64_t length) {
    session_.noteId = noteId;
    session_.surface = surface;
    session_.initialLength = session_.currentLength = length;
    container_ = &ProviderScope::containerOf(context());
    session_.started(*container_);
  }
  void dispose() override {
    *alive_ = false;
    session_.ended(*container_);
  }
  void edited(std::int64_t length) {
    session_.currentLength = length;
    if (!session_.isDirty) setState([&] { session_.isDirty = true; });
  }
  // The page with its app bar, the back gesture asking first while there are unsaved changes.
  WidgetPtr page(BuildContext& context, const std::string& title, WidgetPtr body) {
    return PopScope({.canPop = !session_.isDirty,
                     .onPopInvoked = [this](bool didPop) {
                       if (!didPop) back();
                     },
                     .child = Container({.color = page_palette::page.value(),
                                         .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                             .children = {editorAppBar(context, title, session_, [this] { back(); },
                                                                                                       [this] { save(); }),
                                                                                          Expanded(std::move(body))}})})})});
  }
  virtual std::string text() const = 0;
  virtual Future<void> runSave(std::string text) = 0;
  virtual void saveFailed(std::exception_ptr) {}

  void back() {
    auto alive = alive_;
    mayLeave(context(), session_)
        .then([this, alive](bool leave) {
          if (!leave || !*alive || !mounted()) return;
          if (session_.isDirty) session_.exitReason = "discarded";
          session_.didEditBeforeSave = session_.isDirty;
          session_.isDirty = false;
          setState([] {});
          Navigator::of(context()).pop();
        })
        .ignore();
  }

  // A failed save says so and stays with the text as it is.
  void save() {
    if (session_.isSaving) return;
    setState([&] { session_.isSaving = true; });
    auto alive = alive_;
    auto banners = container_->read(globalNotificationManagerProvider);
    const std::string failed = editorText(context())->general_error();
    runSave(text())
        .then([this, alive] {
          if (!*alive || !mounted()) return;
          session_.didEditBeforeSave = session_.isDirty;
          session_.isDirty = false;
          session_.isSaving = false;
          session_.exitReason = "saved";
          setState([] {});
          Navigator::of(context()).pop(std::any(true));
        })
        .catchError([this, alive, banners, failed](std::exception_ptr error) {
          if (*alive) saveFailed(error);
          banners->showError(failed);
          if (*alive && mounted()) setState([&] { session_.isSaving = false; });
        })
        .ignore();
  }

  EditorSession session_;
  ProviderContainer* container_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- the Markdown editor ----

class MarkdownEditorView : public StatefulWidget {
 public:
  explicit MarkdownEditorView(MarkdownEditorArgs a) : StatefulWidget(ValueKey("markdown_editor")), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  MarkdownEditorArgs args;
};

// The document's length as the session counts it: without the final line break.
std::int64_t documentLength(const RichTextController& c) { return c.length() - 1; }

std::optional<std::string> formatValue(const nlohmann::json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

class MarkdownEditorState : public EditorPageState<MarkdownEditorView> {
 public:
  void initState() override {
    controller_.onPasteText = sanitizePastedText;
    startSession(widget().args.noteId, widget().args.surface, 0);
    changeToken_ = controller_.addChangeListener([this](const nlohmann::json& change) { documentChanged(change); });
    // The toolbar follows the focus and what the selection shows.
    focusToken_ = focus_.addListener([this] {
      if (mounted()) setState([] {});
    });
    selectionToken_ = controller_.addListener([this] {
      if (mounted()) setState([] {});
    });
    // An empty text loads nothing: the empty document is the baseline.
    if (widget().args.initialMarkdown.empty()) {
      baseline_ = controller_.document().toOperations().dump();
      return;
    }
    // The formatted text replaces the empty document once the page has been drawn.
    auto alive = alive_;
    auto load = [this, alive] {
      if (!*alive) return;
      try {
        controller_.replaceDocument(markdownToDocument(widget().args.initialMarkdown));
      } catch (...) {
        recordError(std::current_exception(), StackTrace{}, "MarkdownEditor failed to load initial markdown");
      }
    };
    if (auto* binding = WidgetsBinding::maybeInstance()) binding->addPostFrameCallback([load](Duration) { load(); });
    else load();
  }
  void dispose() override {
    controller_.removeChangeListener(changeToken_);
    focus_.removeListener(focusToken_);
    controller_.removeListener(selectionToken_);
    EditorPageState<MarkdownEditorView>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const double keyboard = MediaQuery::maybeOf(context) ? MediaQuery::of(context).viewInsets.bottom : 0.0;
    WidgetList column = {Expanded(RichTextField({.key = ValueKey("markdown_editor_field"),
                                                 .controller = &controller_,
                                                 .focusNode = &focus_,
                                                 .style = TextStyle{.fontSize = 16, .color = page_palette::ink.value()},
                                                 .textCapitalization = TextCapitalization::sentences,
                                                 .dividerColor = page_palette::line.value(),
                                                 .codeBackground = page_palette::surface.value(),
                                                 .codeFontFamily = "Menlo, monospace",
                                                 .padding = EdgeInsets::symmetric(16, 12)}))};
    if (focus_.hasFocus()) {
      if (WidgetPtr menu = linkMenu()) column.push_back(menu);
      column.push_back(toolbar());
    }
    if (keyboard > 0) column.push_back(SizedBox({.height = keyboard}));
    return page(context, widget().args.title, Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column}));
  }

 private:
  void documentChanged(const nlohmann::json& change) {
    // The first change is the load: it sets the baseline.
    if (!baseline_) {
      baseline_ = controller_.document().toOperations().dump();
      session_.initialLength = session_.currentLength = documentLength(controller_);
      return;
    }
    if (!session_.isDirty && controller_.document().toOperations().dump() != *baseline_) edited(documentLength(controller_));
    session_.currentLength = documentLength(controller_);
    auto log = container_->read(noteEditorsEventSinkProvider);
    for (const auto& op : change) {
      if (!op.contains("retain") || !op.contains("attributes")) continue;
      for (const auto& [name, value] : op["attributes"].items()) {
        ++session_.formatActionCount;
        log(NoteEvents::noteEditFormatApplied(session_.noteId, session_.surface, name, formatValue(value)));
      }
    }
  }

  // A button of the toolbar: its icon, on when its style is at the selection.
  WidgetPtr tool(const std::string& key, const std::string& label, const std::string& iconName, bool on, bool enabled,
                 std::function<void()> action) {
    const Color ink = !enabled ? page_palette::muted.withOpacity(0.5) : on ? page_palette::accent.value() : page_palette::ink.value();
    std::optional<BoxDecoration> decoration;
    if (on) decoration = BoxDecoration{.color = page_palette::accent.withOpacity(0.12), .borderRadius = BorderRadius::circular(6)};
    WidgetPtr icon = Icon(IconData{"assets/icons/phosphor/regular/" + iconName + ".svg"}, {.size = 20, .color = ink});
    WidgetPtr box = Container({.key = ValueKey("rich_text_tool_" + key),
                               .alignment = Alignment::center(),
                               .padding = EdgeInsets::symmetric(0, 10),
                               .decoration = decoration,
                               .child = icon});
    std::function<void()> onTap;
    if (enabled) onTap = std::move(action);
    return Expanded(GestureDetector({.onTap = std::move(onTap), .child = Semantics(label, box)}));
  }

  // The link under the caret: its address, and open, copy and remove.
  WidgetPtr linkMenu() {
    const std::string link = controller_.styleAtSelection().link;
    if (link.empty()) return nullptr;
    WidgetList row = {Expanded(Padding(EdgeInsets::symmetric(8, 0),
                                       Text(link, {.style = TextStyle{.fontSize = 14, .color = page_palette::accent.value()},
                                                   .maxLines = 1,
                                                   .overflow = TextOverflow::ellipsis})),
                               3)};
    row.push_back(tool("link_open", "Open link", "arrow-square-out", false, true, [link] {
      MethodChannel("tessivane/url").invokeMethod("open", nlohmann::json{{"url", link}, {"mode", "external"}}).ignore();
    }));
    row.push_back(tool("link_copy", "Copy link", "copy", false, true, [link] {
      MethodChannel("tessivane/clipboard").invokeMethod("setText", nlohmann::json{{"text", link}}).ignore();
    }));
    row.push_back(tool("link_remove", "Remove link", "link-break", false, true, [this] { controller_.removeLink(); }));
    return Container({.key = ValueKey("rich_text_link_menu"),
                      .padding = EdgeInsets::symmetric(4, 2),
                      .decoration = BoxDecoration{.color = page_palette::card.value(),
                                                  .border = Border{.top = BorderSide{.width = 1, .color = page_palette::line.value()}}},
                      .child = Row({.children = row})});
  }

  WidgetPtr toolbar() {
    const RichTextStyle style = controller_.styleAtSelection();
    const RichLineStyle line = controller_.lineStyleAtSelection();
    WidgetList tools;
    if (headingMenu_) {
      // The heading style selector, open: a plain line or a heading of level 1 to 3.
      const char* icons[] = {"paragraph", "text-h-one", "text-h-two", "text-h-three"};
      const char* labels[] = {"Normal text", "Heading 1", "Heading 2", "Heading 3"};
      for (int level = 0; level <= 3; ++level)
        tools.push_back(tool("heading_" + std::to_string(level), labels[level], icons[level], line.header == level, true, [this, level] {
          controller_.setHeader(level);
          setState([&] { headingMenu_ = false; });
        }));
    } else {
      const bool range = controller_.selection().baseOffset != controller_.selection().extentOffset;
      tools.push_back(tool("undo", "Undo", "arrow-counter-clockwise", false, controller_.canUndo(), [this] { controller_.undo(); }));
      tools.push_back(tool("redo", "Redo", "arrow-clockwise", false, controller_.canRedo(), [this] { controller_.redo(); }));
      tools.push_back(tool("bold", "Bold", "text-b", style.bold, range, [this] { controller_.toggleInline(RichTextInline::bold); }));
      tools.push_back(tool("italic", "Italic", "text-italic", style.italic, range, [this] { controller_.toggleInline(RichTextInline::italic); }));
      tools.push_back(tool("strike", "Strikethrough", "text-strikethrough", style.strike, range,
                           [this] { controller_.toggleInline(RichTextInline::strike); }));
      tools.push_back(tool("code", "Inline code", "code", style.code, range, [this] { controller_.toggleInline(RichTextInline::code); }));
      tools.push_back(tool("clear", "Clear formatting", "text-t-slash", false, range, [this] { controller_.clearInline(); }));
      tools.push_back(tool("heading", "Heading style", "text-h", line.header > 0, true, [this] { setState([&] { headingMenu_ = true; }); }));
      tools.push_back(tool("ordered", "Numbered list", "list-numbers", line.list == RichTextList::ordered, true,
                           [this] { controller_.toggleList(RichTextList::ordered); }));
      tools.push_back(tool("bullet", "Bulleted list", "list-bullets", line.list == RichTextList::bullet, true,
                           [this] { controller_.toggleList(RichTextList::bullet); }));
      tools.push_back(tool("quote", "Quote", "quotes", line.quote, true, [this] { controller_.toggleQuote(); }));
    }
    return Container({.key = ValueKey("rich_text_toolbar"),
                      .padding = EdgeInsets::symmetric(4, 6),
                      .decoration = BoxDecoration{.color = page_palette::card.value(),
                                                  .border = Border{.top = BorderSide{.width = 1, .color = page_palette::line.value()}}},
                      .child = Row({.children = tools})});
  }

  std::string text() const override { return documentToMarkdown(controller_.document()); }
  Future<void> runSave(std::string markdown) override { return widget().args.onSave(std::move(markdown)); }
  void saveFailed(std::exception_ptr error) override { recordError(error, StackTrace{}, "MarkdownEditor.saveChanges failed"); }

  RichTextController controller_;
  FocusNode focus_;
  std::optional<std::string> baseline_;
  int changeToken_ = 0, focusToken_ = 0, selectionToken_ = 0;
  bool headingMenu_ = false;
};

std::unique_ptr<StateBase> MarkdownEditorView::createState() const { return std::make_unique<MarkdownEditorState>(); }

// ---- the plain text editor ----

class SimpleEditorView : public StatefulWidget {
 public:
  explicit SimpleEditorView(SimpleTextEditorArgs a) : StatefulWidget(ValueKey("simple_text_editor")), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  SimpleTextEditorArgs args;
};

class SimpleEditorState : public EditorPageState<SimpleEditorView> {
 public:
  void initState() override {
    field_.setText(widget().args.initialText);
    startSession(widget().args.noteId, widget().args.surface, utf16Length(widget().args.initialText));
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    return page(context, widget().args.title,
                Padding(EdgeInsets::all(16), TextField({.key = ValueKey("simple_text_field"),
                                                        .controller = &field_,
                                                        .style = TextStyle{.fontSize = 16, .color = page_palette::fieldInk.value()},
                                                        .maxLines = 0,
                                                        .autofocus = true,
                                                        .keyboardType = TextInputType::multiline,
                                                        .textInputAction = TextInputAction::newline,
                                                        .onChanged = [this](const std::string& t) { edited(utf16Length(t)); }})));
  }

 private:
  std::string text() const override { return field_.text(); }
  Future<void> runSave(std::string text) override { return widget().args.onSave(std::move(text)); }
  TextEditingController field_;
};

std::unique_ptr<StateBase> SimpleEditorView::createState() const { return std::make_unique<SimpleEditorState>(); }

// A failed save: its event, then an error with the back end's reason.
std::function<Future<void>(const RepositoryResponse&)> checked(ProviderContainer* c, std::function<LoggingEvent(std::string)> failedEvent) {
  return [c, failedEvent](const RepositoryResponse& r) -> Future<void> {
    if (r.success) return Future<void>::value();
    const std::string error = r.error.value_or("Unknown error");
    c->read(noteEditorsEventSinkProvider)(failedEvent(error));
    return Future<void>::error(std::make_exception_ptr(std::runtime_error(error)));
  };
}

// The editor's route of the note ("markdown-editor", "simple-text-editor") with its arguments as
// the route's extra; without a router (a page shown alone) the page goes on the navigator.
void pushEditor(BuildContext& context, const std::string& routeName, const std::string& noteId, std::any args, WidgetPtr page) {
  Router* router = nullptr;
  try {
    router = &Router::of(context);
  } catch (const std::logic_error&) {
  }
  if (router) {
    router->pushNamed(routeName, {{"id", noteId}}, {}, std::move(args)).ignore();
    return;
  }
  Navigator::of(context, true).push(std::make_shared<PageRoute>([page](BuildContext&) { return page; })).ignore();
}

void pushMarkdownEditor(BuildContext& context, const std::string& noteId, MarkdownEditorArgs args) {
  WidgetPtr page = MarkdownEditorView(args);
  pushEditor(context, "markdown-editor", noteId, std::any(std::move(args)), std::move(page));
}

void pushTextEditor(BuildContext& context, const std::string& noteId, SimpleTextEditorArgs args) {
  WidgetPtr page = SimpleEditorView(args);
  pushEditor(context, "simple-text-editor", noteId, std::any(std::move(args)), std::move(page));
}

}  // namespace

WidgetPtr MarkdownEditor(MarkdownEditorArgs args) { return MarkdownEditorView(std::move(args)); }
WidgetPtr SimpleTextEditorPage(SimpleTextEditorArgs args) { return SimpleEditorView(std::move(args)); }

bool isEditableOutput(const Note& note, NoteOutputType kind) {
  switch (kind) {
    case NoteOutputType::summary:
    case NoteOutputType::keynotes:
    case NoteOutputType::email:
      return true;
    case NoteOutputType::transcript:
      return note.input.as<NoteInput::Text>() != nullptr;
    default:
      return false;
  }
}

void onEditNotePressed(BuildContext& context, const Note& note, NoteOutputType kind) {
  ProviderContainer* c = &ProviderScope::containerOf(context);
  auto log = c->read(noteEditorsEventSinkProvider);
  auto repository = c->read(notesRepositoryProvider);
  const auto l = editorText(context);
  const std::string id = note.id;
  const std::string editing = " \xE2\x80\xA2 " + l->general_editing();
  const BaseOutputData* out = note.outputFor(kind);
  switch (kind) {
    case NoteOutputType::summary: {
      log(NoteEvents::editNoteSummaryPressed(id));
      auto data = out ? summaryData(*out) : std::nullopt;
      pushMarkdownEditor(context, id, {.title = l->summary() + editing,
                                          .initialMarkdown = data ? data->summary : "",
                                          .onSave = [c, repository, id](std::string md) {
                                            return repository->updateNoteSummary(id, md).then(checked(c, [id](std::string e) {
                                              return NoteEvents::noteSummaryEditFailed(id, e);
                                            }));
                                          },
                                          .noteId = id,
                                          .surface = "summary"});
      break;
    }
    case NoteOutputType::keynotes: {
      log(NoteEvents::editNoteKeynotesPressed(id));
      auto data = out ? keynotesData(*out) : std::nullopt;
      pushMarkdownEditor(context, id, {.title = l->keynotes() + editing,
                                          .initialMarkdown = data ? data->content : "",
                                          .onSave = [c, repository, id](std::string md) {
                                            return repository->updateNoteKeynotes(md, id).then(checked(c, [id](std::string e) {
                                              return NoteEvents::noteKeynotesEditFailed(id, e);
                                            }));
                                          },
                                          .noteId = id,
                                          .surface = "keynotes"});
      break;
    }
    case NoteOutputType::email: {
      auto data = out ? emailData(*out) : std::nullopt;
      const std::string subject = data ? data->subject : "";
      const std::vector<std::string> recipients = data ? data->recipients : std::vector<std::string>{};
      pushTextEditor(context, id, {.title = l->email() + editing,
                                                .initialText = data ? data->body : "",
                                                .onSave = [c, repository, id, subject, recipients](std::string body) {
                                                  return repository->updateNoteEmail(body, id, recipients, subject)
                                                      .then(checked(c, [id](std::string e) { return NoteEvents::noteEmailEditFailed(id, e); }));
                                                },
                                                .noteId = id,
                                                .surface = "email"});
      break;
    }
    case NoteOutputType::transcript: {
      log(NoteEvents::editNoteTranscriptPressed(id));
      auto data = out ? transcriptionData(*out) : std::nullopt;
      if (!data || data->segments.empty() || !note.input.as<NoteInput::Text>()) break;
      std::string text;
      for (const auto& s : data->segments) {
        std::string t = s.text;
        t.erase(0, t.find_first_not_of(" \t\r\n"));
        t.erase(t.find_last_not_of(" \t\r\n") + 1);
        if (!text.empty()) text += "\n\n";
        text += t;
      }
      pushTextEditor(context, id, {.title = l->noteDetail_tab_text() + editing,
                                                .initialText = text,
                                                .onSave = [c, repository, id](std::string edited) {
                                                  TranscriptionSegment one;
                                                  one.text = edited;
                                                  return repository->updateNoteTranscript(id, {one}).then(checked(c, [id](std::string e) {
                                                    return NoteEvents::noteTranscriptEditFailed(id, e);
                                                  }));
                                                },
                                                .noteId = id,
                                                .surface = "text_note"});
      break;
    }
    default:
      break;
  }
}

WidgetPtr NoteEditPencil(std::function<void(BuildContext&)> onTap) {
  return Builder([onTap = std::move(onTap)](BuildContext& context) -> WidgetPtr {
    BuildContext* at = &context;
    return GestureDetector({.onTap = [at, onTap] { onTap(*at); },
                            .child = Semantics("Edit", Container({.key = ValueKey("note_edit_button"),
                                                                  .padding = EdgeInsets::all(10),
                                                                  .child = Icon(IconData{"assets/icons/phosphor/regular/pencil-simple.svg"},
                                                                                {.size = 22, .color = page_palette::ink})}))});
  });
}

WidgetPtr NoteEditButton(const Note& note, NoteOutputType kind) {
  if (!isEditableOutput(note, kind)) return SizedBox({.width = 0, .height = 0});
  return NoteEditPencil([note, kind](BuildContext& context) { onEditNotePressed(context, note, kind); });
}

}  // namespace tess::app

#include <any>
#include <chrono>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/notes/editors/note_editors.hpp"
#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/adaptive_dialog.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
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

const Color kEditorInk(0xFF1C1B1F);
const Color kEditorMuted(0xFF6B6B76);
const Color kEditorAccent(0xFF4B3FD8);
const Color kEditorKeptSurface(0xFFF4F3F8);

std::shared_ptr<const AppLocalizations> editorText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return std::make_shared<const AppLocalizations>(*l);
  return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")).release());
}

std::int64_t utf16Length(std::string_view text) {
  std::int64_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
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
  bool isDirty = false, isSaving = false, didEditBeforeSave = false;

  void started(ProviderContainer& c) { c.read(noteEditorsEventSinkProvider)(NoteEvents::noteEditSessionStarted(noteId, surface)); }
  void ended(ProviderContainer& c) {
    c.read(noteEditorsEventSinkProvider)(NoteEvents::noteEditSessionEnded(noteId, surface, exitReason, nowMs() - startedAtMs,
                                                                          currentLength - initialLength, 0,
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
                                                                       .child = CircularProgressIndicator({.color = kEditorAccent, .strokeWidth = 2})}))
                                                 : WidgetPtr(Row({.mainAxisSize = MainAxisSize::min,
                                                                  .spacing = 4,
                                                                  .children = {Icon(IconData{"assets/icons/phosphor/regular/pencil-simple.svg"},
                                                                                    {.size = 16, .color = kEditorAccent}),
                                                                               Text(l->general_done(), {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = kEditorAccent}})}}))})});
  }
  return Container({.padding = EdgeInsets::symmetric(8, 6),
                    .child = Row({.children = {GestureDetector({.onTap = std::move(back),
                                                                .child = Semantics("Back", Container({.key = ValueKey("editor_back"),
                                                                                                       .padding = EdgeInsets::all(8),
                                                                                                       .width = 72,
                                                                                                       .child = Icon(IconData{"assets/icons/phosphor/regular/caret-left.svg"},
                                                                                                                     {.size = 22, .color = kEditorInk})}))}),
                                               Expanded(Text(title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = kEditorInk},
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
                     .child = Container({.color = Colors::white,
                                         .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                             .children = {editorAppBar(context, title, session_, [this] { back(); },
                                                                                                       [this] { save(); }),
                                                                                          Expanded(std::move(body))}})})})});
  }
  virtual std::string text() const = 0;
  virtual Future<void> runSave(std::string text) = 0;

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
        .catchError([this, alive, banners, failed](std::exception_ptr) {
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

// The lines a block's text takes in its field across a phone-wide page (about 38 characters of
// the 16-point text each), so that the field shows all of it.
static int markdownFieldLines(std::string_view text) {
  int lines = 1;
  std::size_t run = 0;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      run = 0;
    } else if ((c & 0xC0) != 0x80 && ++run > 38) {
      ++lines;
      run = 1;
    }
  }
  return lines;
}

class MarkdownEditorView : public StatefulWidget {
 public:
  explicit MarkdownEditorView(MarkdownEditorArgs a) : StatefulWidget(ValueKey("markdown_editor")), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  MarkdownEditorArgs args;
};

class MarkdownEditorState : public EditorPageState<MarkdownEditorView> {
 public:
  void initState() override {
    // Object replacement characters are never written back.
    std::string markdown;
    for (std::size_t i = 0; i < widget().args.initialMarkdown.size(); ++i) {
      if (widget().args.initialMarkdown.compare(i, 3, "\xEF\xBF\xBC") == 0) {
        i += 2;
        continue;
      }
      markdown += widget().args.initialMarkdown[i];
    }
    blocks_ = splitMarkdownBlocks(markdown);
    if (blocks_.empty()) blocks_.push_back({});
    for (const auto& b : blocks_) {
      fields_.push_back(std::make_unique<TextEditingController>(b.source));
      lines_.push_back(markdownFieldLines(b.source));
    }
    startSession(widget().args.noteId, widget().args.surface, utf16Length(joinMarkdownBlocks(blocks_)));
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    WidgetList column;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      if (!blocks_[i].editable) {
        column.push_back(Container({.key = ValueKey("markdown_block_kept_" + std::to_string(i)),
                                    .padding = EdgeInsets::all(10),
                                    .decoration = BoxDecoration{.color = kEditorKeptSurface, .borderRadius = BorderRadius::circular(8)},
                                    .margin = EdgeInsets::symmetric(0, 6),
                                    .child = Text(blocks_[i].source, {.style = TextStyle{.fontSize = 14, .color = kEditorMuted}})}));
        continue;
      }
      column.push_back(Padding(EdgeInsets::symmetric(0, 6),
                               TextField({.key = ValueKey("markdown_block_" + std::to_string(i)),
                                          .controller = fields_[i].get(),
                                          .style = TextStyle{.fontSize = 16, .color = kEditorInk},
                                          .maxLines = 0,
                                          .minLines = lines_[i],
                                          .keyboardType = TextInputType::multiline,
                                          .textInputAction = TextInputAction::newline,
                                          .textCapitalization = TextCapitalization::sentences,
                                          .onChanged =
                                              [this, i](const std::string& typed) {
                                                // The block's field grows (and shrinks) with its text.
                                                if (const int lines = markdownFieldLines(typed); lines != lines_[i])
                                                  setState([&] { lines_[i] = lines; });
                                                edited(utf16Length(text()));
                                              }})));
    }
    return page(context, widget().args.title,
                SingleChildScrollView(ScrollViewArgs{.padding = EdgeInsets::symmetric(16, 8)},
                                      Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column})));
  }

 private:
  // The document: edited blocks as typed, kept blocks as they were.
  std::string text() const override {
    std::vector<MarkdownBlock> out = blocks_;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i].editable) out[i].source = fields_[i]->text();
    return joinMarkdownBlocks(out);
  }
  Future<void> runSave(std::string markdown) override { return widget().args.onSave(std::move(markdown)); }

  std::vector<MarkdownBlock> blocks_;
  std::vector<std::unique_ptr<TextEditingController>> fields_;
  std::vector<int> lines_;  // each block's field is as tall as its text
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
    return page(context, widget().args.title,
                Padding(EdgeInsets::all(16), TextField({.key = ValueKey("simple_text_field"),
                                                        .controller = &field_,
                                                        .style = TextStyle{.fontSize = 16, .color = kEditorInk},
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

WidgetPtr NoteEditButton(const Note& note, NoteOutputType kind) {
  if (!isEditableOutput(note, kind)) return SizedBox({.width = 0, .height = 0});
  return Builder([note, kind](BuildContext& context) -> WidgetPtr {
    BuildContext* at = &context;
    return GestureDetector({.onTap = [at, note, kind] { onEditNotePressed(*at, note, kind); },
                            .child = Semantics("Edit", Container({.key = ValueKey("note_edit_button"),
                                                                  .padding = EdgeInsets::all(10),
                                                                  .child = Icon(IconData{"assets/icons/phosphor/regular/pencil-simple.svg"},
                                                                                {.size = 22, .color = page_palette::ink})}))});
  });
}

}  // namespace tess::app

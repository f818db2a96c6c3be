#pragma once
// The editors of a note's outputs and the dispatch that opens them. The Markdown editor shows the
// Markdown as formatted text (markdown_document.hpp) and writes it back as Markdown on "Done";
// blocks it does not edit (tables, raw HTML) are shown and saved exactly as they were.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct Note;
class LoggingEvent;
enum class NoteOutputType;

struct MarkdownEditorArgs {
  std::string title;
  std::string initialMarkdown;
  // Completes once saved; fails with the reason otherwise.
  std::function<Future<void>(std::string markdown)> onSave;
  std::string noteId;
  std::string surface;
};
struct SimpleTextEditorArgs {
  std::string title;
  std::string initialText;
  std::function<Future<void>(std::string text)> onSave;
  std::string noteId;
  std::string surface;
};

ui::WidgetPtr MarkdownEditor(MarkdownEditorArgs args);
ui::WidgetPtr SimpleTextEditorPage(SimpleTextEditorArgs args);

// Where the editors send their analytics events (the app's logging service by default).
extern const Provider<std::function<void(const LoggingEvent&)>> noteEditorsEventSinkProvider;

// The editable outputs: summary, key notes, e-mail, and the transcript of a text note.
bool isEditableOutput(const Note& note, NoteOutputType kind);
// Opens the editor of the output over the page; the save goes to the back end.
void onEditNotePressed(ui::BuildContext& context, const Note& note, NoteOutputType kind);
// The pencil of an app bar; nothing for an output without an editor.
ui::WidgetPtr NoteEditButton(const Note& note, NoteOutputType kind);
// The pencil itself, tapped through `onTap` (given the pencil's own context). Every pencil is
// this one widget, so an app bar that swaps what its pencil edits keeps the pencil on screen.
ui::WidgetPtr NoteEditPencil(std::function<void(ui::BuildContext&)> onTap);

}  // namespace tess::app

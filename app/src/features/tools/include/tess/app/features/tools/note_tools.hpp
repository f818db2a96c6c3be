#pragma once
// The note tools sheet: which tools a note offers and in which order, the tile rows with their
// create / being made / view part, and the placeholder page a tool page shows while it has no note.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct Note;
struct NoteDetailHooks;
enum class NoteToolsOrderVariant;

// The tools the sheet can show; `tool` strings are the analytics values.
enum class NoteToolItem {
  email,
  keynotes,
  todolist,
  diarization,
  translate,
  quiz,
  flashcards,
  summaryPodcast,
  readAloud,
  customizeSummary,
};
std::string_view noteToolString(NoteToolItem item);  // "summary_podcast"
// The stable key of the item's tile ("note_tool_summary_podcast").
std::string noteToolTileKey(NoteToolItem item);

// The order the sheet tries the tools in: sample notes and the legacy variant get the legacy
// list, the global variant the global list, the contextual variant a list per input type.
std::vector<NoteToolItem> resolveNoteToolsOrder(NoteToolsOrderVariant variant, const Note& note);

// The switches behind the optional tools.
struct NoteToolsFlags {
  bool email = false;           // "is_note_email_enabled"
  bool keynotes = false;        // "is_note_keynotes_enabled"
  bool todolist = false;        // "is_note_todolist_enabled"
  bool diarization = false;     // "speaker_diarization_enabled"
  bool summaryPodcast = false;  // "summary_podcast_store"
  bool readAloud = false;       // "read_aloud_store"
  bool templates = true;        // "summary_templates_v2_enabled"
};

struct NoteToolEntry {
  NoteToolItem item;
  bool isCreated = false;  // the tool's output is COMPLETED (read-aloud: its track exists)
  bool operator==(const NoteToolEntry&) const = default;
};
struct NoteToolsLayout {
  std::vector<NoteToolEntry> tools;
  // Where the templates tile stands: before tools[*templatesAt] (tools.size(): at the end).
  std::optional<std::size_t> templatesAt;
};
// The tiles of a note: the candidates in the resolved order (those the order leaves out after
// it), created ones first, and the templates tile right after translate. `audioReachable`: the
// note's original audio still answers (none: not known yet, counted as reachable).
NoteToolsLayout noteToolsLayout(const Note& note, NoteToolsOrderVariant variant, const NoteToolsFlags& flags,
                                std::optional<bool> audioReachable = std::nullopt);

// The trailing part of a tile: a spinner while loading, "Create" while it can be made or is not
// ready, else "View".
enum class ToolTrailing { spinner, create, view };
ToolTrailing toolTrailing(bool loading, bool ready, bool offersCreate);
ui::WidgetPtr buildTrailingButton(ui::BuildContext& context, bool loading, bool ready, bool offersCreate);

// One tool row: the icon in its circle, the title (and subtitle), the trailing part. A grouped
// row sits in a box that draws border and background; a stand-alone row draws its own.
struct NoteToolsBottomSheetTileArgs {
  ui::Key key;
  std::string title;
  std::optional<std::string> subtitle;
  std::string icon;  // a regular-weight icon name ("exam")
  ui::WidgetPtr trailing;
  std::function<void()> onTap;
  bool grouped = false;
};
ui::WidgetPtr NoteToolsBottomSheetTile(NoteToolsBottomSheetTileArgs args);

// The tools sheet of a note, opened with its id. Tiles open their pages through the hooks'
// `pushNoteRoute` over the sheet; the read-aloud and templates tiles close it first.
ui::WidgetPtr NoteToolsBottomSheet(std::string noteId, const NoteDetailHooks& hooks);

// A tool page without a note yet: its title, and a spinner or "Invalid note ID".
ui::WidgetPtr NoteToolLoadingScaffold(std::string title, bool isError);

}  // namespace tess::app

// The bar of a search inside one note (its transcript or its summary): a close button, the
// search field, the match counter while there is a query, and the previous and next buttons
// while there are matches. It knows nothing of what is searched: the adapters give it the
// state to show, its texts and its actions.
#pragma once

#include <functional>
#include <string>

#include "tess/app/features/notes/providers/find_in_note.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct NoteSearchBarArgs {
  std::string keyPrefix;  // "transcript_search" or "summary_search": the keys of its parts
  TranscriptSearchState state;
  ui::TextEditingController* controller = nullptr;  // the field's text, owned by the caller
  std::string placeholder;
  std::string noResults;
  std::string previousTooltip;
  std::string nextTooltip;
  std::function<void(const std::string&)> onQuery;
  std::function<void()> onClose;
  std::function<void()> onPrevious;
  std::function<void()> onNext;
};
ui::WidgetPtr NoteSearchBar(NoteSearchBarArgs a);

class LoggingEvent;

// The bars the note page shows in place of its app bar while one of its searches is on: each
// drives its own holder (the transcript's segments, the summary's blocks), starts with the query
// that search holds, logs each move with the match it leaves and the close before it ends the
// search. `log` takes the events (none: the transcript's analytics sink).
using SearchBarLog = std::function<void(const LoggingEvent&)>;
ui::WidgetPtr TranscriptSearchBar(std::string noteId, SearchBarLog log = {});
ui::WidgetPtr SummarySearchBar(std::string noteId, SearchBarLog log = {});

}  // namespace tess::app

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

}  // namespace tess::app

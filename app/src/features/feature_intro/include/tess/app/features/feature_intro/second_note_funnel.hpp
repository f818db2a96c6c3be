#pragma once
// The invitation to a second note: a card at the top of the home list for a user whose only note
// (besides the sample) is the first one, and the three-page funnel it opens.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/state/notifier.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct Note;

enum class SecondNoteCardVariant { makeItAHabit, everyNoteIsAStart };
// "make_it_a_habit", "every_note_is_a_start".
std::string analyticsValue(SecondNoteCardVariant variant);

// The card's wording for a complete notes list: none unless exactly one note besides the sample
// note exists; a recording of 120 s or less starts, anything else (or no known length) builds a
// habit. `complete` is false while the list is loading, failed or has further pages.
std::optional<SecondNoteCardVariant> secondNoteCardVariantFor(bool flagOn, bool complete, const std::vector<Note>& notes);

// Logs the card's shown event once per run.
class SecondNoteCardShownLogger : public Notifier<bool> {
 public:
  bool build() override { return false; }
  void logIfFirst(SecondNoteCardVariant variant);
};
extern const NotifierProvider<SecondNoteCardShownLogger> secondNoteCardShownLoggerProvider;

// How the home screen opens its new-note sheet: set by the home screen, used by the funnel's create
// button once the funnel has closed.
using NewNoteSheetOpener = std::shared_ptr<const std::function<void()>>;
class SecondNoteNewNoteOpener : public Notifier<NewNoteSheetOpener> {
 public:
  NewNoteSheetOpener build() override { return nullptr; }
  void set(std::function<void()> open) { setState(std::make_shared<const std::function<void()>>(std::move(open))); }
};
extern const NotifierProvider<SecondNoteNewNoteOpener> secondNoteNewNoteOpenerProvider;

// `onOpen` pushes the funnel; the card logs its tap first.
ui::WidgetPtr SecondNoteCard(SecondNoteCardVariant variant, std::function<void()> onOpen);
ui::WidgetPtr SecondNoteFunnelPage();

}  // namespace tess::app

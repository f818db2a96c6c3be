#pragma once
// The screen of one note: follows the note live and shows the face that fits its moment (loading,
// still being made, failed, finished) with the summary and transcript tabs.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct Note;

// Summary actions other screens ask an open (or about-to-open) note page to carry out.
enum class NoteDetailSummaryAction { changeLength, applyTemplate, openTools };
std::string toString(NoteDetailSummaryAction action);  // "NoteDetailSummaryAction.changeLength"

// Requests to the note page, one value each; the last writer wins and the page clears what it takes.
extern const StateProvider<std::optional<int>> noteDetailRequestedTabProvider;
extern const StateProvider<std::optional<double>> noteDetailRequestedTranscriptTimeSecProvider;
extern const StateProvider<std::optional<NoteDetailSummaryAction>> noteDetailRequestedSummaryActionProvider;
// The note whose open page should open its share-with-others sheet (a second link to the page
// that is already on top asks so rather than opening another copy of it).
extern const StateProvider<std::optional<std::string>> noteDetailRequestedSharePanelProvider;

// Where the page goes when it leaves by itself or its back button is pressed; bound by the router.
// The note open on the phone, for Handoff: started when the note page opens, stopped when it
// closes (by default nothing listens).
struct NoteActivityHooks {
  std::function<void(const std::string& noteId, const std::optional<std::string>& title)> start;
  std::function<void()> stop;
  std::function<void(const std::string& title)> updateTitle;
};
extern const Provider<NoteActivityHooks> noteActivityHooksProvider;

struct NoteDetailNavigation {
  std::function<bool()> canPop;
  std::function<void()> pop;
  std::function<void()> goHome;
  // A destructive confirmation: action text, title, content, secondary action text → true, false
  // or none (dismissed).
  std::function<Future<std::optional<bool>>(const std::string& action, const std::string& title,
                                            const std::string& content, const std::string& secondary)>
      confirm;
  // Pages, sheets and the neighbours' actions the page's parts open.
  NoteDetailHooks hooks;
};

class NoteDetailPage : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    std::string id;
    std::shared_ptr<const Note> note;  // passed along, shown while the live note loads
    bool openSharePanel = false;
    std::optional<std::string> chunkId;
    NoteDetailNavigation navigation;
  };
  explicit NoteDetailPage(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;
};

}  // namespace tess::app

#pragma once
// What the tool pages share: texts, the palette, icons, the page frame and the live note.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/core/note_models/note.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess {
class ProviderContainer;
}

namespace tess::app {

class AppLocalizations;
class SingleNote;
struct AppThemeColorScheme;
enum class NoteOutputType;
enum class NoteOutputState;

namespace tools {

const AppLocalizations& toolText(ui::BuildContext& context);
const AppThemeColorScheme& palette(ui::BuildContext& context);
// "assets/icons/phosphor/<weight>/<name>.svg" at `size` in `color`.
ui::WidgetPtr toolIcon(const std::string& name, double size, ui::Color color, const std::string& weight = "regular");

// Runs `step` after the next frame (at once without a running view).
void afterToolFrame(std::function<void()> step);

// The state of an output kind on a note; none when the note has no such output.
std::optional<NoteOutputState> outputState(const Note& note, NoteOutputType type);
bool isOutputGenerating(const Note& note, NoteOutputType type);  // INITIAL or PROCESSING

// The stem of a shared file's name: the title made safe for a file name, else `fallback`.
std::string shareFileStem(const std::optional<std::string>& title, const std::string& fallback);

// A page's app bar: the back button, the centred title and the actions at the end.
ui::WidgetPtr toolAppBar(ui::BuildContext& context, const std::string& title, ui::WidgetList actions = {},
                         std::function<void()> onBack = {});
// A full page: the app bar over the body on the background colour, inside the safe area.
ui::WidgetPtr toolPage(ui::BuildContext& context, ui::Key key, ui::WidgetPtr appBar, ui::WidgetPtr body,
                       bool bottomSafeArea = true);
// A transparent strip over the top edge (status-bar inset + 10) whose tap scrolls back up; taps
// also reach what lies beneath it.
ui::WidgetPtr scrollToTopStrip(ui::BuildContext& context, ui::WidgetPtr page, std::function<void()> onTap);

// The note a tool page shows. An ordinary note is the app-wide live handle (edits made here show
// on the note page and back); a sample note never has a live handle: the page shows the note it
// was handed, else its document as the repository delivers it, and a change made on the page
// stays on the page (`setLocal`).
class ToolNoteWatch {
 public:
  ToolNoteWatch() = default;
  ToolNoteWatch(const ToolNoteWatch&) = delete;
  ToolNoteWatch& operator=(const ToolNoteWatch&) = delete;
  ~ToolNoteWatch() { stop(); }

  void start(ProviderContainer& container, const std::string& noteId, std::optional<Note> handedOver,
             std::function<void()> changed);
  void stop();

  // The note to show: the live note, else the one handed over; none while loading or failed.
  std::optional<Note> note() const;
  // The live note failed and nothing was handed over.
  bool failed() const;
  // The live handle (none for a sample note).
  const std::shared_ptr<SingleNote>& handle() const { return handle_; }
  void setLocal(Note note) { local_ = std::move(note); }

 private:
  std::shared_ptr<SingleNote> handle_;
  std::function<void()> unlisten_;
  std::optional<StreamSubscription<Note>> subscription_;
  std::optional<Note> delivered_;
  std::optional<Note> handedOver_;
  std::optional<Note> local_;
  std::exception_ptr error_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The state of a screen that follows one note (the widget's `id`): rebuilt on every delivery,
// after `changed` has seen it.
template <class W>
class ToolNoteState : public ui::ConsumerState<W> {
 public:
  void initState() override {
    ui::ConsumerState<W>::initState();
    watch_.start(ui::ProviderScope::containerOf(this->context()), this->widget().id, handedOver(), [this] {
      if (this->mounted()) this->setState([&] { changed(); });
    });
  }
  void dispose() override {
    *alive_ = false;
    watch_.stop();
    ui::ConsumerState<W>::dispose();
  }

 protected:
  // The note the route handed over, shown while the live note loads or when it fails.
  virtual std::optional<Note> handedOver() const { return std::nullopt; }
  virtual void changed() {}
  ToolNoteWatch watch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tools
}  // namespace tess::app

#pragma once
// What the note page's views share: the texts, the colours and a few small pieces.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/core/note_models/note.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/toolkit/consumer.hpp"

#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/toolkit/style.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;

const AppLocalizations& detailText(ui::BuildContext& context);

namespace detail_style {
using page_palette::accent;
using page_palette::danger;
using page_palette::ink;
using page_palette::line;
using page_palette::muted;
using page_palette::surface;
using page_palette::warningBg;
}  // namespace detail_style

ui::WidgetPtr detailIcon(const std::string& asset, double size, ui::Color color);

// Runs `step` after the next frame (at once without a running view).
void afterFrame(std::function<void()> step);

// Follows a note's live stream for a sheet: each delivery reaches `onNote` while `alive` holds;
// a failing stream keeps the last note.
StreamSubscription<Note> followLiveNote(ui::BuildContext& context, const std::string& noteId, std::shared_ptr<bool> alive,
                                        std::function<void(Note)> onNote);

// A sheet's state that follows one note live in `live_` from `follow` until it is disposed.
template <class W>
class LiveNoteSheetState : public ui::ConsumerState<W> {
 public:
  void dispose() override {
    *alive_ = false;
    if (subscription_) subscription_->cancel().ignore();
    ui::ConsumerState<W>::dispose();
  }

 protected:
  void follow(const std::string& noteId) {
    subscription_ = followLiveNote(this->context(), noteId, alive_, [this](Note next) {
      if (this->mounted()) this->setState([&] { live_ = std::move(next); });
    });
  }
  std::optional<Note> live_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 private:
  std::optional<StreamSubscription<Note>> subscription_;
};

}  // namespace tess::app

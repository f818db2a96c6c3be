// The transcript editor: one field per segment with its time (and speaker), "Done" saves through
// the opener's handler, leaving with unsaved changes asks first.
#include "transcript_support.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;

namespace {

class TranscriptEditorPage : public StatefulWidget {
 public:
  TranscriptEditorPage(std::string title, std::vector<EditorSegment> segments,
                       std::function<Future<bool>(std::vector<EditorSegment>)> save)
      : title(std::move(title)), segments(std::move(segments)), save(std::move(save)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string title;
  std::vector<EditorSegment> segments;
  std::function<Future<bool>(std::vector<EditorSegment>)> save;
};

class TranscriptEditorPageState : public ConsumerState<TranscriptEditorPage> {
 public:
  void initState() override {
    ConsumerState::initState();
    for (const auto& s : widget().segments) {
      auto field = std::make_unique<TextEditingController>(trimWhite(s.text));
      TextEditingController* raw = field.get();
      listeners_.emplace_back(*raw, [this, raw, original = trimWhite(s.text)] {
        if (!dirty_ && raw->text() != original) setState([&] { dirty_ = true; });
      });
      fields_.push_back(std::move(field));
    }
  }

  void dispose() override {
    *alive_ = false;
    for (auto& l : listeners_) l.remove();
    ConsumerState::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = transcriptText(context);
    const auto& segments = widget().segments;
    auto bar = Container(
        {.padding = EdgeInsets::symmetric(8, 8),
         .child = Row({.spacing = 8,
                       .children = {transcriptChip("transcript_editor_back", "\u2039", [this] { leave(); }),
                                    Expanded(Text(widget().title, {.style = TextStyle{.fontSize = 17,
                                                                                      .fontWeight = FontWeight::w600,
                                                                                      .color = ink},
                                                                   .maxLines = 1,
                                                                   .overflow = TextOverflow::ellipsis})),
                                    transcriptChip("transcript_editor_done", l.general_done(),
                                                   saving_ ? std::function<void()>() : [this] { saveChanges(); }, true)}})});
    auto list = ListView::builder(
        ScrollViewArgs{.key = ValueKey("transcript_editor_list"), .padding = EdgeInsets::fromLTRB(12, 4, 12, 48)},
        ListBuilderArgs{.itemCount = static_cast<int>(segments.size()),
                        .itemBuilder = [this](BuildContext&, int i) -> WidgetPtr {
                          const EditorSegment& s = widget().segments[i];
                          WidgetList head{Text(formatEditorTimestamp(s.start),
                                               {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600,
                                                                   .color = muted}})};
                          if (s.speakerId)
                            head.push_back(Text(s.speakerLabel,
                                                {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600,
                                                                    .color = Color(SpeakerColors::getColor(*s.speakerId))}}));
                          return Container(
                              {.key = ValueKey("transcript_editor_segment_" + std::to_string(i)),
                               .padding = EdgeInsets::all(10),
                               .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(16)},
                               .margin = EdgeInsets::fromLTRB(0, 0, 0, 8),
                               .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                .spacing = 4,
                                                .children = {Row({.spacing = 8, .children = std::move(head)}),
                                                             TextField({.key = ValueKey("transcript_editor_field_" +
                                                                                        std::to_string(i)),
                                                                        .controller = fields_[i].get(),
                                                                        .maxLines = 0,
                                                                        .keyboardType = TextInputType::multiline,
                                                                        .textInputAction = TextInputAction::newline})}})});
                        }});
    return Container({.key = ValueKey("transcript_editor_page"),
                      .color = Colors::white,
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .children = {bar, Expanded(list)}})})});
  }

 private:
  // The edited segments in order; an emptied field leaves its segment out.
  std::vector<EditorSegment> updatedSegments() const {
    std::vector<EditorSegment> out;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      std::string text = trimWhite(fields_[i]->text());
      if (text.empty()) continue;
      EditorSegment s = widget().segments[i];
      s.text = std::move(text);
      out.push_back(std::move(s));
    }
    return out;
  }

  void saveChanges() {
    if (saving_) return;
    setState([&] { saving_ = true; });
    auto banners = ref().read(globalNotificationManagerProvider);
    const std::string failed = transcriptText(context()).general_error();
    auto alive = alive_;
    widget()
        .save(updatedSegments())
        .then([this, alive, banners, failed](bool ok) {
          if (!*alive || !mounted()) return;
          setState([&] { saving_ = false; });
          if (!ok) {
            banners->showError(failed);
            return;
          }
          dirty_ = false;
          Navigator::of(context()).pop(true);
        })
        .catchError([this, alive, banners, failed](std::exception_ptr) {
          banners->showError(failed);
          if (*alive && mounted()) setState([&] { saving_ = false; });
        })
        .ignore();
  }

  void leave() {
    if (!dirty_) {
      Navigator::of(context()).pop(false);
      return;
    }
    const auto& l = transcriptText(context());
    auto alive = alive_;
    askTranscriptQuestion(context(), l.note_summary_edit_back_dialog_title(), l.note_summary_edit_back_dialog_subtitle(),
                          l.general_discard(), true)
        .then([this, alive](bool discard) {
          if (discard && *alive && mounted()) Navigator::of(context()).pop(false);
        })
        .ignore();
  }

  std::vector<std::unique_ptr<TextEditingController>> fields_;
  std::vector<ListenerHandle> listeners_;
  bool dirty_ = false;
  bool saving_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
std::unique_ptr<StateBase> TranscriptEditorPage::createState() const {
  return std::make_unique<TranscriptEditorPageState>();
}

}  // namespace

void openTranscriptEditor(BuildContext& context, std::string title, std::vector<EditorSegment> segments,
                          std::function<Future<bool>(std::vector<EditorSegment>)> save) {
  Navigator::of(context)
      .push(std::make_shared<PageRoute>(
          [title = std::move(title), segments = std::move(segments), save = std::move(save)](BuildContext&) {
            return WidgetPtr(TranscriptEditorPage(title, segments, save));
          },
          RouteSettings{.name = "transcript-editor"}))
      .ignore();
}

}  // namespace tess::app

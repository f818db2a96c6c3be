#pragma once
// The smart chat tab.
#include "chat_history_pages.hpp"

namespace tess::app {

namespace {

class SmartChatTabState : public ConsumerState<SmartChatTabView> {
 public:
  void dispose() override {
    *alive_ = false;
    ConsumerState<SmartChatTabView>::dispose();
  }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = chatText(context);
    auto s = crossNoteSurface(ref());
    follower_.follow(s.state);
    BuildContext* ctx = &context;
    CrossNoteChatSession* sp = s.session;
    WidgetRef* r = &ref();
    WidgetList header{Expanded(Text(l.smartChat_title(), {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink}}))};
    if (!s.state.messages.empty() || s.state.streamingMessage) {
      header.push_back(ChatHeaderButton(l.crossNoteChat_resetLabel(), [ctx, sp, r] {
        chatLog(*r, CrossNoteChatEvents::smartChatNewChatTapped());
        confirmNewChat(*ctx, sp);
      }));
    }
    header.push_back(ChatHeaderButton(l.crossNoteChat_historyTitle(), [ctx, r] {
      chatLog(*r, CrossNoteChatEvents::smartChatHistoryOpened());
      showModalBottomSheet<bool>(*ctx, [](BuildContext&) -> WidgetPtr { return SmartChatHistorySheet(); },
                                 chatSheetArgs())
          .ignore();
    }));
    WidgetList column{Container({.padding = EdgeInsets::fromLTRB(20, 12, 20, 8), .child = Row({.spacing = 8, .children = header})})};

    // The chat needs the notes prepared once; until then the tab shows where that stands.
    const auto backfill = ref().watch(crossNoteBackfillStateProvider);
    if (!backfill.hasValue()) {
      column.push_back(Expanded(Center(SizedBox({.width = 28, .height = 28, .child = CircularProgressIndicator()}))));
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    const CrossNoteBackfillState b = backfill.value();
    auto prepare = [this, r](bool fromPreEnable) {
      if (busy_) return;
      if (fromPreEnable) {
        chatLog(*r, CrossNoteChatEvents::smartChatPrepareCtaTapped());
        try {
          r->read(sharedPrefsServiceProvider)->setSmartChatPendingReadyNotif(true).ignore();
        } catch (const std::exception&) {
        }
      }
      busy_ = true;
      setState();
      auto alive = alive_;
      auto& notifier = r->read(crossNoteChatSessionProvider(std::nullopt).notifier());
      startCrossNoteBackfill(notifier.ref())
          .then([this, alive](const std::optional<BackfillResult>&) {
            if (!*alive) return;
            busy_ = false;
            setState();
          })
          .catchError([this, alive](std::exception_ptr) {
            if (!*alive) return;
            busy_ = false;
            setState();
          })
          .ignore();
    };
    auto prepareButton = [&](bool fromPreEnable) {
      return chatButton(busy_ ? "\xE2\x80\xA6" : l.smartChat_preEnableCta(), true, [prepare, fromPreEnable] { prepare(fromPreEnable); });
    };
    if (b.status == CrossNoteBackfillStatus::idle) {
      WidgetList bullets;
      for (const auto& t : {l.smartChat_preEnableBullet1(), l.smartChat_preEnableBullet2(), l.smartChat_preEnableBullet3()}) {
        bullets.push_back(Text("\xE2\x9C\x93  " + t, {.style = TextStyle{.fontSize = 15, .color = ink}}));
      }
      column.push_back(Expanded(smartChatPreparing(context, l.smartChat_preEnableTitle(), l.smartChat_preEnableSubtitle(), bullets,
                                                   prepareButton(true))));
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    if (b.status == CrossNoteBackfillStatus::running) {
      if (!progressViewed_) {
        progressViewed_ = true;
        chatLog(*r, CrossNoteChatEvents::smartChatProgressViewed());
      }
      const bool counted = b.total >= 1;
      column.push_back(Expanded(smartChatPreparing(
          context, l.smartChat_progressTitle(), l.smartChat_progressSubtitle(),
          {LinearProgressIndicator(
               {.value = counted ? std::optional<double>(std::clamp(static_cast<double>(b.done) / b.total, 0.0, 1.0)) : std::nullopt}),
           Text(counted ? l.smartChat_progressCounter(b.done, b.total) : std::to_string(b.percentComplete()) + "%",
                {.style = TextStyle{.fontSize = 13, .color = muted}, .textAlign = TextAlign::center})},
          nullptr)));
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    if (b.status == CrossNoteBackfillStatus::failed) {
      column.push_back(Expanded(smartChatPreparing(context, l.smartChat_failTitle(), l.smartChat_failBody(), {}, prepareButton(false))));
      return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    column.push_back(Expanded(crossNoteBody(context, s, &follower_.controller)));
    column.push_back(ChatProgressStrip(s.state, false));
    column.push_back(ChatInput({.key = ValueKey("smart-chat-input"),
                                .enabled = !s.state.isStreaming,
                                .hint = l.crossNoteChat_inputHint(),
                                .onSend = [sp](std::string t) { return sp->sendMessage(std::move(t)); }}));
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
  }

 private:
  ChatScrollFollower follower_;
  bool progressViewed_ = false;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

}  // namespace tess::app

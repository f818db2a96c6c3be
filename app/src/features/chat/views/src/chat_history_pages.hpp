/*
 * Loads the past conversations across notes and shows them in two frames, a full page and a
 * draggable sheet. Both states inherit `load` and the loaded result from one loader, call it in
 * `initState` and pass the result to one list function, which picks between error, spinner, empty
 * text and rows. A tap travels back through `onOpen` to the shared chat session, which loads the
 * conversation; when that ends, the frame closes itself. Callbacks that may outlive a state hold a
 * copy of its `alive_` flag and look at it before touching the state or popping the navigator.
 */
#pragma once
// The past conversations: their rows, the page and the sheet over the smart chat tab.
#include "cross_note_chat_page.hpp"
#include "tess/toolkit/draggable_sheet.hpp"

namespace tess::app {

namespace {

// The past conversations; a tap reopens one in the conversation across notes. The page's rows
// give the date and time with the message count, the sheet's the long date; while the sheet opens
// one, that row shows a spinner and the others are dimmed, and no row takes taps.
struct ChatHistoryRows {
  bool sheet = false;
  // The session id being opened; empty while none is, which leaves the rows tappable.
  std::optional<std::string> opening;
  std::function<void(const std::string&)> onOpen;
};

WidgetPtr chatHistoryList(BuildContext& context, const std::optional<std::vector<CrossNoteChatHistoryItem>>& items,
                          bool failed, const ChatHistoryRows& rows) {
  const auto& l = chatText(context);
  // Failure is checked first: after a failed load `items` is still empty, and the next line would
  // show the spinner for good.
  if (failed) return Center(Text(l.crossNoteChat_errorGeneric(), {.style = TextStyle{.fontSize = 14, .color = chat_style::error}}));
  if (!items) return Center(SizedBox({.width = 28, .height = 28, .child = CircularProgressIndicator()}));
  if (items->empty()) {
    if (!rows.sheet) return Center(Text(l.crossNoteChat_historyEmpty(), {.style = TextStyle{.fontSize = 14, .color = muted}}));
    return Center(Column(
        {.mainAxisSize = MainAxisSize::min,
         .spacing = 10,
         .children = {Container({.alignment = Alignment::center(),
                                 .decoration = BoxDecoration{.color = accentSoft, .shape = BoxShape::circle},
                                 .width = 56,
                                 .height = 56,
                                 .child = Text("\xE2\x8F\xB1", {.style = TextStyle{.fontSize = 24, .color = accent}})}),
                      Text(l.smartChat_historyEmptyTitle(), {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w700, .color = ink}}),
                      Text(l.smartChat_historyEmptyBody(), {.style = TextStyle{.fontSize = 14, .color = muted},
                                                            .textAlign = TextAlign::center})}}));
  }
  WidgetList list;
  for (const auto& item : *items) {
    // Copied because the tap handler runs long after this loop.
    const std::string id = item.sessionId;
    const DateTime at = item.updatedAt.toLocal();
    // The interface locale's own date order: its long date on the sheet, its short date and the
    // 24-hour time on the page.
    const std::string when = rows.sheet ? chatLocaleDateText(at, "yMMMMd")
                                        : chatLocaleDateText(at, "yMMMd") + " " + format(at, "HH:mm") + " \xC2\xB7 " +
                                              std::to_string(item.messageCount);
    // An empty `opening` equals no id, so without an opening in progress no row is marked.
    const bool isOpening = rows.opening == id;
    WidgetPtr trailing = isOpening ? WidgetPtr(SizedBox({.width = 16, .height = 16, .child = CircularProgressIndicator()}))
                                   : WidgetPtr(Text("\xE2\x80\xBA", {.style = TextStyle{.fontSize = 20, .color = muted}}));
    WidgetPtr row = Container(
        {.key = ValueKey("chat-history-" + id),
         .padding = EdgeInsets::symmetric(16, 14),
         .decoration = BoxDecoration{.border = Border{.bottom = BorderSide{1, line}}},
         .child = Row({.spacing = 10,
                       .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                     .spacing = 4,
                                                     .children = {Text(item.title, {.style = TextStyle{.fontSize = 15,
                                                                                                       .fontWeight = FontWeight::w600,
                                                                                                       .color = ink},
                                                                                    .maxLines = rows.sheet ? 1 : 2,
                                                                                    .overflow = TextOverflow::ellipsis}),
                                                                  Text(when, {.style = TextStyle{.fontSize = 12, .color = muted}})}})),
                                    trailing}})});
    // While a conversation opens, the rows go in without a gesture detector, so a second tap can't
    // start another load.
    if (rows.opening) {
      if (!isOpening) row = Opacity(0.4, row);
      list.push_back(row);
      continue;
    }
    // The callback is copied out of `rows`, which callers pass as a temporary that is gone when
    // the tap comes.
    auto onOpen = rows.onOpen;
    list.push_back(GestureDetector({.onTap = [onOpen, id] { onOpen(id); }, .child = row}));
  }
  return ListView(list);
}

// Base of both states; `W` is the widget the state belongs to. Base members are reached through
// `this->` because the base class depends on `W` and plain names would not be looked up there.
template <class W>
class ChatHistoryLoader : public ConsumerState<W> {
 protected:
  // Fetches the list and stores either the items or the failure, followed by a rebuild. Meant for
  // one call from `initState`: `failed_` is not reset here, so a second call after a failure would
  // go on showing the error.
  void load() {
    // Captured by value: the copy keeps the flag itself alive after the state is destroyed, so a
    // late answer can still read it.
    auto alive = alive_;
    auto& container = ProviderScope::containerOf(this->context());
    fetchCrossNoteChatHistory(container.read(firebaseAuthProvider), container.read(callableFunctionsProvider))
        .then([this, alive](std::vector<CrossNoteChatHistoryItem> items) {
          if (!*alive) return;
          items_ = std::move(items);
          this->setState();
        })
        .catchError([this, alive](std::exception_ptr e) {
          // Recorded before the check, so a failure is reported even when the user has already
          // left.
          recordError(e, StackTrace{}, "Cross-note chat history");
          if (!*alive) return;
          failed_ = true;
          this->setState();
        })
        .ignore();
  }
  // The flag falls before the base is torn down, so later answers return without using `this`.
  void dispose() override {
    *alive_ = false;
    ConsumerState<W>::dispose();
  }
  // Empty while loading or after a failure; a present but empty list means there are no past
  // conversations.
  std::optional<std::vector<CrossNoteChatHistoryItem>> items_;
  bool failed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class CrossNoteChatHistoryPageState : public ChatHistoryLoader<CrossNoteChatHistoryPage> {
 public:
  void initState() override { load(); }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = chatText(context);
    BuildContext* ctx = &context;
    // The null key names the same session that the sheet reads, so the conversation opened here is
    // the one across notes.
    auto& session = ref().read(crossNoteChatSessionProvider(std::nullopt).notifier());
    CrossNoteChatSession* sp = &session;
    auto back = ChatHeaderButton("\xE2\x80\xB9", [ctx] { Navigator::of(*ctx).pop(); });
    return Container({.color = page,
                      .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = {chatTopBar(back, l.crossNoteChat_historyTitle(), {}),
                                                    Expanded(chatHistoryList(
                                                        context, items_, failed_,
                                                        {.onOpen = [sp, nav = &Navigator::of(context), alive = alive_](const std::string& id) {
                                                          // The page closes once the conversation is back.
                                                          sp->loadSession(id)
                                                              .whenComplete([nav, alive] {
                                                                // `whenComplete` runs after a failed load too, so
                                                                // the page closes then as well. If the user has
                                                                // already gone back, popping would close the route
                                                                // beneath, hence the flag.
                                                                if (*alive) nav->pop();
                                                              })
                                                              .ignore();
                                                        }}))}})})});
  }
};

// The history as a sheet over the smart chat tab.
class SmartChatHistorySheet : public StatefulWidget {
 public:
  SmartChatHistorySheet() : StatefulWidget(Key()) {}
  std::unique_ptr<StateBase> createState() const override;
};

class SmartChatHistorySheetState : public ChatHistoryLoader<SmartChatHistorySheet> {
 public:
  void initState() override { load(); }
  WidgetPtr buildWithRef(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& l = chatText(context);
    // Taken while building, since the tap handlers and the end of the load run later.
    NavigatorState* nav = &Navigator::of(context);
    CrossNoteChatSession* sp = &ref().read(crossNoteChatSessionProvider(std::nullopt).notifier());
    // Opens at 60 % of the screen and is dragged by its header between 35 % and 92 %.
    WidgetPtr handle = Center(Container({.decoration = BoxDecoration{.color = line, .borderRadius = BorderRadius::circular(2)},
                                         .width = 36,
                                         .height = 4,
                                         .margin = EdgeInsets::fromLTRB(0, 10, 0, 2)}));
    return DraggableScrollableSheet(
        {.key = ValueKey("smart-chat-history-sheet"),
         .initialChildSize = 0.6,
         .minChildSize = 0.35,
         .maxChildSize = 0.92,
         .decoration = BoxDecoration{.color = card, .borderRadius = BorderRadius::vertical(20, 0)},
         .header = Column({.mainAxisSize = MainAxisSize::min,
                           .crossAxisAlignment = CrossAxisAlignment::stretch,
                           .children = {handle, chatTopBar(nullptr, l.smartChat_historyTitle(),
                                                           {ChatHeaderButton("\xE2\x9C\x95", [nav] { nav->pop(); })})}}),
         .body = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                         .children = {Expanded(chatHistoryList(context, items_, failed_,
                                 {.sheet = true,
                                                         .opening = opening_,
                                                         .onOpen = [this, sp, nav, alive = alive_](const std::string& id) {
                                                           // Set before the load starts, so the rebuild marks
                                                           // this row and takes the tap handlers off the list.
                                                           setState([&] { opening_ = id; });
                                                           // Closed once opened, or when opening fails.
                                                           sp->loadSession(id)
                                                               .whenComplete([nav, alive] {
                                                                 if (*alive) nav->pop();
                                                               })
                                                               .ignore();
                                                         }}))}})});
  }

 private:
  // Stays set once a row is tapped, because the sheet closes whichever way the load ends.
  std::optional<std::string> opening_;
};

// Defined after the state class, which must be complete for `make_unique`.
std::unique_ptr<StateBase> SmartChatHistorySheet::createState() const { return std::make_unique<SmartChatHistorySheetState>(); }

}  // namespace

}  // namespace tess::app

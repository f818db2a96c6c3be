/*
 * Builds the widgets of a chat surface: message bubbles and their list, the text input, progress
 * bands, empty states, prompt cards and the sheets that preview a source. The free functions turn
 * the data and callbacks they receive into a widget tree, while what must survive a rebuild
 * (animations, an open answer editor, the typed text and the sending flag) lives in State classes.
 * ChatMessageList wraps a stored message in a ChatBubbleView, which shows either its editor or
 * ChatMessageBubble; the streaming message goes straight to ChatMessageBubble. User actions leave
 * through the callbacks, except copying and accepting a vocabulary word, which are carried out
 * here through a method channel and the provider container.
 */
#include "chat_widgets.hpp"

#include "tess/app/core/markdown/markdown_body_widget.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/chat/chat_vocabulary.hpp"
#include "tess/app/ui_kit/components/sheet_header.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace chat_style;

// Looks for the localizations above the context and falls back to English when there are none, so
// a caller never has to test for null. The fallback is built once, on first need, and lives until
// the program ends, so the returned reference stays valid. Code that runs after the build copies
// the strings it needs instead of keeping this reference.
const AppLocalizations& chatText(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

namespace {

// Three dots breathing one after the other while an answer streams.
class ChatTypingDotsView : public StatefulWidget {
 public:
  ChatTypingDotsView() : StatefulWidget(ValueKey("chat-typing-dots")) {}
  std::unique_ptr<StateBase> createState() const override;
};

// Owns the one controller behind all three dots: started in initState and released in dispose, so
// the animation runs just as long as the dots are mounted.
class ChatTypingDotsState : public State<ChatTypingDotsView> {
 public:
  void initState() override { cycle_.repeat(); }
  void dispose() override { cycle_.dispose(); }
  WidgetPtr build(BuildContext&) override {
    // Only this inner builder runs again on a tick, not the bubble around the dots. It holds the
    // address of cycle_ and this, so both must outlive the built widget.
    return AnimatedBuilder(&cycle_, [this](BuildContext&, const WidgetPtr&) -> WidgetPtr {
      WidgetList dots;
      for (int i = 0; i < 3; ++i) {
        // The dots share one cycle value, and the index is the only thing that differs between
        // them: it lets chatTypingDotOpacity give each dot its own opacity at the same moment.
        dots.push_back(Opacity(chatTypingDotOpacity(cycle_.value(), i),
                               Container({.decoration = BoxDecoration{.color = ink, .shape = BoxShape::circle},
                                          .width = 6,
                                          .height = 6})));
      }
      return Row({.mainAxisSize = MainAxisSize::min, .spacing = 4, .children = dots});
    });
  }

 private:
  AnimationController cycle_{{.duration = std::chrono::milliseconds(1100)}};
};

// Defined after the state class because make_unique needs the complete type; inside the view it is
// only declared. The other views here follow the same order.
std::unique_ptr<StateBase> ChatTypingDotsView::createState() const { return std::make_unique<ChatTypingDotsState>(); }

}  // namespace

WidgetPtr ChatTypingDots() { return ChatTypingDotsView(); }

// Shows one pill per suggested word. The list is copied into the builder, which runs after this
// function has returned and again whenever the watched vocabulary changes; that second run is what
// turns a tapped pill into an added one.
WidgetPtr ChatVocabularySuggestionChips(std::vector<std::string> suggestions) {
  return Consumer([suggestions](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
    const auto& l = chatText(context);
    const auto vocabulary = ref.watch(chatVocabularyProvider);
    // Until the vocabulary has a value the known list is empty, so a word that is already stored
    // shows as one to add until the value arrives.
    const std::vector<std::string> known = vocabulary.hasValue() ? *vocabulary.valueOrNull() : std::vector<std::string>{};
    WidgetList pills;
    for (const auto& word : suggestions) {
      const bool added = chatVocabularyKnows(known, word);
      auto pill = Container({.key = ValueKey("chat-vocabulary-" + word),
                             .padding = EdgeInsets::symmetric(10, 5),
                             .decoration = BoxDecoration{.color = added ? accentFill : accentSoft.value(),
                                                         .borderRadius = BorderRadius::circular(14)},
                             .child = Text(added ? l.chatVocabulary_added(word) : l.chatVocabulary_add(word),
                                           {.style = TextStyle{.fontSize = 13, .color = added ? Color(0xFFFFFFFF) : accent.value()}})});
      // An added word keeps its pill but gets no gesture, so it can't be accepted a second time
      // from here.
      if (added) {
        pills.push_back(pill);
        continue;
      }
      // The container is looked up during the build because the tap comes later, when context and
      // ref may no longer be usable. The handler keeps only this pointer and its own copy of the
      // word.
      auto* container = &ProviderScope::containerOf(context);
      pills.push_back(GestureDetector({.onTap =
                                           [container, word] {
                                             AppHaptics::selection();
                                             // The result is dropped on purpose of this widget's
                                             // flow: the pill changes its look when the watched
                                             // vocabulary changes, not when this call returns.
                                             container->read(chatVocabularySuggestionControllerProvider.notifier())
                                                 .accept(word)
                                                 .ignore();
                                           },
                                       .child = pill}));
    }
    return Column({.crossAxisAlignment = CrossAxisAlignment::start,
                   .spacing = 6,
                   .children = {Text(l.chatVocabulary_prompt(), {.style = TextStyle{.fontSize = 13, .color = muted}}),
                                Wrap({.key = ValueKey("chat-vocabulary-pills"), .spacing = 6, .runSpacing = 6, .children = pills})}});
  });
}

// Builds one message in layers: body is the text, inside adds the typing dots, bubble is the
// coloured box, and column holds what stands below it. The outer row then pushes everything to the
// speaker's side. It keeps no state, so the caller passes fresh data and callbacks on every build.
WidgetPtr ChatMessageBubble(BuildContext& context, const CrossNoteChatMessageView& message,
                            const ChatBubbleCallbacks& callbacks, Key key) {
  // Any role other than "user" is drawn as an answer: left side, markdown and the action row.
  const bool user = message.role == "user";
  WidgetPtr body;
  if (user) {
    // The user's words are plain text, so markdown signs such as asterisks appear as typed and
    // links aren't tappable.
    body = Text(message.content, {.style = TextStyle{.fontSize = 15, .color = Color(0xFFFFFFFF)}});
  } else if (message.content.empty() && message.isStreaming) {
    // An answer that has started but has no text yet shows the dots alone. Once text arrives the
    // dots move below it, under a condition that excludes this one, so a bubble never holds two
    // sets.
    body = ChatTypingDots();
  } else {
    // Starts from the style sheet for this context and overrides just paragraphs and links, so the
    // other styles stay as that sheet defines them.
    auto sheet = markdownStyleSheetFor(context);
    sheet.p = TextStyle{.fontSize = 15, .color = ink};
    sheet.link = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = accent};
    // The link handler runs after this function has returned, so it needs its own copy; the
    // parameter is only a reference.
    ChatBubbleCallbacks cb = callbacks;
    body = renderMarkdown(message.content, sheet,
                          [cb](const std::string& text, const std::optional<std::string>& href, const std::string&) {
                            if (!href) return;
                            // The parsers are tried in a fixed order and the first that accepts
                            // the href decides. A recognised link whose callback is unset does
                            // nothing and isn't offered to the later parsers; an href that none
                            // accepts is ignored. The memory and chat parsers also receive the
                            // link's visible text.
                            if (auto note = parseNoteHref(*href)) {
                              if (cb.onNoteTap) cb.onNoteTap(*note);
                            } else if (auto at = parseTranscriptHref(*href)) {
                              if (cb.onTranscriptTap) cb.onTranscriptTap(*at);
                            } else if (auto memory = parseMemoryHref(*href, text)) {
                              if (cb.onMemoryTap) cb.onMemoryTap(*memory);
                            } else if (auto chat = parseChatHref(*href, text)) {
                              if (cb.onChatTap) cb.onChatTap(*chat);
                            }
                          });
  }
  WidgetList inside{body};
  if (!user && message.isStreaming && !message.content.empty()) inside.push_back(ChatTypingDots());
  // Under the bubble: the vocabulary chips and the actions of a finished answer.
  WidgetList column;
  // The list alone decides here; neither the role nor isStreaming is tested.
  if (!message.vocabularySuggestions.empty()) column.push_back(ChatVocabularySuggestionChips(message.vocabularySuggestions));
  // Copying: the trimmed text, never of a streaming or empty message, then a banner.
  std::function<void()> copy;
  // An empty copy also serves as a flag further down: without it there is no action row and no
  // long press. A finished message of only spaces trims to nothing and so gets neither.
  if (!message.isStreaming && !chatTrim(message.content).empty()) {
    ProviderContainer* container = nullptr;
    // If the lookup throws, container stays null: the text can still be copied, and only the
    // banner is left out.
    try {
      container = &ProviderScope::containerOf(context);
    } catch (const std::exception&) {
    }
    // The trimmed text and the banner's words are captured as copies, because the message, the
    // context and the localizations reference may be gone by the time of the tap.
    copy = [text = chatTrim(message.content), copied = chatText(context).crossNoteChat_copied(), container] {
      MethodChannel("tessivane/clipboard")
          .invokeMethod("setText", nlohmann::json{{"text", text}})
          .then([copied, container](const nlohmann::json&) {
            // Runs only after the channel has answered, so the banner confirms a finished copy; a
            // failed call shows nothing.
            if (container) container->read(globalNotificationManagerProvider)->showSuccess(copied);
          })
          .ignore();
    };
  }
  // Under a finished answer: copy alone, or the row of the surface's actions.
  if (!user && copy) {
    // Makes one icon button. The icon name is used twice, for the asset path and for the key:
    // "copy" gives copy.svg and the key chat-action-copy.
    auto action = [](const std::string& icon, std::function<void()> onTap, bool haptic = true) -> WidgetPtr {
      return GestureDetector({.onTap =
                                  [onTap = std::move(onTap), haptic] {
                                    if (haptic) AppHaptics::tap();
                                    onTap();
                                  },
                              .child = Container({.key = ValueKey("chat-action-" + icon),
                                                  .padding = EdgeInsets::all(6),
                                                  .child = Icon(IconData{"assets/icons/phosphor/regular/" + icon + ".svg"},
                                                                {.size = 18, .color = muted})})});
    };
    // Only decides whether the copy button gives a haptic tap: it does as part of a row and
    // doesn't when it stands alone. The edit button is represented by onEditSubmitted, because
    // ChatBubbleView sets onEdit exactly when that callback exists.
    const bool row = callbacks.onReplayToolAction || callbacks.onRegenerate || callbacks.onEditSubmitted ||
                     callbacks.onAddToNote || callbacks.onReplaceTranscript || callbacks.onShare;
    // Copy comes first without a test, since this branch is entered only when copy is set. Each
    // further button depends on its own callback, so the order of these lines is the order on
    // screen.
    WidgetList actions{action("copy", copy, row)};
    if (callbacks.onShare) actions.push_back(action("share-network", callbacks.onShare));
    if (callbacks.onReplayToolAction) actions.push_back(action("lightning", callbacks.onReplayToolAction));
    if (callbacks.onRegenerate) actions.push_back(action("arrow-clockwise", callbacks.onRegenerate));
    if (callbacks.onEdit) actions.push_back(action("pencil-simple", callbacks.onEdit));
    if (callbacks.onAddToNote) actions.push_back(action("note-pencil", callbacks.onAddToNote));
    if (callbacks.onReplaceTranscript) actions.push_back(action("article", callbacks.onReplaceTranscript));
    column.push_back(Row({.spacing = 2, .children = actions}));
  }
  // The corner towards the speaker's side stays square: the user's bottom right, the answer's
  // bottom left; the answer's bubble has a thin border.
  const BorderRadius corners = user ? BorderRadius{16, 16, 0, 16} : BorderRadius{16, 16, 16, 0};
  WidgetPtr bubble = Container(
      {.padding = EdgeInsets::symmetric(14, 10),
       .decoration = BoxDecoration{.color = user ? accentFill : surface.value(),
                                   .border = user ? std::optional<Border>() : std::optional<Border>(Border::all(1, line)),
                                   .borderRadius = corners},
       .maxWidth = 320,
       .child = Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 8, .children = inside})});
  // The long press works for both speakers. For the user's own messages it is the only way to
  // copy, as they have no action row.
  if (copy) bubble = GestureDetector({.onLongPress = copy, .child = bubble});
  // The bubble goes in front of the chips and actions, and the new column takes its place. With
  // nothing to put below, the extra layer is skipped.
  if (!column.empty()) {
    column.insert(column.begin(), bubble);
    bubble = Container({.maxWidth = 320,
                        .child = Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 6, .children = column})});
  }
  // Flexible lets the bubble shrink to the space the row has, so on a narrow surface it becomes
  // smaller than its 320 maximum instead of overflowing.
  return Container({.key = key,
                    .padding = EdgeInsets::symmetric(16, 4),
                    .child = Row({.mainAxisAlignment = user ? MainAxisAlignment::end : MainAxisAlignment::start,
                                  .crossAxisAlignment = CrossAxisAlignment::start,
                                  .children = {Flexible(bubble)}})});
}

namespace {

// A bubble that the user may switch into an editor of its answer.
class ChatBubbleView : public StatefulWidget {
 public:
  // The arguments are taken by value and moved into the fields, so the view holds its own message
  // and callbacks and doesn't depend on the list it was built from.
  ChatBubbleView(CrossNoteChatMessageView message, ChatBubbleCallbacks callbacks, Key key)
      : StatefulWidget(std::move(key)), message(std::move(message)), callbacks(std::move(callbacks)) {}
  std::unique_ptr<StateBase> createState() const override;
  CrossNoteChatMessageView message;
  ChatBubbleCallbacks callbacks;
};

// Switches between two looks of the same message: the normal bubble and the editor. Editing starts
// only through the onEdit handler set in build, and ends through cancel or save.
class ChatBubbleViewState : public State<ChatBubbleView> {
 public:
  WidgetPtr build(BuildContext& context) override {
    // Runs ahead of both branches, before either reads a palette colour.
    page_palette::followPageBrightness(context);
    const auto& w = widget();
    // A copy, so that onEdit can be filled in for this build without changing the widget's own
    // callbacks.
    ChatBubbleCallbacks callbacks = w.callbacks;
    if (!editing_) {
      if (callbacks.onEditSubmitted) {
        // Reads widget() at the moment of the tap, not the reference from this build, so the
        // editor opens with the current answer. The field is filled before editing_ is set, and
        // setState then rebuilds with the editor.
        callbacks.onEdit = [this] {
          controller_.setText(widget().message.content);
          editing_ = true;
          setState();
        };
      }
      // No key is passed on, because the ChatBubbleView around this bubble already carries the one
      // from the list.
      return ChatMessageBubble(context, w.message, callbacks);
    }
    const auto& l = chatText(context);
    auto button = [](const std::string& label, bool primary, std::function<void()> onTap) -> WidgetPtr {
      return GestureDetector({.onTap = std::move(onTap),
                              .child = Container({.padding = EdgeInsets::symmetric(14, 8),
                                                  .decoration = BoxDecoration{.color = primary ? accentFill : card.value(),
                                                                              .borderRadius = BorderRadius::circular(10)},
                                                  .child = Text(label, {.style = TextStyle{.fontSize = 14,
                                                                                           .color = primary ? Color(0xFFFFFFFF) : ink.value()}})})});
    };
    return Container(
        {.padding = EdgeInsets::symmetric(16, 4),
         .child = Container({.padding = EdgeInsets::all(12),
                             .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(16)},
                             .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                              .spacing = 8,
                                              .children = {TextField({.key = ValueKey("chat-answer-editor"),
                                                                      .controller = &controller_,
                                                                      .style = TextStyle{.fontSize = 15, .color = ink},
                                                                      .maxLines = 12,
                                                                      .minLines = 2,
                                                                      .autofocus = true,
                                                                      .keyboardType = TextInputType::multiline}),
                                                           Row({.mainAxisAlignment = MainAxisAlignment::end,
                                                                .spacing = 8,
                                                                .children = {button(l.noteOptions_cancel(), false,
                                                                                    [this] {
                                                                                      AppHaptics::tap();
                                                                                      // The edited text stays in the controller, which
                                                                                      // does no harm to the next edit: onEdit overwrites
                                                                                      // it with the message's content.
                                                                                      editing_ = false;
                                                                                      setState();
                                                                                    }),
                                                                             button(l.chat_editSave(), true, [this] { save(); })}})}})})});
  }

 private:
  // An emptied or unchanged text leaves editing without a change.
  void save() {
    AppHaptics::tap();
    const std::string text = chatTrim(controller_.text());
    editing_ = false;
    // Both sides are trimmed before comparing, so an answer "Yes. " edited to "Yes." counts as
    // unchanged. Clearing the field doesn't delete the answer; the old one simply comes back.
    if (!text.empty() && text != chatTrim(widget().message.content) && widget().callbacks.onEditSubmitted) {
      // The callback receives the trimmed text. Nothing is stored here: the bubble goes on showing
      // widget().message, so the new words appear once the owner passes an updated message.
      widget().callbacks.onEditSubmitted(text);
    }
    setState();
  }
  // Belongs to the state and not to a build, so the half-edited text survives the rebuilds that
  // happen while the editor is open.
  TextEditingController controller_;
  bool editing_ = false;
};

std::unique_ptr<StateBase> ChatBubbleView::createState() const { return std::make_unique<ChatBubbleViewState>(); }

}  // namespace

// Lists the stored messages in order and then the streaming one, if there is one. callbacksFor
// must accept an index one past the end: with four stored messages it is called for 0 to 3, and
// with 4 for the streaming message.
WidgetPtr ChatMessageList(BuildContext& context, const CrossNoteChatState& state,
                          const std::function<ChatBubbleCallbacks(int index)>& callbacksFor, ScrollController* controller,
                          std::optional<int> highlighted) {
  WidgetList items;
  for (std::size_t i = 0; i < state.messages.size(); ++i) {
    // The key comes from the position, so an open editor stays with its index while messages are
    // added at the end. Inserting or removing earlier messages would move it to another message.
    WidgetPtr item = ChatBubbleView(state.messages[i], callbacksFor(static_cast<int>(i)), ValueKey("chat-message-" + std::to_string(i)));
    // No value, or an index outside the list, simply highlights nothing. The streaming message is
    // never highlighted, as it is added after this loop.
    if (highlighted && *highlighted == static_cast<int>(i)) {
      item = Container({.key = ValueKey("chat-highlighted"),
                        .decoration = BoxDecoration{.color = accentSoft, .borderRadius = BorderRadius::circular(18)},
                        .margin = EdgeInsets::symmetric(8, 2),
                        .child = item});
    }
    items.push_back(item);
  }
  if (state.streamingMessage) {
    // Drawn without ChatBubbleView, so the answer can't be switched into the editor while it is
    // still growing. The fixed key keeps it apart from the numbered messages.
    items.push_back(ChatMessageBubble(context, *state.streamingMessage, callbacksFor(static_cast<int>(state.messages.size())),
                                      ValueKey("chat-streaming")));
  }
  return ListView({.controller = controller, .padding = EdgeInsets::symmetric(0, 12)}, items);
}

namespace {

// A full-width, lightly tinted band: a small spinner in the accent colour and one line of text.
WidgetPtr chatStatusBand(const std::string& label, const char* key) {
  // The label is cut to one line, so the band keeps its height when a longer status replaces a
  // short one. The key tells the tool band from the phase band.
  return Container({.key = ValueKey(key),
                    .padding = EdgeInsets::symmetric(16, 8),
                    .decoration = BoxDecoration{.color = accentSoft},
                    .child = Row({.spacing = 8,
                                  .children = {SizedBox({.width = 14,
                                                         .height = 14,
                                                         .child = CircularProgressIndicator({.color = accent, .strokeWidth = 2})}),
                                               Flexible(Text(label, {.style = TextStyle{.fontSize = 13, .color = muted},
                                                                     .maxLines = 1,
                                                                     .overflow = TextOverflow::ellipsis}))}})});
}

// The sparkle that breathes while the notes are being prepared.
class ChatPulsingSparkleView : public StatefulWidget {
 public:
  explicit ChatPulsingSparkleView(Color color) : StatefulWidget(ValueKey("chat-pulsing-sparkle")), color(color) {}
  std::unique_ptr<StateBase> createState() const override;
  Color color;
};

// Works like the typing dots' state: the controller starts with the mounting, ends with dispose,
// and only the inner builder runs on a tick.
class ChatPulsingSparkleState : public State<ChatPulsingSparkleView> {
 public:
  void initState() override { cycle_.repeat(true); }
  void dispose() override { cycle_.dispose(); }
  WidgetPtr build(BuildContext&) override {
    return AnimatedBuilder(&cycle_, [this](BuildContext&, const WidgetPtr&) -> WidgetPtr {
      // Read on every tick, so a new colour from the parent shows in the running animation without
      // restarting it.
      const Color color = widget().color;
      // A single frame supplies the circle's opacity, its diameter and the icon's scale, which
      // keeps the three in step.
      const PulsingSparkleFrame f = pulsingSparkleFrame(cycle_.value());
      // The fixed box keeps the layout around the sparkle still while the circle and the icon
      // inside change size.
      return SizedBox({.width = 96,
                       .height = 96,
                       .child = Stack({.alignment = Alignment::center(),
                                       .children = {Container({.decoration = BoxDecoration{.color = color.withOpacity(f.circleOpacity),
                                                                                           .shape = BoxShape::circle},
                                                               .width = f.circleDiameter,
                                                               .height = f.circleDiameter}),
                                                    Transform::scale(f.iconScale, Icon(IconData{"assets/icons/phosphor/fill/sparkle.svg"},
                                                                                      {.size = 48, .color = color}))}})});
    });
  }

 private:
  AnimationController cycle_{{.duration = std::chrono::milliseconds(2400)}};
};

std::unique_ptr<StateBase> ChatPulsingSparkleView::createState() const { return std::make_unique<ChatPulsingSparkleState>(); }

}  // namespace

WidgetPtr CrossNoteChatToolActivityStrip(const CrossNoteToolActivity& activity) {
  return chatStatusBand(activity.displayLabel, "chat-tool-activity");
}

WidgetPtr CrossNoteChatPhaseStatusStrip(const CrossNoteChatPhaseStatus& status) {
  return chatStatusBand(status.label, "chat-phase-status");
}

WidgetPtr ChatPulsingSparkle(Color color) { return ChatPulsingSparkleView(color); }

// Shows at most one band. A running tool wins over the phase: with both set only the tool's label
// appears, and the phase returns when the activity is cleared. Callers that don't want phases pass
// withPhase as false.
WidgetPtr ChatProgressStrip(const CrossNoteChatState& state, bool withPhase) {
  if (state.activeToolActivity) return CrossNoteChatToolActivityStrip(*state.activeToolActivity);
  if (withPhase && state.phaseStatus) return CrossNoteChatPhaseStatusStrip(*state.phaseStatus);
  // With nothing to report the strip collapses, so the page can keep it in its layout all the
  // time.
  return SizedBox::shrink();
}

WidgetPtr ChatErrorText(const std::optional<std::string>& error) {
  if (!error) return SizedBox::shrink();
  // The colour is written with its namespace because the parameter named error hides it here.
  return Container({.padding = EdgeInsets::symmetric(16, 6),
                    .child = Text(*error, {.style = TextStyle{.fontSize = 13, .color = chat_style::error}})});
}

namespace {

// Holds the input's text, its focus and whether a send is running. Both the button and the
// keyboard's send action end in submit, which takes the text out of the field and puts it back if
// the send doesn't succeed.
class ChatInputState : public State<ChatInput> {
 public:
  void initState() override {
    // Applied only when the state is created; a later change of initialText doesn't overwrite what
    // the user has typed.
    if (widget().args.initialText) controller_.setText(*widget().args.initialText);
    // Gaining the focus runs the latest onFocus (the page scrolls for the keyboard).
    focusToken_ = focus_.addListener([this] {
      const bool now = focus_.hasFocus();
      // Compares with the previous state, so onFocus runs on the change from unfocused to focused
      // and not on every notification. It is read from widget() at that moment, which gives the
      // callback of the latest build.
      if (now && !hadFocus_ && widget().args.onFocus) widget().args.onFocus();
      hadFocus_ = now;
    });
  }
  WidgetPtr build(BuildContext& context) override {
    page_palette::followPageBrightness(context);
    const auto& a = widget().args;
    // Sending is possible with some text and while the surface takes it.
    const bool canSend = a.enabled && !sending_ && !chatTrim(controller_.text()).empty();
    // The input rises above the keyboard.
    const double keyboard = MediaQuery::maybeOf(context) ? MediaQuery::of(context).viewInsets.bottom : 0.0;
    // onChanged only asks for a rebuild, because canSend depends on the controller's text. The
    // field is disabled by a.enabled but not by sending_, so the user can write the next message
    // while one is on its way.
    auto field = TextField({.key = ValueKey("chat-input"),
                            .controller = &controller_,
                            .focusNode = &focus_,
                            .decoration = InputDecoration{.hintText = a.hint, .hintStyle = TextStyle{.color = page_palette::fieldHint}},
                            .style = TextStyle{.fontSize = 15, .color = ink},
                            .maxLines = 6,
                            .minLines = 1,
                            .enabled = a.enabled,
                            .textInputAction = TextInputAction::send,
                            .onChanged = [this](const std::string&) { setState(); },
                            .onSubmitted = [this](const std::string&) { submit(); }});
    // The arrow says nothing to a screen reader, so it carries the localized send label.
    WidgetPtr circle = Container({.key = ValueKey("chat-send"),
                                  .alignment = Alignment::center(),
                                  .decoration = BoxDecoration{.color = accentFill, .shape = BoxShape::circle},
                                  .width = 40,
                                  .height = 40,
                                  .child = Text("\xE2\x86\x91", {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700,
                                                                                    .color = Color(0xFFFFFFFF)},
                                                                .semanticsLabel = chatText(context).crossNoteChat_sendLabel()})});
    // While sending isn't possible the button is dimmed to half and has no gesture at all.
    WidgetPtr button = canSend ? WidgetPtr(GestureDetector({.onTap = [this] { submit(); }, .child = circle}))
                               : WidgetPtr(Opacity(0.5, circle));
    // The keyboard's inset is added to the normal bottom padding of 16: a keyboard 300 high gives
    // 316, and without one it is 16 again.
    return Container(
        {.padding = EdgeInsets::fromLTRB(16, 8, 16, 16 + keyboard),
         .child = Row({.spacing = 8,
                       .children = {Expanded(Container(
                                        {.padding = EdgeInsets::symmetric(12, 8),
                                         .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(20)},
                                         .child = Row({.spacing = 8,
                                                       .children = {Icon(IconData{"assets/icons/phosphor/regular/sparkle.svg"},
                                                                         {.size = 18, .color = muted}),
                                                                    Expanded(field)}})})),
                                    button}})});
  }

 private:
  // Repeats the checks behind canSend because the keyboard's send action arrives here without
  // passing the button. Text of only spaces is left in the field and isn't sent.
  void submit() {
    const auto& a = widget().args;
    if (!a.enabled || sending_ || !a.onSend) return;
    std::string text = controller_.text();
    if (chatTrim(text).empty()) return;
    // The field is emptied and sending_ set before onSend is called. A second submit is therefore
    // refused at once, and a result that comes back immediately can't have its reset of sending_
    // overwritten.
    controller_.setText("");
    sending_ = true;
    setState();
    // A copy of the shared flag, which stays valid after this state is destroyed. The handlers
    // test it before they touch this.
    auto alive = alive_;
    // Receives the text as typed, untrimmed; the trimmed form only served the check for emptiness.
    // The result tells whether the surface accepted the message.
    a.onSend(text)
        .then([this, alive, text](bool sent) {
          if (!*alive) return;
          sending_ = false;
          // A refused send gives the text back, unless the user typed something new meanwhile.
          if (!sent && controller_.text().empty()) controller_.setText(text);
          setState();
        })
        .catchError([this, alive, text](std::exception_ptr) {
          // A failure is handled like a refusal: sending is possible again and the text returns to
          // an empty field. Without this handler sending_ would stay true and block the input.
          if (!*alive) return;
          sending_ = false;
          if (controller_.text().empty()) controller_.setText(text);
          setState();
        })
        .ignore();
  }
  // The flag is cleared first, so that a send finishing later returns without using this object.
  // The focus listener captures this as well and has to be removed by its token.
  void dispose() override {
    *alive_ = false;
    focus_.removeListener(focusToken_);
  }

  TextEditingController controller_;
  FocusNode focus_;
  int focusToken_ = 0;
  bool hadFocus_ = false;
  bool sending_ = false;
  // Shared with the handlers of a pending send, which may outlive this state; true until dispose.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> ChatInput::createState() const { return std::make_unique<ChatInputState>(); }

// The icon is the file name without folder or extension: "sparkle" leads to
// assets/icons/phosphor/regular/sparkle.svg. A long label is cut to one line, so the mark at the
// right edge keeps its place.
WidgetPtr ChatEmptyActionRow(const std::string& icon, const std::string& label, std::function<void()> onTap) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.padding = EdgeInsets::symmetric(14, 12),
                           .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(14)},
                           .child = Row({.spacing = 10,
                                         .children = {Icon(IconData{"assets/icons/phosphor/regular/" + icon + ".svg"},
                                                           {.size = 20, .color = accent}),
                                                      Expanded(Text(label, {.style = TextStyle{.fontSize = 14, .color = ink},
                                                                            .maxLines = 1,
                                                                            .overflow = TextOverflow::ellipsis})),
                                                      Text("\xE2\x80\xBA", {.style = TextStyle{.fontSize = 18, .color = muted}})}})})});
}

// With a height the card is fixed and its text is centred vertically at the left. Without one no
// alignment is set and the card grows with its text, up to three lines.
WidgetPtr ChatPromptCard(const std::string& prompt, std::function<void()> onTap, std::optional<double> height) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.key = ValueKey("chat-prompt-" + prompt),
                           .alignment = height ? std::optional<Alignment>(Alignment::centerLeft()) : std::nullopt,
                           .padding = EdgeInsets::symmetric(14, 10),
                           .decoration = BoxDecoration{.color = card, .border = Border::all(1, line), .borderRadius = BorderRadius::circular(14)},
                           .width = 250,
                           .height = height,
                           .child = Text(prompt, {.style = TextStyle{.fontSize = 14, .color = muted},
                                                  .maxLines = 3,
                                                  .overflow = TextOverflow::ellipsis})})});
}

WidgetPtr ChatPromptRow(const std::vector<std::string>& prompts, std::function<void(const std::string&)> onPrompt,
                        double rowHeight, std::optional<double> cardHeight) {
  WidgetList cards;
  // Each card keeps its own copy of the callback and the prompt, since the loop's reference is
  // gone when the card is tapped.
  for (const auto& p : prompts) cards.push_back(ChatPromptCard(p, [onPrompt, p] { onPrompt(p); }, cardHeight));
  return SizedBox({.height = rowHeight,
                   .child = SingleChildScrollView({.scrollDirection = Axis::horizontal, .padding = EdgeInsets::symmetric(16, 0)},
                                                  Row({.crossAxisAlignment = CrossAxisAlignment::center, .spacing = 10,
                                                       .children = cards}))});
}

// The 8 high box widens the gap before the actions: with the column's spacing of 10 on either side
// of it, the first row starts 28 below the subtitle. The content scrolls, so long lists of rows
// remain reachable on a small screen.
WidgetPtr ChatEmptyState(const std::string& title, const std::string& subtitle, WidgetList actionRows) {
  WidgetList column{Text(title, {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink}}),
                    Text(subtitle, {.style = TextStyle{.fontSize = 14, .color = muted}}),
                    SizedBox({.height = 8})};
  for (auto& r : actionRows) column.push_back(r);
  return SingleChildScrollView({.padding = EdgeInsets::all(24)},
                               Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 10, .children = column}));
}

// The two spacers divide the free height two to three, which puts the icon and texts a little
// above the middle: of 500 free, 200 go above and 300 below. The prompts stay at the bottom in a
// row 74 high, with cards that size themselves.
WidgetPtr CrossNoteChatEmptyState(const std::string& title, const std::string& subtitle, const std::vector<std::string>& prompts,
                                  std::function<void(const std::string&)> onPrompt) {
  return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                 .children = {Spacer(2),
                              Center(Container({.alignment = Alignment::center(),
                                                .decoration = BoxDecoration{.border = Border::all(1, line), .shape = BoxShape::circle},
                                                .width = 64,
                                                .height = 64,
                                                .child = Icon(IconData{"assets/icons/phosphor/fill/sparkle.svg"}, {.size = 28, .color = accent})})),
                              SizedBox({.height = 14}),
                              Padding(EdgeInsets::symmetric(24, 0),
                                      Text(title, {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = ink},
                                                   .textAlign = TextAlign::center})),
                              SizedBox({.height = 6}),
                              Padding(EdgeInsets::symmetric(24, 0),
                                      Text(subtitle, {.style = TextStyle{.fontSize = 14, .color = muted}, .textAlign = TextAlign::center})),
                              Spacer(3),
                              ChatPromptRow(prompts, std::move(onPrompt), 74, std::nullopt),
                              SizedBox({.height = 8})}});
}

WidgetPtr ChatHeaderButton(const std::string& label, std::function<void()> onTap) {
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.padding = EdgeInsets::symmetric(12, 6),
                                              .decoration = BoxDecoration{.color = card,
                                                                          .border = Border::all(1, line),
                                                                          .borderRadius = BorderRadius::circular(16)},
                                              .child = Text(label, {.style = TextStyle{.fontSize = 13, .color = ink}})})});
}

namespace {

// The peek sheets' head: the drag handle, then the title and the close button.
WidgetPtr peekHeader(const std::string& title, std::function<void()> onClose) {
  // The title takes the width that the close button leaves and may run to two lines before it is
  // cut.
  return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                 .spacing = 10,
                 .children = {DragHandle(),
                              Row({.children = {Expanded(Text(title, {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = ink},
                                                                      .maxLines = 2,
                                                                      .overflow = TextOverflow::ellipsis})),
                                                ChatHeaderButton("\xE2\x9C\x95", std::move(onClose))}})}});
}

WidgetPtr peekButton(const std::string& label, std::function<void()> onTap) {
  return GestureDetector(
      {.onTap = std::move(onTap),
       .child = Container({.alignment = Alignment::center(),
                           .padding = EdgeInsets::symmetric(16, 14),
                           .decoration = BoxDecoration{.color = accentFill, .borderRadius = BorderRadius::circular(14)},
                           .child = Text(label, {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                    .color = Color(0xFFFFFFFF)}})})});
}

// The common frame of both sheets. Only the top corners are rounded, and the column takes its
// minimum height, so the sheet is as tall as its content.
WidgetPtr peekFrame(WidgetList column) {
  return Container({.padding = EdgeInsets::fromLTRB(20, 8, 20, 28),
                    .decoration = BoxDecoration{.color = card, .borderRadius = BorderRadius::vertical(20, 0)},
                    .child = Column({.mainAxisSize = MainAxisSize::min,
                                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .spacing = 14,
                                     .children = std::move(column)})});
}

}  // namespace

// Shows the first of these that applies: the quote, the not-found note, the snippet, or a spinner.
// Once loaded with neither quote nor not-found, the sheet has just its header, the optional
// subtitle and the button. It holds no state; progress appears when the caller builds it again
// with a newer view.
WidgetPtr ChatSourcePeekSheet(BuildContext& context, const ChatSourcePeekView& view, std::function<void()> onOpen,
                              std::function<void()> onClose) {
  const auto& l = chatText(context);
  const auto& peek = view.peek;
  // A missing peek and a title of only spaces are treated alike: a short placeholder stands in, so
  // the header is never blank.
  const std::string title = peek && !chatTrim(peek->title).empty() ? chatTrim(peek->title) : "\xE2\x80\xA6";
  // When the source isn't found the open label takes the title's place, even if the peek has a
  // title.
  WidgetList column{peekHeader(view.notFound ? l.crossNoteChat_sourcePeekOpen() : title, std::move(onClose))};
  if (view.subtitle) column.push_back(Text(*view.subtitle, {.style = TextStyle{.fontSize = 13, .color = muted}}));
  if (view.quote) {
    // The quote card: who spoke, when, and the words in their own direction.
    const Color colour = view.speakerColour ? Color(*view.speakerColour) : accent;
    WidgetList head;
    if (view.speakerLabel) {
      head.push_back(Expanded(Text(*view.speakerLabel, {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = colour},
                                                        .maxLines = 1,
                                                        .overflow = TextOverflow::ellipsis})));
    } else {
      // Without a speaker an empty expanded box fills the left side, which keeps the time at the
      // right edge.
      head.push_back(Expanded(SizedBox::shrink()));
    }
    head.push_back(Text(formatChatTime(view.quote->startSec),
                        {.style = TextStyle{.fontFamily = "Menlo, monospace", .fontSize = 12, .color = colour}}));
    // The direction comes from the quote's own language, not from the app's, so a right-to-left
    // quote reads correctly in an English interface. It applies to the quoted text only, not to
    // the row above it.
    const bool rtl = RtlUtils::isRtlLanguage(view.quote->language);
    column.push_back(Container(
        {.key = ValueKey("chat-citation-quote"),
         .padding = EdgeInsets::all(12),
         .decoration = BoxDecoration{.color = surface, .border = Border{.left = BorderSide{3, colour}}, .borderRadius = BorderRadius::circular(8)},
         .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                          .spacing = 6,
                          .children = {Row({.children = head}),
                                       Text(view.quote->text, {.style = TextStyle{.fontSize = 15, .color = ink, .height = 1.5},
                                                               .textDirection = rtl ? ui::TextDirection::rtl : ui::TextDirection::ltr,
                                                               .maxLines = 6,
                                                               .overflow = TextOverflow::ellipsis})}})}));
  } else if (view.notFound) {
    column.push_back(Text(l.crossNoteChat_sourcePeekNotFound(), {.style = TextStyle{.fontSize = 14, .color = muted},
                                                                 .textAlign = TextAlign::center}));
  } else if (!view.loaded && peek && !chatTrim(peek->snippet).empty()) {
    // The snippet bridges the wait: it is shown only while the full view isn't loaded, and the
    // quote replaces it afterwards.
    column.push_back(Text(chatTrim(peek->snippet), {.style = TextStyle{.fontSize = 15, .color = ink}, .maxLines = 4,
                                                   .overflow = TextOverflow::ellipsis}));
  } else if (!view.loaded) {
    column.push_back(Center(SizedBox({.width = 24, .height = 24, .child = CircularProgressIndicator()})));
  }
  // With a quote the label names its start time, formatted by the same function as in the quote
  // card, so both show the same time.
  const std::string open = view.quote ? l.crossNoteChat_sourcePeekOpenAt(formatChatTime(view.quote->startSec))
                                      : l.crossNoteChat_sourcePeekOpen();
  // Added in every state, also while loading and when nothing was found, so onOpen can always be
  // reached.
  column.push_back(peekButton(open, std::move(onOpen)));
  return peekFrame(std::move(column));
}

// The sheet for a quote that is already at hand, so it has no loading state. The description is
// shown in any case, while the quote card and the button depend on their values.
WidgetPtr ChatQuotePeekSheet(const std::string& title, const std::optional<std::string>& quote, const std::string& description,
                             std::optional<std::string> openLabel, std::function<void()> onOpen, std::function<void()> onClose) {
  WidgetList column{peekHeader(title, std::move(onClose))};
  // No quote and a blank one both become an empty string, which leaves the card out.
  const std::string said = chatTrim(quote.value_or(""));
  if (!said.empty()) {
    column.push_back(Container({.padding = EdgeInsets::all(12),
                                .decoration = BoxDecoration{.color = surface,
                                                            .border = Border{.left = BorderSide{3, accent}},
                                                            .borderRadius = BorderRadius::circular(8)},
                                .child = Text(said, {.style = TextStyle{.fontSize = 15, .color = ink},
                                                     .maxLines = 6,
                                                     .overflow = TextOverflow::ellipsis})}));
  }
  column.push_back(Text(description, {.style = TextStyle{.fontSize = 14, .color = muted}}));
  // Without a label there is no button, and onOpen is then never called.
  if (openLabel) column.push_back(peekButton(*openLabel, std::move(onOpen)));
  return peekFrame(std::move(column));
}

}  // namespace tess::app

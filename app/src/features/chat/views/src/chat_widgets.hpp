#pragma once
// The parts every chat surface shares: message bubbles with citation links, the input, the
// progress strips, the empty states with prompt cards, the error text and the source peek sheet.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/features/chat/chat_citations.hpp"
#include "tess/app/features/chat/chat_models.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

class AppLocalizations;

// The chat surfaces are drawn on the page palette, light or dark as the app; each page, sheet and
// dialog of the chat follows the theme's brightness at the top of its build. `accentFill` is the
// brand colour behind white text (a sent bubble, the send button, a primary button): the same in
// both.
namespace chat_style {
inline const page_palette::ThemedColor& ink = page_palette::ink;
inline const page_palette::ThemedColor& muted = page_palette::muted;
inline const page_palette::ThemedColor& accent = page_palette::accent;
inline const ui::Color accentFill = ui::Color(0xFF4B3FD8);
inline const page_palette::ThemedColor accentSoft{ui::Color(0xFFE9E6FB), ui::Color(0xFF2D2A4A)};
inline const page_palette::ThemedColor line{ui::Color(0xFFE3E2EA), page_palette::line.dark};
inline const page_palette::ThemedColor& surface = page_palette::surface;
inline const page_palette::ThemedColor& page = page_palette::page;
inline const page_palette::ThemedColor& card = page_palette::card;
inline const page_palette::ThemedColor error{ui::Color(0xFFC62828), page_palette::danger.dark};
}  // namespace chat_style

const AppLocalizations& chatText(ui::BuildContext& context);

struct ChatBubbleCallbacks {
  std::function<void(const NoteTapTarget&)> onNoteTap;
  std::function<void(double)> onTranscriptTap;
  std::function<void(const MemoryTapTarget&)> onMemoryTap;
  std::function<void(const ChatTapTarget&)> onChatTap;
  // Under a finished answer, each shown only when given (copy is always offered).
  std::function<void()> onReplayToolAction;
  std::function<void()> onRegenerate;
  std::function<void()> onShare;
  std::function<void()> onAddToNote;
  std::function<void()> onReplaceTranscript;
  // The answer's text edited in place (trimmed, not empty).
  std::function<void(std::string)> onEditSubmitted;
  std::function<void()> onEdit;  // set by the bubble itself: switches it into editing
};
ui::WidgetPtr ChatMessageBubble(ui::BuildContext& context, const CrossNoteChatMessageView& message,
                                const ChatBubbleCallbacks& callbacks, ui::Key key = {});

// The list of finished messages and the streaming one, last; `callbacksFor` gives the callbacks
// of the message at an index (the streaming one: the number of messages).
ui::WidgetPtr ChatMessageList(ui::BuildContext& context, const CrossNoteChatState& state,
                              const std::function<ChatBubbleCallbacks(int index)>& callbacksFor,
                              ui::ScrollController* controller, std::optional<int> highlighted = std::nullopt);

// Under an answer: the words it suggests for the custom vocabulary, each added with a tap and
// shown as added once the vocabulary holds it in any letter case.
ui::WidgetPtr ChatVocabularySuggestionChips(std::vector<std::string> suggestions);

// Three dots breathing in turn, inside an answer that streams.
ui::WidgetPtr ChatTypingDots();

// What the assistant is doing above the input: the tool it uses, or the back end's phase of the
// turn, each as a tinted band with a spinner and one line cut with an ellipsis. ChatProgressStrip
// shows the tool activity when there is one, else the phase (when `withPhase`), else nothing.
ui::WidgetPtr CrossNoteChatToolActivityStrip(const CrossNoteToolActivity& activity);
ui::WidgetPtr CrossNoteChatPhaseStatusStrip(const CrossNoteChatPhaseStatus& status);
ui::WidgetPtr ChatProgressStrip(const CrossNoteChatState& state, bool withPhase);

// The sparkle that breathes (2400 ms out, then back) while the notes are being prepared.
ui::WidgetPtr ChatPulsingSparkle(ui::Color color);

// The failure of the last turn, verbatim, in the error colour.
ui::WidgetPtr ChatErrorText(const std::optional<std::string>& error);

// The input: a text field and a send button; a send that answers false puts the text back.
class ChatInput : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    bool enabled = true;
    std::string hint;
    std::optional<std::string> initialText;
    std::function<Future<bool>(std::string)> onSend;
    // Run each time the field gains the focus.
    std::function<void()> onFocus;
  };
  explicit ChatInput(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;
};

// A prompt: a card of fixed width with up to three lines, sent when tapped.
ui::WidgetPtr ChatPromptCard(const std::string& prompt, std::function<void()> onTap, std::optional<double> height);
// Prompt cards in one horizontally scrolling row.
ui::WidgetPtr ChatPromptRow(const std::vector<std::string>& prompts, std::function<void(const std::string&)> onPrompt,
                            double rowHeight, std::optional<double> cardHeight);

// The note chat's empty state: a title, a subtitle and rows leading back to the note (may be none).
ui::WidgetPtr ChatEmptyState(const std::string& title, const std::string& subtitle, ui::WidgetList actionRows = {});

// The chat across notes before its first question: a sparkle, a title, a subtitle and, at the
// bottom, the prompts across notes.
ui::WidgetPtr CrossNoteChatEmptyState(const std::string& title, const std::string& subtitle, const std::vector<std::string>& prompts,
                                      std::function<void(const std::string&)> onPrompt);

// A full-width row of the empty state: an icon (its name in the icon set), a label and a caret.
ui::WidgetPtr ChatEmptyActionRow(const std::string& icon, const std::string& label, std::function<void()> onTap);

// A small round button with a label.
ui::WidgetPtr ChatHeaderButton(const std::string& label, std::function<void()> onTap);

// What the peek sheet of a cited note shows: the cached citation while the note loads; once
// loaded, its title, date and the quote at the cited moment, or that it is gone.
struct ChatSourcePeekView {
  std::optional<CrossNoteChatCitationPeek> peek;  // title and snippet
  bool loaded = false;
  bool notFound = false;
  std::optional<std::string> subtitle;
  std::optional<CitationQuote> quote;
  std::optional<std::string> speakerLabel;
  std::optional<std::uint32_t> speakerColour;
};
ui::WidgetPtr ChatSourcePeekSheet(ui::BuildContext& context, const ChatSourcePeekView& view, std::function<void()> onOpen,
                                  std::function<void()> onClose);

// The peek sheet of a saved memory or a past chat: the quoted words, what the button does, and
// the button when there is a conversation to open.
ui::WidgetPtr ChatQuotePeekSheet(const std::string& title, const std::optional<std::string>& quote, const std::string& description,
                                 std::optional<std::string> openLabel, std::function<void()> onOpen, std::function<void()> onClose);

}  // namespace tess::app

#pragma once
// The chat screens: the chat with one note, the chat across notes (page and the home screen's
// smart chat tab) and the history of past conversations.
#include <optional>
#include <string>

#include "tess/toolkit/consumer.hpp"

namespace tess::app {

// The route "chat" below a note: the conversation with that note.
class NoteChatPage : public ui::StatefulWidget {
 public:
  NoteChatPage(std::string noteId, std::optional<std::string> title, std::optional<std::string> inputKind,
               std::optional<bool> summaryCompleted = std::nullopt, ui::Key key = {})
      : StatefulWidget(std::move(key)),
        noteId(std::move(noteId)),
        title(std::move(title)),
        inputKind(std::move(inputKind)),
        summaryCompleted(summaryCompleted) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string noteId;
  // The note's title and input kind ("audio_recording", ...) when the route carried the note.
  std::optional<std::string> title;
  std::optional<std::string> inputKind;
  // Whether the note's summary is complete; none when the route carried no note.
  std::optional<bool> summaryCompleted;
};

// The route "/cross-note-chat"; `initialText` (a search's text) is put in the input, not sent.
class CrossNoteChatPage : public ui::StatefulWidget {
 public:
  explicit CrossNoteChatPage(std::optional<std::string> initialText, ui::Key key = {})
      : StatefulWidget(std::move(key)), initialText(std::move(initialText)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::optional<std::string> initialText;
};

// The home screen's smart chat tab: the same conversation as the page.
class SmartChatTabView : public ui::StatefulWidget {
 public:
  explicit SmartChatTabView(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

// The route "/cross-note-chat-history": past conversations with all notes; a tap reopens one.
class CrossNoteChatHistoryPage : public ui::StatefulWidget {
 public:
  explicit CrossNoteChatHistoryPage(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

}  // namespace tess::app

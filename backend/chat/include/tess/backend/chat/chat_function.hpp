#pragma once
// The back end's chat with notes: the streamed chat function "chatCrossNoteV2" (a POST answered
// as server-sent events), the session callables "getCrossNoteChatSession" and
// "listCrossNoteChatSessions", and "backfillCrossNoteEmbeddings". Answers are made from the
// caller's own notes by full-text retrieval and the best-matching sentences, with citations.
#include "tess/backend/writers/text_generator.hpp"

#include <chrono>
#include <filesystem>
#include <memory>

namespace tess::backend {

class Server;

struct ChatOptions {
  // Where the sessions and their messages are kept (chat.sqlite3).
  std::filesystem::path dataDir;
  // The pause between two streamed pieces of an answer.
  std::chrono::milliseconds pieceDelay{25};
  // The language model answers are written by, from the passages the search finds; none: the best
  // passages are quoted.
  std::shared_ptr<writers::TextGenerator> languageModel;
  // ChatOptions with dataDir and, when set, TESS_CHAT_PIECE_DELAY_MS from the environment.
  static ChatOptions fromEnvironment(std::filesystem::path dataDir);
};

// The path of the streamed chat function.
inline constexpr const char* kChatFunctionPath = "/functions/chatCrossNoteV2";

// Registers the chat function and the chat callables; the store opens (and is created) here.
void registerChatFunctions(Server& server, ChatOptions options);

}  // namespace tess::backend

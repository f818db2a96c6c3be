#pragma once
// Answers a question from one user's notes: each part of the question (one, or each question of
// one asked in several) is searched for on its own: its content words find notes in the
// full-text index (each word on its own, notes ranked by the words they hold, a rare word
// weighing more), the notes' summary and transcript sentences are scored by the part's words,
// and the best few are composed into a Markdown answer whose links cite the note and the moment
// of its transcript. A question about one note that asks for one of the note actions also yields
// that action's directive.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess::backend {

class DocumentDb;

// The named database of the notes.
inline constexpr const char* kChatNotesDatabase = "velmoro";

struct ChatPassage {
  std::string noteId;
  std::string title;
  std::string text;
  std::string chunkId;            // "seg-<n>" for a transcript segment; empty for the summary
  std::optional<double> timeSec;  // the segment's start
  double score = 0;
  bool heard = false;  // from the transcript of the note's sound (speech a recogniser may misspell)
};

// One part of a question asked in several: its words, and the passages of the context that were
// found for it.
struct ChatQuestionPart {
  std::string text;
  std::vector<std::size_t> context;  // indices into ChatAnswer::context
};

struct ChatAnswer {
  std::string searchQuery;            // the content words searched for
  std::size_t notesSearched = 0;      // notes the search found
  std::vector<ChatPassage> passages;  // cited, best first
  // The passages a language model answers from: for each part of the question, the best of each
  // note the search found for that part, best first; a sentence the note asks is followed by the
  // one that answers it, and one that answers a question by that question.
  std::vector<ChatPassage> context;
  // The question's parts (one for a question asked in one), each searched for on its own.
  std::vector<ChatQuestionPart> parts;
  std::string content;                // the Markdown answer
  std::vector<nlohmann::json> directives;  // note-action outputs {"directive": ..., ...}
  std::vector<std::string> vocabularySuggestions;  // names in the cited passages the vocabulary lacks
};

// The parts of a question that asks several things: split after a question mark that more
// follows, and before an "and" (or a comma) that opens a new question with a question word
// ("When does the paper arrive, and who pays for it?"). Each part holds a content word; at most
// three; the question itself when it asks one thing.
std::vector<std::string> chatQuestionParts(const std::string& question);

// The note must be the user's when scopeNoteId is given (the caller checks it).
ChatAnswer answerChatQuestion(DocumentDb& docs, const std::string& uid, const std::string& question,
                              const std::string& scopeNoteId);

// The Markdown link that cites a passage: the note and the moment of its segment.
std::string chatCitationOf(const ChatPassage& passage);

// The question's content words: lower-cased, stop words and words under three letters dropped,
// each once, at most eight.
std::vector<std::string> chatQuestionWords(const std::string& question);

// Words of the cited passages worth adding to the user's custom vocabulary: names written with a
// capital inside a sentence (not its first word, not a day or a month), of four letters or more,
// that the vocabulary does not hold in any letter case; each once, in order, at most three.
std::vector<std::string> chatVocabularySuggestions(const std::vector<ChatPassage>& passages,
                                                   const std::vector<std::string>& vocabulary);

// A question the user asked in an earlier conversation: its session and its position there.
struct ChatEarlierQuestion {
  std::string sessionId;
  std::int64_t turn = 0;
  std::string text;
};

// The earlier question most like this one: it shares at least two of the question's content words
// (compared by stem) and at least half of them; of equals the first given (callers list the latest
// conversations first). None when no earlier question is that close.
std::optional<ChatEarlierQuestion> chatEarlierQuestionLike(const std::string& question,
                                                           const std::vector<ChatEarlierQuestion>& earlier);

// The Markdown line that cites it as a link to that conversation's turn.
std::string chatEarlierQuestionCitation(const ChatEarlierQuestion& earlier);

// The note actions a question about one note asks for (see the directive kinds of the app).
std::vector<nlohmann::json> chatDirectivesFor(const std::string& question);

}  // namespace tess::backend

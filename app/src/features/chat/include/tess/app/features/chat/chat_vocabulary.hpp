#pragma once
// Words an answer suggests for the user's custom vocabulary: the known words, and adding one
// with the vocabulary's own rules.
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/notifier.hpp"

namespace tess::app {

// Why a word cannot join the vocabulary (`none`: it can).
enum class ChatVocabularyRefusal { none, empty, tooLong, duplicate, full };
ChatVocabularyRefusal chatVocabularyRefusal(const std::vector<std::string>& known, const std::string& word);

// Whether a suggestion is already in the vocabulary, whatever its letter case.
bool chatVocabularyKnows(const std::vector<std::string>& known, const std::string& word);

// The signed-in user's vocabulary (empty with nobody signed in); read while a chip shows.
extern const FutureProvider<std::vector<std::string>> chatVocabularyProvider;

// Adds a suggested word to the user's vocabulary.
class ChatVocabularySuggestionController : public Notifier<bool> {
 public:
  bool build() override { return false; }
  // Refused with the vocabulary's banners; true when added, which logs the event and has the
  // known words read again.
  Future<bool> accept(std::string word);
};
extern const NotifierProvider<ChatVocabularySuggestionController> chatVocabularySuggestionControllerProvider;

}  // namespace tess::app

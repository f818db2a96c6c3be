#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tess/app/core/note_models/note.hpp"

// The questions every screen asks of a note. None of them changes anything; reading the summary
// or transcript payload may report an unreadable payload.
namespace tess::app {

// Counts the words of a text (the shape of the app-wide countWords, which callers may pass).
// The default follows the same rule: each CJK character is a word, other words are runs of
// non-separators.
using WordCounter = int (*)(std::string_view text);
int defaultNoteWordCount(std::string_view text);

bool isNoteError(const Note& note);
bool hasProcessingError(const Note& note);
std::optional<ProcessingErrorType> effectiveProcessingErrorType(const Note& note);
bool isNoteInProgress(const Note& note);
bool hasCompletedOutputs(const Note& note);
bool hasTranscriptError(const Note& note);
bool hasFirstNoteFriendlyError(const Note& note, WordCounter countWords = defaultNoteWordCount);
// A finished note whose transcript is under 30 UTF-16 units (trimmed segments summed) and under
// 3 words.
bool isTranscriptTooShort(const Note& note, WordCounter countWords = defaultNoteWordCount);
// A finished note with fewer than 50 words.
bool isContentTooShortForCustomization(const Note& note, WordCounter countWords = defaultNoteWordCount);
bool hasExtractedText(const Note& note);
// The note belongs to userId and is not in the trash.
bool isLiveFor(const Note& note, std::string_view userId);
// The viewing user may not change the note: false when the id is absent or empty.
bool isReadOnlyFor(const Note& note, const std::optional<std::string>& viewerUserId);

bool isRecoverableNetworkError(const std::optional<std::string>& errorText);
bool isNoteRetryable(const Note& note);
bool canReprocessFromServerCopy(const Note& note);
bool canRetryUploadFromLocalFile(const Note& note);
bool retryMayArchiveNote(const Note& note);

}  // namespace tess::app

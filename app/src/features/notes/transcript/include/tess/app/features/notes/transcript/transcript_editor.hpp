#pragma once
// The transcript editor page: one field per segment with its start time (and speaker); "Done"
// hands the edited segments to the opener's save handler, leaving with changes asks first.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/app/features/notes/transcript/player_download.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app::recording {
struct AudioRecordingInput;
}

namespace tess::app {

struct TranscriptPlaybackPort;

struct EditorBlockSpeaker {
  std::string id;
  std::optional<std::string> name;  // as stored
  std::string displayName;
  bool operator==(const EditorBlockSpeaker&) const = default;
};

struct TranscriptEditorBlock {
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<EditorBlockSpeaker> speaker;  // in a transcript split by speaker
  bool operator==(const TranscriptEditorBlock&) const = default;
};

struct TranscriptEditorArgs {
  std::string title;
  std::vector<TranscriptEditorBlock> segments;
  // Completes when saved; fails when the save failed.
  std::function<Future<void>(std::vector<TranscriptEditorBlock>)> onSave;
  std::shared_ptr<const TranscriptPlaybackPort> playback;  // none without playable audio
  std::shared_ptr<const recording::AudioRecordingInput> audio;  // the player bar's recording (none: no bar)
  PlayerDownloadButton downloadAudio;                           // the bar's download row
  std::string noteId;
  std::string surface;  // "transcript" or "diarization"
};

// The fields' texts as segments: trimmed, an emptied field leaving its segment out, in order.
std::vector<TranscriptEditorBlock> updatedEditorSegments(const std::vector<TranscriptEditorBlock>& segments,
                                                         const std::vector<std::string>& fields);

// The word the vocabulary hint offers: the one word that replaced another, unless it is longer
// than 50 characters, the vocabulary holds 100 terms or more, or it holds the word in any case.
std::optional<std::string> vocabularyHintWord(const std::vector<std::string>& fields,
                                              const std::vector<std::string>& originals,
                                              const std::vector<std::string>& vocabulary);

class TranscriptEditor : public ui::StatefulWidget {
 public:
  explicit TranscriptEditor(TranscriptEditorArgs args, ui::Key key = {})
      : StatefulWidget(std::move(key)), args(std::move(args)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  TranscriptEditorArgs args;
};

}  // namespace tess::app

#pragma once
// The pages of a note's e-mail, key notes and summary podcast, with the podcast's script parser
// and its share actions.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;
struct NoteShareServices;

class NoteEmailPage : public ui::StatefulWidget {
 public:
  explicit NoteEmailPage(std::string id, ui::Key key = {}) : StatefulWidget(std::move(key)), id(std::move(id)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string id;
};

class NoteKeynotesPage : public ui::StatefulWidget {
 public:
  explicit NoteKeynotesPage(std::string id, ui::Key key = {}) : StatefulWidget(std::move(key)), id(std::move(id)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string id;
};

class SummaryPodcastPage : public ui::StatefulWidget {
 public:
  SummaryPodcastPage(std::string id, std::optional<Note> note = std::nullopt, ui::Key key = {})
      : StatefulWidget(std::move(key)), id(std::move(id)), note(std::move(note)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string id;
  std::optional<Note> note;
};

// One turn of the podcast's script: "Label: spoken text", turns separated by a blank line.
struct PodcastScriptTurn {
  std::string speakerLabel;  // trimmed, 1 to 19 characters
  std::string spokenText;    // trimmed, never empty
  bool operator==(const PodcastScriptTurn&) const = default;
};
std::vector<PodcastScriptTurn> parsePodcastScript(const std::string& script);
// The first voice of the two: the label "yarv" in any case.
bool isFirstPodcastVoice(const std::string& speakerLabel);

// The podcast's share actions; they run after the share sheet closed and report through banners
// and share events only.
using PodcastShareServices = std::shared_ptr<const NoteShareServices>;
Future<void> sharePodcastAudio(Note note, SummaryPodcastData podcast, std::shared_ptr<const AppLocalizations> l10n,
                               PodcastShareServices services);
Future<void> sharePodcastScriptAsText(Note note, SummaryPodcastData podcast, std::shared_ptr<const AppLocalizations> l10n,
                                      PodcastShareServices services);
Future<void> sharePodcastScriptAsPdf(Note note, SummaryPodcastData podcast, std::shared_ptr<const AppLocalizations> l10n,
                                     PodcastShareServices services);

}  // namespace tess::app

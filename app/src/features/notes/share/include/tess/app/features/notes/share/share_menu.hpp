#pragma once
// The share menu of a note output: which tiles it offers for the output kind, the note and the
// user, the share button of the pages' app bars, and the sheet that runs the export actions.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct Note;
enum class NoteOutputType;

enum class ShareTile {
  shareWithOthers,
  originalDocument,
  sendToMyEmail,
  pdfAndDocx,
  plainTextWithoutMarkdown,  // Markdown kinds
  plainText,                 // other kinds
  audio,
  mailApp,
  print,
  markdown,
};

struct ShareMenuFacts {
  bool ownsNote = false;
  bool shareToWebOn = false;     // "is_share_to_web_enabled"
  bool sendToMyEmailOn = false;  // "is_send_to_my_email_enabled"
  bool hasText = false;          // the share text exists and is not empty
  bool audioOffered = false;
};
// The tiles in the order the sheet shows them.
std::vector<ShareTile> shareTilesFor(const Note& note, NoteOutputType kind, const ShareMenuFacts& facts);

// Summary, transcript and speaker view are Markdown-free except the summary, key notes, templates.
bool isMarkdownShareKind(NoteOutputType kind);
// The Summary/Transcript switcher: one of those kinds shown, not a document, both outputs done.
bool showsShareKindSwitcher(const Note& note, NoteOutputType kind);
// The switcher offers the speaker view: it is completed with at least one segment.
bool offersSpeakersInSwitcher(const Note& note);

// The note's audio: whether it has a source, a copy on the device, and is a video.
struct NoteAudioFacts {
  bool hasSource = false;
  bool hasLocal = false;
  bool isVideo = false;
};
NoteAudioFacts noteAudioFacts(const Note& note);
// Audio is offered with a device copy, for a sample note, or once the remote copy answered.
bool audioOffered(const Note& note, std::optional<bool> remoteReachable);

// The share button shows once the output of the kind is completed.
bool showsShareButton(const Note& note, NoteOutputType kind);

// Opens the share sheet of the note with the kind selected; completes when it closes.
Future<void> openNoteShareSheet(ui::BuildContext& context, const Note& note, NoteOutputType kind);

// The share icon of an app bar, with the pending access-request count for the note's owner.
ui::WidgetPtr NoteShareButton(const Note& note, NoteOutputType kind, ui::Key key = {});

}  // namespace tess::app

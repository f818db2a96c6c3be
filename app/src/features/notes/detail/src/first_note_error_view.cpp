// The face of a user's first own note when it failed through no fault of theirs.
#include "detail_support.hpp"
#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/scroll.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

// Prefers the words that were transcribed and falls back to a sentence explaining why there are
// none. A missing transcript output, unreadable transcript data and an empty segment list all lead
// to the fallback.
std::string firstNoteTranscriptText(const Note& note, const AppLocalizations& l) {
  if (const BaseOutputData* t = note.outputFor(NoteOutputType::transcript)) {
    if (auto data = transcriptionData(*t); data && !data->segments.empty()) {
      std::string out;
      for (const auto& s : data->segments) {
        const auto b = s.text.find_first_not_of(" \t\r\n");
        // The length is last minus first plus one: for " Hi " the first kept index is 1 and the
        // last is 2, giving 2 characters. The npos test has to come first, because substr throws
        // when its start lies beyond the end.
        const std::string trimmed = b == std::string::npos ? "" : s.text.substr(b, s.text.find_last_not_of(" \t\r\n") - b + 1);
        // The separator is added only once there is text before it, so "Hi" and "there" become "Hi
        // there" with no leading space.
        if (!out.empty()) out += ' ';
        out += trimmed;
      }
      return out;
    }
  }
  // An absent error type is read as unknown, which shares the default branch with every type not
  // named here and yields the not-enough-content text.
  switch (effectiveProcessingErrorType(note).value_or(ProcessingErrorType::unknown)) {
    case ProcessingErrorType::audioTooShort: return l.firstNoteError_transcript_tooShort();
    case ProcessingErrorType::noSpeechDetected: return l.firstNoteError_transcript_noSpeech();
    default: return l.firstNoteError_transcript_notEnoughContent();
  }
}

namespace {

const std::string kFirstNoteIcons = "assets/icons/phosphor/regular/";

// The title is wrapped in Expanded so that a long translation is confined to the width left beside
// the icon instead of overflowing the row.
WidgetPtr sectionHeader(const std::string& iconName, std::string title, double iconSize = 24) {
  return Row({.crossAxisAlignment = CrossAxisAlignment::center,
              .spacing = 8,
              .children = {detailIcon(kFirstNoteIcons + iconName + ".svg", iconSize, accent),
                           Expanded(Text(std::move(title), {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600, .color = ink}}))}});
}

// A bullet; a rich one shows the parts between double asterisks emphasised.
WidgetPtr bullet(const std::string& text, bool rich) {
  // Splits the text at each marker and flips the weight there. "Speak **clearly** now" finds
  // markers at 6 and 15 and yields "Speak " regular, "clearly" bold and " now" regular. A marker
  // without a partner leaves the rest of the text bold.
  TextSpan root;
  bool strong = false;
  std::size_t at = 0;
  // The bound includes size() because a text ending in a marker sets at to exactly that value.
  // substr accepts it and returns an empty part, and the missing next marker then ends the loop.
  while (at <= text.size()) {
    // For a plain bullet no marker is ever searched for, so the whole text becomes one span and
    // any asterisks appear as written.
    const std::size_t mark = rich ? text.find("**", at) : std::string::npos;
    const std::string part = text.substr(at, mark == std::string::npos ? std::string::npos : mark - at);
    // Empty parts arise when a marker opens or closes the text or two markers touch. They add no
    // span, but the weight still flips below.
    if (!part.empty())
      root.children.push_back(TextSpan{.text = part, .style = TextStyle{.fontWeight = strong ? FontWeight::w700 : FontWeight::w400}});
    if (mark == std::string::npos) break;
    strong = !strong;
    at = mark + 2;
  }
  // Top alignment keeps the dot beside the first line when the text wraps, and the padding of 8
  // lowers it from the top edge towards the middle of that line.
  return Row({.crossAxisAlignment = CrossAxisAlignment::start,
              .spacing = 10,
              .children = {Padding(EdgeInsets::fromLTRB(0, 8, 0, 0),
                                   Container({.decoration = BoxDecoration{.color = ink, .shape = BoxShape::circle}, .width = 5, .height = 5})),
                           Expanded(Text::rich(std::move(root), {.style = TextStyle{.fontSize = 15, .color = ink}}))}});
}

}  // namespace

// Stacks a scrolling body over a retry bar. The builder holds its own copy of args because it runs
// later, possibly more than once. args.note is dereferenced without a test, so the caller must
// supply a note.
WidgetPtr FirstNoteErrorView(FirstNoteErrorViewArgs args) {
  return Builder([args](BuildContext& context) -> WidgetPtr {
    const Note& note = *args.note;
    const auto& l = detailText(context);
    NoteTypeInfoArgs header;
    header.note = args.note;
    header.inputs.firstNoteErrorState = true;
    header.onLongPress = args.onLongPress;
    header.onDoubleTap = args.onDoubleTap;
    // The media widget is optional, and a box of zero height takes its place so that the list
    // holds no null child. The tips are passed as rich bullets because their texts may carry
    // emphasis markers; the congratulation bullets are shown literally.
    WidgetList body{NoteTypeInfo(std::move(header)), args.media ? args.media : SizedBox({.height = 0}),
                    Padding(EdgeInsets::symmetric(16, 8),
                            Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                    .spacing = 10,
                                    .children = {sectionHeader("note", l.noteDetail_tab_transcript(), 20),
                                                 Text(firstNoteTranscriptText(note, l), {.key = ValueKey("first_note_transcript"),
                                                                                         .style = TextStyle{.fontSize = 15, .color = muted}}),
                                                 Container({.color = line, .height = 1}),
                                                 SizedBox({.height = 6}),
                                                 sectionHeader("confetti", l.firstNoteError_congratsTitle()),
                                                 bullet(l.firstNoteError_bullet1(), false),
                                                 bullet(l.firstNoteError_bullet2(), false),
                                                 bullet(l.firstNoteError_bullet3(), false),
                                                 SizedBox({.height = 6}),
                                                 sectionHeader("check-circle", l.firstNoteError_tipsTitle()),
                                                 bullet(l.firstNoteError_tip1(), true),
                                                 bullet(l.firstNoteError_tip2(), true),
                                                 bullet(l.firstNoteError_tip3(), true)}}))};
    auto retry = args.onRetry;
    // The bar is built apart from the body and placed below the scroll view, so it stays visible
    // however far the text is scrolled. Only the top inset is switched off, since the bar sits at
    // the bottom of the view.
    WidgetPtr cta = Container(
        {.padding = EdgeInsets::fromLTRB(16, 10, 16, 10),
         .decoration = BoxDecoration{.color = page_palette::card, .border = Border{.top = BorderSide{1, line}}},
         .child = SafeArea({.top = false,
                            .child = GestureDetector(
                                {.onTap = [retry] {
                                   // The callback is optional; without one the button is still
                                   // drawn and a tap does nothing.
                                   if (retry) retry();
                                 },
                                 .child = Container({.key = ValueKey("first_note_retry"),
                                                     .padding = EdgeInsets::symmetric(16, 14),
                                                     .decoration = BoxDecoration{.color = accent, .borderRadius = BorderRadius::circular(12)},
                                                     .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                                                   .spacing = 8,
                                                                   .children = {detailIcon(NoteErrorTexts::getRetryIcon(note, false), 18, Colors::white),
                                                                                Text(NoteErrorTexts::getRetryLabel(note, false, l),
                                                                                     {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                                                         .color = Colors::white}})}})})})})});
    // Expanded gives the scroll view the height left over by the bar. Without that bound a scroll
    // view inside a Column would try to take its full content height and push the bar out.
    return Column({.key = ValueKey("first_note_error_view"),
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = {Expanded(SingleChildScrollView(
                                    {.key = ValueKey("first_note_scroll"),
                                     .onScroll = [onScroll = args.onScroll](const ScrollPosition& position) {
                                       // Passes on just the pixel offset, so the owner can follow
                                       // the scrolling without holding the scroll position object.
                                       if (onScroll) onScroll(position.pixels);
                                     }},
                                    Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = body}))),
                                cta}});
  });
}

}  // namespace tess::app

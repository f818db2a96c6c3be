// The uploaded original of a PDF or image note: a PDF in a web view, an image that opens full
// screen on a tap, and the header that puts either above the extracted text.
#include <cmath>

#include "speakers_support.hpp"
#include "transcript_support.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace transcript_style;

namespace {

// Only documents served over https (or by the local stand-in cloud) are loaded; the web view is
// sandboxed and gets no message bridge, so the document's own scripts cannot reach the app.
bool loadableAddress(const std::string& url) {
  auto starts = [&](std::string_view p) { return url.rfind(p, 0) == 0; };
  return starts("https://") || starts("http://127.0.0.1:") || starts("http://localhost:");
}

WidgetPtr warningIcon() { return Center(transcriptIcon("warning-circle", 48, muted)); }

WidgetPtr pdfViewer(const std::string& url, bool capturesGestures, const AppLocalizations& l) {
  if (!loadableAddress(url))
    return Center(Column({.key = ValueKey("pdf_load_error"),
                          .mainAxisSize = MainAxisSize::min,
                          .children = {transcriptIcon("warning-circle", 48, muted), SizedBox({.height = 12}),
                                       Text(l.pdf_load_error(), {.style = TextStyle{.fontSize = 14, .color = muted}})}}));
  // A PDF in the header leaves drags that start on it to the transcript's scroll view.
  return IgnorePointer(WebView({.key = ValueKey("pdf_viewer"), .src = url}), !capturesGestures);
}

WidgetPtr fullBleedImage(const std::string& url, std::optional<double> height) {
  return Image::network(url, {.key = ValueKey("original_image"),
                              .height = height,
                              .fit = BoxFit::contain,
                              .loadingBuilder = [](BuildContext&) { return WidgetPtr(Center(CircularProgressIndicator())); },
                              .errorBuilder = [](BuildContext&) { return warningIcon(); }});
}

void showFullScreenImage(BuildContext& context, const std::string& url) {
  showDialog<bool>(
      context,
      [url](BuildContext& ctx) -> WidgetPtr {
        BuildContext* c = &ctx;
        auto close = [c] { Navigator::of(*c).pop(); };
        const double top = MediaQuery::maybeOf(ctx) ? MediaQuery::of(ctx).padding.top : 0.0;
        return Stack({.key = ValueKey("full_screen_image"),
                      .fit = StackFit::expand,
                      .children = {GestureDetector({.onTap = close,
                                                    .child = Container({.color = Colors::black,
                                                                        .child = Center(fullBleedImage(url, std::nullopt))})}),
                                   Positioned({.top = top + 8, .right = 8,
                                               .child = transcriptChip("full_screen_image_close", "\u2715", close)})}});
      },
      DialogArgs{.barrierColor = Colors::black})
      .ignore();
}

WidgetPtr tappableImage(const std::string& url, std::optional<double> height) {
  return Builder([url, height](BuildContext& context) -> WidgetPtr {
    BuildContext* c = &context;
    return GestureDetector({.onTap = [c, url] { showFullScreenImage(*c, url); }, .child = fullBleedImage(url, height)});
  });
}

// The uploaded file's address when the note is a PDF or image note whose upload is known.
std::optional<std::string> originalAddress(const Note& note) {
  if (!NoteUtils::isPdfNote(note) && !NoteUtils::isImageNote(note)) return std::nullopt;
  auto path = NoteUtils::getExternalPath(note);
  if (!path || path->empty()) return std::nullopt;
  return path;
}

}  // namespace

WidgetPtr fullOriginalPreview(const Note& note) {
  if (hasExtractedText(note)) return nullptr;
  auto url = originalAddress(note);
  if (!url) return nullptr;
  const std::string address = *url;
  return Builder([address, pdf = NoteUtils::isPdfNote(note)](BuildContext& context) -> WidgetPtr {
    if (pdf) return pdfViewer(address, true, transcriptText(context));
    return tappableImage(address, std::nullopt);
  });
}

WidgetPtr originalPreviewHeader(const Note& note, double screenHeight) {
  if (!NoteUtils::isPdfNote(note) && !NoteUtils::isImageNote(note)) return nullptr;
  if (!hasExtractedText(note)) return nullptr;
  const auto url = originalAddress(note);
  const bool pdf = NoteUtils::isPdfNote(note);
  const double height = std::round(screenHeight * 0.38);
  return Builder([url, pdf, height](BuildContext& context) -> WidgetPtr {
    const auto& l = transcriptText(context);
    WidgetList children;
    if (url) {
      children.push_back(Container({.key = ValueKey("original_preview"),
                                    .decoration = BoxDecoration{.borderRadius = BorderRadius::circular(12)},
                                    .height = height,
                                    .clip = true,
                                    .child = pdf ? pdfViewer(*url, false, l) : tappableImage(*url, height)}));
      children.push_back(SizedBox({.height = 24}));
    }
    children.push_back(Text(l.noteDetail_extractedText_header(),
                            {.key = ValueKey("extracted_text_header"),
                             .style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700, .color = ink}}));
    children.push_back(SizedBox({.height = 8}));
    return Padding(EdgeInsets::fromLTRB(16, 8, 16, 0),
                   Column({.crossAxisAlignment = CrossAxisAlignment::start, .children = std::move(children)}));
  });
}

}  // namespace tess::app

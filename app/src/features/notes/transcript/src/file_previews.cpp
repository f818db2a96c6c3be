// The uploaded original of a PDF or image note: a PDF in a web view, an image that opens full
// screen on a tap, and the header that puts either above the extracted text.
#include <cmath>
#include <limits>

#include "speakers_support.hpp"
#include "transcript_support.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/features/notes/providers/speaker_edits.hpp"
#include "tess/app/shared/widgets/web_view_events.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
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

WidgetPtr pdfLoadError(const AppLocalizations& l) {
  return Center(Column({.key = ValueKey("pdf_load_error"),
                        .mainAxisSize = MainAxisSize::min,
                        .children = {transcriptIcon("warning-circle", 48, muted), SizedBox({.height = 12}),
                                     Text(l.pdf_load_error(), {.style = TextStyle{.fontSize = 14, .color = muted}})}}));
}

// The PDF in a web view, with a spinner over it until the device reports the page loaded.
class PdfViewerWidget : public StatefulWidget {
 public:
  PdfViewerWidget(std::string url, bool capturesGestures) : url(std::move(url)), capturesGestures(capturesGestures) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string url;
  bool capturesGestures;
};

class PdfViewerState : public State<PdfViewerWidget> {
 public:
  void initState() override {
    auto alive = alive_;
    token_ = shared_detail::WebViewEvents::listenLoaded([this, alive](int nodeId, const std::string&) {
      if (!*alive || !loading_ || !ours(nodeId)) return;
      setState([this] { loading_ = false; });
    });
    // An address the device could not reach: the message takes the web view's place.
    failedToken_ = shared_detail::WebViewEvents::listenFailed([this, alive](int nodeId, const std::string&) {
      if (!*alive || failed_ || !ours(nodeId)) return;
      setState([this] {
        loading_ = false;
        failed_ = true;
      });
    });
    // A page that starts loading again (the device reloads it) clears an earlier failure.
    startedToken_ = shared_detail::WebViewEvents::listenStarted([this, alive](int nodeId, const std::string&) {
      if (!*alive || !ours(nodeId) || (loading_ && !failed_)) return;
      setState([this] {
        loading_ = true;
        failed_ = false;
      });
    });
  }
  void deactivate() override {
    // The web view is still in the tree here; by disposal it is gone.
    if (auto* web = webKey_.currentContext()) webNodeId_ = web->renderNodeId();
    State::deactivate();
  }
  void dispose() override {
    *alive_ = false;
    shared_detail::WebViewEvents::cancel(token_);
    shared_detail::WebViewEvents::cancel(failedToken_);
    shared_detail::WebViewEvents::cancel(startedToken_);
    // The document's cached copy and whatever its page stored stay on the device no longer.
    if (webNodeId_ > 0) shared_detail::WebViewEvents::clearData(webNodeId_);
  }
  WidgetPtr build(BuildContext& context) override {
    const auto& l = transcriptText(context);
    if (!loadableAddress(widget().url)) return pdfLoadError(l);
    // A PDF in the header leaves drags that start on it to the transcript's scroll view. After a
    // failure the web view stays, unseen under the message, so that a new page start reaches it.
    WidgetList layers{Opacity(failed_ ? 0.0 : 1.0, WebView({.key = webKey_, .src = widget().url}))};
    if (failed_)
      layers.push_back(pdfLoadError(l));
    else if (loading_)
      layers.push_back(Center(CircularProgressIndicator({.key = ValueKey("pdf_loading")})));
    return IgnorePointer(Stack({.key = ValueKey("pdf_viewer"), .fit = StackFit::expand, .children = std::move(layers)}),
                         !widget().capturesGestures || failed_);
  }

 private:
  bool ours(int nodeId) {
    auto* web = webKey_.currentContext();
    return web && web->renderNodeId() == nodeId;
  }
  bool loading_ = true;
  bool failed_ = false;
  GlobalKey<> webKey_;
  int token_ = 0;
  int failedToken_ = 0;
  int startedToken_ = 0;
  int webNodeId_ = 0;  // the device's web view, once built
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> PdfViewerWidget::createState() const { return std::make_unique<PdfViewerState>(); }

WidgetPtr pdfViewer(const std::string& url, bool capturesGestures) { return PdfViewerWidget(url, capturesGestures); }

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
        // The image zooms by a pinch and, zoomed in, moves with a drag; a tap anywhere closes it.
        return Stack({.key = ValueKey("full_screen_image"),
                      .fit = StackFit::expand,
                      .children = {GestureDetector({.onTap = close,
                                                    .child = Container({.color = Colors::black,
                                                                        .child = InteractiveViewer(
                                                                            {.key = ValueKey("full_screen_image_viewer"),
                                                                             .child = fullBleedImage(url, std::nullopt)})})}),
                                   Positioned({.top = top + 8, .right = 8,
                                               .child = ReusableCloseButton(close, ValueKey("full_screen_image_close"))})}});
      },
      DialogArgs{.barrierColor = Colors::black})
      .ignore();
}

WidgetPtr tappableImage(const std::string& url, std::optional<double> height) {
  return Builder([url, height](BuildContext& context) -> WidgetPtr {
    BuildContext* c = &context;
    return GestureDetector({.onTap =
                                [c, url] {
                                  AppHaptics::tap();
                                  showFullScreenImage(*c, url);
                                },
                            .child = fullBleedImage(url, height)});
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
  return Builder([address, pdf = NoteUtils::isPdfNote(note)](BuildContext&) -> WidgetPtr {
    if (pdf) return pdfViewer(address, true);
    return tappableImage(address, std::nullopt);
  });
}

WidgetPtr originalPreviewHeader(const Note& note, double screenHeight) {
  if (!NoteUtils::isPdfNote(note) && !NoteUtils::isImageNote(note)) return nullptr;
  if (!hasExtractedText(note)) return nullptr;
  const auto url = originalAddress(note);
  const bool pdf = NoteUtils::isPdfNote(note);
  const double height = std::round(screenHeight * 0.38);
  return Consumer([url, pdf, height](BuildContext& context, WidgetRef& ref, const WidgetPtr&) -> WidgetPtr {
    const auto& l = transcriptText(context);
    // An upload known to be gone leaves only the heading; while the check runs it counts as there.
    bool reachable = url.has_value();
    if (url) {
      const auto reach = ref.watch(noteOriginalReachableProvider(*url));
      if (const bool* value = reach.valueOrNull()) reachable = *value;
    }
    WidgetList children;
    if (reachable) {
      children.push_back(Container({.key = ValueKey("original_preview"),
                                    .decoration = BoxDecoration{.borderRadius = BorderRadius::circular(12)},
                                    .width = std::numeric_limits<double>::infinity(),  // the full width
                                    .height = height,
                                    .clip = true,
                                    .child = pdf ? pdfViewer(*url, false) : tappableImage(*url, height)}));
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

// The media card of a note made from a video-site link.
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "detail_support.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/imports/youtube/youtube_validator.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/input.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;

namespace {

constexpr double kVideoThumbWidth = 96;
constexpr double kVideoThumbHeight = 56;
constexpr double kVideoCardPadding = 12;
// Serves both as the length of the scale transition and as the wait before the card grows back, so
// the shrink is finished when the growth begins.
constexpr Duration kVideoCardPress = std::chrono::milliseconds(150);

// Only web addresses leave the app: the link may be another user's input on a shared note.
bool isVideoWebAddress(const std::string& url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  // The characters go in as unsigned char because tolower is undefined for negative values, which
  // a plain char can hold for non-ASCII bytes.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return (scheme == "https" || scheme == "http") && colon + 3 < url.size();
}

// Stands in for the picture at the same size, so the card doesn't shift when the image arrives or
// fails. Without an icon size the box is blank, as it is during loading; a failed image gets a
// play icon.
WidgetPtr videoThumbnailBox(std::optional<double> playIconSize) {
  return Container({.alignment = Alignment::center(),
                    .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(8)},
                    .width = kVideoThumbWidth,
                    .height = kVideoThumbHeight,
                    .child = playIconSize ? detailIcon("assets/icons/phosphor/fill/play.svg", *playIconSize, muted)
                                          : WidgetPtr(SizedBox::shrink())});
}

// The round play badge is laid over the image as a sibling rather than drawn into it, so it also
// shows while the image loads and after it has failed.
WidgetPtr videoThumbnail(const std::string& url) {
  return SizedBox(
      {.key = ValueKey("youtube_thumbnail"),
       .width = kVideoThumbWidth,
       .height = kVideoThumbHeight,
       .child = Stack({.alignment = Alignment::center(),
                       .children = {Image::network(url, {.width = kVideoThumbWidth,
                                                         .height = kVideoThumbHeight,
                                                         .fit = BoxFit::cover,
                                                         .borderRadius = BorderRadius::circular(8),
                                                         .loadingBuilder = [](BuildContext&) { return videoThumbnailBox(std::nullopt); },
                                                         .errorBuilder = [](BuildContext&) { return videoThumbnailBox(24); }}),
                                    Container({.alignment = Alignment::center(),
                                               .decoration = BoxDecoration{.color = Color(0xFF000000).withOpacity(0.5),
                                                                           .shape = BoxShape::circle},
                                               .width = 28,
                                               .height = 28,
                                               .child = detailIcon("assets/icons/phosphor/fill/play.svg", 20,
                                                                   Color(0xFFFFFFFF))})}})});
}

class YoutubeThumbnailCard : public StatefulWidget {
 public:
  // Keyed by its address: another video is another lookup.
  explicit YoutubeThumbnailCard(std::string videoUrl) : StatefulWidget(ValueKey("youtube_card:" + videoUrl)), videoUrl(std::move(videoUrl)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string videoUrl;
};

// Moves from loading to either a video or a failure. The lookup is started once in initState, so a
// rebuild never asks again, and a new address brings a new card through its key.
class YoutubeThumbnailState : public State<YoutubeThumbnailCard> {
 public:
  void initState() override {
    // Once per card: rebuilds keep the answer.
    auto alive = alive_;
    // The answer may come after the card is gone. The callbacks hold their own share of the flag,
    // which is still readable then, and test it before they touch this.
    YouTubeValidator::getVideo(widget().videoUrl)
        .then([this, alive](const VideoSiteVideo& video) {
          if (*alive) setState([&] { video_ = video; });
        })
        .catchError([this, alive](std::exception_ptr) {
          if (*alive) setState([&] { failed_ = true; });
        })
        .ignore();
  }
  // The flag is cleared rather than released, because pending callbacks share it and look at its
  // value.
  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext& context) override {
    // A failed lookup removes the card altogether, its bottom margin included, and shows no error.
    if (failed_) return SizedBox::shrink();
    if (!video_) {
      return SizedBox({.key = ValueKey("youtube_card_loading"),
                       .height = kVideoThumbHeight + 2 * kVideoCardPadding,
                       .child = Center(SizedBox({.width = 24,
                                                 .height = 24,
                                                 .child = CircularProgressIndicator({.color = accent, .strokeWidth = 2})}))});
    }
    std::string byline = video_->author;
    // Reads "Author · date"; without an upload date the author stands alone, with no trailing dot.
    if (video_->uploadDate) byline += " \u00B7 " + videoUploadDateText(*video_->uploadDate, detailText(context));
    WidgetPtr info = Column({.mainAxisSize = MainAxisSize::min,
                             .crossAxisAlignment = CrossAxisAlignment::start,
                             .children = {Text(video_->title, {.key = ValueKey("youtube_title"),
                                                               .style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600, .color = ink},
                                                               .maxLines = 2,
                                                               .overflow = TextOverflow::ellipsis}),
                                          SizedBox({.height = 2}),
                                          Text(byline, {.key = ValueKey("youtube_byline"),
                                                        .style = TextStyle{.fontSize = 13, .color = muted},
                                                        .maxLines = 1,
                                                        .overflow = TextOverflow::ellipsis})}});
    WidgetPtr card = Container({.key = ValueKey("youtube_card_body"),
                                .padding = EdgeInsets::all(kVideoCardPadding),
                                .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(16)},
                                .child = Row({.children = {videoThumbnail(YouTubeValidator::thumbnailUrl(*video_)), SizedBox({.width = 12}),
                                                           Expanded(info)}})});
    // Flipping pressed_ changes only the scale, between 1.0 and 0.98, and the transition around it
    // animates the step in both directions.
    return Padding(EdgeInsets::fromLTRB(0, 0, 0, 16),
                   GestureDetector({.onTap = [this] { tapped(); },
                                    .child = TransitionDecorator(kVideoCardPress, Curves::easeInOut, {"transform"},
                                                                 Transform::scale(pressed_ ? 0.98 : 1.0, card))}));
  }

 private:
  // The page reports a press when it ends: the card shrinks and grows back, and the video opens.
  void tapped() {
    setState([this] { pressed_ = true; });
    auto alive = alive_;
    // The card can be closed within these 150 ms, for instance when the page is left right after
    // the tap, so the flag is tested before the state is set.
    Future<void>::delayed(kVideoCardPress, [this, alive] {
      if (*alive) setState([this] { pressed_ = false; });
    }).ignore();
    const std::string url = widget().videoUrl;
    // Tested after the press has started, so the card still answers the tap when its address is
    // refused, but nothing is opened.
    if (!isVideoWebAddress(url)) return;
    // The handlers here capture nothing of the card, so unlike the delayed call above they need no
    // flag and may finish after it is gone.
    MethodChannel("tessivane/url")
        .invokeMethod("open", nlohmann::json{{"url", url}, {"mode", "external"}})
        .catchError([](std::exception_ptr e) {
          recordError(e, StackTrace{}, "YoutubeThumbnailWidget.open");
          // The failure has been reported; the empty value just gives the chain a result of the
          // expected type.
          return nlohmann::json();
        })
        .ignore();
  }

  // Empty means the lookup is still running, unless failed_ is set; build() tests failed_ first
  // for that reason.
  std::optional<VideoSiteVideo> video_;
  bool failed_ = false;
  bool pressed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> YoutubeThumbnailCard::createState() const { return std::make_unique<YoutubeThumbnailState>(); }

}  // namespace

// The one entry point from outside; the card and its state stay private to this source.
WidgetPtr YoutubeThumbnailWidget(std::string videoUrl) { return YoutubeThumbnailCard(std::move(videoUrl)); }

}  // namespace tess::app

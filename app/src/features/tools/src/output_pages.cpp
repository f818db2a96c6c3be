// The e-mail, key notes and summary podcast pages of a note, rebuilt on every snapshot of the live
// note: the output's processing view, the no-output line, or the output itself.
#include "tess/app/features/tools/output_pages.hpp"

#include <filesystem>
#include <fstream>

#include "tools_support.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/markdown/markdown_body_widget.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/utils/mail_links.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/notes/detail/note_audio_player.hpp"
#include "tess/app/features/notes/detail/note_detail_views.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/features/notes/detail/ready_prompts.hpp"
#include "tess/app/features/notes/editors/note_editors.hpp"
#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/share/export_actions.hpp"
#include "tess/app/features/notes/share/share_menu.hpp"
#include "tess/app/features/notes/share/share_sheet.hpp"
#include "tess/app/features/tools/note_tools.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/directionality.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/scroll.hpp"
#include "tess/toolkit/selection.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace tools;

namespace {

ui::TextDirection outputDirection(const std::optional<std::string>& language) {
  return RtlUtils::getTextDirection(language) == tess::app::TextDirection::rtl ? ui::TextDirection::rtl
                                                                                : ui::TextDirection::ltr;
}

// ------------------------------------------------------------------------------ e-mail

class NoteEmailPageState : public ToolNoteState<NoteEmailPage> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const std::optional<Note> note = watch_.note();
    if (!note) return SizedBox::shrink();
    const auto& l = toolText(context);
    const auto& c = palette(context);
    const BaseOutputData* out = note->outputFor(NoteOutputType::email);
    const bool processing = isOutputGenerating(*note, NoteOutputType::email);
    std::optional<EmailData> email;
    try {
      if (out) email = emailData(*out);
    } catch (...) {
    }
    WidgetList actions;
    if (!processing && email) {
      actions.push_back(NoteEditButton(*note, NoteOutputType::email));
      actions.push_back(NoteShareButton(*note, NoteOutputType::email, ValueKey("email_share")));
    }
    WidgetPtr body;
    if (processing) {
      body = OutputProcessingWidget(NoteOutputType::email, true, ValueKey("email_processing"), std::make_shared<const Note>(*note));
    } else if (!email) {
      body = NoOutputWidget(NoteOutputType::email);
    } else {
      WidgetList content;
      if (!email->subject.empty()) {
        content.push_back(Text(l.email_subject_label() + ": " + email->subject,
                               {.key = ValueKey("email_subject"),
                                .style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w600, .color = c.textPrimary}}));
        content.push_back(Padding(EdgeInsets::symmetric(0, 12), Container({.color = c.borderDefault, .height = 1})));
      }
      content.push_back(SelectableText(email->body, {.key = ValueKey("email_body"),
                                                     .style = TextStyle{.fontSize = 16, .color = c.textPrimary, .height = 1.6}}));
      const Note shown = *note;
      const EmailData mail = *email;
      BuildContext* ctx = &context;
      WidgetPtr send = Directionality(
          ui::TextDirection::ltr,
          Padding(EdgeInsets::fromLTRB(16, 8, 16, 8),
                  ReusableElevatedButton({.key = ValueKey("email_send"),
                                          .onPressed = [ctx, shown, mail] { sendEmail(*ctx, shown, mail); },
                                          .label = l.email_send_button(),
                                          .icon = toolIcon("paper-plane-tilt", 20, c.onBrandSolid),
                                          .isExpanded = true})));
      body = Directionality(outputDirection(email->language),
                            Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                    .children = {Expanded(SingleChildScrollView(
                                                     {.key = ValueKey("email_scroll"), .physics = ScrollPhysics::always,
                                                      .padding = EdgeInsets::all(16)},
                                                     Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                             .children = content}))),
                                                 send}}));
    }
    return toolPage(context, ValueKey("email_page"), toolAppBar(context, l.email(), std::move(actions)), body);
  }

 private:
  static void sendEmail(BuildContext& context, const Note& note, const EmailData& email) {
    auto& container = ProviderScope::containerOf(context);
    container.read(noteDetailEventSinkProvider)(
        NoteDetailEvents::shareButtonPressed(note.id, std::string(note.input.type()), "email", "email"));
    auto services = container.read(noteShareServicesProvider);
    auto banners = container.read(globalNotificationManagerProvider);
    const std::string noApp = toolText(context).share_email_no_app();
    auto open = services ? services->openMailLink : nullptr;
    std::function<Future<bool>(const std::string&)> launch = [open](const std::string& url) {
      return open ? open(url) : Future<bool>::value(false);
    };
    EmailUtils::launchEmailClient("", email.body, email.subject, std::nullopt, launch)
        .then([](bool) {})
        .catchError([banners, noApp](std::exception_ptr) { banners->showError(noApp); })
        .ignore();
  }
};

// ------------------------------------------------------------------------------ key notes

class NoteKeynotesPageState : public ToolNoteState<NoteKeynotesPage> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const std::optional<Note> note = watch_.note();
    if (!note) return SizedBox::shrink();
    const auto& l = toolText(context);
    const BaseOutputData* out = note->outputFor(NoteOutputType::keynotes);
    const bool processing = isOutputGenerating(*note, NoteOutputType::keynotes);
    std::optional<KeynotesData> data;
    try {
      if (out) data = keynotesData(*out);
    } catch (...) {
    }
    WidgetList actions;
    if (!processing && data) {
      actions.push_back(NoteEditButton(*note, NoteOutputType::keynotes));
      actions.push_back(NoteShareButton(*note, NoteOutputType::keynotes, ValueKey("keynotes_share")));
    }
    WidgetPtr body;
    if (processing) {
      body = OutputProcessingWidget(NoteOutputType::keynotes, true, ValueKey("keynotes_processing"), std::make_shared<const Note>(*note));
    } else {
      const MediaQueryData* mq = MediaQuery::maybeOf(context);
      WidgetPtr content = data ? WidgetPtr(MarkdownBodyWidget({.key = ValueKey("keynotes_content"), .data = data->content}))
                               : NoOutputWidget(NoteOutputType::keynotes);
      body = Directionality(outputDirection(data ? data->language : std::nullopt),
                            SingleChildScrollView({.key = ValueKey("keynotes_scroll"),
                                                   .controller = &scroll_,
                                                   .physics = ScrollPhysics::always,
                                                   .padding = EdgeInsets::fromLTRB(16, 8, 16, (mq ? mq->padding.bottom : 0) + 24)},
                                                  content));
    }
    WidgetPtr page = toolPage(context, ValueKey("keynotes_page"), toolAppBar(context, l.keynotes(), std::move(actions)), body);
    return scrollToTopStrip(context, page, [this] {
      if (scroll_.hasClients()) scroll_.animateTo(0, 300);
    });
  }

 private:
  ScrollController scroll_;
};

// ------------------------------------------------------------------------------ podcast

WidgetPtr scriptBubble(BuildContext& context, const PodcastScriptTurn& turn, int index) {
  const auto& c = palette(context);
  const bool first = isFirstPodcastVoice(turn.speakerLabel);
  WidgetPtr bubble = Column(
      {.crossAxisAlignment = first ? CrossAxisAlignment::start : CrossAxisAlignment::end,
       .spacing = 4,
       .children = {Text(turn.speakerLabel, {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w700,
                                                                .color = first ? c.textSecondary : c.brandText}}),
                    Container({.padding = EdgeInsets::symmetric(14, 10),
                               .decoration = BoxDecoration{.color = first ? c.backgroundTertiary : c.brandSolid.withOpacity(0.08),
                                                           .borderRadius = BorderRadius::circular(12)},
                               .child = Text(turn.spokenText, {.style = TextStyle{.fontSize = 15,
                                                                                  .color = c.textPrimary,
                                                                                  .height = 1.4}})})}});
  return Padding(first ? EdgeInsets::fromLTRB(0, 0, 24, 0) : EdgeInsets::fromLTRB(24, 0, 0, 0),
                 Align(first ? Alignment::centerLeft() : Alignment::centerRight(), bubble),
                 ValueKey("podcast_turn_" + std::to_string(index)));
}

// The script as speech bubbles (or as one text when no turn has a label), selectable across the
// bubbles with the app's selection menu.
WidgetPtr podcastScriptView(BuildContext& context, const std::string& script) {
  const std::vector<PodcastScriptTurn> turns = parsePodcastScript(script);
  WidgetPtr view;
  if (turns.empty()) {
    view = SingleChildScrollView({.key = ValueKey("podcast_script_plain"), .padding = EdgeInsets::all(16)},
                                 Text(script, {.style = TextStyle{.fontSize = 15, .color = palette(context).textPrimary,
                                                                  .height = 1.4}}));
  } else {
    WidgetList bubbles;
    for (std::size_t i = 0; i < turns.size(); ++i) bubbles.push_back(scriptBubble(context, turns[i], static_cast<int>(i)));
    view = SingleChildScrollView({.key = ValueKey("podcast_script"), .padding = EdgeInsets::all(16)},
                                 Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 4, .children = bubbles}));
  }
  return SelectionArea({.key = ValueKey("podcast_script_selection"),
                        .contextMenuBuilder = [](BuildContext& c, SelectableRegionState& selection) {
                          return buildSelectionContextMenu(c, selection);
                        },
                        .child = view});
}

void openPodcastShareSheet(BuildContext& context, const Note& note, const SummaryPodcastData& podcast) {
  auto& container = ProviderScope::containerOf(context);
  container.read(noteDetailEventSinkProvider)(
      NoteDetailEvents::shareButtonPressed(note.id, std::string(note.input.type()), "podcast_summary", "summaryPodcast"));
  auto l10n = std::make_shared<const AppLocalizations>(toolText(context));
  auto services = container.read(noteShareServicesProvider);
  ProviderContainer* c = &container;
  showModalBottomSheet<std::any>(
      context,
      [note, podcast, l10n, services](BuildContext& sheet) -> WidgetPtr {
        BuildContext* s = &sheet;
        auto item = [&](std::string key, std::string title, std::optional<std::string> subtitle, std::string icon,
                        Future<void> (*action)(Note, SummaryPodcastData, std::shared_ptr<const AppLocalizations>,
                                               PodcastShareServices)) {
          return NoteShareItem{.title = std::move(title),
                               .subtitle = std::move(subtitle),
                               .icon = std::move(icon),
                               .onTap = [=] { action(note, podcast, l10n, services).ignore(); },
                               .key = ValueKey(std::move(key))};
        };
        return NoteShareBottomSheet(
            {.key = ValueKey("podcast_share_sheet"),
             .items = {item("podcast_share_audio", l10n->share_audio(), std::nullopt, "music-note", &sharePodcastAudio),
                       item("podcast_share_text", l10n->note_actions_shareTextOnly(), l10n->note_actions_shareTextOnlyDesc(),
                            "file-text", &sharePodcastScriptAsText),
                       item("podcast_share_pdf", "PDF", std::nullopt, "file-pdf", &sharePodcastScriptAsPdf)},
             .close = [s] { Navigator::of(*s).pop(); }});
      },
      {.isScrollControlled = true, .useRootNavigator = true})
      .then([c, sample = note.isSampleNote](const std::optional<std::any>&) { offerWebAccessIntro(*c, sample, "podcast_summary"); })
      .ignore();
}

class SummaryPodcastPageState : public ToolNoteState<SummaryPodcastPage> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = toolText(context);
    const std::optional<Note> note = watch_.note();
    if (!note) return NoteToolLoadingScaffold(l.summaryPodcast(), watch_.failed());
    const auto& c = palette(context);
    const BaseOutputData* out = note->outputFor(NoteOutputType::summaryPodcast);
    const std::optional<SummaryPodcastData> podcast = out ? summaryPodcastData(*out) : std::nullopt;
    WidgetList actions;
    if (podcast) {
      BuildContext* ctx = &context;
      actions.push_back(IconButtonContainer({.key = ValueKey("podcast_share"),
                                             .icon = "assets/icons/phosphor/regular/share-network.svg",
                                             .onTap = [ctx, n = *note, p = *podcast] { openPodcastShareSheet(*ctx, n, p); }}));
    }
    WidgetPtr body;
    if (isOutputGenerating(*note, NoteOutputType::summaryPodcast)) {
      body = OutputProcessingWidget(NoteOutputType::summaryPodcast, true, ValueKey("podcast_processing"), std::make_shared<const Note>(*note));
    } else if (!podcast) {
      body = Center(Text(l.summaryPodcast_generating(), {.style = TextStyle{.fontSize = 16, .color = c.textSecondary}}),
                    ValueKey("podcast_generating"));
    } else {
      ContentFeedbackArgs f;
      f.note = std::make_shared<const Note>(*note);
      f.outputType = NoteOutputType::summaryPodcast;
      f.prompt = l.noteDetail_everythingGood();
      BuildContext* ctx = &context;
      f.thumbsDown = [ctx]() {
        return showModalBottomSheet<FeedbackResult>(
            *ctx,
            [](BuildContext& sheet) -> WidgetPtr {
              BuildContext* s = &sheet;
              return FeedbackBottomSheet(false, false, [s](std::optional<FeedbackResult> result) {
                Navigator::of(*s).pop(result ? std::any(*result) : std::any());
              });
            },
            {.isScrollControlled = true, .useRootNavigator = true});
      };
      WidgetList column{SizedBox({.height = 16}),
                        NoteDetailAudioPlayer(recording::AudioRecordingInput{"", podcast->audioUrl}, note->title.value_or(""),
                                              "summary_podcast", note->id, ValueKey("podcast_player")),
                        Padding(EdgeInsets::symmetric(16, 8), ContentFeedbackSection(std::move(f)))};
      if (podcast->script && !podcast->script->empty()) {
        column.push_back(Container({.color = c.borderDefault, .height = 1}));
        column.push_back(Expanded(podcastScriptView(context, *podcast->script)));
      } else {
        column.push_back(Spacer());
      }
      column.push_back(SizedBox({.height = 24}));
      body = Column({.key = ValueKey("podcast_body"), .crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
    }
    return toolPage(context, ValueKey("podcast_page"), toolAppBar(context, l.summaryPodcast(), std::move(actions)), body);
  }

 protected:
  std::optional<Note> handedOver() const override { return widget().note; }
};

// ------------------------------------------------------------------------------ podcast sharing

constexpr const char* kPodcastOutput = "summaryPodcast";

void logShare(const PodcastShareServices& s, const LoggingEvent& event) {
  if (s->log) s->log(event);
}

void logShareResult(const PodcastShareServices& s, const Note& note, ShareOutcome outcome, const std::string& exportType) {
  const std::string type(note.input.type());
  logShare(s, outcome == ShareOutcome::success ? NoteDetailEvents::shareSuccess(note.id, type, kPodcastOutput, exportType)
                                               : NoteDetailEvents::shareDismiss(note.id, type, kPodcastOutput, exportType));
}

std::filesystem::path podcastFile(const PodcastShareServices& s, const Note& note, const std::string& infix,
                                  const std::string& extension) {
  return s->temporaryDirectory() / (shareFileStem(note.title, "note") + infix + std::to_string(s->nowMillis()) + extension);
}

void writePodcastFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

std::vector<PodcastScriptTurn> parsePodcastScript(const std::string& script) {
  std::vector<PodcastScriptTurn> turns;
  auto trim = [](const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  };
  std::size_t start = 0;
  while (start <= script.size()) {
    const std::size_t end = script.find("\n\n", start);
    const std::string block = trim(script.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!block.empty()) {
      const std::size_t colon = block.find(':');
      if (colon != std::string::npos && colon > 0 && colon < 20) {
        PodcastScriptTurn turn{trim(block.substr(0, colon)), trim(block.substr(colon + 1))};
        if (!turn.spokenText.empty()) turns.push_back(std::move(turn));
      }
    }
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return turns;
}

bool isFirstPodcastVoice(const std::string& speakerLabel) {
  std::string lower = speakerLabel;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower == "yarv";
}

Future<void> sharePodcastAudio(Note note, SummaryPodcastData podcast, std::shared_ptr<const AppLocalizations> l10n,
                               PodcastShareServices s) {
  const std::string type(note.input.type());
  logShare(s, NoteDetailEvents::shareClick(note.id, type, kPodcastOutput, "podcast_audio"));
  std::optional<std::string> failure;
  try {
    ShareHttpResponse response = co_await s->httpGet(podcast.audioUrl);
    if (response.status != 200) {
      if (s->showError) s->showError(l10n->download_shareError());
      co_return;
    }
    const auto file = podcastFile(s, note, "_podcast_", ".mp3");
    writePodcastFile(file, response.body);
    ShareRequest request;
    request.files.push_back(ShareFile{file.string(), std::string("audio/mpeg")});
    request.subject = l10n->summaryPodcast();
    const ShareOutcome outcome = co_await s->share(std::move(request));
    logShareResult(s, note, outcome, "podcast_audio");
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!failure) co_return;
  if (s->showError) s->showError(l10n->download_shareError());
  logShare(s, NoteDetailEvents::shareFailed(note.id, type, kPodcastOutput, *failure, "podcast_audio"));
}

Future<void> sharePodcastScriptAsText(Note note, SummaryPodcastData podcast, std::shared_ptr<const AppLocalizations>,
                                      PodcastShareServices s) {
  if (!podcast.script || podcast.script->empty()) co_return;
  const std::string type(note.input.type());
  logShare(s, NoteDetailEvents::shareClick(note.id, type, kPodcastOutput, "podcast_script_text"));
  std::optional<std::string> failure;
  try {
    ShareRequest request;
    request.text = *podcast.script;
    const ShareOutcome outcome = co_await s->share(std::move(request));
    logShareResult(s, note, outcome, "podcast_script_text");
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (failure) logShare(s, NoteDetailEvents::shareFailed(note.id, type, kPodcastOutput, *failure, "podcast_script_text"));
}

Future<void> sharePodcastScriptAsPdf(Note note, SummaryPodcastData podcast, std::shared_ptr<const AppLocalizations> l10n,
                                     PodcastShareServices s) {
  if (!podcast.script || podcast.script->empty()) co_return;
  const std::string type(note.input.type());
  logShare(s, NoteDetailEvents::shareClick(note.id, type, kPodcastOutput, "podcast_script_pdf"));
  std::optional<std::string> failure;
  try {
    if (s->showSuccess) s->showSuccess(l10n->generating_pdf());
    const std::string title = note.title && !note.title->empty() ? *note.title : l10n->summaryPodcast();
    const std::string bytes = co_await s->textToPdf(podcast.language, *podcast.script, title, PdfPageFormat::a4);
    const auto file = podcastFile(s, note, "_podcast_script_", ".pdf");
    writePodcastFile(file, bytes);
    ShareRequest request;
    request.files.push_back(ShareFile{file.string(), std::string("application/pdf")});
    const ShareOutcome outcome = co_await s->share(std::move(request));
    logShareResult(s, note, outcome, "podcast_script_pdf");
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!failure) co_return;
  if (s->showError) s->showError(l10n->share_pdf_generation_error());
  logShare(s, NoteDetailEvents::shareFailed(note.id, type, kPodcastOutput, *failure, "podcast_script_pdf"));
}

std::unique_ptr<StateBase> NoteEmailPage::createState() const { return std::make_unique<NoteEmailPageState>(); }
std::unique_ptr<StateBase> NoteKeynotesPage::createState() const { return std::make_unique<NoteKeynotesPageState>(); }
std::unique_ptr<StateBase> SummaryPodcastPage::createState() const { return std::make_unique<SummaryPodcastPageState>(); }

}  // namespace tess::app

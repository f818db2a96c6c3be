/*
 * Picks and shows rotating tips while a note is being made, and draws a collapsible list of hints
 * for short summaries. A fixed catalog is filtered by input type, phase, audience and device
 * ability into a pool that keeps catalog order. The card state recomputes that pool on each build
 * and, when its ids change, picks a new start position and restarts the timer. Timer, arrows and
 * swipes move one shared index, which the next build turns into a tip. Timer, stream and future
 * callbacks hold a shared alive flag that dispose clears first, so they do nothing once the card
 * is gone.
 */
#include "tess/app/features/notes/detail/protips.hpp"

#include <chrono>
#include <random>

#include "detail_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/protip_events.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"

namespace tess::app {

using namespace tess::ui;
using namespace detail_style;
using L = AppLocalizations;

// The tip card puts these names into its analytics events, so a changed string changes the logged
// data. The return after the switch covers a value that matches no enumerator, which an enum cast
// from an integer can hold.
std::string_view memberName(ProtipPhase v) {
  switch (v) {
    case ProtipPhase::creating: return "creating";
    case ProtipPhase::uploading: return "uploading";
    case ProtipPhase::processing: return "processing";
  }
  return "creating";
}
std::string_view memberName(ProtipCategory v) {
  switch (v) {
    case ProtipCategory::feature: return "feature";
    case ProtipCategory::proMove: return "proMove";
    case ProtipCategory::capability: return "capability";
    case ProtipCategory::quality: return "quality";
  }
  return "feature";
}
std::string_view memberName(ProtipAudience v) {
  switch (v) {
    case ProtipAudience::firstTime: return "firstTime";
    case ProtipAudience::returning: return "returning";
    case ProtipAudience::all: return "all";
  }
  return "all";
}

// The list is built on the first call and lives until the program ends, so pools can hold plain
// pointers to its entries without owning them. The order here is the order in which tips follow
// one another. The ids are also stored as the last shown tip, so a renamed id is no longer found
// when the next card looks for its place.
const std::vector<Protip>& Protip::catalog() {
  using C = ProtipCategory;
  using A = ProtipAudience;
  using P = ProtipPhase;
  // After the audience the values go by position: input types, phases, image notes only, needs
  // call recording. An empty set means no limit. So {"document"}, {}, true limits a tip to image
  // notes of type document in whichever phase, and {}, {}, false, true leaves input and phase open
  // but asks for a device that records calls.
  static const std::vector<Protip> tips = {
      {"calendar_connect", &L::noteLoading_tip_calendarConnect, C::feature, A::all},
      {"calendar_auto_join", &L::noteLoading_tip_calendarAutoJoin, C::proMove, A::all},
      {"calendar_multi_sync", &L::noteLoading_tip_calendarMultiSync, C::feature, A::returning},
      {"meeting_bot_link", &L::noteLoading_tip_meetingBotLink, C::feature, A::all},
      {"meeting_bot_stop", &L::noteLoading_tip_meetingBotStop, C::proMove, A::returning, {"meeting_recording"}},
      {"meeting_bot_output", &L::noteLoading_tip_meetingBotOutput, C::feature, A::all, {"meeting_recording"}},
      {"phone_call", &L::noteLoading_tip_phoneCall, C::feature, A::all, {}, {}, false, true},
      {"voice_memo_import", &L::noteLoading_tip_voiceMemoImport, C::feature, A::all},
      {"chat_follow_up", &L::noteLoading_tip_chatFollowUp, C::feature, A::all, {}, {P::creating}},
      {"chat_transcript_memory", &L::noteLoading_tip_chatTranscriptMemory, C::proMove, A::returning},
      {"flashcards_auto", &L::noteLoading_tip_flashcardsAuto, C::feature, A::all,
       {"audio_recording", "document", "podcast_episode", "youtube_video_link", "video_link"}},
      {"quiz_two_taps", &L::noteLoading_tip_quizTwoTaps, C::feature, A::all},
      {"meeting_todos", &L::noteLoading_tip_meetingTodos, C::feature, A::all, {"meeting_recording"}},
      {"watch_recording", &L::noteLoading_tip_watchRecording, C::feature, A::all},
      {"lock_screen_widget", &L::noteLoading_tip_lockScreenWidget, C::feature, A::all},
      {"live_activity", &L::noteLoading_tip_liveActivity, C::feature, A::all},
      {"image_notes_read", &L::noteLoading_tip_imageNotesRead, C::feature, A::all, {"document"}, {}, true},
      {"image_notes_whiteboard", &L::noteLoading_tip_imageNotesWhiteboard, C::feature, A::firstTime},
      {"translate", &L::noteLoading_tip_translate, C::feature, A::all, {}, {P::creating}},
      {"summary_style", &L::noteLoading_tip_summaryStyle, C::feature, A::returning},
      {"title_format", &L::noteLoading_tip_titleFormat, C::feature, A::returning},
      {"five_hour_files", &L::noteLoading_tip_fiveHourFiles, C::capability, A::all},
      {"epub_odt", &L::noteLoading_tip_epubOdt, C::capability, A::all},
      {"offline_recording", &L::noteLoading_tip_offlineRecording, C::capability, A::all},
      {"fifty_languages", &L::noteLoading_tip_50languages, C::capability, A::all},
      {"folders", &L::noteLoading_tip_folders, C::feature, A::all},
      {"search", &L::noteLoading_tip_search, C::feature, A::returning},
      {"export", &L::noteLoading_tip_export, C::feature, A::all},
      {"stats", &L::noteLoading_tip_stats, C::feature, A::returning},
      {"quality_mic_distance", &L::noteLoading_tip_qualityMicDistance, C::quality, A::firstTime,
       {"audio_recording", "meeting_recording"}, {P::uploading, P::processing}},
      {"quality_scanned_pdf", &L::noteLoading_tip_scannedPdf, C::quality, A::all, {"document"}},
  };
  return tips;
}

// The first pass applies four tests. If it leaves nothing, a second pass drops the phase and input
// tests but keeps the other two, so the fallback still cannot offer a tip that the device or the
// audience rules out. The result may be empty even then, and callers have to check for that.
std::vector<const Protip*> protipsFor(const ProtipContext& c) {
  auto capable = [&](const Protip& t) { return !t.requiresPhoneCallRecording || c.phoneCallEligible; };
  // The two narrower audiences are compared as booleans. For a returning user firstTimeUser is
  // false: a returning tip gives false == false and passes, while a first-time tip gives true ==
  // false and drops out.
  auto audience = [&](const Protip& t) {
    return c.everyAudience || t.audience == ProtipAudience::all ||
           (t.audience == ProtipAudience::firstTime) == c.firstTimeUser;
  };
  auto phase = [&](const Protip& t) { return t.phases.empty() || t.phases.contains(c.phase); };
  // A context made without a note has an empty input type, so tips that name input types fail here
  // and tips without any pass.
  auto input = [&](const Protip& t) {
    if (t.inputTypes.empty()) return true;
    // Image notes share the type "document" with other documents, so the type alone cannot tell
    // them apart and the separate flag decides.
    if (t.imageNotesOnly && t.inputTypes.contains("document") && c.inputType == "document" && !c.isImageNote) return false;
    return t.inputTypes.contains(c.inputType);
  };
  std::vector<const Protip*> pool;
  for (const auto& t : Protip::catalog())
    if (capable(t) && audience(t) && phase(t) && input(t)) pool.push_back(&t);
  if (!pool.empty()) return pool;
  for (const auto& t : Protip::catalog())
    if (capable(t) && audience(t)) pool.push_back(&t);
  return pool;
}

// Takes the input type and the image-note flag from the note and leaves the filtering to the
// context form. It does not set everyAudience.
std::vector<const Protip*> protipsFor(const Note& note, ProtipPhase phase, bool firstTimeUser, bool phoneCallEligible) {
  return protipsFor(ProtipContext{std::string(note.input.type()), NoteUtils::isImageNote(note), phase, firstTimeUser,
                                  phoneCallEligible});
}

// Sample notes do not count. Two real notes and one sample give 2 < 3, so the user still counts as
// new. The caller has to ask for at least three notes, since a shorter list can never reach the
// limit.
bool isFirstTimeUserForTips(const std::vector<Note>& mostRecentThree) {
  int real = 0;
  for (const auto& n : mostRecentThree)
    if (!n.isSampleNote) ++real;
  return real < 3;
}

// Carries on after the tip shown last, wrapping at the end: in a pool of 5 with the last tip at
// position 4, (4 + 1) % 5 gives 0. When no id is stored, or the stored one is not in this pool,
// the drawn number decides, so 12 gives 12 % 5 = 2.
std::size_t protipStartIndex(const std::vector<const Protip*>& pool, const std::optional<std::string>& lastShownId,
                             std::size_t drawn) {
  if (pool.empty()) return 0;
  if (lastShownId)
    for (std::size_t p = 0; p < pool.size(); ++p)
      if (pool[p]->id == *lastShownId) return (p + 1) % pool.size();
  return drawn % pool.size();
}

// Negative velocity, a swipe to the left, moves forward. The limits themselves do not count: -350
// gives 1, while 200 and -200 give 0.
int protipSwipeStep(double velocity) { return velocity < -200 ? 1 : velocity > 200 ? -1 : 0; }

bool SummaryTipsSection::shouldShow(std::string_view summary) { return isShortSummary(summary); }

// ---- the tip card ----

namespace {

// Seeded once, on first use, and then shared by the cards. The engine has no locking of its own,
// so calls belong on one thread.
std::mt19937& tipRandom() {
  static std::mt19937 engine{std::random_device{}()};
  return engine;
}

// Joins the ids in order, for example "folders|search". Two pools with the same tips in another
// order therefore count as different.
std::string poolKey(const std::vector<const Protip*>& pool) {
  std::string key;
  for (const auto* t : pool) key += (key.empty() ? "" : "|") + t->id;
  return key;
}

class ProtipCardState : public ConsumerState<ProtipCard> {
 public:
  // Each service is read in its own try block, so a failed read leaves just that pointer null. The
  // card then runs without a remembered tip or without logging.
  void initState() override {
    ConsumerState::initState();
    auto& container = ProviderScope::containerOf(context());
    try {
      prefs_ = container.read(sharedPrefsServiceProvider);
    } catch (const std::exception&) {
    }
    try {
      logging_ = container.read(loggingServiceProvider);
    } catch (const std::exception&) {
    }
    // First-time measure: the three most recent notes of the signed-in user (not needed when
    // every audience's tips are shown).
    if (!widget().everyAudience) try {
      const AuthUser& user = container.read(authNotifierProvider);
      if (!user) {
        // With nobody signed in there are no notes to count, so the user is taken as new.
        firstTime_ = true;
      } else {
        auto repository = container.read(notesRepositoryProvider);
        auto alive = alive_;
        // Until the first list arrives firstTime_ is false, so the card begins with the tips for
        // returning users. A different answer can change the pool, and the next build then starts
        // it afresh.
        notesSub_.emplace(repository
                              ->watchNotesByStates(3,
                                                   {NoteState::processing, NoteState::uploading, NoteState::completed,
                                                    NoteState::error, NoteState::archived, NoteState::unknown},
                                                   user->uid)
                              .listen(
                                  [this, alive](std::vector<Note> notes) {
                                    // The captured flag has to be tested before mounted(): it can
                                    // still be read after this object is gone, while mounted()
                                    // needs the object.
                                    if (!*alive || !mounted()) return;
                                    const bool first = isFirstTimeUserForTips(notes);
                                    if (first != firstTime_) setState([&] { firstTime_ = first; });
                                  },
                                  [](std::exception_ptr) {}));
      }
    } catch (const std::exception&) {
    }
    // Whether this device records calls, which the call-recording tip needs.
    try {
      // When there is nothing to call, phoneCallEligible_ stays false and the call-recording tip
      // stays out of the pool.
      if (auto eligible = container.read(recording::phoneCallRecordingEligibleProvider)) {
        auto alive = alive_;
        eligible()
            .then([this, alive](bool yes) {
              if (*alive && mounted() && yes != phoneCallEligible_) setState([&] { phoneCallEligible_ = yes; });
            })
            .catchError([](std::exception_ptr) {})
            .ignore();
      }
    } catch (const std::exception&) {
    }
  }

  // The flag goes down before the timers and the stream are cancelled, so a callback already on
  // its way finds it false. The base class comes last.
  void dispose() override {
    *alive_ = false;
    autoTimer_.cancel();
    resumeTimer_.cancel();
    if (notesSub_) notesSub_->cancel().ignore();
    ConsumerState::dispose();
  }

  // The order matters: startPool reads pool_ and replaces index_, so the pool is set before it and
  // the index is read after it.
  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = detailText(context);
    const Note* note = widget().note.get();
    pool_ = protipsFor(ProtipContext{note ? std::string(note->input.type()) : std::string(),
                                     note && NoteUtils::isImageNote(*note), widget().phase, firstTime_,
                                     phoneCallEligible_, widget().everyAudience});
    // Leaving here also protects startPool and the modulo below, which both need at least one tip.
    if (pool_.empty()) return SizedBox::shrink();
    const std::string key = poolKey(pool_);
    if (key != key_) startPool(key);
    const std::size_t i = index_ % pool_.size();
    const Protip& tip = *pool_[i];
    // Builds also happen for reasons other than a new tip. Comparing ids keeps them from saving
    // and counting the same tip again.
    if (tip.id != shownId_) shown(tip, i);

    const bool quality = tip.category == ProtipCategory::quality;
    WidgetPtr badge = Container(
        {.padding = EdgeInsets::symmetric(10, 4),
         .decoration = BoxDecoration{.color = page_palette::card, .border = Border::all(1, line),
                                     .borderRadius = BorderRadius::circular(12)},
         .child = Row({.mainAxisSize = MainAxisSize::min,
                       .spacing = 6,
                       .children = {detailIcon(quality ? "assets/icons/phosphor/regular/lightbulb.svg"
                                                       : "assets/icons/phosphor/regular/sparkle.svg",
                                               14, accent),
                                    Text(quality ? l.noteLoading_badge_qualityTip() : l.noteLoading_didYouKnow(),
                                         {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600, .color = accent}})}})});
    WidgetPtr body = GestureDetector(
        {.onHorizontalDragEnd =
             [this](const DragEndDetails& d) {
               const int step = protipSwipeStep(d.primaryVelocity);
               // The local step hides the method of the same name, so the call has to go through
               // this.
               if (step) this->step(step, "swipe");
             },
         .child = Column({.spacing = 0,
                          .children = {badge,
                                       Container({.key = ValueKey("protip_" + tip.id),
                                                  .padding = EdgeInsets::all(14),
                                                  .decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(14)},
                                                  .child = Text((l.*tip.message)(), {.style = TextStyle{.fontSize = 14, .color = ink},
                                                                                     .textAlign = TextAlign::center})})}})});
    auto arrow = [this](const char* icon, int dir, const char* label) {
      return Semantics(label, GestureDetector({.onTap = [this, dir] { step(dir, "arrow"); },
                                               .child = Container({.padding = EdgeInsets::all(8),
                                                                   .child = detailIcon(std::string("assets/icons/phosphor/regular/") + icon,
                                                                                       18, muted)})}));
    };
    return Row({.spacing = 4,
                .children = {arrow("caret-left.svg", -1, "Previous tip"), Expanded(body), arrow("caret-right.svg", 1, "Next tip")}});
  }

 private:
  // Runs during a build, so it changes the fields directly and does not call setState. Clearing
  // seen_ makes impressions count once per pool. A pending resume is dropped because startAuto
  // begins a new cycle right here.
  void startPool(const std::string& key) {
    key_ = key;
    const std::optional<std::string> last = prefs_ ? prefs_->getLastShownProtipId() : std::nullopt;
    // Both bounds are included, so 5 tips draw 0 to 4. With an empty pool the unsigned size minus
    // one would wrap to a huge number.
    std::uniform_int_distribution<std::size_t> pick(0, pool_.size() - 1);
    index_ = protipStartIndex(pool_, last, pick(tipRandom()));
    seen_.clear();
    resumeTimer_.cancel();
    startAuto();
  }

  // Cancelling first keeps a single rotation running. The tip on screen then gets a full six
  // seconds before the first change.
  void startAuto() {
    autoTimer_.cancel();
    auto alive = alive_;
    autoTimer_ = Timer::periodic(std::chrono::seconds(6), [this, alive](Timer&) {
      // A later build can leave the pool empty while this timer still runs, and the modulo would
      // then divide by zero.
      if (!*alive || !mounted() || pool_.empty()) return;
      setState([&] { index_ = (index_ + 1) % pool_.size(); });
    });
  }

  // The first tip of a card is not stored as last shown. If "a" is stored, the card opens on the
  // following tip "b" and closes before moving on, then "a" stays stored and the next card opens
  // on "b" again. Later tips are stored as they appear.
  void shown(const Protip& tip, std::size_t index) {
    if (!firstShown_) {
      firstShown_ = true;
    } else if (prefs_) {
      prefs_->setLastShownProtipId(tip.id).catchError([](std::exception_ptr) { return false; }).ignore();
    }
    shownId_ = tip.id;
    // A tip that comes round again in the same pool gets this far and is stored, but its
    // impression is not logged twice.
    if (!seen_.insert(tip.id).second) return;
    log(ProtipEvents::protipImpression(tip.id, std::string(memberName(tip.category)), std::string(memberName(tip.audience)),
                                       std::string(memberName(widget().phase)),
                                       widget().note ? std::string(widget().note->input.type()) : std::string(),
                                       std::int64_t(index), std::int64_t(pool_.size()), firstTime_));
  }

  // A manual step stops the rotation and waits ten seconds before starting it again; a further
  // step restarts that wait. Since startAuto adds its own six seconds, the next automatic change
  // comes about 16 seconds after the last manual one.
  void step(int dir, const char* source) {
    if (pool_.empty()) return;
    const std::size_t n = pool_.size();
    const std::size_t i = index_ % n;
    // Adding n before taking one away keeps the unsigned value from going below zero: from i = 0
    // with n = 5, back gives 4.
    const std::size_t target = dir > 0 ? (i + 1) % n : (i + n - 1) % n;
    autoTimer_.cancel();
    resumeTimer_.cancel();
    auto alive = alive_;
    resumeTimer_ = Timer::run(std::chrono::seconds(10), [this, alive] {
      if (*alive && mounted()) startAuto();
    });
    // The ids are copied before setState, because a rebuild assigns pool_ anew and the event needs
    // the tips as they were at the step.
    const std::string from = pool_[i]->id, to = pool_[target]->id;
    setState([&] { index_ = target; });
    log(ProtipEvents::protipManuallyAdvanced(from, to, dir > 0 ? "next" : "prev", source));
  }

  // Logging is best effort: a missing service is skipped and a failed call is swallowed.
  void log(const LoggingEvent& event) {
    if (logging_) logging_->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
  }

  std::vector<const Protip*> pool_;
  // Empty at first, so the first pool that has tips differs from it and gets started.
  std::string key_;
  std::size_t index_ = 0;
  std::string shownId_;
  std::set<std::string> seen_;
  bool firstShown_ = false;
  bool firstTime_ = false;
  bool phoneCallEligible_ = false;
  Timer autoTimer_;
  Timer resumeTimer_;
  std::shared_ptr<SharedPrefsService> prefs_;
  std::shared_ptr<LoggingService> logging_;
  std::optional<StreamSubscription<std::vector<Note>>> notesSub_;
  // Callbacks keep their own copy of this pointer, so the flag outlives the object that they must
  // no longer touch.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SummaryTipsSectionState : public State<SummaryTipsSection> {
 public:
  // The hints are built only while the section is open. The caret is one icon turned by pi
  // radians, half a circle, to point up.
  WidgetPtr build(BuildContext& context) override {
    const auto& l = detailText(context);
    WidgetList column{GestureDetector(
        {.onTap = [this] { setState([&] { expanded_ = !expanded_; }); },
         .child = Container({.padding = EdgeInsets::all(14),
                             .child = Row({.spacing = 10,
                                           .children = {detailIcon("assets/icons/phosphor/regular/lightbulb.svg", 20, accent),
                                                        Expanded(Text(l.summaryTips_title(),
                                                                      {.style = TextStyle{.fontSize = 15,
                                                                                          .fontWeight = FontWeight::w600,
                                                                                          .color = ink}})),
                                                        Transform::rotate(expanded_ ? 3.14159265 : 0,
                                                                          detailIcon("assets/icons/phosphor/regular/caret-down.svg", 16, muted))}})})})};
    if (expanded_) {
      column.push_back(Container({.color = line, .height = 1}));
      WidgetList content{Text(l.summaryTips_subtitle(), {.style = TextStyle{.fontSize = 14, .color = muted}})};
      for (const std::string& tip : {l.summaryTips_tip1(), l.summaryTips_tip2(), l.summaryTips_tip3(), l.summaryTips_tip4()})
        content.push_back(Container({.padding = EdgeInsets::all(10),
                                     .decoration = BoxDecoration{.color = page_palette::card, .borderRadius = BorderRadius::circular(10)},
                                     .child = Row({.spacing = 8,
                                                   .children = {detailIcon("assets/icons/phosphor/regular/check-circle.svg", 18, accent),
                                                                Expanded(Text(tip, {.style = TextStyle{.fontSize = 14, .color = ink}}))}})}));
      column.push_back(Container({.padding = EdgeInsets::all(14),
                                  .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .spacing = 8, .children = content})}));
    }
    return Container({.decoration = BoxDecoration{.color = surface, .borderRadius = BorderRadius::circular(14)},
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column})});
  }

 private:
  // Kept only in this state, so a newly created section starts closed.
  bool expanded_ = false;
};

}  // namespace

// Copies the note into shared constant storage, so the card does not depend on how long the
// caller's note lives.
ProtipCard::ProtipCard(const Note& n, ProtipPhase p)
    : StatefulWidget(ui::Key{}), note(std::make_shared<const Note>(n)), phase(p) {}
ProtipCard::ProtipCard(ProtipPhase p) : StatefulWidget(ui::Key{}), phase(p), everyAudience(true) {}
// Without a note the input type is empty, so tips tied to input types drop out, and the uploading
// phase drops those meant only for creating. Tips for new and for returning users both stay,
// because this constructor turns everyAudience on.
ui::WidgetPtr ProtipCard::startUp() { return ui::WidgetPtr(ProtipCard(ProtipPhase::uploading)); }
std::unique_ptr<StateBase> ProtipCard::createState() const { return std::make_unique<ProtipCardState>(); }
std::unique_ptr<StateBase> SummaryTipsSection::createState() const { return std::make_unique<SummaryTipsSectionState>(); }

}  // namespace tess::app

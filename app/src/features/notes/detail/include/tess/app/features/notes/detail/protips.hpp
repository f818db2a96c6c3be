#pragma once
// Guidance on the note screen: the catalogue of tips and the pool chosen for a note and a stage,
// the rotating tip card, and the recording tips shown under a very short summary.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tess/toolkit/widget.hpp"

namespace tess::app {

struct Note;
class AppLocalizations;

enum class ProtipPhase { creating, uploading, processing };
enum class ProtipCategory { feature, proMove, capability, quality };
enum class ProtipAudience { firstTime, returning, all };
std::string_view memberName(ProtipPhase v);
std::string_view memberName(ProtipCategory v);
std::string_view memberName(ProtipAudience v);

struct Protip {
  std::string id;
  std::string (AppLocalizations::*message)() const;
  ProtipCategory category;
  ProtipAudience audience;
  std::set<std::string> inputTypes;
  std::set<ProtipPhase> phases;
  bool imageNotesOnly = false;
  bool requiresPhoneCallRecording = false;

  static const std::vector<Protip>& catalog();
};

struct ProtipContext {
  std::string inputType;
  bool isImageNote = false;
  ProtipPhase phase = ProtipPhase::creating;
  bool firstTimeUser = false;
  bool phoneCallEligible = false;
  // Tips of every audience pass, whether or not the user is a first-time user.
  bool everyAudience = false;
};
// The pool in catalogue order: the tips that pass every test, else those that pass the
// capability and audience tests.
std::vector<const Protip*> protipsFor(const ProtipContext& c);
std::vector<const Protip*> protipsFor(const Note& note, ProtipPhase phase, bool firstTimeUser, bool phoneCallEligible);
// Fewer than 3 real (non-sample) notes among the user's most recent three.
bool isFirstTimeUserForTips(const std::vector<Note>& mostRecentThree);

// The index a card starts at: after the last shown tip when the pool holds it, else `drawn`.
std::size_t protipStartIndex(const std::vector<const Protip*>& pool, const std::optional<std::string>& lastShownId,
                             std::size_t drawn);
// The step of a finished horizontal swipe: +1 (next), -1 (previous) or 0.
int protipSwipeStep(double velocity);

class ProtipCard : public ui::StatefulWidget {
 public:
  ProtipCard(const Note& note, ProtipPhase phase);
  // The start-up form (the splash): no note, so only the tips meant for every input type, and
  // tips of every audience.
  static ui::WidgetPtr startUp();
  std::unique_ptr<ui::StateBase> createState() const override;
  std::shared_ptr<const Note> note;  // none in the start-up form
  ProtipPhase phase;
  bool everyAudience = false;

 private:
  explicit ProtipCard(ProtipPhase phase);
};

// The collapsible recording tips.
class SummaryTipsSection : public ui::StatefulWidget {
 public:
  SummaryTipsSection() : StatefulWidget(ui::Key{}) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  // Fewer than 20 words.
  static bool shouldShow(std::string_view summary);
};

}  // namespace tess::app

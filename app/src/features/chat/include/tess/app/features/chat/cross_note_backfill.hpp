#pragma once
// The one-time indexing of the user's notes that the chat across notes needs: its progress as the
// back end keeps it in the user's document, and the request that starts it.
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "tess/app/features/chat/chat_models.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"

namespace tess::app {

enum class CrossNoteBackfillStatus { idle, running, done, failed };

struct CrossNoteBackfillState {
  CrossNoteBackfillStatus status = CrossNoteBackfillStatus::idle;
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::int64_t failed = 0;
  bool operator==(const CrossNoteBackfillState&) const = default;
  // done / total × 100 within 0..100, rounded half away from zero; 0 without a total.
  int percentComplete() const;
};

// The user's document's "backfillProgress" (absent data or field: idle); a count of another type
// than a number fails (std::invalid_argument).
CrossNoteBackfillState parseBackfillProgress(const nlohmann::json* documentData);

// Live from the user's document; the single idle state when signed out.
extern const StreamProvider<CrossNoteBackfillState> crossNoteBackfillStateProvider;

// Asks for consent, then for the backfill: none when the user declined, the result when done; a
// failure is reported and passed on.
Future<std::optional<BackfillResult>> startCrossNoteBackfill(Ref ref);

}  // namespace tess::app

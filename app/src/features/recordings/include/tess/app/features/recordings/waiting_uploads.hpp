#pragma once
// The recordings that a stop could not make into notes for want of a network: when the device is
// back online (and at start, when it is online then) each is made into its note and uploaded, one
// after the other, through the saved recordings' one creation per file, so a tap on "Create
// Note" or a pending note's Retry at the same moment joins that creation instead of making a
// second note. A failure leaves the recording waiting for the next pass.

#include <memory>
#include <string>

#include "tess/runtime/future.hpp"

namespace tess::app::recordings {

struct RecordingsEnv;
class SavedRecordingsService;

class WaitingUploads : public std::enable_shared_from_this<WaitingUploads> {
 public:
  WaitingUploads(std::shared_ptr<RecordingsEnv> env, std::shared_ptr<SavedRecordingsService> saved);

  // One pass over the waiting recordings; answers the number of notes it made. Nothing while the
  // device is offline or nobody is signed in. A pass asked for while one runs runs again after it.
  Future<int> run(std::string trigger);

  // The device reported its network: a report of being online after none, or after an offline
  // one, runs a pass.
  void connectivityChanged(bool offline);

 private:
  Future<int> runOnce(std::string trigger);

  std::shared_ptr<RecordingsEnv> env_;
  std::shared_ptr<SavedRecordingsService> saved_;
  bool running_ = false;
  bool again_ = false;
  // The last report: none yet, offline or online.
  enum class Network { unknown, offline, online } network_ = Network::unknown;
};

}  // namespace tess::app::recordings

/*
 * Maps the live transcript's enumerations to the groupings and fixed strings used for failures,
 * end reasons and providers. The functions are pure lookups without shared state, and the names
 * they return are string literals, which callers must not free. The switches have no default
 * label: the catch-all enumerator breaks out to the final return, which also takes a value outside
 * the enumeration, so no lookup returns null.
 */
#include "tess/app/features/recording/live_transcript/live_transcript_types.hpp"

namespace tess::app::recording {

// Refusals and connection trouble are told apart from the rest: rateLimited and disabled give
// session, while unknown leaves the switch and counts as service. A new enumerator without a case
// would also end up as service.
LiveTranscriptFailureCategory categoryOf(LiveTranscriptFailureCode code) {
  switch (code) {
    case LiveTranscriptFailureCode::rateLimited:
    case LiveTranscriptFailureCode::disabled:
      return LiveTranscriptFailureCategory::session;
    case LiveTranscriptFailureCode::connectionLost:
    case LiveTranscriptFailureCode::reconnectExhausted:
      return LiveTranscriptFailureCategory::network;
    case LiveTranscriptFailureCode::unknown:
      break;
  }
  return LiveTranscriptFailureCategory::service;
}

const char* categoryName(LiveTranscriptFailureCategory category) {
  switch (category) {
    case LiveTranscriptFailureCategory::session: return "session";
    case LiveTranscriptFailureCategory::network: return "network";
    case LiveTranscriptFailureCategory::service: break;
  }
  return "service";
}

const char* codeName(LiveTranscriptFailureCode code) {
  switch (code) {
    case LiveTranscriptFailureCode::rateLimited: return "rateLimited";
    case LiveTranscriptFailureCode::disabled: return "disabled";
    case LiveTranscriptFailureCode::connectionLost: return "connectionLost";
    case LiveTranscriptFailureCode::reconnectExhausted: return "reconnectExhausted";
    case LiveTranscriptFailureCode::unknown: break;
  }
  return "unknown";
}

const char* messageKeyOf(LiveTranscriptFailureCode code) {
  switch (code) {
    case LiveTranscriptFailureCode::rateLimited: return "recording_live_transcript_error_rate_limited";
    case LiveTranscriptFailureCode::disabled: return "recording_live_transcript_error_disabled";
    case LiveTranscriptFailureCode::connectionLost: return "recording_live_transcript_error_connection_lost";
    case LiveTranscriptFailureCode::reconnectExhausted: return "recording_live_transcript_error_reconnect_exhausted";
    case LiveTranscriptFailureCode::unknown: break;
  }
  return "recording_live_transcript_error_unknown";
}

const char* wireName(LiveTranscriptEndReason reason) {
  switch (reason) {
    case LiveTranscriptEndReason::user: return "user";
    case LiveTranscriptEndReason::recordingEnd: return "recording_end";
    case LiveTranscriptEndReason::failure: break;
  }
  return "failure";
}

const char* wireName(LiveTranscriptProviderVariant variant) {
  return variant == LiveTranscriptProviderVariant::soniox ? "soniox" : "deepgram";
}

// The match is exact and case-sensitive: "soniox" selects soniox, while "Soniox", an empty text
// and nullopt select deepgram. The optional is tested before it is dereferenced.
LiveTranscriptProviderVariant providerVariantFromString(const std::optional<std::string>& text) {
  return text && *text == "soniox" ? LiveTranscriptProviderVariant::soniox : LiveTranscriptProviderVariant::deepgram;
}

}  // namespace tess::app::recording

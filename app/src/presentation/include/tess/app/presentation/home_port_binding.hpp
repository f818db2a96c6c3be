#pragma once
// The home page's port as the running app provides it.
#include <functional>
#include <memory>
#include <string>

#include "tess/app/presentation/home/home_cards.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

// Starts a recording from the home screen (the recording feature's gated start); empty: the
// recording route opens directly.
using HomeRecordingStart = std::function<Future<void>(const std::string& source)>;
extern const Provider<HomeRecordingStart> homeRecordingStartProvider;

std::shared_ptr<HomePort> appHomePort(ui::BuildContext& context);

// The imports' ways into the app (note creation, consent, banners), shared with the share intake.
struct ImportHost;
extern const Provider<std::shared_ptr<ImportHost>> importHostProvider;

// What the pending-note cards of the notes-attention sheet act through: banners, the discard
// confirmation, and the note-creation cooldown that holds Retry back.
extern const Provider<PendingNotesHooks> pendingNotesHooksProvider;

// The home screen's bindings to the app: the pending notes kept on this device (their controller
// and their cards in the notes-attention sheet).
std::vector<Override> homeOverrides();
// The part of them that binds the notes controller and the folder new notes are filed into
// (every note write and creation of the app goes through them).
std::vector<Override> notesOverrides();

}  // namespace tess::app

#pragma once
// The tutorials that list numbered steps on one page: recording on the watch, importing voice
// memos, and sharing files from a messaging app.

#include <string>

#include "tess/toolkit/widget.hpp"

namespace tess::app {

enum class ShareTutorialApp { whatsApp, telegram };
std::string displayName(ShareTutorialApp app);
std::string analyticsName(ShareTutorialApp app);

ui::WidgetPtr AppleWatchTutorialPage();
ui::WidgetPtr VoiceMemoTutorialPage();
ui::WidgetPtr ShareTutorialPage(ShareTutorialApp app);

}  // namespace tess::app

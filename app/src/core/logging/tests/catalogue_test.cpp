// The event catalogue against the cases its builders must get right: names, key order,
// optional keys, constants and the computed values.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/app_action_events.hpp"
#include "tess/app/core/logging/events/app_init_events.hpp"
#include "tess/app/core/logging/events/app_language_events.hpp"
#include "tess/app/core/logging/events/app_lifecycle_events.hpp"
#include "tess/app/core/logging/events/app_rating_events.hpp"
#include "tess/app/core/logging/events/att_events.hpp"
#include "tess/app/core/logging/events/attendees_share_events.hpp"
#include "tess/app/core/logging/events/audio_extraction_events.hpp"
#include "tess/app/core/logging/events/audio_playback_events.hpp"
#include "tess/app/core/logging/events/auth_events.hpp"
#include "tess/app/core/logging/events/background_task_events.hpp"
#include "tess/app/core/logging/events/calendar_events.hpp"
#include "tess/app/core/logging/events/chat_events.hpp"
#include "tess/app/core/logging/events/cross_note_chat_events.hpp"
#include "tess/app/core/logging/events/data_protection_events.hpp"
#include "tess/app/core/logging/events/deeplink_events.hpp"
#include "tess/app/core/logging/events/diarization_events.hpp"
#include "tess/app/core/logging/events/feature_intro_events.hpp"
#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/logging/events/folder_events.hpp"
#include "tess/app/core/logging/events/force_update_events.hpp"
#include "tess/app/core/logging/events/home_empty_state_events.hpp"
#include "tess/app/core/logging/events/live_transcript_events.hpp"
#include "tess/app/core/logging/events/meeting_bot_events.hpp"
#include "tess/app/core/logging/events/meeting_brief_events.hpp"
#include "tess/app/core/logging/events/milestone_events.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/note_search_events.hpp"
#include "tess/app/core/logging/events/note_tool_events.hpp"
#include "tess/app/core/logging/events/notification_events.hpp"
#include "tess/app/core/logging/events/onboarding_events.hpp"
#include "tess/app/core/logging/events/onboarding_name_events.hpp"
#include "tess/app/core/logging/events/permission_events.hpp"
#include "tess/app/core/logging/events/podcast_search_events.hpp"
#include "tess/app/core/logging/events/profile_events.hpp"
#include "tess/app/core/logging/events/protip_events.hpp"
#include "tess/app/core/logging/events/recommended_update_events.hpp"
#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/logging/events/sample_note_cta_events.hpp"
#include "tess/app/core/logging/events/saved_recording_events.hpp"
#include "tess/app/core/logging/events/screen_view_events.hpp"
#include "tess/app/core/logging/events/second_note_funnel_events.hpp"
#include "tess/app/core/logging/events/settings_events.hpp"
#include "tess/app/core/logging/events/share_to_app_events.hpp"
#include "tess/app/core/logging/events/summary_events.hpp"
#include "tess/app/core/logging/events/template_events.hpp"
#include "tess/app/core/logging/events/transcript_playback_events.hpp"
#include "tess/app/core/logging/events/transcript_search_events.hpp"
#include "tess/app/core/logging/events/transcription_events.hpp"
#include "tess/app/core/logging/events/tts_events.hpp"
#include "tess/app/core/logging/events/validation_events.hpp"
#include "tess/app/core/logging/events/watch_connectivity_events.hpp"
#include "tess/app/core/logging/events/widget_tutorial_events.hpp"
#include "tess/app/core/logging/splash_to_home_time.hpp"

namespace tess::app {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-03-04T05:06:07.123 UTC
constexpr std::int64_t kNowMicros = 1'772'600'767'123'000;
// The text formatEventTimestamp gives for kNowMicros in UTC, so the two constants must change
// together. The fraction is 123000 us, which is 123 whole milliseconds with nothing left over,
// hence three decimals and not six.
constexpr const char* kTs = "2026-03-04T05:06:07.123";
// A plain function without state, because the event clock is stored as a function pointer and
// cannot hold a capturing lambda.
system_clock::time_point fixedNow() { return system_clock::time_point(microseconds(kNowMicros)); }

// Pins the two outside inputs of a built event, the time zone and the current time, so that whole
// parameter maps can be compared as text. Tests derive their start times from fixedNow(), which
// makes elapsed values exact instead of dependent on how long the test runs.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // formatEventTimestamp converts with localtime_r, so without a fixed zone the hour in kTs
        // would match only on machines set to UTC.
        setenv("TZ", "UTC", 1);
        // localtime_r is not required to look at TZ again by itself; tzset makes the new value
        // take effect before the first event is formatted.
        tzset();
        setEventClock(&fixedNow);
    }
    // The clock is shared by the whole process, so it has to be reset or later tests would run at
    // the fixed time. Null brings back the system clock. This also undoes a clock that a test body
    // installed itself. TZ is not restored and stays UTC.
    void TearDown() override { setEventClock(nullptr); }
};

// One row of a test table. The event is wrapped in a function so that it is built inside
// checkEvents, under the trace that carries its label, and not while the table is being filled.
struct EventCase {
    const char* label;
    std::function<LoggingEvent()> build;
    const char* name;
    // The exact parameters in order; "@ts" stands for the fixed clock's timestamp text.
    const char* parameters;
};

// Turns the expected literal into the JSON that checkEvents dumps. Parsing into ordered_json keeps
// the keys in the order they are written, which is what lets the later text comparison check
// order. The literal has to be an object; "{}" passes through unchanged.
Json expected(const char* text) {
    Json j = Json::parse(text);
    // Only top-level values are looked at. A "@ts" inside a nested object, such as a message's
    // "data", would stay as it is and be compared literally. Values that are not strings simply
    // compare unequal to the marker.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.value() == "@ts") it.value() = kTs;
    return j;
}

// Builds and checks the rows in order. Name and parameter mismatches are reported without
// stopping, so one run shows every differing row up to the first event that has no parameter map.
void checkEvents(const std::vector<EventCase>& cases) {
    for (const auto& c : cases) {
        // Adds the row's label to any failure below, since all rows fail on the same source lines.
        SCOPED_TRACE(c.label);
        LoggingEvent e = c.build();
        EXPECT_EQ(e.name(), c.name);
        // Has to be an ASSERT: the next check dereferences parameters(), which has nothing to
        // point at when the event was built without a map. It leaves checkEvents, so the remaining
        // rows are skipped. A row expecting "{}" still needs a map, only an empty one.
        ASSERT_TRUE(e.hasParameters());
        // dump() compares key order and value types exactly (1 vs 1.0, true vs "true")
        EXPECT_EQ(e.parameters()->dump(), expected(c.parameters).dump());
    }
}

// Covers events whose keys depend on optional arguments or on time elapsed since a given start.
// Those starts are set back from fixedNow(), so the expected numbers hold only while the builders
// read the event clock.
TEST_F(CatalogueTest, StartUpLifecycleAndScreens) {
    // Lives in the test body because the screen view row captures it by reference and passes its
    // address; it must outlast the checkEvents call.
    Json props = Json::object();
    props["source"] = "webAccessIntro";
    // Elapsed times are cut, not rounded. A start 1234567 us ago is 1234 whole milliseconds and so
    // 1.234 s, and 2999 ms counts as 2 whole seconds, while 2500 ms as real seconds stays 2.5. A
    // background task without a start reports 0 and keeps its key, whereas splash timings that are
    // not known leave their keys out.
    checkEvents({
        {"update prompt defaults to the hard type", [] { return ForceUpdateEvents::shown("1.0.0", "1.2.0"); },
         "force_update_shown", R"({"timestamp":"@ts","current_version":"1.0.0","min_version":"1.2.0","update_type":"hard"})"},
        {"soft update prompt", [] { return ForceUpdateEvents::shown("1.0.0", "1.2.0", "soft"); }, "force_update_shown",
         R"({"timestamp":"@ts","current_version":"1.0.0","min_version":"1.2.0","update_type":"soft"})"},
        {"splash timing with only the splash time set", [] { return AppInitEvents::splashToHomeTime(); }, "splash_to_home_time", "{}"},
        {"splash timing keys are camelCase", [] { return AppInitEvents::splashToHomeTime(120, std::nullopt, 40); },
         "splash_to_home_time", R"({"splashToHomeMs":120,"homeToNotesMs":40})"},
        {"splash timing from its record",
         [] {
             SplashToHomeTime t;
             t.splashCompletedAt = fixedNow();
             // 2500999 us after the splash is 2500.999 ms, expected as 2500, so the extra 999 us
             // show that the value is truncated. The home time is left unset on purpose: both
             // intervals that need it must then be absent from the event.
             t.notesLoadedAt = fixedNow() + 2500999us;
             return AppInitEvents::splashToHomeTime(t.splashToHomeMs(), t.splashToNotesMs(), t.homeToNotesMs());
         },
         "splash_to_home_time", R"({"splashToNotesMs":2500})"},
        {"splash timing record with only the splash time",
         [] {
             SplashToHomeTime t;
             // A single time point gives no interval, so all three values are absent and the event
             // carries an empty map, not zeros.
             t.splashCompletedAt = fixedNow();
             return AppInitEvents::splashToHomeTime(t.splashToHomeMs(), t.splashToNotesMs(), t.homeToNotesMs());
         },
         "splash_to_home_time", "{}"},
        {"app open time is real seconds from whole ms", [] { return AppLifecycleEvents::appStart(fixedNow() - 1234567us); },
         "app_start", R"({"timestamp":"@ts","app_open_time":1.234})"},
        {"screen view merges its properties after the name", [&] { return ScreenViewEvents::screenView("mac_app_drawer", &props); },
         "screen_view", R"({"screen_name":"mac_app_drawer","source":"webAccessIntro"})"},
        {"background task end without a start", [] { return BackgroundTaskEvents::ended("uploads_completed"); }, "bg_task_ended",
         R"({"reason":"uploads_completed","duration_seconds":0})"},
        {"background task end counts whole seconds", [] { return BackgroundTaskEvents::ended("app_resumed", fixedNow() - 2999ms); },
         "bg_task_ended", R"({"reason":"app_resumed","duration_seconds":2})"},
        {"background task failure is a constant", [] { return BackgroundTaskEvents::failed(); }, "bg_task_failed",
         R"({"error":"beginBackgroundTask returned null"})"},
        {"tracking prompt decision time", [] { return AttEvents::attPermissionGranted(fixedNow() - 2500ms); },
         "att_permission_granted", R"({"timestamp":"@ts","time_to_decide":2.5})"},
    });
}

// Covers how addresses, links and user answers are reduced or merged before they enter an event.
// Flags need care here: "use_native" is expected as the text "true" or "false", while
// "onboarding_before_auth" is a JSON boolean, and the dumped text tells the two apart.
TEST_F(CatalogueTest, SignInAndOnboarding) {
    Json answers = Json::object();
    answers["role"] = "student";
    // Collides with a key the builder writes itself. The expected result holds "ob9" in this
    // second position, between "role" and "goal", which shows that the builder's value wins but
    // the key does not move to the end.
    answers["onboarding_id"] = "from_answers";
    answers["goal"] = "notes";
    // In the contact-support row the second argument ends up in "target_email" and the third in
    // "email", so swapping them would still compile and only this row would notice. For the file
    // name, the query has to be cut before the last slash is sought: "intro.html?lang=en&x=/y"
    // would otherwise give "y". An address with no slash keeps its whole text up to the "?". An
    // empty e-mail leaves its key out and is not written as "".
    checkEvents({
        {"e-mail domain after the last at sign", [] { return AuthEvents::magicLinkSent("a@b@example.com"); }, "auth_magic_link_sent",
         R"({"email_domain":"example.com","timestamp":"@ts"})"},
        {"address without an at sign is put whole", [] { return AuthEvents::magicLinkSent("nobody"); }, "auth_magic_link_sent",
         R"({"email_domain":"nobody","timestamp":"@ts"})"},
        {"empty e-mail leaves the key out", [] { return AuthEvents::linkError("boom", "google.com", ""); }, "auth_link_error",
         R"({"error":"boom","provider_id":"google.com","timestamp":"@ts"})"},
        {"e-mail addresses keep only their domain",
         [] { return AuthEvents::credentialInUseContactSupport("apple.com", "owner@corp.example", "me@mail.example"); },
         "auth_credential_in_use_contact_support",
         R"({"provider_id":"apple.com","email":"***@mail.example","target_email":"***@corp.example","timestamp":"@ts"})"},
        {"onboarding address reduced to its file name",
         [] { return OnboardingEvents::onboardingStart("ob1", true, "https://cdn.example/flows/v2/intro.html?lang=en&x=/y"); },
         "onboarding_started", R"({"timestamp":"@ts","onboarding_id":"ob1","use_native":"true","onboarding_url":"intro.html"})"},
        {"onboarding address without a slash is cut at the query",
         [] { return OnboardingEvents::onboardingStart("ob1", false, "intro.html?lang=en"); }, "onboarding_started",
         R"({"timestamp":"@ts","onboarding_id":"ob1","use_native":"false","onboarding_url":"intro.html"})"},
        {"onboarding error carries the full address too",
         [] { return OnboardingEvents::onboardingError("step", "msg", "err", "trace", false, "ob1", "https://x.example/a/p.html?q=1"); },
         "onboarding_error",
         R"({"timestamp":"@ts","event_name":"step","message":"msg","error":"err","stack_trace":"trace","use_native":"false","onboarding_id":"ob1","onboarding_url":"p.html","onboarding_url_full":"https://x.example/a/p.html?q=1"})"},
        {"answers come first and builder keys replace them in place",
         [&] { return OnboardingEvents::onboardingComplete(answers, 95, 7, "ob9", true, "https://x.example/f.html", false); },
         "onboarding_completed",
         R"({"role":"student","onboarding_id":"ob9","goal":"notes","timestamp":"@ts","total_time_spent_seconds":95,"total_time_spent_ms":95,"total_pages":7,"use_native":"true","onboarding_url":"f.html","onboarding_before_auth":false})"},
    });
}

// Covers push messages merged into an event and links whose sensitive parts are replaced. For
// links the expected text keeps parameter order and harmless values, so it also checks that
// nothing but the intended values is touched.
TEST_F(CatalogueTest, NotificationsLinksAndActions) {
    Json message = Json::object();
    message["messageId"] = "m-1";
    message["source"] = "from_message";
    // "source" and "timestamp" are already in the message before "data", so the builder's own
    // values must overwrite them where they stand. With the empty message of the second row the
    // same two keys are simply appended.
    message["timestamp"] = "old";
    // A braced list of pairs that start with a string becomes a JSON object. It holds two of the
    // three fields that are lifted to the top level, and no "message_id", so that key must not
    // appear. The camel-case "messageId" of the message is a different key and does not stand in
    // for it.
    message["data"] = Json{{"notification_type", "note_ready"}, {"note_input_type", "audio_recording"}};
    // Lifted fields are copied, not moved: "data" stays complete and the copies follow it. In the
    // links, "mode", "lang" and "x" survive while "oobCode", "apiKey", "link" and "access_token"
    // get the marker, the last one from the fragment after "#". The user info "u:pw" is replaced
    // as a whole, leaving the "@". Optional ids of an app action disappear when not given, but the
    // empty event id and title of the calendar row are written as "".
    checkEvents({
        {"message keys, data fields lifted, builder source and time replace in place",
         [&] { return NotificationEvents::notificationReceived(message, NotificationSource::foreground); }, "notification_received",
         R"({"messageId":"m-1","source":"foreground","timestamp":"@ts","data":{"notification_type":"note_ready","note_input_type":"audio_recording"},"notification_type":"note_ready","note_input_type":"audio_recording"})"},
        {"tap from a terminated app", [] { return NotificationEvents::notificationPressed(Json::object(), NotificationSource::terminated); },
         "notification_pressed", R"({"source":"terminated","timestamp":"@ts"})"},
        {"app action without a branch has exactly the shared keys",
         [] { return AppActionEvents::appActionSucceeded("tessivane://open?screen=home", "push"); }, "app_action_succeeded",
         R"({"uri":"tessivane://open?screen=home","source":"push"})"},
        {"app action with call-to-action id and branch",
         [] { return AppActionEvents::appActionSucceeded("tessivane://x", "handoff", "cta7", "sheet"); }, "app_action_succeeded",
         R"({"uri":"tessivane://x","source":"handoff","cta_id":"cta7","branch":"sheet"})"},
        {"sign-in link codes are not logged",
         [] { return DeeplinkEvents::deeplinkReceived("https://tessivane.example/__/auth/action?mode=signIn&oobCode=SECRET&apiKey=K&lang=en"); },
         "deeplink_received", R"({"uri":"https://tessivane.example/__/auth/action?mode=signIn&oobCode=redacted&apiKey=redacted&lang=en"})"},
        {"nested links and user info are hidden",
         [] { return DeeplinkEvents::deeplinkReceived("https://u:pw@l.example/p?link=https%3A%2F%2Fa.example%3Fcode%3D1#access_token=T&x=1"); },
         "deeplink_received", R"({"uri":"https://redacted@l.example/p?link=redacted#access_token=redacted&x=1"})"},
        {"expired calendar notification without ids", [] { return DeeplinkEvents::expiredCalendarNotificationTapped("", ""); },
         "expired_calendar_notification_tapped", R"({"event_id":"","event_title":""})"},
    });
}

// Covers note list and upload events: joined outputs, fallback texts, and the progress percentage,
// which gets a table of its own below.
TEST_F(CatalogueTest, NoteListAndUploads) {
    // Four entries of which two count. "quiz" has an empty value and the third entry an empty key,
    // so both are dropped without leaving a stray comma, and the rest joins in insertion order to
    // "summary:completed,transcript:processing".
    Json outputs = Json::object();
    outputs["summary"] = "completed";
    outputs["quiz"] = "";
    outputs[""] = "completed";
    outputs["transcript"] = "processing";
    // Position and limit of a scroll are reals and dump as 50.0 and 200.0, but the percentage is
    // the integer 25, so a change of either type fails the row. An empty note state becomes
    // "unknown", while an empty outputs map still writes "outputs" as "". The stuck-upload outcome
    // follows the failure type: "ok" without one, "failed" with one, and only then is
    // "failure_type" added.
    checkEvents({
        {"filter change has no timestamp", [] { return NoteEvents::noteListFilterChanged("favorites", false); },
         "note_list_filter_changed", R"({"filter_type":"favorites","has_folder":false})"},
        {"stuck-upload sweep start holds the timestamp alone", [] { return NoteEvents::handleStuckUploadsStartedEvent(); },
         "handle_stuck_uploads_started", R"({"timestamp":"@ts"})"},
        {"scroll percentage", [] { return NoteEvents::noteListScroll(50, 200); }, "note_list_scrolled",
         R"({"timestamp":"@ts","scroll_position":50.0,"max_scroll":200.0,"scroll_percentage":25,"source":"home"})"},
        {"note click defaults to the card source", [] { return NoteEvents::noteClicked("n1", "text", false, true); }, "note_clicked",
         R"({"timestamp":"@ts","note_id":"n1","note_type":"text","source":"note_card","is_note_in_progress":false,"is_sample_note":true})"},
        {"arrival source is its wire text", [] { return NoteEvents::noteDetailArrived("n1", NoteDetailArrivalSource::shareManagementDeeplink); },
         "note_detail_arrived", R"({"timestamp":"@ts","note_id":"n1","source":"share_management_deeplink"})"},
        {"deleted note: empty state is unknown, outputs joined",
         [&] { return NoteEvents::noteDelete("n1", "audio_recording", "note_card", "", outputs, "swipe"); }, "note_deleted",
         R"({"timestamp":"@ts","note_id":"n1","note_type":"audio_recording","source":"note_card","note_state":"unknown","outputs":"summary:completed,transcript:processing","trigger":"swipe"})"},
        {"deleted note with no outputs",
         [] { return NoteEvents::noteDelete("n1", "text", "note_detail", "error", Json::object(), "menu_note_detail", "unknown"); },
         "note_deleted",
         R"({"timestamp":"@ts","note_id":"n1","note_type":"text","source":"note_detail","note_state":"error","outputs":"","trigger":"menu_note_detail","error_type":"unknown"})"},
        {"stuck-upload check without failure", [] { return NoteEvents::handleStuckUploadsCheckedEvent(3, true); },
         "handle_stuck_uploads_checked", R"({"timestamp":"@ts","found_count":3,"pre_identified":true,"outcome":"ok"})"},
        {"stuck-upload check with failure", [] { return NoteEvents::handleStuckUploadsCheckedEvent(0, false, "query_failed"); },
         "handle_stuck_uploads_checked",
         R"({"timestamp":"@ts","found_count":0,"pre_identified":false,"outcome":"failed","failure_type":"query_failed"})"},
    });
    // Transferred amount, total and the expected whole percent, in that order.
    struct Pct {
        std::int64_t done, total, percent;
    };
    // A total of 0 or -1 gives 0 instead of a division. The others round to the nearest integer:
    // 1/3 is 33.3 and gives 33, 2/3 is 66.7 and gives 67. 1/8 is exactly 12.5 and must give 13,
    // which rules out both truncation and rounding halves to even.
    for (const auto& p : {Pct{0, 0, 0}, Pct{5, -1, 0}, Pct{1, 3, 33}, Pct{2, 3, 67}, Pct{1, 8, 13}, Pct{3, 3, 100}}) {
        SCOPED_TRACE(::testing::Message() << p.done << "/" << p.total);
        auto e = NoteEvents::noteUploadProgress("n", "u", p.done, p.total, "audio_recording", "r2_upload", 0);
        // The parameters are const, so operator[] cannot insert a missing key and must not be used
        // for one; here the builder is expected to write the percentage even for a total of 0.
        EXPECT_EQ((*e.parameters())["progress_percentage"], p.percent);
    }
    // Passes the optional upload method as well, so that the full set of keys can be checked.
    auto uploaded = NoteEvents::noteUploadProgress("n", "u", 1, 2, "document", "firebase_upload", 0, "putfile");
    std::vector<std::string> keys;
    for (auto it = uploaded.parameters()->begin(); it != uploaded.parameters()->end(); ++it) keys.push_back(it.key());
    // The vector comparison is sensitive to order and length: an extra, missing or moved key
    // fails. "upload_method" comes last because it is the optional one given above. Only the names
    // matter here; the values are left to the other checks.
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "note_id", "user_id", "bytes_transferred", "total_bytes", "progress_percentage",
                                              "note_type", "upload_type", "upload_chunk_size_bytes", "upload_method"}));
}

// Covers events of the note detail page and its tools. Several of them leave a key out for an
// empty or missing argument, and not all of them carry a timestamp, or carry it first.
TEST_F(CatalogueTest, NoteDetailToolsAndTips) {
    // The fixed time as a millisecond count, 1772600767123. The division is exact because
    // kNowMicros ends in three zeros, so no rounding enters the durations below.
    const std::int64_t nowMs = kNowMicros / 1000;
    // Closing a view that started at nowMs - 1500 must give exactly 1500. An empty thumbs-down
    // reason is dropped instead of being sent as "", while "is_translated" stays even when false.
    // The category is passed after the translation flag but is written before it, next to the
    // reason. The transcript toggle turns its flag into the words "original" and "translated", and
    // the language key appears only when a language is given.
    checkEvents({
        {"ready-tool toast has no timestamp", [] { return NoteToolEvents::logToolReadyToastShown("n1", "quiz"); },
         "note_tool_ready_toast_shown", R"({"note_id":"n1","kind":"quiz"})"},
        {"tip impression puts the timestamp last",
         [] { return ProtipEvents::protipImpression("calendar_connect", "feature", "all", "creating", "app_startup", 2, 9, true); },
         "protip_impression",
         R"({"tip_id":"calendar_connect","category":"feature","audience":"all","phase":"creating","input_type":"app_startup","index_in_pool":2,"pool_size":9,"is_first_time_user":true,"timestamp":"@ts"})"},
        {"thumbs down with an empty reason and no category",
         [] { return NoteDetailEvents::thumbsDown("n1", "text", "summary", "", false); }, "note_detail_action_thumbs_down",
         R"({"timestamp":"@ts","note_id":"n1","note_type":"text","output_type":"summary","is_selected":true,"is_translated":false})"},
        {"thumbs down with everything",
         [] { return NoteDetailEvents::thumbsDown("n1", "text", "summary", "too long", true, "length", "de"); },
         "note_detail_action_thumbs_down",
         R"({"timestamp":"@ts","note_id":"n1","note_type":"text","output_type":"summary","is_selected":true,"reason":"too long","feedback_category":"length","is_translated":true,"translated_language":"de"})"},
        {"view duration from the recorded start", [=] { return NoteDetailEvents::closed("n1", "text", nowMs - 1500); },
         "note_detail_close", R"({"timestamp":"@ts","note_id":"n1","note_type":"text","view_duration_ms":1500})"},
        {"transcript view toggle without languages", [] { return NoteDetailEvents::transcriptViewToggled("n1", false); },
         "transcript_view_toggled", R"({"timestamp":"@ts","note_id":"n1","view":"original"})"},
        {"transcript view toggle to translated", [] { return NoteDetailEvents::transcriptViewToggled("n1", true, "fr"); },
         "transcript_view_toggled", R"({"timestamp":"@ts","note_id":"n1","view":"translated","translated_language":"fr"})"},
    });
    auto viewed = NoteDetailEvents::viewed("n1", "text", false, "control", "summary");
    // Checked on its own because the start is a number counted in milliseconds, and a literal in
    // the table could not refer to nowMs. A view start like this one is the kind of value that
    // closed() takes as its third argument, so both have to use the same unit.
    EXPECT_EQ((*viewed.parameters())["view_start_time"], nowMs);
}

// Covers failures, whose event name depends on the error code, and successes with optional
// durations.
TEST_F(CatalogueTest, NoteCreation) {
    // Only the exact texts "rate_limit" and "daily_limit" select their own event names;
    // "RATE_LIMIT" and "timeout" both fall back to "create_note_failed", and the code itself is
    // reported as given. Durations are cut to whole seconds: 61'999'999 us gives 61 and 59'900 ms
    // gives 59. An unknown YouTube duration is written as 0, but an audio duration of 0.0 or -3.0
    // leaves its key out. The banner total is the sum 2 + 1 + 4 = 7.
    checkEvents({
        {"rate limit", [] { return NoteCreationEvents::createFailure("rate_limit", "audio"); }, "create_note_rate_limited",
         R"({"timestamp":"@ts","error_code":"rate_limit","type":"audio"})"},
        {"codes compare exactly", [] { return NoteCreationEvents::createFailure("RATE_LIMIT", "audio"); }, "create_note_failed",
         R"({"timestamp":"@ts","error_code":"RATE_LIMIT","type":"audio"})"},
        {"time-out", [] { return NoteCreationEvents::createFailure("timeout", "youtube", "took too long", 1.5); }, "create_note_failed",
         R"({"timestamp":"@ts","error":"took too long","error_code":"timeout","type":"youtube","file_size_mb":1.5})"},
        {"daily limit from the pre-check",
         [] { return NoteCreationEvents::createFailure("daily_limit", "text", std::nullopt, std::nullopt, "client_pre_check"); },
         "create_note_daily_limited", R"({"timestamp":"@ts","error_code":"daily_limit","type":"text","source":"client_pre_check"})"},
        {"processing completed without audio duration",
         [] { return NoteCreationEvents::noteProcessingComplete("n1", "audio_recording", std::nullopt, 0.0); }, "note_processing_completed",
         R"({"timestamp":"@ts","note_id":"n1","type":"audio_recording"})"},
        {"processing completed with durations",
         [] { return NoteCreationEvents::noteProcessingComplete("n1", "document", 61'999'999us, 12.5, "p", "m"); },
         "note_processing_completed",
         R"({"timestamp":"@ts","note_id":"n1","type":"document","processing_duration_secs":61,"audio_duration_secs":12.5,"llm_provider":"p","llm_model":"m"})"},
        {"YouTube note with unknown duration", [] { return NoteCreationEvents::createYouTubeNote("n1", "https://yt/v"); },
         "create_note_succeeded",
         R"({"timestamp":"@ts","note_id":"n1","video_url":"https://yt/v","video_id":"","video_title":"","duration_secs":0,"type":"youtube"})"},
        {"YouTube duration is truncated", [] { return NoteCreationEvents::createYouTubeNote("n1", "u", "vid", "t", 59'900ms); },
         "create_note_succeeded",
         R"({"timestamp":"@ts","note_id":"n1","video_url":"u","video_id":"vid","video_title":"t","duration_secs":59,"type":"youtube"})"},
        {"tutorial events hold the timestamp alone", [] { return NoteCreationEvents::phoneCallTutorialView(); }, "phone_call_tutorial_viewed",
         R"({"timestamp":"@ts"})"},
        {"attention banner total", [] { return NoteCreationEvents::notesAttentionBannerShown(2, 1, 4); }, "notes_attention_banner_shown",
         R"({"timestamp":"@ts","pending_count":2,"interrupted_count":1,"orphaned_count":4,"total_count":7})"},
        {"summary audio duration must be above zero", [] { return SummaryEvents::summaryCompleted("n1", std::nullopt, -3.0); },
         "summary_completed", R"({"timestamp":"@ts","note_id":"n1"})"},
    });
}

// Covers recording events, whose lengths arrive as chrono durations of different units and leave
// as whole milliseconds.
TEST_F(CatalogueTest, Recording) {
    // 1999 us gives 1 and 2000 us gives 2, which places the cut exactly at the millisecond; 2s
    // gives 2000. Zero is a real value here: a pause at 0 us still writes "duration_ms", and a
    // file size of 0 is still written. Only arguments that are not given, such as the pause
    // source, lose their key. The segment and interrupted-session events are expected without a
    // timestamp, so adding one to them fails.
    checkEvents({
        {"rejected segment without optionals has no timestamp", [] { return RecordingEvents::recordingSegmentRejectedEvent("s1", true, 0); },
         "recording_segment_rejected", R"({"recording_session_id":"s1","exists":true,"file_size":0})"},
        {"interrupted sessions loaded", [] { return RecordingEvents::interruptedSessionsLoaded(4, 2, 1, 1); },
         "recording_interrupted_sessions_loaded",
         R"({"total_sessions":4,"incomplete_sessions":2,"with_segments":1,"recoverable_sessions":1})"},
        {"merge finalized always says the file exists",
         [] { return RecordingEvents::recordingMergeFinalizedEvent("s1", "/r.m4a", 10, 2s, false, true); }, "recording_merge_finalized",
         R"({"timestamp":"@ts","recording_session_id":"s1","path":"/r.m4a","file_exists":true,"file_size":10,"duration_ms":2000,"is_in_background":false,"use_segmented_recording":true})"},
        {"save failure keys follow the duration in table order",
         [] { return RecordingEvents::recordingSaveFailure("file_empty", 1500ms, "/p", 0); }, "recording_save_failed",
         R"({"timestamp":"@ts","reason":"file_empty","duration_ms":1500,"path":"/p","file_size":0})"},
        {"start blocker text", [] { return RecordingEvents::recordingStartFail("busy", "home", false, RecordingStartBlocker::otherAudio); },
         "recording_start_failed", R"({"timestamp":"@ts","reason":"busy","source":"home","recovery_attempted":false,"blocker":"other_audio"})"},
        {"durations in whole ms, truncated", [] { return RecordingEvents::recordingEnd(1999us); }, "recording_ended",
         R"({"timestamp":"@ts","duration_ms":1})"},
        {"2000 us is 2 ms", [] { return RecordingEvents::recordingEnd(2000us); }, "recording_ended", R"({"timestamp":"@ts","duration_ms":2})"},
        {"pause without source", [] { return RecordingEvents::recordingPause(0us); }, "recording_paused",
         R"({"timestamp":"@ts","duration_ms":0})"},
    });
}

// Covers file events, with separate tables for the extension filter and the megabyte conversion
// because many inputs go through one key each.
TEST_F(CatalogueTest, FilesSavedRecordingsAndWatch) {
    struct Ext {
        const char* in;
        const char* out;
    };
    // The rows sit on both sides of each rule. Spaces and capitals are repaired, so " MP4 " gives
    // "mp4". Eight characters pass and nine do not. The dot in "tar.gz" and the empty text are
    // refused. The last but one is five bytes of UTF-8, short enough, so it is the non-ASCII
    // letters that rule it out; digits alone are accepted.
    for (const auto& c : {Ext{" MP4 ", "mp4"}, Ext{"m4a", "m4a"}, Ext{"PDF", "pdf"}, Ext{"abcdefghi", "not_an_extension"},
                          Ext{"tar.gz", "not_an_extension"}, Ext{"", "not_an_extension"}, Ext{"\xc3\xa9t\xc3\xa9", "not_an_extension"},
                          Ext{"12345678", "12345678"}}) {
        SCOPED_TRACE(c.in);
        // The two nullopt arguments only fill the places before the extension. The result is
        // expected in "extension" even when the input is refused, because the marker text is
        // written instead of dropping the key.
        auto e = FileSystemEvents::pickingFileResultNull("invalidExtension", "import", std::nullopt, std::nullopt, std::string(c.in));
        EXPECT_EQ((*e.parameters())["extension"], c.out);
    }
    // A byte count and the expected size, where one megabyte is 1'048'576 bytes.
    struct Mb {
        std::int64_t bytes;
        double mb;
    };
    // 5'242'880 is 5 times 1'048'576, and 1'572'864 is one and a half times. 1'000'000 bytes are
    // 0.9537 MB and come out as 0.95. The last entry works out in integers to 3145 bytes, about
    // 0.003 MB, so a file that is not empty can still be reported as 0.0.
    for (const auto& c : {Mb{0, 0.0}, Mb{5'242'880, 5.0}, Mb{1'572'864, 1.5}, Mb{1'000'000, 0.95}, Mb{1'048'576 * 3 / 1000, 0.0}}) {
        SCOPED_TRACE(c.bytes);
        auto e = FileSystemEvents::documentsInventory(c.bytes, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        // Exact comparison of reals works because the value is read back from two-decimal text:
        // "0.95" gives the same double as the literal 0.95, which the plain quotient would not.
        EXPECT_EQ((*e.parameters())["total_mb"].get<double>(), c.mb);
        // get<double>() also accepts an integer, so 0 and 5 would pass the check above. This one
        // makes sure that whole sizes stay reals, which would otherwise change the type of the key
        // from event to event.
        EXPECT_TRUE((*e.parameters())["total_mb"].is_number_float());
        EXPECT_FALSE(e.parameters()->contains("timestamp"));
    }
    // 04:53:20 UTC, some twelve minutes before the fixed time, so "record_time" and "timestamp"
    // cannot be mixed up unnoticed. A whole second is still printed with ".000".
    const auto recorded = system_clock::time_point(seconds(1'772'600'000));
    // 3599 s is one second short of an hour and gives 59 minutes, next to the limit's 60, so
    // minutes are cut, not rounded. A saved recording without a duration reports -1, which keeps
    // it apart from a recording whose duration is known to be 0. Arguments left out of the picker
    // and watch events leave no keys behind. The fallback picker is expected to carry an empty
    // map, which differs from carrying none.
    checkEvents({
        {"null-result picker without named arguments", [] { return FileSystemEvents::pickingFileResultNull("userCancelled", "media"); },
         "picking_file_result_null", R"({"reason":"userCancelled","file_type":"media"})"},
        {"duration minutes truncate", [] { return FileSystemEvents::fileDurationExceeded("video", 3599, 3600, "v.mov"); },
         "file_duration_exceeded",
         R"({"file_type":"video","source":"noteUpload","duration_seconds":3599,"limit_seconds":3600,"duration_minutes":59,"limit_minutes":60,"timestamp":"@ts","file_name":"v.mov"})"},
        {"cleaned file with MB", [] { return FileSystemEvents::importedFileCleaned("uploadSuccess", "imported_", 1'572'864, "n1"); },
         "imported_file_cleaned", R"({"trigger":"uploadSuccess","prefix":"imported_","size_bytes":1572864,"size_mb":1.5,"note_id":"n1"})"},
        {"fallback picker has an empty map", [] { return FileSystemEvents::videoFallbackPickerInvoked(); }, "video_fallback_picker_invoked",
         "{}"},
        {"saved recording without a duration", [=] { return SavedRecordingEvents::savedRecordingDeleted(2048, recorded); },
         "saved_recording_deleted", R"({"timestamp":"@ts","size":2048,"duration":-1,"record_time":"2026-03-04T04:53:20.000"})"},
        {"saved recording with a duration", [=] { return SavedRecordingEvents::savedRecordingDeleted(2048, recorded, 0); },
         "saved_recording_deleted", R"({"timestamp":"@ts","size":2048,"duration":0,"record_time":"2026-03-04T04:53:20.000"})"},
        {"watch delivery failure with only a reason", [] { return WatchConnectivityEvents::deliveryFailed("durable_store_failed"); },
         "watch_delivery_failed", R"({"reason":"durable_store_failed","timestamp":"@ts"})"},
    });
}

// Covers transcription, live transcript, read-aloud and playback events, which differ in whether
// and where they place the timestamp.
TEST_F(CatalogueTest, TranscriptSpeakersAndPlayback) {
    // An audio duration of 0.0 counts as not known and is dropped, which leaves the eight keys
    // listed. A live session of 59'900 ms is reported as 59 seconds. The live transcript events
    // put the timestamp last, the read-aloud and playback ones put it first, and the transcript
    // seek has none. In the playback address only the value of "token" is replaced; "alt=media"
    // stays, so the link remains recognisable.
    checkEvents({
        {"read-aloud base keys then the event's own", [] { return TtsEvents::ttsGenerationStarted("n1", "auto"); }, "tts_generation_started",
         R"({"timestamp":"@ts","note_id":"n1","output_type":"SUMMARY","trigger":"auto"})"},
        {"voice sample has no note keys", [] { return TtsEvents::ttsVoiceSamplePlayed("aria"); }, "tts_voice_sample_played",
         R"({"timestamp":"@ts","voice":"aria"})"},
        {"transcription with zero audio duration has eight keys",
         [] { return TranscriptionEvents::transcriptionCompleted("n1", 10, 200, "en", 3.5, true, 0.0); }, "transcription_completed",
         R"({"timestamp":"@ts","note_id":"n1","segment_count":10,"total_words":200,"language":"en","has_meaningful_content":true,"processing_duration_secs":3.5,"success":true})"},
        {"reconnect window is always 30", [] { return LiveTranscriptEvents::reconnectGaveUp(5); }, "live_transcript_reconnect_gave_up",
         R"({"attempts":5,"window_seconds":30,"timestamp":"@ts"})"},
        {"live session seconds truncate", [] { return LiveTranscriptEvents::sessionEnded(59'900ms, 3, "user"); },
         "live_transcript_session_ended", R"({"duration_seconds":59,"final_segment_count":3,"reason":"user","timestamp":"@ts"})"},
        {"playback completed without note or duration", [] { return AudioPlaybackEvents::playbackCompleted("remote"); },
         "audio_playback_completed", R"({"timestamp":"@ts","source":"remote"})"},
        {"playback address keeps no access token",
         [] { return AudioPlaybackEvents::playbackFailed("timeout", "remote", "https://files.example/a.m4a?alt=media&token=abc"); },
         "audio_playback_failed", R"({"timestamp":"@ts","error_type":"timeout","source":"remote","url":"https://files.example/a.m4a?alt=media&token=redacted"})"},
        {"transcript playback has no timestamp", [] { return TranscriptPlaybackEvents::seekFromTap("n1", 12, "summary", "tap"); },
         "transcript_playback_seek_from_tap", R"({"note_id":"n1","position_sec":12,"surface":"summary","trigger":"tap"})"},
    });
}

// Covers limit checks and audio extraction, where the type of a number matters as much as its
// value: percentages over a limit are integers, while sizes, durations and coverage are reals.
TEST_F(CatalogueTest, ShareIntakeExtractionAndValidation) {
    // 5400 against 3600 is 1800 over, exactly 50 percent. One second over 3600 is 0.03 percent and
    // gives 0, although "exceeded_by_seconds" still says 1. 10 over 80 is 12.5 and gives 13, not
    // 12. The extraction calls pass integers such as 10, yet 10.0 is expected because the keys
    // hold reals. A coverage percent that is not given leaves its key out. The duration check
    // takes the session id and the retry flag first but writes them last.
    checkEvents({
        {"duration limit exceeded by half", [] { return ValidationEvents::youtubeDurationLimitExceeded(5400, 3600, "v", "t"); },
         "youtube_duration_limit_exceeded",
         R"({"video_duration_seconds":5400,"max_duration_seconds":3600,"exceeded_by_seconds":1800,"exceeded_by_percent":50,"timestamp":"@ts","video_id":"v","video_title":"t"})"},
        {"duration limit exceeded by a second", [] { return ValidationEvents::youtubeDurationLimitExceeded(3601, 3600, "v", "t"); },
         "youtube_duration_limit_exceeded",
         R"({"video_duration_seconds":3601,"max_duration_seconds":3600,"exceeded_by_seconds":1,"exceeded_by_percent":0,"timestamp":"@ts","video_id":"v","video_title":"t"})"},
        {"percent rounds half away from zero", [] { return ValidationEvents::youtubeDurationLimitExceeded(90, 80, "v", "t"); },
         "youtube_duration_limit_exceeded",
         R"({"video_duration_seconds":90,"max_duration_seconds":80,"exceeded_by_seconds":10,"exceeded_by_percent":13,"timestamp":"@ts","video_id":"v","video_title":"t"})"},
        {"quiz tool failure", [] { return ValidationEvents::quizGenerationFailed("n1", "validation_failure"); }, "tool_generation_failed",
         R"({"tool_type":"quiz","note_id":"n1","error":"validation_failure","timestamp":"@ts"})"},
        {"extraction without a coverage percent", [] { return AudioExtractionEvents::audioExtractionSucceeded(10, 2, 61.5, 80, false, "imp"); },
         "audio_extraction_succeeded",
         R"({"input_size_mb":10.0,"output_size_mb":2.0,"duration_seconds":61.5,"reduction_percent":80.0,"retry_attempted":false,"probe_ok":false,"import_session_id":"imp"})"},
        {"extraction with a coverage percent",
         [] { return AudioExtractionEvents::audioExtractionSucceeded(10, 2, 61.5, 80, true, "imp", 99.5); }, "audio_extraction_succeeded",
         R"({"input_size_mb":10.0,"output_size_mb":2.0,"duration_seconds":61.5,"reduction_percent":80.0,"retry_attempted":true,"probe_ok":true,"coverage_percent":99.5,"import_session_id":"imp"})"},
        {"coverage keys in their fixed order",
         [] { return AudioExtractionEvents::audioExtractionDurationCheck("imp", true, 100, 99, 99, 10, 2); }, "audio_extraction_duration_check",
         R"({"source_duration_secs":100.0,"extracted_duration_secs":99.0,"coverage_percent":99.0,"input_size_mb":10.0,"output_size_mb":2.0,"retry_attempted":true,"import_session_id":"imp"})"},
        {"signed-out share puts the timestamp first", [] { return ShareToAppEvents::shareToAppUserNull(true); }, "share_to_app_user_null",
         R"({"timestamp":"@ts","firebase_current_user_null":true})"},
    });
}

// Covers settings and account events that carry contact details. The expected literals fix how
// much of each remains: a name becomes a marker, and an address keeps its domain.
TEST_F(CatalogueTest, SettingsAccountAndProfile) {
    checkEvents({
        {"promotional opt-in has no timestamp", [] { return SettingsEvents::promoPushOptInToggled(true); }, "promo_push_opt_in_toggled",
         R"({"is_opted_in":true})"},
        {"feature request with an empty address", [] { return SettingsEvents::requestFeatureSubmitted("dark mode", "settings", ""); },
         "settings_action_request_feature_submit", R"({"timestamp":"@ts","feature_request":"dark mode","source":"settings"})"},
        {"feature request address right after the timestamp",
         [] { return SettingsEvents::requestFeatureSubmitted("dark mode", "settings", "ana@example.org"); },
         "settings_action_request_feature_submit",
         R"({"timestamp":"@ts","email":"***@example.org","feature_request":"dark mode","source":"settings"})"},
        {"creator application without location and links",
         [] { return SettingsEvents::creatorApplicationSubmitted("Ana Lima", "ana@example.org", "https://s.example/ana", "", false); },
         "settings_action_creator_application_submit",
         R"({"timestamp":"@ts","name":"[redacted]","email":"***@example.org","social_link":"https://s.example/ana","has_content_experience":false})"},
        {"creator application with location and links",
         [] { return SettingsEvents::creatorApplicationSubmitted("A", "a@b.c", "s", "Lisbon", true, "l1"); },
         "settings_action_creator_application_submit",
         R"({"timestamp":"@ts","name":"[redacted]","email":"***@b.c","social_link":"s","location":"Lisbon","has_content_experience":true,"content_links":"l1"})"},
        {"FAQ feedback with an empty comment keeps the reason",
         [] { return SettingsEvents::faqFeedbackSubmittedEvent("c1", "i1", false, "outdated", ""); }, "settings_faq_feedback_submitted",
         R"({"timestamp":"@ts","category_id":"c1","item_id":"i1","helpful":false,"reason":"outdated"})"},
        {"account deletion failure is never a cancellation", [] { return SettingsEvents::deleteAccountFailed("network", "e1"); },
         "delete_account_failed", R"({"timestamp":"@ts","is_cancellation":false,"error_code":"e1","error_type":"network"})"},
    });
}

// Covers calendar, meeting and chat events. Meeting flags are expected as the texts "true" and
// "false", while the calendar, share and chat flags are JSON booleans; the quotes in the literals
// make that difference part of the check.
TEST_F(CatalogueTest, CalendarMeetingBotAndChat) {
    // Two arguments, so that the hidden text also shows the separator and keeps the insertion
    // order: "{page: [redacted], email: [redacted]}". The row captures the map by reference, so it
    // has to stay alive until checkEvents returns.
    Json args = Json::object();
    args["page"] = "settings";
    args["email"] = "x@y.z";
    // The message length counts UTF-16 units: four letters, a space and an emoji that takes two
    // units make 7, whereas the same text is 10 bytes of UTF-8. The length comes from the real
    // message, not from the marker that replaces it. An empty message stays "" with length 0, so
    // it can be told from a hidden one. A fetch failure without a text reports "unknown", but bad
    // feedback without a reason just has fewer keys.
    checkEvents({
        {"meeting reminder booleans as text", [] { return MeetingBotEvents::meetingReminderSheetOpened("ev1", "push", false); },
         "meeting_reminder_sheet_opened", R"({"timestamp":"@ts","event_id":"ev1","source":"push","has_meeting_url":"false"})"},
        {"auto-join off as text", [] { return MeetingBotEvents::meetingBotAutoJoinToggled("ev1", false); }, "meeting_bot_auto_join_toggled",
         R"({"timestamp":"@ts","event_id":"ev1","new_value":"false"})"},
        {"reminder fetch failure without error text", [] { return MeetingBotEvents::meetingReminderFetchFailed("ev1"); },
         "meeting_reminder_fetch_failed", R"({"timestamp":"@ts","event_id":"ev1","error":"unknown"})"},
        {"successful calendar return", [] { return CalendarEvents::calendarOAuthRedirectReturned(true); }, "calendar_oauth_redirect_returned",
         R"({"timestamp":"@ts","success":true})"},
        {"authorisation address without its state",
         [] { return CalendarEvents::connectToProviderAuthUrlReceived("google", "https://accounts.example/o/auth?client_id=c&state=s3cr3t&scope=cal"); },
         "connect_to_provider_auth_url_received",
         R"({"timestamp":"@ts","provider":"google","auth_url":"https://accounts.example/o/auth?client_id=c&state=redacted&scope=cal"})"},
        {"manual share success", [] { return AttendeesShareEvents::reportManualShareResult("n1", true); }, "attendees_manual_share_result",
         R"({"timestamp":"@ts","note_id":"n1","success":true})"},
        {"chat opened never reports history", [] { return ChatEvents::opened("n1", "text"); }, "chat_session_opened",
         R"({"timestamp":"@ts","note_id":"n1","has_existing_history":false,"note_type":"text"})"},
        {"bad feedback without reason or text", [] { return ChatEvents::feedbackBad("n1", 4); }, "chat_feedback_submitted",
         R"({"timestamp":"@ts","note_id":"n1","feedback":"bad","message_count":4})"},
        {"tool call arguments keep only their names", [&] { return ChatEvents::toolCallTriggered("n1", "navigateToPage", args); },
         "chat_tool_called", R"({"timestamp":"@ts","note_id":"n1","function_name":"navigateToPage","arguments":"{page: [redacted], email: [redacted]}"})"},
        {"empty chat message", [] { return CrossNoteChatEvents::sent("", "", 0); }, "cross_note_chat_message_sent",
         R"({"timestamp":"@ts","session_id":"","message":"","message_length":0,"message_index":0})"},
        {"chat message text is hidden, its UTF-16 length kept",
         [] { return CrossNoteChatEvents::sent("s1", "caf\xc3\xa9 \xf0\x9f\x98\x80", 3); }, "cross_note_chat_message_sent",
         R"({"timestamp":"@ts","session_id":"s1","message":"[redacted]","message_length":7,"message_index":3})"},
    });
}

// Covers searches, filters and templates, mainly the flags and counts that follow from another
// argument.
TEST_F(CatalogueTest, HomeSearchTemplatesAndIntros) {
    // "is_empty" is true only for 0 results, and the row with 1 guards the boundary. The query is
    // trimmed before it is counted: two letters remain of the padded text, and the accented one
    // counts once although it is two bytes. Filter names are joined with "," and counted, and no
    // filters give "" and 0, with both keys kept. "is_auto" is true for "auto_format" while
    // "is_default" is false, and clearing the default reports the id "auto".
    checkEvents({
        {"no results", [] { return NoteSearchEvents::searchCompleted(0, 12, true); }, "note_search_completed",
         R"({"results_count":0,"total_count":12,"has_filters":true,"is_empty":true})"},
        {"one result", [] { return NoteSearchEvents::searchCompleted(1, 12, false); }, "note_search_completed",
         R"({"results_count":1,"total_count":12,"has_filters":false,"is_empty":false})"},
        {"filters with no category", [] { return NoteSearchEvents::filterApplied({}, "oldestFirst"); }, "note_filter_applied",
         R"({"filter_types":"","filter_count":0,"sort_mode":"oldestFirst"})"},
        {"search with filters", [] { return NoteSearchEvents::searchPerformed("  q\xc3\xa9  ", true, {"audio", "favorites"}); },
         "note_search_performed", R"({"query_length":2,"has_filters":true,"filter_types":"audio,favorites","filter_count":2})"},
        {"transcript search without matches", [] { return TranscriptSearchEvents::searchPerformed("n1", 0, 3); },
         "transcript_search_performed", R"({"note_id":"n1","match_count":0,"query_length":3,"has_results":false})"},
        {"default template cleared", [] { return TemplateEvents::defaultChanged(false); }, "template_default_changed",
         R"({"timestamp":"@ts","template_id":"auto","is_custom":false})"},
        {"template applied", [] { return TemplateEvents::applied("n1", "auto_format", false, 4, "medium"); }, "template_applied",
         R"({"timestamp":"@ts","note_id":"n1","template_id":"auto_format","is_custom":false,"is_auto":true,"surface":"mobile","is_default":false,"section_count":4,"length":"medium"})"},
        {"podcast search of an empty term", [] { return PodcastSearchEvents::searchSuccess("", 0); }, "podcast_search_success",
         R"({"search_term":"","results_count":0,"search_term_length":0})"},
        {"intro without a source", [] { return FeatureIntroEvents::introShown("folder"); }, "feature_intro_shown",
         R"({"timestamp":"@ts","intro_key":"folder"})"},
        {"widget prompt flags are always false", [] { return WidgetTutorialEvents::widgetTutorialPromptShown(3); },
         "widget_tutorial_prompt_shown", R"({"timestamp":"@ts","recording_count":3,"has_completed_tutorial":false,"widget_installed":false})"},
        {"first funnel page", [] { return SecondNoteFunnelEvents::screenViewed(1); }, "second_note_funnel_screen_viewed",
         R"({"timestamp":"@ts","screen":1})"},
    });
}

// Covers classes that compute little. What can go wrong here is a changed constant, a key that
// should have been left out, or a timestamp in another place, and the comparison by text catches
// all three.
TEST_F(CatalogueTest, ConstantsAndTimestampPositionsOfThePlainClasses) {
    // Language, name and permission-page events end with the timestamp, while most others here
    // start with it; the flow, folder and empty-state events have none. Constants such as the cap
    // of 500, the variants and the source texts are not passed by the calls, so these literals are
    // what holds them in place. The two permission rows are easily confused: one takes its source
    // as an argument and has no timestamp, the other has a fixed source and a timestamp.
    checkEvents({
        {"recommended update without store version", [] { return RecommendedUpdateEvents::shown("1.0.0"); }, "recommended_update_shown",
         R"({"timestamp":"@ts","current_version":"1.0.0"})"},
        {"language change puts the timestamp last", [] { return AppLanguageEvents::appLanguageChanged("en", "pt_BR"); },
         "app_language_changed", R"({"previous_locale":"en","new_locale":"pt_BR","timestamp":"@ts"})"},
        {"onboarding name change", [] { return OnboardingNameEvents::onboardingNameChanged("new", "old"); }, "onboarding_name_changed",
         R"({"new_onboarding_name":"new","old_onboarding_name":"old","timestamp":"@ts"})"},
        {"permission flow events carry no timestamp",
         [] { return PermissionEvents::permissionRequested("initial_permission_request", "Permission.microphone"); }, "permission_requested",
         R"({"source":"initial_permission_request","type":"Permission.microphone"})"},
        {"permission page constant source", [] { return PermissionEvents::notificationPermissionAccepted(); },
         "notification_permission_accepted", R"({"source":"permission_page","timestamp":"@ts"})"},
        {"consent entry point follows the timestamp", [] { return DataProtectionEvents::dataProtectionConsentShown("youtube"); },
         "data_protection_consent_shown", R"({"timestamp":"@ts","entry_point":"youtube"})"},
        {"rating trigger with optional keys left out", [] { return AppRatingEvents::thumbsUpTriggered("thumbs_up_summary"); },
         "app_rating_thumbs_up_triggered", R"({"timestamp":"@ts","output_type":"thumbs_up_summary"})"},
        {"speaker rename never clears", [] { return DiarizationEvents::logSpeakerNameUpdated("n1", "S1", true, 4, "all_segments"); },
         "diarization_speaker_name_updated",
         R"({"timestamp":"@ts","note_id":"n1","speaker_id":"S1","had_previous_name":true,"name_length":4,"is_clearing_name":false,"scope":"all_segments"})"},
        {"manual-order cap", [] { return FolderEvents::folderManualOrderCapExceeded("f1"); }, "folder_manual_order_cap_exceeded",
         R"({"folder_id":"f1","cap":500})"},
        {"empty-state create option", [] { return HomeEmptyStateEvents::createOptionPressed("record"); },
         "empty_state_create_option_pressed", R"({"option":"record","variant":"reduced_create"})"},
        {"sample-note call to action", [] { return SampleNoteCtaEvents::createFirstNoteTappedEvent(); },
         "sample_note_create_first_note_cta_tapped", R"({"timestamp":"@ts","variant":"test"})"},
        {"statistics opened from the settings", [] { return MilestoneEvents::myStatsOpenedEvent(); }, "my_stats_opened",
         R"({"timestamp":"@ts","source":"settings"})"},
        {"profile photo failure stage", [] { return ProfileEvents::profilePhotoUploadFailed("camera", "e"); }, "profile_photo_upload_failed",
         R"({"timestamp":"@ts","source":"camera","stage":"upload","error":"e"})"},
        {"meeting brief", [] { return MeetingBriefEvents::meetingBriefViewed("ev", true, 3, "en"); }, "mobile_meeting_brief_viewed",
         R"({"timestamp":"@ts","event_id":"ev","source":"upcoming_meeting_sheet","has_citations":true,"citation_count":3,"language":"en"})"},
    });
}

// Shows that building an event depends on nothing but its arguments and the clock: the same call
// made at two times may differ in one key only.
TEST_F(CatalogueTest, RepeatedBuildsDifferOnlyInTheTimestamp) {
    auto first = NoteDetailEvents::thumbsUp("n1", "text", "summary", false);
    // A lambda without captures converts to the function pointer the clock needs; fixedNow is a
    // free function and so needs no capture. It must be installed after the first event is built,
    // and it stays in force until TearDown.
    setEventClock([] { return fixedNow() + 1ms; });
    auto second = NoteDetailEvents::thumbsUp("n1", "text", "summary", false);
    // The names are equal, so the inequality has to come from the parameters, where deepEqual
    // finds different timestamp texts.
    EXPECT_NE(first, second);
    // Copies, because the events hold their parameters as const and the timestamp is about to be
    // removed.
    Json a = *first.parameters(), b = *second.parameters();
    // One millisecond after .123. Without this check, a pair that differed for some other reason
    // would still pass the inequality above.
    EXPECT_EQ(b["timestamp"], "2026-03-04T05:06:07.124");
    a.erase("timestamp");
    b.erase("timestamp");
    // Once the timestamps are gone nothing may differ. This is the JSON library's own comparison,
    // which for ordered_json also takes key order into account, so it is stricter about order than
    // the == of the events.
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace tess::app

/*
 * Tests the host end of the page protocol against a page that is only a list of received messages,
 * then the default device helpers. A test fills in the delegate, calls start(), and speaks as the
 * page through say(); it then checks the replies, the callbacks the owner got and the log lines.
 * Time and posted work advance only through the fake loop, which say() runs after each text. The
 * last test stands apart: it swaps functions on a shared device object and puts the defaults back.
 */
#include "tess/onboarding/onboarding_host.hpp"
#include "tess/onboarding/transport.hpp"

#include <tess/runtime/event_loop.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace tess;
using namespace tess::onboarding;

namespace {

// A transport whose page is a list: what reached it, in order.
class PageTransport final : public BufferedTransport {
 public:
  using BufferedTransport::BufferedTransport;
  std::vector<Json> page;
  bool disposed = false;
  // Enters through receiveText(), so decoding and the release of held messages are exercised as
  // with a real channel.
  void say(const std::string& text) { receiveText(text); }

 protected:
  void deliver(const Json& message) override { page.push_back(message); }
  void disposeTransport() override { disposed = true; }
};

// The transport and the host log into the same list. A line starts with "E " when flagged as an
// error and with "D " otherwise, and the expectations match that prefix.
struct HostFixture : ::testing::Test {
  FakeEventLoop loop;
  std::shared_ptr<PageTransport> transport = std::make_shared<PageTransport>(
      [this](const std::string& line, bool isError) { lines.push_back((isError ? "E " : "D ") + line); });
  std::shared_ptr<OnboardingHostDelegate> delegate = std::make_shared<OnboardingHostDelegate>();
  std::vector<std::string> lines;
  std::vector<std::string> flows;
  std::vector<Json> completions;
  int closes = 0;
  std::shared_ptr<OnboardingHost> host;

  void start() {
    OnboardingHost::Options o;
    o.transport = transport;
    o.delegate = delegate;
    o.logger = [this](const std::string& line, bool isError) { lines.push_back((isError ? "E " : "D ") + line); };
    o.onHandshake = [this](const std::string& flow) { flows.push_back(flow); };
    o.onComplete = [this](const Json& data) { completions.push_back(data); };
    o.onClose = [this] { ++closes; };
    host = OnboardingHost::create(std::move(o));
  }
  void say(const std::string& text) {
    transport->say(text);
    // Held messages are posted rather than sent at once, so the loop has to run before the page
    // list is complete.
    loop.runPending();
  }
  // The page must have received something: back() on an empty vector is undefined.
  const Json& last() const { return transport->page.back(); }
};

}  // namespace

TEST_F(HostFixture, HandshakeIsAnsweredFirstThenHeldMessagesInOrder) {
  delegate->permissions = {Permission::microphone};
  delegate->onCheckPermission([](Permission) { return Future<PermissionStatus>::value(PermissionStatus::granted); });
  delegate->onComplete([](const Json&) {});
  start();
  // Both messages are created before the page speaks. The set-data takes id h0, while the ack,
  // created later, gets h2 and still arrives first.
  host->setData("is_signed_in", false);
  host->resume();
  EXPECT_TRUE(transport->page.empty());

  say(R"({"v":1,"id":"p1","type":"handshake","payload":{"flowId":"flow-a"}})");
  ASSERT_EQ(transport->page.size(), 3u);
  EXPECT_EQ(transport->page[0]["type"], "handshake-ack");
  EXPECT_EQ(transport->page[0]["id"], "h2");
  EXPECT_EQ(transport->page[0]["replyTo"], "p1");
  // The verbs follow the handlers set above: request-permission, callback and authenticate have
  // none and are absent. Comparing the dumped text also fixes their order.
  EXPECT_EQ(transport->page[0]["payload"]["capabilities"]["verbs"].dump(),
            R"(["check-permission","complete","permission-changed","resume","set-data","capabilities-changed"])");
  EXPECT_EQ(transport->page[1]["type"], "set-data");
  EXPECT_EQ(transport->page[1]["id"], "h0");
  EXPECT_EQ(transport->page[2]["type"], "resume");

  // A repeated handshake is acknowledged again, but the owner hears of the same flow once.
  say(R"({"v":1,"id":"p2","type":"handshake","payload":{"flowId":"flow-a"}})");
  EXPECT_EQ(last()["replyTo"], "p2");
  EXPECT_EQ(flows, std::vector<std::string>{"flow-a"});
}

TEST_F(HostFixture, RequestsAreAnsweredOnceOrRefused) {
  delegate->permissions = {Permission::microphone};
  int checks = 0;
  delegate->onCheckPermission([&](Permission) {
    ++checks;
    return Future<PermissionStatus>::value(PermissionStatus::prompt);
  });
  delegate->callbacks = std::vector<std::string>{"send-desktop-link"};
  delegate->onCallback([](const std::string&, const std::optional<Json>&) -> Future<CallbackOutcome> {
    return Future<CallbackOutcome>::error(std::make_exception_ptr(std::runtime_error("down")));
  });
  start();
  // This permission is not among those the delegate declares, so the answer comes without asking
  // the handler and checks stays 0.
  say(R"({"v":1,"id":"a","type":"check-permission","payload":{"permission":"contacts"}})");
  EXPECT_EQ(last()["payload"].dump(), R"({"permission":"contacts","status":"unsupported"})");
  EXPECT_EQ(checks, 0);
  say(R"({"v":1,"id":"b","type":"check-permission","payload":{"permission":"microphone"}})");
  EXPECT_EQ(last()["payload"]["status"], "prompt");
  // The permission is declared, but there is no request handler, so the reply is an error naming
  // the verb.
  say(R"({"v":1,"id":"c","type":"request-permission","payload":{"permission":"microphone"}})");
  EXPECT_EQ(last()["payload"].dump(), R"({"code":"unsupported","message":"request-permission"})");
  say(R"({"v":1,"id":"d","type":"callback","payload":{"name":"other"}})");
  EXPECT_EQ(last()["payload"]["message"], "callback \"other\"");
  // This name is on the list, so the handler runs and its future fails. The page learns the code
  // and the verb, not the "down" text.
  say(R"({"v":1,"id":"e","type":"callback","payload":{"name":"send-desktop-link","data":{}}})");
  EXPECT_EQ(last()["payload"].dump(), R"({"code":"handler-failed","message":"callback"})");
  EXPECT_EQ(last()["replyTo"], "e");
  say(R"({"v":1,"id":"f","type":"authenticate","payload":{"action":"sign-in"}})");
  EXPECT_EQ(last()["payload"]["message"], "authenticate");
}

TEST_F(HostFixture, MalformedPageMessagesAreRefusedOrIgnoredNeverActedOn) {
  int completes = 0;
  delegate->onComplete([&](const Json&) { ++completes; });
  start();
  say(R"({"v":1,"id":"p0","type":"handshake","payload":{"flowId":"f"}})");
  // The handshake has already opened the page, so a reply to the texts below would show up as
  // growth beyond this count.
  const std::size_t before = transport->page.size();
  say("not json");
  say("[1,2,3]");
  // A version given as a string gets silence, whereas the numeric 2 further down is answered with
  // version-mismatch.
  say(R"({"v":"1","type":"complete"})");
  say("");
  EXPECT_EQ(transport->page.size(), before);

  say(R"({"v":2,"id":"x","type":"complete","payload":{"data":{}}})");
  EXPECT_EQ(last()["payload"].dump(), R"({"code":"version-mismatch","message":"message is protocol v2; this end speaks v1","supported":1})");
  EXPECT_EQ(last()["replyTo"], "x");
  // Without an id there is nothing to refer back to, so the error carries no replyTo.
  say(R"({"v":1,"type":"complete","payload":{"data":{"q":[1]}}})");
  EXPECT_EQ(last()["payload"]["code"], "malformed");
  EXPECT_FALSE(last().contains("replyTo"));
  // The envelope is accepted here and the data inside it refused, hence a different code. The
  // completion handler still does not run.
  say(R"({"v":1,"id":"y","type":"complete","payload":{"data":{"q":[1]}}})");
  EXPECT_EQ(last()["payload"]["code"], "invalid-payload");
  EXPECT_EQ(completes, 0);
  EXPECT_TRUE(completions.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "D [ob3] Ignoring a non-JSON payload on OB3Host"), lines.end());
}

TEST_F(HostFixture, CompletionReachesTheOwnerEvenWhenTheAppsHandlerThrows) {
  // The throw is logged and must not stop the host's own onComplete, which is how the owner learns
  // that the flow ended.
  delegate->onComplete([](const Json&) { throw std::runtime_error("bookkeeping"); });
  start();
  say(R"({"v":1,"id":"c1","type":"complete","payload":{"data":{"user_type":"student"}}})");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0]["user_type"], "student");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "E [ob3] Handler for \"complete\" threw: bookkeeping"), lines.end());
  say(R"({"v":1,"id":"c2","type":"close","payload":{}})");
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(transport->page.empty());  // notifications are never answered
}

TEST_F(HostFixture, TheBufferHoldsSixtyFourAndAClosedHostSendsNothing) {
  start();
  // Of d0 to d65 the first 64 are kept; d64 and d65 are refused, with one warning for both.
  for (int i = 0; i < 66; ++i) host->setData("d" + std::to_string(i), i);
  EXPECT_EQ(transport->buffered(), 64u);
  const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Dropping outbound messages: 64 are buffered") != std::string::npos;
  });
  EXPECT_EQ(warnings, 1);
  // The close message is the first thing the page says, so it releases the buffer. It gets no
  // answer itself, which leaves exactly 64 messages.
  say(R"({"v":1,"id":"p","type":"close","payload":{}})");
  EXPECT_EQ(transport->page.size(), 64u);
  EXPECT_EQ(transport->page.front()["payload"]["datapoint"], "d0");

  host->dispose();
  EXPECT_TRUE(transport->disposed);
  // The closed transport refuses the message, and the host reports that as an error in the log.
  host->setData("late", true);
  EXPECT_EQ(lines.back(), "E [ob3] Failed to send a message to the page: set-data");
  // Dropped on arrival, so closes keeps the 1 from the earlier message.
  say(R"({"v":1,"id":"q","type":"close","payload":{}})");
  EXPECT_EQ(closes, 1);
}

TEST(OnboardingDefaults, HapticsUrlsAndDeviceType) {
  auto& device = onboardingDevice();
  std::vector<std::pair<std::string, bool>> opened;
  std::vector<OnboardingDevice::Impact> impacts;
  device.launchUrl = [&](const std::string& url, bool external) { opened.emplace_back(url, external); };
  device.haptic = [&](OnboardingDevice::Impact i) { impacts.push_back(i); };
  device.firstDisplayLogicalSize = [] { return std::optional<std::pair<double, double>>({390, 844}); };
  // Two of these five calls launch something: the https address externally and the app's own
  // scheme as a deep link. The same scheme as a popup, the javascript: address and the malformed
  // text are ignored.
  openUrl("https://tessivane.app/desktop", UrlTarget::external);
  openUrl("tessivane://home", UrlTarget::deepLink);
  openUrl("tessivane://home", UrlTarget::popup);
  openUrl("javascript:alert(1)", UrlTarget::deepLink);
  openUrl("not a url", UrlTarget::popup);
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, bool>>{{"https://tessivane.app/desktop", true}, {"tessivane://home", false}}));
  playHaptic(HapticType::success);
  playHaptic(HapticType::error);
  playHaptic(HapticType::selection);
  EXPECT_EQ(impacts, (std::vector<OnboardingDevice::Impact>{OnboardingDevice::Impact::medium, OnboardingDevice::Impact::heavy,
                                                            OnboardingDevice::Impact::selection}));
  EXPECT_EQ(defaultDeviceType(), "phone");
  // The size alone decides: 390 by 844 gave a phone, 1024 by 768 gives a tablet.
  device.firstDisplayLogicalSize = [] { return std::optional<std::pair<double, double>>({1024, 768}); };
  EXPECT_EQ(defaultDeviceType(), "tablet");
  // The device object outlives the test, and the functions set above refer to its local variables,
  // so they must be removed before it returns.
  device = OnboardingDevice{};
  EXPECT_EQ(defaultDeviceType(), "phone");
}

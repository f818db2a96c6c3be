// Opening the web app from the app: the campaign stamp, the one-time sign-in code for a signed-in
// user, the plain link for a guest or a failed code, and other sites opened as they are.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tess/app/features/intake/web_handoff_service.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

// Each open() builds a new service over fake ports, runs the flow to its end on the fake loop and
// returns the outcome. Tests choose the sign-in state, the code and the launch result beforehand,
// then read how many codes were requested and which links were passed to the launcher. Links are
// recorded before the launch result is given, so `opened` also holds those that failed to open,
// and it accumulates over several calls on one rig.
struct WebHandoffRig {
  FakeEventLoop loop;
  bool member = false;
  std::optional<std::string> code = std::string("c/1");
  bool launched = true;
  int mints = 0;
  std::vector<std::string> opened;

  WebHandoffOutcome open(const std::string& campaign, const std::string& target) {
    WebHandoffService service(WebHandoffPorts{
        .webOrigin = "https://web.example",
        .webAppHosts = {"web.example", "alt.example", "dev.example"},
        .signedInNonGuest = [this] { return member; },
        .createWebAuthCode =
            [this] {
              ++mints;
              return Future<std::optional<std::string>>::value(code);
            },
        .launchExternal =
            [this](const std::string& url) {
              opened.push_back(url);
              return Future<bool>::value(launched);
            }});
    auto outcome = service.openWeb(campaign, target);
    outcome.ignore();
    loop.runPending();
    return outcome.get();
  }
};

TEST(WebHandoff, PathsAreStampedAndSignedInUsersTravelThroughTheHandOver) {
  struct Case {
    bool member;
    // For a member, both nullopt and an empty string count as no code and lead to the plain link.
    std::optional<std::string> code;
    std::string target;
    WebHandoffOutcome outcome;
    std::string opened;
  };
  const std::string stamp = "utm_source=tessivane_app&utm_medium=app_cta&utm_campaign=faq%20article";
  // " /a?x=1#part " is trimmed, and the stamp goes after the existing query but before the
  // fragment: "/a?x=1&utm_source=...#part". A target that already has utm_source keeps its own and
  // gets no stamp. The other web app hosts are rewritten to web.example, and a bare host gains
  // "/". In the hand-over the stamped path is itself encoded as the redirect value, so the
  // campaign's space becomes %20 and then %2520.
  const std::vector<Case> cases = {
      {false, "c", "settings/team", WebHandoffOutcome::plainSignedOut, "https://web.example/settings/team?" + stamp},
      {false, "c", " /a?x=1#part ", WebHandoffOutcome::plainSignedOut, "https://web.example/a?x=1&" + stamp + "#part"},
      {false, "c", "https://alt.example/s?utm_source=mail", WebHandoffOutcome::plainSignedOut,
       "https://web.example/s?utm_source=mail"},
      {false, "c", "https://dev.example", WebHandoffOutcome::plainSignedOut, "https://web.example/?" + stamp},
      {true, "c/1", "settings/team", WebHandoffOutcome::handoff,
       "https://web.example/auth/handoff?code=c%2F1&redirect=%2Fsettings%2Fteam%3F" +
           std::string("utm_source%3Dtessivane_app%26utm_medium%3Dapp_cta%26utm_campaign%3Dfaq%2520article")},
      {true, std::nullopt, "/x", WebHandoffOutcome::plainMintFailed, "https://web.example/x?" + stamp},
      {true, "", "/x", WebHandoffOutcome::plainMintFailed, "https://web.example/x?" + stamp},
      {true, "c", "https://other.example/page?q=1", WebHandoffOutcome::foreignHost, "https://other.example/page?q=1"},
      {false, "c", "other.example/page", WebHandoffOutcome::foreignHost, "https://other.example/page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    WebHandoffRig rig;
    rig.member = c.member;
    rig.code = c.code;
    EXPECT_EQ(rig.open("faq article", c.target), c.outcome);
    // Exactly one link is launched per call; a failed code must not lead to two.
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0], c.opened);
    // A guest or another site never asks the back end for a code.
    if (!c.member || c.outcome == WebHandoffOutcome::foreignHost) {
      EXPECT_EQ(rig.mints, 0);
    }
  }
}

TEST(WebHandoff, AnUnparseableTargetOrAnUnopenedLinkIsNotOpened) {
  WebHandoffRig rig;
  // Blank targets and paths with an inner space are rejected before the launcher is reached, so
  // `opened` stays empty. The later "/a" is valid and does reach it, but the launcher reports
  // failure, which gives the same outcome with one recorded link.
  EXPECT_EQ(rig.open("c", "   "), WebHandoffOutcome::notOpened);
  EXPECT_EQ(rig.open("c", "/a b"), WebHandoffOutcome::notOpened);
  EXPECT_TRUE(rig.opened.empty());
  rig.launched = false;
  EXPECT_EQ(rig.open("c", "/a"), WebHandoffOutcome::notOpened);
  EXPECT_EQ(rig.opened.size(), 1u);
  EXPECT_STREQ(toString(WebHandoffOutcome::plainMintFailed), "plain_mint_failed");
}

}  // namespace
}  // namespace tess::app

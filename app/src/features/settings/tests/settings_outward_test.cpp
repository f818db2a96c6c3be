// The rules behind the outward rows and the account linking: which follow-us links are usable and
// in what order, the forms' e-mail check and length count, the merge sheet's answer, when
// unlinking is offered, what counts as linking, and the promotional consent read from the user's
// document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/features/settings/account_linking.hpp"
#include "tess/app/features/settings/community.hpp"
#include "tess/cloud/auth.hpp"

namespace tess::app {
namespace {

using nlohmann::json;

std::vector<std::string> linkKeys(const std::vector<FollowUsLink>& links) {
  std::vector<std::string> keys;
  for (const auto& l : links) keys.push_back(l.key);
  return keys;
}

TEST(FollowUsLinks, OnlyTrimmedNonBlankTextsCountAndTheServicesKeepTheirOrder) {
  EXPECT_TRUE(usableFollowUsLinks(json{{"youtube", "   "}}).empty());
  const auto padded = usableFollowUsLinks(json{{"youtube", "  https://yt.example/t  "}});
  ASSERT_EQ(padded.size(), 1u);
  EXPECT_EQ(padded[0].link, "https://yt.example/t");
  // The map's order does not matter; values that are not texts and unknown keys are left out.
  const auto all = usableFollowUsLinks(
      json{{"bluesky", "b"}, {"x", "x"}, {"instagram", "i"}, {"tiktok", 7}, {"youtube", nullptr}, {"mastodon", "m"}});
  EXPECT_EQ(linkKeys(all), (std::vector<std::string>{"instagram", "x", "bluesky"}));
  EXPECT_TRUE(usableFollowUsLinks(json::array({"instagram"})).empty());
}

TEST(FeedbackForms, EmailPatternAndTypedLength) {
  for (const auto& [email, valid] : std::vector<std::pair<std::string, bool>>{{"kim@example.com", true},
                                                                             {"  kim.o+tag@mail.example.org ", true},
                                                                             {"kim@example.c", false},
                                                                             {"kim@@example.com", false},
                                                                             {"kim example@x.com", false},
                                                                             {"", false},
                                                                             {"kim@example.com\nx@y.com", false}}) {
    EXPECT_EQ(isValidFormEmail(email), valid) << email;
  }
  EXPECT_EQ(typedLength("héllo wörld"), 11u);
  // A request counts its characters from the first to the last that is not blank: twenty spaces
  // are nothing to send, while the spaces between words count.
  EXPECT_EQ(featureRequestLength(std::string(19, 'a')), 19u);
  EXPECT_EQ(featureRequestLength(std::string(20, ' ')), 0u);
  EXPECT_EQ(featureRequestLength("  Dark mode for notes!  "), 20u);
}

TEST(AccountMergeRequest, TheSheetAnswersOnlyWithAnAddressAndLeavesEmptyNotesOut) {
  EXPECT_FALSE(accountMergeResultFrom("", true, "x"));
  EXPECT_FALSE(accountMergeResultFrom("   ", true, "x"));
  EXPECT_EQ(accountMergeResultFrom(" other@example.com ", false, "  "),
            (AccountMergeRequestResult{"other@example.com", false, std::nullopt}));
  EXPECT_EQ(accountMergeResultFrom("o@example.com", true, " keep mine \n"), (AccountMergeRequestResult{"o@example.com", true, "keep mine"}));
}

cloud::User userWith(std::vector<std::string> providers, bool anonymous = false) {
  cloud::User u;
  u.uid = "u1";
  u.isAnonymous = anonymous;
  for (auto& p : providers) {
    cloud::UserInfo info;
    info.providerId = p;
    u.providerData.push_back(info);
  }
  return u;
}

TEST(AccountLinking, UnlinkNeedsTheFlagAndTwoKnownMethodsAndLinkingMeansLeavingGuesthood) {
  EXPECT_FALSE(canUnlinkMethods(userWith({"apple.com"}), true));
  EXPECT_FALSE(canUnlinkMethods(userWith({"apple.com", "google.com"}), false));
  EXPECT_TRUE(canUnlinkMethods(userWith({"apple.com", "google.com"}), true));
  EXPECT_FALSE(canUnlinkMethods(userWith({"apple.com", "github.com"}), true));  // only the four known methods count

  const std::optional<cloud::User> nobody, guest = userWith({}, true), apple = userWith({"apple.com"});
  EXPECT_TRUE(isLinkedTransition(guest, apple));
  EXPECT_TRUE(isLinkedTransition(nobody, apple));
  EXPECT_FALSE(isLinkedTransition(apple, nobody));  // a sign-out is not a link
  EXPECT_FALSE(isLinkedTransition(apple, userWith({"apple.com", "google.com"})));
  EXPECT_FALSE(isLinkedTransition(guest, guest));

  EXPECT_EQ(providerDisplayName("microsoft.com", "Email"), "Microsoft");
  EXPECT_EQ(providerDisplayName("password", "E-Mail"), "E-Mail");
  EXPECT_EQ(providerDisplayName("github.com", "Email"), "github.com");
}

TEST(PromoPushConsent, OnlyAnExplicitFalseIsAnOptOut) {
  EXPECT_TRUE(PromoPushConsentRepository::consentOf(json::object()));
  EXPECT_TRUE(PromoPushConsentRepository::consentOf(json()));
  EXPECT_TRUE(PromoPushConsentRepository::consentOf(json{{"promoPushOptIn", true}}));
  EXPECT_FALSE(PromoPushConsentRepository::consentOf(json{{"promoPushOptIn", false}}));
  EXPECT_TRUE(PromoPushConsentRepository::consentOf(json{{"promoPushOptIn", "false"}}));
}

}  // namespace
}  // namespace tess::app

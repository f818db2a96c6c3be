#include "tess/app/core/utils/mail_links.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

const std::string kSupport = TESS_SUPPORT_EMAIL;

TEST(SupportMailTest, BodyCarriesTheDiagnosticBlock) {
  const nlohmann::ordered_json params = {{"app_version", "2.3.0"}, {"app_build_number", "120"},
                                         {"platform", "ios"},      {"device_model", "iPhone15,2"},
                                         {"system_version", "18.1"}, {"country_code", "NL"}};
  EXPECT_EQ(buildSupportEmailBodyFrom(params, std::string("u1"), std::string("Hello")),
            "Hello\n\n\nUser ID: u1\nApp Version: 2.3.0 (120)\nPlatform: iOS 18.1\nDevice: iPhone15,2\nDevice Region: NL");

  const nlohmann::ordered_json sparse = {{"device_model", "iPad Pro"}, {"android_version", "14"}};
  EXPECT_EQ(buildSupportEmailBodyFrom(sparse, std::nullopt, std::string("")),
            "\nUser ID: null\nApp Version: Unknown (Unknown)\nPlatform: iOS 14\nDevice: iPad Pro\nDevice Region: Unknown");

  FakeEventLoop loop;
  auto body = buildSupportEmailBody([&] { return Future<nlohmann::ordered_json>::value(params); }, std::nullopt);
  loop.runPending();
  EXPECT_NE(body.get().find("Platform: iOS 18.1"), std::string::npos);
}

TEST(SupportMailTest, SubjectAndLink) {
  EXPECT_EQ(supportEmailSubject(std::nullopt), "Tessivane Support");
  EXPECT_EQ(supportEmailSubject(std::string("")), "Tessivane Support");
  EXPECT_EQ(supportEmailSubject(std::string("u1")), "Tessivane Support -- u1");
  EXPECT_EQ(buildSupportMailLink("a b\nc\r\nd", "Tessivane Support", kSupport),
            "mailto:" + kSupport + "?subject=Tessivane%20Support&body=a%20b%0D%0Ac%0D%0Ad&cc=" +
                encodeUriComponent(kSupport));
  EXPECT_EQ(buildSupportMailLink("x", "s", std::string("")), "mailto:" + kSupport + "?subject=s&body=x");
  EXPECT_EQ(encodeUriComponent("a&b=c?d/é"), "a%26b%3Dc%3Fd%2F%C3%A9");
}

TEST(SupportMailTest, WithoutAMailAppTheAddressIsCopiedLoggedAndShown) {
  FakeEventLoop loop;
  const auto l10n = lookupAppLocalizations(LocaleTag("en"));
  std::vector<std::string> urls, clipboard, warnings, events;
  bool launcherAnswers = false;
  bool launcherThrows = false;
  SupportMailServices services{
      [&](const std::string& url) -> Future<bool> {
        urls.push_back(url);
        if (launcherThrows) throw std::runtime_error("no handler");
        return Future<bool>::value(launcherAnswers);
      },
      [&](const std::string& text) {
        clipboard.push_back(text);
        return Future<void>::value();
      },
      [&](const LoggingEvent& e) { events.push_back(e.name()); },
      [&](const std::string& m) { warnings.push_back(m); }};

  auto sent = sendSupportEmail("body", *l10n, services, std::string("u7"));
  loop.runPending();
  EXPECT_TRUE(sent.isCompleted());
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_NE(urls[0].find("subject=Tessivane%20Support%20--%20u7"), std::string::npos);
  EXPECT_EQ(clipboard, std::vector<std::string>{kSupport});
  EXPECT_EQ(events, std::vector<std::string>{"support_email_client_unavailable"});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(kSupport), std::string::npos);

  launcherThrows = true;
  auto thrown = sendEmail("b", *l10n, services, "s");
  loop.runPending();
  EXPECT_NO_THROW(thrown.get());
  EXPECT_EQ(clipboard.size(), 2u);

  launcherThrows = false;
  launcherAnswers = true;
  auto opened = sendEmail("b", *l10n, services, "s");
  loop.runPending();
  EXPECT_EQ(clipboard.size(), 2u);
  EXPECT_EQ(warnings.size(), 2u);
}

TEST(EmailUtilsTest, MailLinkEncodesEveryPartIncludingTheRecipient) {
  EXPECT_EQ(EmailUtils::buildMailLink("", "Hi\nthere", "Notes: Q1", std::string("ann@example.com")),
            "mailto:ann@example.com?subject=Notes%3A%20Q1&body=Hi%0D%0Athere");
  EXPECT_EQ(EmailUtils::buildMailLink("sent from app", "body\r", "s"),  // "\r" + "\n\n" is two breaks
            "mailto:?subject=s&body=body%0D%0A%0D%0Asent%20from%20app");
  EXPECT_EQ(EmailUtils::buildMailLink("", "a\rb", "s"), "mailto:?subject=s&body=a%0D%0Ab");
  // A recipient from outside data cannot add header fields.
  EXPECT_EQ(EmailUtils::buildMailLink("", "b", "s", std::string("a@x.com?bcc=evil@y.com&")),
            "mailto:a@x.com%3Fbcc%3Devil@y.com%26?subject=s&body=b");

  FakeEventLoop loop;
  std::string launched;
  auto ok = EmailUtils::launchEmailClient("", "b", "s", std::string("a@x.com"), [&](const std::string& url) {
    launched = url;
    return Future<bool>::value(true);
  });
  loop.runPending();
  EXPECT_TRUE(ok.get());
  EXPECT_EQ(launched, "mailto:a@x.com?subject=s&body=b");
}

TEST(EmailUtilsTest, IsValidEmail) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"  jane.doe+notes@my-mail.example.com ", true},
      {"a_b@x.io", true},
      {"user@localhost", false},
      {"a@@b.com", false},
      {"a@b@c.com", false},
      {"no at sign", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(EmailUtils::isValidEmail(text), valid) << text;
}

TEST(AccountMergeIntroTest, BuildsTheRequestText) {
  EXPECT_EQ(buildAccountMergeIntro(std::string("me@x.com"),
                                   {{"google.com", std::string("me@gmail.com")}, {"apple.com", std::nullopt},
                                    {"github.com", std::string("")}},
                                   true, "other@x.com", "password", std::string("  please keep my notes  ")),
            "=== ACCOUNT MERGE REQUEST ===\n\n"
            "Signed-in account (where notes live):\n"
            "  Email: me@x.com\n"
            "  Linked providers: Google (me@gmail.com), Apple, github.com\n"
            "\nAccount being linked (target):\n"
            "  Provider: Email\n"
            "  Email: other@x.com\n\n"
            "Account to keep: Signed-in account (my notes)\n\n"
            "User notes: please keep my notes");
  EXPECT_EQ(buildAccountMergeIntro(std::nullopt, {}, false, "", "apple.com", std::string("   ")),
            "=== ACCOUNT MERGE REQUEST ===\n\n"
            "Signed-in account (where notes live):\n"
            "  Email: Unknown\n"
            "\nAccount being linked (target):\n"
            "  Provider: Apple\n"
            "  Email: Unknown\n\n"
            "Account to keep: The other account");
}

}  // namespace
}  // namespace tess::app

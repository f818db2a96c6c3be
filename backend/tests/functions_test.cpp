/*
 * Sends requests to the back end's callable functions and its flags endpoint, and checks the HTTP
 * code, the JSON answer and what was stored. SetUp registers three functions on the fixture's
 * server, and the tests reach them through call() with a name, data and a token. Where the request
 * body has to break the usual shape, the tests go through wire_ directly. One test also looks into
 * the server's document store, and another rewrites flags.json in the data folder between
 * requests.
 */
#include "tess/backend/api_error.hpp"
#include "tess/backend/document_db.hpp"
#include "wire_client.hpp"

#include <fstream>

namespace tess::backend::test {
namespace {

using nlohmann::json;

class FunctionsTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    server_->registerCallable("whoami", [](const Caller& c, const json& data) { return json{{"uid", c.uid}, {"echo", data}}; });
    // The request chooses the error, so one function serves the whole table of codes: data
    // {"code": "not-found"} throws ApiError("not-found") with details {"error_code":
    // "x_not-found"}.
    server_->registerCallable("fail", [](const Caller&, const json& data) -> json {
      throw ApiError(data["code"].get<std::string>(), "failed on purpose", json{{"error_code", "x_" + data["code"].get<std::string>()}});
    });
    // This is not an ApiError, so it takes the path for unexpected exceptions. The word "secret"
    // in its text is what the test later searches the answer for.
    server_->registerCallable("crash", [](const Caller&, const json&) -> json { throw std::runtime_error("secret detail"); });
  }
};

TEST_F(FunctionsTest, CallableGetsTheVerifiedCallerAndData) {
  Session s = anonymous();
  int status = 0;
  json r = call("whoami", json{{"n", 1}}, s.idToken, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(r["result"]["uid"], s.uid);
  EXPECT_EQ(r["result"]["echo"]["n"], 1);
  // Health answers without a token.
  EXPECT_EQ(call("health", nullptr, "")["result"]["status"], "ok");
}

TEST_F(FunctionsTest, EachFailureStatusTravelsWithItsHttpCodeAndDetails) {
  Session s = anonymous();
  // Several codes share an HTTP number: 400 stands for three of them, 500 for three and 409 for
  // two. The HTTP code alone cannot tell them apart, so the status string is compared as well.
  struct Case {
    const char* code;
    const char* status;
    int http;
  } cases[] = {
      {"cancelled", "CANCELLED", 499},          {"unknown", "UNKNOWN", 500},
      {"invalid-argument", "INVALID_ARGUMENT", 400}, {"deadline-exceeded", "DEADLINE_EXCEEDED", 504},
      {"not-found", "NOT_FOUND", 404},          {"already-exists", "ALREADY_EXISTS", 409},
      {"permission-denied", "PERMISSION_DENIED", 403}, {"resource-exhausted", "RESOURCE_EXHAUSTED", 429},
      {"failed-precondition", "FAILED_PRECONDITION", 400}, {"aborted", "ABORTED", 409},
      {"out-of-range", "OUT_OF_RANGE", 400},    {"unimplemented", "UNIMPLEMENTED", 501},
      {"internal", "INTERNAL", 500},            {"unavailable", "UNAVAILABLE", 503},
      {"data-loss", "DATA_LOSS", 500},          {"unauthenticated", "UNAUTHENTICATED", 401},
  };
  for (const auto& c : cases) {
    int status = 0;
    json r = call("fail", json{{"code", c.code}}, s.idToken, &status);
    EXPECT_EQ(status, c.http) << c.code;
    EXPECT_EQ(r["error"]["status"], c.status);
    EXPECT_EQ(r["error"]["message"], "failed on purpose");
    EXPECT_EQ(r["error"]["details"]["error_code"], std::string("x_") + c.code);
  }
  // Other exceptions are INTERNAL and do not leak their text.
  json crash = call("crash", json::object(), s.idToken);
  EXPECT_EQ(crash["error"]["status"], "INTERNAL");
  // The whole answer is searched, not just its message, so the exception's text may not turn up in
  // the details either.
  EXPECT_EQ(crash.dump().find("secret"), std::string::npos);
}

TEST_F(FunctionsTest, RequestsAreCheckedBeforeTheFunctionRuns) {
  Session s = anonymous();
  int status = 0;
  EXPECT_EQ(call("whoami", json::object(), "", &status)["error"]["status"], "UNAUTHENTICATED");
  EXPECT_EQ(status, 401);
  EXPECT_EQ(call("nope", json::object(), s.idToken, &status)["error"]["status"], "NOT_FOUND");
  // A userId inside the data must be the caller's own. Another one is refused, while the next call
  // names s.uid and passes.
  EXPECT_EQ(call("whoami", json{{"userId", "someone-else"}}, s.idToken)["error"]["status"], "PERMISSION_DENIED");
  EXPECT_EQ(call("whoami", json{{"userId", s.uid}}, s.idToken)["result"]["uid"], s.uid);
  // The body is valid JSON but has no "data" key, which differs from the next request, where the
  // body does not parse at all. Both must give INVALID_ARGUMENT.
  auto noData = wire_->post("/functions/whoami", json{{"payload", 1}}, s.idToken);
  EXPECT_EQ(noData.json()["error"]["status"], "INVALID_ARGUMENT");
  auto notJson = wire_->request("POST", "/functions/whoami", "{oops", {{"Authorization", "Bearer " + s.idToken}});
  EXPECT_EQ(notJson.json()["error"]["status"], "INVALID_ARGUMENT");
}

TEST_F(FunctionsTest, SyncUserIdentityWritesTheUsersDocument) {
  Session s = signInWith("google.com", "sync@example.com");
  json r = call("syncUserIdentity", json::object(), s.idToken);
  EXPECT_EQ(r["result"]["success"], true);
  auto doc = server_->documents().get("velmoro", "users/" + s.uid);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->data["email"], "sync@example.com");
  EXPECT_TRUE(doc->data["updated_at"].contains("$ts"));
  // The account's age and last sign-in go along, as the auth user's metadata has them.
  EXPECT_TRUE(doc->data["created_at"].contains("$ts"));
  EXPECT_TRUE(doc->data["last_sign_in_at"].contains("$ts"));
  EXPECT_TRUE(s.user["metadata"]["creationTime"].is_number_integer());
}

TEST_F(FunctionsTest, FlagsFileIsReadAgainAfterAnEdit) {
  EXPECT_EQ(wire_->get("/flags").json()["flags"]["dark_mode_store"], true);  // a new folder's defaults
  EXPECT_EQ(wire_->get("/flags").json()["flags"]["is_pause_enabled"], true);
  {
    // The inner block closes the stream, and so flushes the file, before the next request makes
    // the server read it.
    std::ofstream out(dir_ / "flags.json");
    out << R"({"is_pause_enabled": false, "min_app_version_store": {"value": true, "payload": {"min_version": "1.2.0"}}})";
  }
  json flags = wire_->get("/flags").json();
  EXPECT_EQ(flags["flags"]["is_pause_enabled"], false);
  EXPECT_FALSE(flags["flags"].contains("dark_mode_store"));  // the edit replaces the defaults
  // A flag written as an object is split in the answer: its "payload" part appears under
  // "payloads" by the flag's name.
  EXPECT_EQ(flags["payloads"]["min_app_version_store"]["min_version"], "1.2.0");
  {
    std::ofstream out(dir_ / "flags.json");
    out << "{ half an edit";
  }
  EXPECT_EQ(wire_->get("/flags").json()["flags"]["is_pause_enabled"], false);  // the last good version stays
}

}  // namespace
}  // namespace tess::backend::test

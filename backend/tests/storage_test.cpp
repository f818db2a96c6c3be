/*
 * Drives the file storage over real HTTP connections, through one-request uploads, resumable
 * uploads by offset, and multipart uploads with signed part addresses. A multipart upload starts
 * with a call whose answer holds the upload id, the path and an address per part; each part is
 * then PUT, and its entity tag goes into the completing call. Several tests cut connections, send
 * parts twice or restart the server between those steps, then compare the stored bytes with those
 * sent. Others check who may read, write or abort, and what is left after an account is deleted.
 */
#include "tess/backend/object_store.hpp"
#include "wire_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>

#include <fstream>
#include <random>
#include <thread>

namespace tess::backend::test {
namespace {

using nlohmann::json;

// The same seed gives the same bytes on each run, so a failure can be repeated. Tests that
// overwrite a part take another seed, so that mixed old and new bytes show up in the comparison.
// The cast keeps the low eight bits of each draw.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::string targetOf(const std::string& url) {
  auto pos = url.find('/', std::string("http://").size());
  return url.substr(pos);
}

// The helpers follow one multipart upload: initiate, then putPart for each part, then complete.
// The JSON returned by initiate is the only state handed along, so a test can run several uploads
// side by side.
class StorageTest : public BackendTest {
 protected:
  std::string bucket() { return "tessivane-local.appspot.com"; }
  std::vector<std::pair<std::string, std::string>> auth(const Session& s) { return {{"Authorization", "Bearer " + s.idToken}}; }

  // A multipart upload of `bytes` for note `note`: the initiate result.
  json initiate(const Session& s, const std::string& note, const std::string& bytes) {
    // Only the result is returned. After a refused call it is null, so callers look at "success"
    // or at the number of parts before using the rest.
    return call("initiateR2MultipartUpload",
                json{{"noteId", note}, {"fileName", "rec.m4a"}, {"contentType", "audio/mp4"}, {"fileSize", bytes.size()},
                     {"isYoutubeUpload", false}},
                s.idToken)["result"];
  }
  // Parts count from 1. With 8 MiB parts and 16 MiB + 4321 bytes, part 3 starts at 16,777,216, and
  // substr stops at the end of the string, giving the 4321 bytes of the short last part.
  static std::string partOf(const json& init, const std::string& bytes, int n) {
    auto size = static_cast<std::size_t>(init["partSize"].get<std::int64_t>());
    return bytes.substr((static_cast<std::size_t>(n) - 1) * size, size);
  }
  static std::string partTarget(const json& init, int n) { return targetOf(init["parts"][n - 1]["uploadUrl"]); }
  // PUTs part n (with `body`); the entity tag, or a failed expectation.
  std::string putPart(const json& init, int n, const std::string& body) {
    // No Authorization header is sent: the signature in the address is what permits the PUT.
    auto put = wire_->request("PUT", partTarget(init, n), body);
    EXPECT_EQ(put.status, 200) << put.body;
    return put.headers["ETag"];
  }
  // Tag i is sent as part i + 1, so etags must be in part order, whatever order the parts were
  // sent in. The whole answer is returned, as several tests need the error of a refused
  // completion.
  json complete(const Session& s, const json& init, const std::string& bytes, const std::vector<std::string>& etags) {
    json parts = json::array();
    for (std::size_t i = 0; i < etags.size(); ++i) parts.push_back({{"partNumber", i + 1}, {"etag", etags[i]}});
    return call("completeR2MultipartUpload",
                json{{"noteId", noteOf(init)}, {"r2Path", init["r2Path"]}, {"uploadId", init["uploadId"]}, {"parts", parts},
                     {"fileSize", bytes.size()}, {"contentType", "audio/mp4"}, {"isYoutubeUpload", false}},
                s.idToken);
  }
  static std::string noteOf(const json& init) {
    // The note is the folder just above the file name: "raw-audio-uploads/u/n1/rec.m4a" gives
    // "n1". Taking it from the path spares the callers from passing the note again, and it cannot
    // differ from the one used at the start.
    std::string path = init["r2Path"];
    auto end = path.rfind('/');
    auto start = path.rfind('/', end - 1) + 1;
    return path.substr(start, end - start);
  }
};

TEST_F(StorageTest, SimpleUploadMetadataDownloadAndDelete) {
  Session a = anonymous();
  Session b = anonymous();
  std::string path = "profile-photos/" + a.uid + "/n/me.png";
  // The eight bytes of a PNG signature plus 99,992 random ones make exactly the 100,000 checked
  // below. Profile photos are checked for image content, so the signature has to be there.
  std::string bytes = "\x89PNG\r\n\x1A\n" + randomBytes(100000 - 8, 1);
  auto headers = auth(a);
  headers.emplace_back("Content-Type", "image/png");
  headers.emplace_back("X-Object-Metadata", R"({"kind":"photo"})");
  auto up = wire_->request("POST", "/storage/v0/b/" + bucket() + "/o?name=" + path, bytes, headers);
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.json()["size"], 100000);

  // In the object address the whole name is one path segment, so its slashes are written as %2F.
  // In the upload's query they can stand as they are.
  std::string encoded = "profile-photos%2F" + a.uid + "%2Fn%2Fme.png";
  auto meta = wire_->get("/storage/v0/b/" + bucket() + "/o/" + encoded, a.idToken);
  ASSERT_EQ(meta.status, 200) << meta.body;
  EXPECT_EQ(meta.json()["customMetadata"]["kind"], "photo");
  // Fetched without a session: the address carries its own token.
  auto media = wire_->get(targetOf(meta.json()["downloadUrl"]));
  EXPECT_EQ(media.body, bytes);
  EXPECT_EQ(media.headers["Content-Type"], "image/png");
  std::string wrongToken = targetOf(meta.json()["downloadUrl"]);
  // Changes the last character of the token to one that surely differs, 'b' for an 'a' and 'a' for
  // anything else, so the length stays the same and only the value is wrong.
  wrongToken.back() = wrongToken.back() == 'a' ? 'b' : 'a';
  EXPECT_EQ(wire_->get(wrongToken).status, 403);
  // A HEAD of the address tells whether the file is there without sending it.
  const std::string address = targetOf(meta.json()["downloadUrl"]);
  auto head = wire_->request("HEAD", address);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // Without the right token a HEAD answers as for a missing object: it never tells what is stored.
  EXPECT_EQ(wire_->request("HEAD", wrongToken).status, 404);
  std::string elsewhere = address;
  // Same folder and same token with another file name, so this asks for an object that does not
  // exist.
  elsewhere.replace(elsewhere.find("me.png"), 6, "no.png");
  EXPECT_EQ(wire_->request("HEAD", elsewhere).status, 404);
  // A page of this machine given the address may read the bytes (the device page shows a PDF from
  // its own copy); a wrong token shares nothing.
  const std::vector<std::pair<std::string, std::string>> fromPage{{"Origin", "http://127.0.0.1:7761"}};
  EXPECT_EQ(wire_->request("GET", address, "", fromPage).headers["Access-Control-Allow-Origin"], "http://127.0.0.1:7761");
  EXPECT_EQ(wire_->request("HEAD", address, "", fromPage).headers["Access-Control-Allow-Origin"], "http://127.0.0.1:7761");
  // Tests that the header is absent, not merely empty. Reading it with [] would not tell the two
  // apart.
  EXPECT_FALSE(wire_->request("GET", wrongToken, "", fromPage).headers.count("Access-Control-Allow-Origin"));
  EXPECT_FALSE(media.headers.count("Access-Control-Allow-Origin")) << "nothing shared without an origin";

  // b can neither read a's object nor write under a's folder.
  EXPECT_EQ(wire_->get("/storage/v0/b/" + bucket() + "/o/" + encoded, b.idToken).errorCode(), "unauthorized");
  EXPECT_EQ(wire_->request("POST", "/storage/v0/b/" + bucket() + "/o?name=" + path, "x", auth(b)).errorCode(), "unauthorized");
  // The path is refused as malformed, even for the folder's own user. It is not tidied up and then
  // judged.
  auto traversal = wire_->request("POST", "/storage/v0/b/" + bucket() + "/o?name=profile-photos/" + a.uid + "/../x", "x", auth(a));
  EXPECT_EQ(traversal.errorCode(), "invalid-argument");

  // Deletion comes last, since the checks above need the object. Afterwards both ways to reach it,
  // by name and by download address, must fail.
  EXPECT_EQ(wire_->request("DELETE", "/storage/v0/b/" + bucket() + "/o/" + encoded, "", auth(a)).status, 200);
  EXPECT_EQ(wire_->get("/storage/v0/b/" + bucket() + "/o/" + encoded, a.idToken).errorCode(), "object-not-found");
  EXPECT_EQ(wire_->request("HEAD", address).status, 404);  // gone
}

// A note keeps the download address of its file: after a restart from the same data folder the
// address still leads to the file, and a port taken meanwhile gives another one, remembered next.
TEST_F(StorageTest, ADownloadAddressHoldsAcrossRestartsOfAServerThatKeepsItsPort) {
  // The fixture's server uses the same data folder, so it has to stop before another one is
  // started there. The servers below run one after another, each stopped before the next starts.
  server_->stop();
  ServerOptions options;
  options.dataDir = dir_;
  options.keepPort = true;
  auto first = std::make_unique<Server>();
  const std::uint16_t port = first->start(options);
  // A client of its own, because wire_ still points at the server that was just stopped.
  Wire wire(port);
  Session a = sessionFrom(wire.post("/auth/anonymous", json::object()).json());
  const std::string path = "profile-photos/" + a.uid + "/n/me.png";
  const std::string bytes = "\x89PNG\r\n\x1A\n" + randomBytes(1000, 2);
  auto headers = auth(a);
  headers.emplace_back("Content-Type", "image/png");
  auto up = wire.request("POST", "/storage/v0/b/" + bucket() + "/o?name=" + path, bytes, headers);
  ASSERT_EQ(up.status, 200) << up.body;
  const std::string encoded = "profile-photos%2F" + a.uid + "%2Fn%2Fme.png";
  const std::string address = wire.get("/storage/v0/b/" + bucket() + "/o/" + encoded, a.idToken).json()["downloadUrl"];
  first->stop();

  auto second = std::make_unique<Server>();
  // The same options and folder give the same port. The address was made by the first server, so
  // it holds only if the port, the object and its token all survive the restart.
  EXPECT_EQ(second->start(options), port);
  EXPECT_EQ(address.rfind(second->url() + "/", 0), 0u) << address;
  EXPECT_EQ(Wire(port).get(targetOf(address)).body, bytes);
  second->stop();

  // Someone else listens there now: the server starts on another port and keeps that one.
  namespace net = boost::asio;
  net::io_context io;
  // Occupies the remembered port, so the next start cannot have it.
  net::ip::tcp::acceptor squatter(io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  auto third = std::make_unique<Server>();
  const std::uint16_t other = third->start(options);
  EXPECT_NE(other, port);
  third->stop();
  squatter.close();
  auto fourth = std::make_unique<Server>();
  // The first port is free again by now, yet the server comes back on the later one: the port of
  // the last start is what is remembered, not the first ever used.
  EXPECT_EQ(fourth->start(options), other);
  fourth->stop();
}

TEST_F(StorageTest, AProfilePhotoMustBeAnImageOfAtMostFiveMegabytes) {
  Session a = anonymous();
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + randomBytes(2000, 3);
  // A one-request upload, where the declared type and the bytes can be varied independently. Both
  // must say image: the second case fails on the type, the third on the content.
  auto simple = [&](const std::string& name, const std::string& type, const std::string& bytes) {
    auto headers = auth(a);
    headers.emplace_back("Content-Type", type);
    return wire_->request("POST", "/storage/v0/b/" + bucket() + "/o?name=profile-photos/" + a.uid + "/" + name, bytes, headers);
  };
  EXPECT_EQ(simple("avatar_1.jpg", "image/jpeg", jpeg).status, 200);
  EXPECT_EQ(simple("avatar_2.jpg", "text/plain", jpeg).errorCode(), "unauthorized");          // not declared an image
  EXPECT_EQ(simple("avatar_3.jpg", "image/jpeg", "%PDF-1.7 ...").errorCode(), "unauthorized");  // not an image inside
  // Three signature bytes plus 5 MiB are three bytes over the limit. The start is a proper JPEG's,
  // so the size is what causes the refusal.
  EXPECT_EQ(simple("avatar_4.jpg", "image/jpeg", "\xFF\xD8\xFF" + std::string(5 * 1024 * 1024, 'x')).errorCode(), "unauthorized");

  auto start = [&](const std::string& name, std::int64_t size) {
    return wire_->post("/storage/v0/b/" + bucket() + "/uploads",
                       json{{"name", "profile-photos/" + a.uid + "/" + name}, {"size", size}, {"contentType", "image/jpeg"}}, a.idToken);
  };
  // The declared size is judged at the start, before any byte is sent.
  EXPECT_EQ(start("avatar_5.jpg", 6 * 1024 * 1024).errorCode(), "unauthorized");
  // Nine bytes are declared and "#!/bin/sh" is nine bytes long, so the single PUT below completes
  // the upload. The start cannot know the content, so the refusal has to come there.
  auto fake = start("avatar_6.jpg", 9);
  ASSERT_EQ(fake.status, 200) << fake.body;
  std::string target = "/storage/v0/uploads/" + fake.json()["uploadId"].get<std::string>();
  EXPECT_EQ(wire_->request("PUT", target + "?offset=0", "#!/bin/sh", auth(a)).errorCode(), "unauthorized");
  EXPECT_EQ(wire_->get(target, a.idToken).errorCode(), "not-found");  // the refused upload is gone
  // Asks the store directly, so this does not depend on what the HTTP answers say: nothing was put
  // in place under that name.
  EXPECT_FALSE(server_->objects().stat(bucket(), "profile-photos/" + a.uid + "/avatar_6.jpg"));
  // The other users' folders keep taking any file; a folder that is not one of them takes none,
  // since deleting the account would not look there.
  auto headers = auth(a);
  headers.emplace_back("Content-Type", "text/plain");
  EXPECT_EQ(wire_->request("POST", "/storage/v0/b/" + bucket() + "/o?name=document-uploads/" + a.uid + "/n/a.txt", "hello", headers).status, 200);
  EXPECT_EQ(wire_->request("POST", "/storage/v0/b/" + bucket() + "/o?name=notes-files/" + a.uid + "/n/a.txt", "hello", headers).errorCode(),
            "unauthorized");
  // The folder rule holds for the resumable way in as well, already when the upload is started.
  EXPECT_EQ(wire_->post("/storage/v0/b/" + bucket() + "/uploads",
                        json{{"name", "notes-files/" + a.uid + "/n/b.txt"}, {"size", 5}, {"contentType", "text/plain"}}, a.idToken)
                .errorCode(),
            "unauthorized");
}

TEST_F(StorageTest, ResumableUploadResumesAfterADroppedConnectionWithNoByteLost) {
  Session a = anonymous();
  // Three chunks of 1,000,000 bytes and a last one of 17, so the end does not fall on a chunk
  // boundary.
  std::string bytes = randomBytes(3 * 1000 * 1000 + 17, 2);
  std::string path = "raw-audio-uploads/" + a.uid + "/n1/recording.m4a";
  auto start = wire_->post("/storage/v0/b/" + bucket() + "/uploads",
                           json{{"name", path}, {"size", bytes.size()}, {"contentType", "audio/mp4"}}, a.idToken);
  ASSERT_EQ(start.status, 200) << start.body;
  std::string id = start.json()["uploadId"];
  std::string target = "/storage/v0/uploads/" + id;
  const std::size_t chunk = 1000 * 1000;

  auto first = wire_->request("PUT", target + "?offset=0", bytes.substr(0, chunk), auth(a));
  ASSERT_EQ(first.json()["committed"], chunk);
  // The connection drops halfway through the second chunk.
  wire_->putAndDrop(target + "?offset=" + std::to_string(chunk), bytes.substr(chunk, chunk / 2), chunk, a.idToken);
  // Half a million bytes of the second chunk had been sent, but the count is still one whole
  // chunk: a chunk cut short adds nothing, and the client sends it again from its start.
  std::size_t committed = wire_->get(target, a.idToken).json()["committed"];
  EXPECT_EQ(committed, chunk);
  // A chunk sent at the wrong offset is refused with the committed count.
  auto wrong = wire_->request("PUT", target + "?offset=5", "xx", auth(a));
  // The refusal tells the client where to go on, so it does not need another request to find out.
  EXPECT_EQ(wrong.json()["error"]["details"]["committed"], chunk);
  json last;
  // Each step starts from the count the server reported, not from what was sent: 1,000,000, then
  // 2,000,000, 3,000,000 and 3,000,017. For the last step substr yields the remaining 17 bytes.
  while (committed < bytes.size()) {
    auto r = wire_->request("PUT", target + "?offset=" + std::to_string(committed), bytes.substr(committed, chunk), auth(a));
    ASSERT_EQ(r.status, 200) << r.body;
    last = r.json();
    committed = last["committed"];
  }
  // The answer to the chunk that completes the file describes the finished object.
  ASSERT_TRUE(last.contains("object"));
  auto stored = server_->objects().stat(bucket(), path);
  ASSERT_TRUE(stored);
  // Read straight from disk, so the comparison does not pass through the download code.
  std::ifstream in(stored->file, std::ios::binary);
  std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(onDisk, bytes);
}

TEST_F(StorageTest, MultipartUploadWithARetriedPart) {
  Session a = anonymous();
  // Two full parts and 12,345 bytes, 16,789,561 in all, so three parts are expected.
  std::string bytes = randomBytes(8 * 1024 * 1024 * 2 + 12345, 3);
  json init = call("initiateR2MultipartUpload",
                   json{{"noteId", "n1"}, {"fileName", "rec.m4a"}, {"contentType", "audio/mp4"}, {"fileSize", bytes.size()},
                        {"isYoutubeUpload", false}},
                   a.idToken)["result"];
  ASSERT_EQ(init["success"], true) << init.dump();
  EXPECT_EQ(init["r2Path"], "raw-audio-uploads/" + a.uid + "/n1/rec.m4a");
  ASSERT_EQ(init["parts"].size(), 3u);
  std::int64_t partSize = init["partSize"];

  json parts = json::array();
  for (const auto& p : init["parts"]) {
    int n = p["partNumber"];
    std::string body = bytes.substr(static_cast<std::size_t>((n - 1) * partSize), static_cast<std::size_t>(partSize));
    std::string target = targetOf(p["uploadUrl"]);
    // Part 2 fails in two ways before it succeeds. First the full length is announced and the
    // connection ends after 1000 bytes; then a well-formed request carries only 10 bytes, which is
    // answered with 400 because the part must have its exact size.
    if (n == 2) {
      // The first try is cut short; the part is sent again.
      wire_->putAndDrop(target, body.substr(0, 1000), body.size(), "");
      auto truncated = wire_->request("PUT", target, body.substr(0, 10));
      EXPECT_EQ(truncated.status, 400);
    }
    auto put = wire_->request("PUT", target, body);
    ASSERT_EQ(put.status, 200) << put.body;
    ASSERT_FALSE(put.headers["ETag"].empty());
    parts.push_back({{"partNumber", n}, {"etag", put.headers["ETag"]}});
  }
  json complete{{"noteId", "n1"}, {"r2Path", init["r2Path"]}, {"uploadId", init["uploadId"]}, {"parts", parts},
                {"fileSize", bytes.size()}, {"contentType", "audio/mp4"}, {"isYoutubeUpload", false}};
  // Altered copies of a good request, so each refusal has one cause: a wrong tag for part 2 here,
  // and below a list without the third part.
  json badTags = complete;
  badTags["parts"][1]["etag"] = "\"0000\"";
  EXPECT_EQ(call("completeR2MultipartUpload", badTags, a.idToken)["error"]["status"], "FAILED_PRECONDITION");
  json missing = complete;
  missing["parts"].erase(2);
  EXPECT_EQ(call("completeR2MultipartUpload", missing, a.idToken)["error"]["status"], "FAILED_PRECONDITION");

  // The unchanged request still succeeds after two refusals, so a failed completion must leave the
  // upload and its parts as they were.
  json done = call("completeR2MultipartUpload", complete, a.idToken)["result"];
  ASSERT_EQ(done["success"], true) << done.dump();
  EXPECT_EQ(wire_->get(targetOf(done["downloadUrl"])).body, bytes);
  // Once complete, part addresses are dead.
  EXPECT_NE(wire_->request("PUT", targetOf(init["parts"][0]["uploadUrl"]), bytes.substr(0, static_cast<std::size_t>(partSize))).status, 200);
}

TEST_F(StorageTest, PartAddressesAreSignedPerPartAndUploadsCanBeAborted) {
  Session a = anonymous();
  Session b = anonymous();
  json init = call("initiateR2MultipartUpload",
                   json{{"noteId", "n2"}, {"fileName", "doc.pdf"}, {"contentType", "application/pdf"}, {"fileSize", 10},
                        {"isYoutubeUpload", false}},
                   a.idToken)["result"];
  ASSERT_EQ(init["r2Path"], "document-uploads/" + a.uid + "/n2/doc.pdf");
  std::string url = targetOf(init["parts"][0]["uploadUrl"]);
  std::string otherPart = url;
  // Only the part number changes and the signature stays, so the address signed for part 1 must
  // not work for part 2.
  otherPart.replace(otherPart.find("/1?"), 3, "/2?");
  EXPECT_EQ(wire_->request("PUT", otherPart, "0123456789").status, 403);
  std::string expired = url;
  // The 8 is the length of "expires=", so e points at the value, and everything up to the next &
  // is replaced. The signature is again left as it was.
  auto e = expired.find("expires=") + 8;
  expired.replace(e, expired.find('&', e) - e, "1000");
  EXPECT_EQ(wire_->request("PUT", expired, "0123456789").status, 403);

  json abort{{"noteId", "n2"}, {"r2Path", init["r2Path"]}, {"uploadId", init["uploadId"]}};
  // Another user is told that the upload does not exist, which gives away nothing about it. The
  // owner's abort just after succeeds, so this try changed nothing.
  EXPECT_EQ(call("abortR2MultipartUpload", abort, b.idToken)["error"]["status"], "NOT_FOUND");
  EXPECT_EQ(call("abortR2MultipartUpload", abort, a.idToken)["result"]["success"], true);
  // The address itself is still the signed one; the PUT fails because its upload is gone.
  EXPECT_NE(wire_->request("PUT", url, "0123456789").status, 200);
  // The note id becomes a folder in the stored path, so one that climbs out with ".." is refused
  // before any upload is made.
  EXPECT_EQ(call("initiateR2MultipartUpload",
                 json{{"noteId", "../x"}, {"fileName", "a"}, {"contentType", "audio/mp4"}, {"fileSize", 1}}, a.idToken)["error"]["status"],
            "INVALID_ARGUMENT");
}

TEST_F(StorageTest, ADeletedAccountsUnfinishedUploadsGoWithItAndLateBytesAreRefused) {
  Session gone = anonymous();
  Session stays = anonymous();
  // Declares 20 bytes and sends 10, which leaves the upload unfinished with bytes on disk.
  auto startResumable = [&](const Session& s) {
    auto start = wire_->post("/storage/v0/b/" + bucket() + "/uploads",
                             json{{"name", "raw-audio-uploads/" + s.uid + "/n1/rec.m4a"}, {"size", 20}, {"contentType", "audio/mp4"}},
                             s.idToken);
    EXPECT_EQ(start.status, 200) << start.body;
    std::string id = start.json()["uploadId"];
    EXPECT_EQ(wire_->request("PUT", "/storage/v0/uploads/" + id + "?offset=0", "0123456789", auth(s)).status, 200);
    return id;
  };
  // Both users get the same two kinds of unfinished upload, so the checks after the deletion can
  // tell a clean-up of one account from one that sweeps too widely.
  const std::string resumable = startResumable(gone), othersResumable = startResumable(stays);
  const std::string bytes = "01234567890123456789";
  json init = initiate(gone, "n2", bytes), othersInit = initiate(stays, "n2", bytes);
  ASSERT_EQ(init["success"], true) << init.dump();
  // The part is stored but the upload is never completed. With 20 bytes in all there is a single
  // part.
  putPart(init, 1, partOf(init, bytes, 1));
  putPart(othersInit, 1, partOf(othersInit, bytes, 1));
  const std::string multipart = init["uploadId"], othersMultipart = othersInit["uploadId"];

  ASSERT_EQ(wire_->post("/auth/delete", json::object(), gone.idToken).status, 200);

  EXPECT_FALSE(std::filesystem::exists(dir_ / "uploads" / resumable));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "multipart" / multipart));
  // The address was signed before the account was deleted and is otherwise good, so a late sender
  // must be turned away because the upload is gone.
  EXPECT_NE(wire_->request("PUT", partTarget(init, 1), partOf(init, bytes, 1)).status, 200);
  // Nobody else's uploads are touched.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "uploads" / othersResumable));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "multipart" / othersMultipart));
  // More than the folder has to remain: the other user can still send a part and complete the
  // upload.
  auto etag = putPart(othersInit, 1, partOf(othersInit, bytes, 1));
  EXPECT_EQ(complete(stays, othersInit, bytes, {etag})["result"]["success"], true);
}

TEST_F(StorageTest, PartsInAnyOrderAndAResentPartThatDropsStopsCountingUntilSentWhole) {
  Session a = anonymous();
  std::string bytes = randomBytes(8 * 1024 * 1024 * 2 + 4321, 5);
  json init = initiate(a, "n3", bytes);
  ASSERT_EQ(init["parts"].size(), 3u);
  std::vector<std::string> etags(3);
  // Sent as 3, 1, 2 but stored at index n - 1, so the tags come out in part order as complete
  // needs them.
  for (int n : {3, 1, 2}) etags[static_cast<std::size_t>(n - 1)] = putPart(init, n, partOf(init, bytes, n));

  // Part 2 sent again with other bytes; the connection drops after some of them went into place.
  std::string other = randomBytes(partOf(init, bytes, 2).size(), 6);
  // Cut at 3 MiB + 17 of 8 MiB, well inside the part and off any round boundary.
  wire_->putAndDrop(partTarget(init, 2), other.substr(0, 3 * 1024 * 1024 + 17), other.size(), "");
  // The tags are those of the first, complete sends. They must not count any more, as part 2 may
  // now hold bytes of both versions, and the message names the part that has to be sent again.
  json refused = complete(a, init, bytes, etags);
  EXPECT_EQ(refused["error"]["status"], "FAILED_PRECONDITION") << refused.dump();
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("Part 2"), std::string::npos) << refused.dump();

  etags[1] = putPart(init, 2, partOf(init, bytes, 2));
  json done = complete(a, init, bytes, etags)["result"];
  ASSERT_EQ(done["success"], true) << done.dump();
  // Compared inside EXPECT_TRUE, so a failure does not print megabytes of random bytes.
  EXPECT_TRUE(wire_->get(targetOf(done["downloadUrl"])).body == bytes);
}

// The last block of a part goes into place as its bytes arrive: a resend that drops part-way
// through it must not leave the stored version counting over bytes it no longer has.
TEST_F(StorageTest, AResendDroppedWithinItsLastBlockNeverCompletesWithOverwrittenBytes) {
  Session a = anonymous();
  // Part 2 is only 4321 bytes long, so the drop after 1000 of them falls in the part's one and
  // last block.
  std::string bytes = randomBytes(8 * 1024 * 1024 + 4321, 12);
  json init = initiate(a, "n8", bytes);
  std::vector<std::string> etags{putPart(init, 1, partOf(init, bytes, 1)), putPart(init, 2, partOf(init, bytes, 2))};
  std::string other = randomBytes(4321, 13);
  wire_->putAndDrop(partTarget(init, 2), other.substr(0, 1000), other.size(), "");
  json first = complete(a, init, bytes, etags);
  // Both outcomes are allowed. Either the earlier version of part 2 is untouched and the upload
  // completes at once, or it no longer counts and the part is sent again. What must not happen is
  // a success with mixed bytes, which the comparison at the end would show.
  if (!first.contains("result")) {
    EXPECT_EQ(first["error"]["status"], "FAILED_PRECONDITION") << first.dump();
    etags[1] = putPart(init, 2, partOf(init, bytes, 2));
    first = complete(a, init, bytes, etags);
  }
  json done = first["result"];
  ASSERT_EQ(done["success"], true) << first.dump();
  EXPECT_TRUE(wire_->get(targetOf(done["downloadUrl"])).body == bytes);
}

TEST_F(StorageTest, AnEarlierSendOfAPartStillArrivingIsRefusedOnceANewerOneStarts) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  Session a = anonymous();
  std::string bytes = randomBytes(8 * 1024 * 1024 + 99, 7);
  json init = initiate(a, "n4", bytes);
  std::string body = partOf(init, bytes, 1);
  std::string stale = randomBytes(body.size(), 8);

  // The stale send: its head and half its body, the connection kept open.
  net::io_context ioc;
  // A plain socket, because this request has to stay half sent while others run to their end.
  net::ip::tcp::socket socket(ioc);
  socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()));
  std::string head = "PUT " + partTarget(init, 1) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     std::to_string(stale.size()) + "\r\n\r\n";
  net::write(socket, net::buffer(head));
  net::write(socket, net::buffer(stale.data(), stale.size() / 2));
  // Gives the server time to begin with the stale send. If it had not, the send below might not be
  // the newer of the two.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // Part 1 is sent whole while the stale connection is still open, so from here on this version is
  // the one that counts.
  std::vector<std::string> etags{putPart(init, 1, body), putPart(init, 2, partOf(init, bytes, 2))};

  // The rest of the stale bytes: refused (the server may have answered and closed already).
  boost::system::error_code ec;
  // Uses the overload that reports an error instead of throwing, because the server may have
  // closed the connection. Then no answer can be read either, and the status is checked only when
  // one came.
  net::write(socket, net::buffer(stale.data() + stale.size() / 2, stale.size() - stale.size() / 2), ec);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> answer;
  http::read(socket, buffer, answer, ec);
  if (!ec) {
    EXPECT_EQ(answer.result_int(), 409u) << answer.body();
  }

  // The tags are those of the newer sends, and the downloaded bytes must hold nothing of the stale
  // ones.
  json done = complete(a, init, bytes, etags)["result"];
  ASSERT_EQ(done["success"], true) << done.dump();
  EXPECT_TRUE(wire_->get(targetOf(done["downloadUrl"])).body == bytes);
}

// However the body is cut into TCP segments, and whether the first bytes (or all of them) come in the
// same segment as the head, the part is stored whole with the entity tag of its bytes, the answer
// comes without waiting for bytes that will never come, and the connection serves the next request.
TEST_F(StorageTest, PartBodiesArriveInAnySegmentation) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  constexpr std::size_t kMiB = 1024 * 1024;
  Session a = anonymous();
  std::string bytes = randomBytes(8 * kMiB * 2 + 4321, 11);
  // The entity tags of plain sends of the same bytes to another upload.
  json reference = initiate(a, "n6", bytes);
  std::vector<std::string> expected;
  // Sent in the ordinary way, so these tags serve as the measure for the cut-up sends below.
  for (int n = 1; n <= 3; ++n) expected.push_back(putPart(reference, n, partOf(reference, bytes, n)));

  struct Case {
    int part;
    std::size_t withHead;              // body bytes written together with the head
    std::vector<std::size_t> segments;  // then these, each on its own after a pause; then the rest
    std::size_t tail;                  // the last bytes, after a longer pause
  };
  // Part 1 sends 300,017 bytes with the head, then 3,211,264 in five pieces, then 4,877,317, and
  // the last 10 after a pause: 8 MiB in all. The pieces of part 2 add up to exactly 2 MiB, and its
  // tail is a little over half a MiB.
  std::vector<Case> cases{
      {1, 300017, {kMiB - 5, 3, 65536, 1, 2 * kMiB + 1}, 10},  // blocks start and end mid-segment
      {2, 0, {1, 2, kMiB - 3, kMiB}, kMiB / 2 + 7},            // the last block in two pieces
      {3, 4321, {}, 0},                                         // the whole body read with the head
  };
  json init = initiate(a, "n7", bytes);
  std::vector<std::string> etags(3);
  for (const auto& c : cases) {
    SCOPED_TRACE("part " + std::to_string(c.part));
    std::string body = partOf(init, bytes, c.part);
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()));
    // Without this the system may hold back small writes and join them, and the one-byte segments
    // would not go out on their own.
    socket.set_option(net::ip::tcp::no_delay(true));
    std::string head = "PUT " + partTarget(init, c.part) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    net::write(socket, net::buffer(head + body.substr(0, c.withHead)));
    std::size_t at = c.withHead;
    for (std::size_t n : c.segments) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      net::write(socket, net::buffer(body.data() + at, n));
      at += n;
    }
    // Guards the subtraction that follows: the sizes are unsigned, so a table entry longer than
    // its part would wrap round to a huge length.
    ASSERT_LE(at + c.tail, body.size());
    // For part 3 this length is zero, since the whole body went out with the head.
    net::write(socket, net::buffer(body.data() + at, body.size() - at - c.tail));
    if (c.tail > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      net::write(socket, net::buffer(body.data() + body.size() - c.tail, c.tail));
    }
    // The answer within seconds (not the server's idle time-out).
    pollfd ready{socket.native_handle(), POLLIN, 0};
    // Waits ten seconds at most. A plain read would sit until the server gave up on the idle
    // connection, and a server waiting for bytes that never come would look merely slow.
    ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "no answer";
    // Shared by both reads on this socket, because a read may take in more than its own message
    // and the next one has to begin with what is left over.
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    http::read(socket, buffer, answer);
    ASSERT_EQ(answer.result_int(), 200u) << answer.body();
    etags[static_cast<std::size_t>(c.part - 1)] = std::string(answer[http::field::etag]);
    // The connection stays usable for a small request after the part.
    ASSERT_TRUE(answer.keep_alive());
    // Any body bytes the server had left unread would be taken for the start of this request, so a
    // clean answer also shows that the part was consumed exactly.
    net::write(socket, net::buffer(std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "no answer to the request after the part";
    http::response<http::string_body> health;
    http::read(socket, buffer, health);
    EXPECT_EQ(health.result_int(), 200u) << health.body();
  }
  // A tag depends on the bytes alone, not on how they were cut or which upload they went to.
  EXPECT_EQ(etags, expected);
  json done = complete(a, init, bytes, etags)["result"];
  ASSERT_EQ(done["success"], true) << done.dump();
  EXPECT_TRUE(wire_->get(targetOf(done["downloadUrl"])).body == bytes);
}

TEST_F(StorageTest, PartsStoredBeforeARestartStillCount) {
  Session a = anonymous();
  std::string bytes = randomBytes(8 * 1024 * 1024 + 5000, 9);
  json init = initiate(a, "n5", bytes);
  // Only part 1 is sent before the restart; its tag is kept for the completion.
  std::vector<std::string> etags{putPart(init, 1, partOf(init, bytes, 1))};

  // The new server opens the same folder on a port the system picks, so the client is made anew as
  // well.
  server_->stop();
  server_ = std::make_unique<Server>();
  wire_ = std::make_unique<Wire>(server_->start(dir_, 0));

  // The address comes from the server before the restart. Only its path and query are used, so the
  // change of port does not matter, but its signature must still be accepted.
  etags.push_back(putPart(init, 2, partOf(init, bytes, 2)));
  // Joins a tag given out before the restart with one from after it, so the record of part 1 must
  // have been on disk and not only in memory.
  json done = complete(a, init, bytes, etags)["result"];
  ASSERT_EQ(done["success"], true) << done.dump();
  EXPECT_TRUE(wire_->get(targetOf(done["downloadUrl"])).body == bytes);
}

}  // namespace
}  // namespace tess::backend::test

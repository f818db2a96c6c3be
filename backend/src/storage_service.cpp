/*
 * Stores users' files as objects: the bytes lie in a data directory under random names, and SQLite
 * rows give each its bucket, path, type, size, checksum and download token. Bytes arrive whole, as
 * resumable chunks or as signed multipart parts, and all three ways end in commitFileLocked, which
 * links the file in and writes its row in one transaction. Rows decide what exists, so files that
 * no row names are swept at construction. mutex_ guards the rows and the maps in memory; each
 * multipart upload also has an Assembly with a mutex of its own, taken before mutex_ where both
 * are held.
 */
#include "storage_service.hpp"

#include "auth_service.hpp"
#include "crypto.hpp"
#include "document_service.hpp"
#include "sqlite.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/runtime/user_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string_view>

namespace tess::backend {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::int64_t storageNowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
// Whole seconds, the unit of signed URL expiry and of the `created` columns; an object's `updated`
// keeps microseconds.
std::int64_t storageNowSeconds() { return storageNowMicros() / 1000000; }

// Splits at each slash and keeps empty pieces, so "a//b" gives "a", "", "b" and "a/" gives "a",
// "". validateObjectPath relies on this to refuse doubled, leading and trailing slashes.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Creates or empties the file, readable by the owner alone. startResumable passes empty bytes
// simply to create a file of length zero.
void writeFile(const fs::path& file, const std::string& bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw ApiError("internal", "Cannot write storage");
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from `done` until all are
    // written.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw ApiError("internal", "Cannot write storage");
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Reads in 1 MiB pieces, so memory use does not grow with the file.
std::string fileMd5(const fs::path& file) {
  crypto::Md5 md5;
  std::ifstream in(file, std::ios::binary);
  std::string buf(1 << 20, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read is usually short; gcount gives its real length, so stale bytes at the end of
    // the buffer are not hashed. A file of 2.5 MiB gives two full pieces and one of half a MiB.
    md5.update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  return md5.finishHex();
}

// A key set to null counts as absent. An absent optional key gives an empty text, so the caller
// cannot tell it from one sent empty.
std::string textArg(const json& data, const char* key, bool required = true) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) {
    if (required) throw ApiError("invalid-argument", std::string("\"") + key + "\" is required");
    return {};
  }
  if (!it->is_string()) throw ApiError("invalid-argument", std::string("\"") + key + "\" must be text");
  return it->get<std::string>();
}

std::int64_t integer(const json& data, const char* key) {
  auto it = data.find(key);
  // Clients may send whole numbers as floats: 5.0 passes and is returned as 5, while 5.5 is
  // refused.
  if (it == data.end() || !it->is_number() || (it->is_number_float() && it->get<double>() != static_cast<double>(static_cast<std::int64_t>(it->get<double>())))) {
    throw ApiError("invalid-argument", std::string("\"") + key + "\" must be an integer");
  }
  return it->get<std::int64_t>();
}

// Null means no metadata and passes; commitFileLocked stores it as an empty map. Otherwise at most
// 64 entries, with keys up to 256 bytes and text values up to 4096 bytes.
void checkMetadata(const json& metadata) {
  if (metadata.is_null()) return;
  if (!metadata.is_object() || metadata.size() > 64) throw ApiError("invalid-argument", "Custom metadata must be a map");
  for (auto it = metadata.begin(); it != metadata.end(); ++it) {
    if (!it.value().is_string() || it.key().size() > 256 || it.value().get<std::string>().size() > 4096) {
      throw ApiError("invalid-argument", "Custom metadata values must be short texts");
    }
  }
}

// Profile photos ("profile-photos/<uid>/<file>") must be images of at most 5 MiB: the declared
// type is an image type and the bytes begin as a JPEG, PNG, GIF, WebP or HEIF/AVIF image does.
constexpr std::int64_t kProfilePhotoMaxBytes = 5 << 20;

bool isProfilePhoto(const std::string& path) { return path.rfind("profile-photos/", 0) == 0; }

// Checks what the client declares, before any bytes are stored. It must see the type as sent: an
// empty type is refused here for a photo, which the later default of application/octet-stream
// would hide.
void checkProfilePhotoUpload(const std::string& path, const std::string& contentType, std::int64_t size) {
  if (!isProfilePhoto(path)) return;
  if (contentType.rfind("image/", 0) != 0) throw ApiError("unauthorized", "A profile photo must be an image.");
  if (size > kProfilePhotoMaxBytes) throw ApiError("unauthorized", "A profile photo may be at most 5 MB.");
}

bool looksLikeImage(std::string_view head) {
  // Compares `magic` with the bytes at offset `at`. The length test comes first, so a head that is
  // too short is a mismatch and not an out-of-range read.
  auto starts = [&](std::string_view magic, std::size_t at = 0) { return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic; };
  if (starts("\xFF\xD8\xFF") || starts("\x89PNG\r\n\x1A\n") || starts("GIF87a") || starts("GIF89a")) return true;
  // A RIFF file holds its size in bytes 4 to 7, so the format name that tells WebP from other RIFF
  // files starts at byte 8.
  if (starts("RIFF") && starts("WEBP", 8)) return true;
  // HEIF and AVIF files begin with a box: 4 bytes of length, "ftyp", then the major brand at bytes
  // 8 to 11. The length varies and is not compared; a file with a brand outside this list is
  // refused.
  if (starts("ftyp", 4)) {
    for (std::string_view brand : {"heic", "heix", "mif1", "msf1", "avif", "heis", "hevc"})
      if (starts(brand, 8)) return true;
  }
  return false;
}

void checkProfilePhotoBytes(const std::string& path, std::string_view head) {
  if (isProfilePhoto(path) && !looksLikeImage(head)) throw ApiError("unauthorized", "A profile photo must be an image.");
}

}  // namespace

// Run on paths from clients before canWrite or canRead splits them, so those can count on segments
// that are not empty and are neither "." nor "..". The limit of 1024 counts bytes, not characters.
void validateObjectPath(const std::string& path) {
  if (path.empty() || path.size() > 1024) throw ApiError("invalid-argument", "Invalid object path");
  for (const auto& seg : segments(path)) {
    if (seg.empty() || seg == "." || seg == "..") throw ApiError("invalid-argument", "Invalid object path");
    // The unsigned type matters: as a signed char, a UTF-8 byte of 0x80 or more would be negative,
    // fall below 0x20 and be refused as a control character.
    for (unsigned char c : seg) {
      if (c < 0x20 || c == 0x7f || c == '\\') throw ApiError("invalid-argument", "Invalid object path");
    }
  }
}

StorageService::StorageService(Database& db, const fs::path& dataDir, AuthService& auth, DocumentService& docs)
    : db_(db),
      objectsDir_(dataDir / "objects"),
      uploadsDir_(dataDir / "uploads"),
      partsDir_(dataDir / "multipart"),
      auth_(auth),
      docs_(docs) {
  for (const auto& d : {objectsDir_, uploadsDir_, partsDir_}) {
    fs::create_directories(d);
    // Replaces the mode even if the directory already existed, so one made with wider permissions
    // is narrowed to the owner.
    fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
  }
  db_.exec(
      "CREATE TABLE IF NOT EXISTS objects(bucket TEXT NOT NULL, path TEXT NOT NULL, blob TEXT NOT NULL,"
      " content_type TEXT NOT NULL, metadata TEXT NOT NULL, size INTEGER NOT NULL, md5 TEXT NOT NULL,"
      " updated INTEGER NOT NULL, token TEXT NOT NULL, PRIMARY KEY(bucket, path));"
      "CREATE TABLE IF NOT EXISTS uploads(id TEXT PRIMARY KEY, uid TEXT NOT NULL, bucket TEXT NOT NULL,"
      " path TEXT NOT NULL, content_type TEXT NOT NULL, metadata TEXT NOT NULL, size INTEGER NOT NULL,"
      " created INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS mp_uploads(id TEXT PRIMARY KEY, uid TEXT NOT NULL, note_id TEXT NOT NULL,"
      " path TEXT NOT NULL, content_type TEXT NOT NULL, file_size INTEGER NOT NULL, part_size INTEGER NOT NULL,"
      " part_count INTEGER NOT NULL, state TEXT NOT NULL, created INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS mp_parts(upload_id TEXT NOT NULL, part_number INTEGER NOT NULL,"
      " etag TEXT NOT NULL, size INTEGER NOT NULL, PRIMARY KEY(upload_id, part_number));");
  // Belongs in the constructor, before requests are served: later, a file whose row is still to be
  // written would look like a leftover and be deleted.
  removeUnnamedFiles();
}

// Brings the directories and tables back into step after a stop between a file operation and its
// row. The order of steps elsewhere counts on this: they may leave a file without a row, which is
// removed here.
void StorageService::removeUnnamedFiles() {
  // Collects the names into a set first, so the statement is finished and the connection released
  // before files are touched or rows deleted.
  auto names = [&](const char* sql) {
    std::set<std::string> out;
    auto st = db_.prepare(sql);
    while (st.step()) out.insert(st.text(0));
    return out;
  };
  auto sweep = [](const fs::path& dir, const std::set<std::string>& keep) {
    // Errors go into `ec` instead of being thrown, so a file that cannot be removed does not keep
    // the service from starting; the next start tries again.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (!keep.count(entry.path().filename().string())) fs::remove(entry.path(), ec);
    }
  };
  sweep(objectsDir_, names("SELECT blob FROM objects"));
  sweep(uploadsDir_, names("SELECT id FROM uploads"));  // also half-written simple uploads ("put-...")
  // Data files of completed or aborted uploads are dropped too; open ones stay, because their
  // finished parts are still listed in mp_parts.
  sweep(partsDir_, names("SELECT id FROM mp_uploads WHERE state = 'open'"));
  // A resumable upload whose file is gone cannot go on.
  for (const auto& id : names("SELECT id FROM uploads")) {
    if (fs::exists(uploadsDir_ / id)) continue;
    auto del = db_.prepare("DELETE FROM uploads WHERE id = ?1");
    del.bind(1, id);
    del.run();
  }
}

// Needs mutex_ held by the caller, so that the row and the file it names are not replaced between
// this lookup and what the caller does next.
std::optional<StoredObject> StorageService::statLocked(const std::string& bucket, const std::string& path) {
  auto st = db_.prepare(
      "SELECT blob, content_type, metadata, size, md5, updated FROM objects WHERE bucket = ?1 AND path = ?2");
  st.bind(1, bucket).bind(2, path);
  if (!st.step()) return std::nullopt;
  return StoredObject{bucket, path, st.text(1), json::parse(st.text(2)), st.integer(3), st.text(4), st.integer(5),
                      objectsDir_ / st.text(0)};
}

std::optional<StoredObject> StorageService::stat(const std::string& bucket, const std::string& path) {
  std::lock_guard lock(mutex_);
  return statLocked(bucket, path);
}

// Takes mutex_ for callers that do not hold it; completeMultipart already does and calls
// commitFileLocked directly.
StoredObject StorageService::commitFile(const std::string& bucket, const std::string& path, const fs::path& source,
                                        const std::string& contentType, const json& metadata, const std::string& md5,
                                        std::int64_t size, const std::function<void()>& alsoInTransaction) {
  std::unique_lock lock(mutex_);
  return commitFileLocked(bucket, path, source, contentType, metadata, md5, size, alsoInTransaction);
}

StoredObject StorageService::commitFileLocked(const std::string& bucket, const std::string& path, const fs::path& source,
                                              const std::string& contentType, const json& metadata,
                                              const std::string& md5, std::int64_t size,
                                              const std::function<void()>& alsoInTransaction) {
  // The bytes get their object name first (a second link, so `source` stays whole), then one
  // transaction writes the row together with the caller's own bookkeeping, and only then is
  // `source` unlinked. Killed before the commit, the source state is intact and the new file is
  // named by no row (removed at the next start); after it, the object is complete.
  refuseForgottenLocked(path);
  // Each commit gets a fresh name, even when it replaces an object. The old bytes therefore stay
  // untouched under their own name until the new row is committed.
  std::string blob = crypto::randomId(16);
  fs::path target = objectsDir_ / blob;
  // A hard link copies no bytes, so the step costs the same for large files, but both directories
  // must be on one file system. link also fails if the target exists, so it cannot overwrite
  // another object.
  if (::link(source.c_str(), target.c_str()) != 0) throw ApiError("internal", "Cannot write storage");
  std::optional<StoredObject> old;
  std::int64_t updated = storageNowMicros();
  try {
    // Must be read before the upsert: afterwards the row names the new blob, and the old file
    // could no longer be found to delete it.
    old = statLocked(bucket, path);
    Transaction tx(db_);
    // The caller's bookkeeping may throw to call the commit off, as it does when the upload row is
    // already gone; the transaction then rolls back and the new link is removed below.
    if (alsoInTransaction) alsoInTransaction();
    // On conflict the token is left out of the update, so replacing an object keeps its first
    // token and download URLs given out earlier go on working, now with the new bytes.
    auto st = db_.prepare(
        "INSERT INTO objects(bucket, path, blob, content_type, metadata, size, md5, updated, token)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(bucket, path) DO UPDATE SET blob = excluded.blob,"
        " content_type = excluded.content_type, metadata = excluded.metadata, size = excluded.size,"
        " md5 = excluded.md5, updated = excluded.updated");
    st.bind(1, bucket).bind(2, path).bind(3, blob).bind(4, contentType);
    st.bind(5, (metadata.is_null() ? json::object() : metadata).dump()).bind(6, size).bind(7, md5).bind(8, updated);
    st.bind(9, crypto::randomId(16));
    st.run();
    tx.commit();
  } catch (...) {
    std::error_code ec;
    // By now the transaction has been rolled back, so no row names the new link. `source` is still
    // there, and the caller may try again or delete it.
    fs::remove(target, ec);
    throw;
  }
  std::error_code ec;
  // The commit stands whatever happens here, so errors are ignored: a file left behind has no row
  // and goes at the next start.
  fs::remove(source, ec);
  if (old) fs::remove(old->file, ec);
  return StoredObject{bucket, path, contentType, metadata.is_null() ? json::object() : metadata, size, md5, updated,
                      target};
}

StoredObject StorageService::put(const std::string& bucket, const std::string& path, const std::string& bytes,
                                 const std::string& contentType, const json& customMetadata) {
  validateObjectPath(path);
  // The bytes are written before mutex_ is taken, so a slow write does not hold up other requests.
  // The name has no row in `uploads`, so after a kill the file is swept at the next start.
  fs::path tmp = uploadsDir_ / ("put-" + crypto::randomId(12));
  writeFile(tmp, bytes);
  crypto::Md5 md5;
  md5.update(bytes);
  try {
    return commitFile(bucket, path, tmp, contentType, customMetadata, md5.finishHex(),
                      static_cast<std::int64_t>(bytes.size()));
  } catch (...) {
    std::error_code ec;
    // After a successful commit the temporary name is already gone; only a failed one leaves it to
    // be removed here.
    fs::remove(tmp, ec);
    throw;
  }
}

void StorageService::setUploadListener(UploadListener listener) {
  std::lock_guard lock(listenerMutex_);
  uploadListener_ = std::move(listener);
}

// Called after the object is committed and mutex_ released. Copying the listener lets it run
// without listenerMutex_ as well, so it may take its time or replace itself through
// setUploadListener without a deadlock.
void StorageService::uploaded(const StoredObject& o) {
  UploadListener listener;
  {
    std::lock_guard lock(listenerMutex_);
    listener = uploadListener_;
  }
  if (listener) listener(o);
}

// Deletes the row before the file. A stop in between leaves a file without a row, which the next
// start removes; the other order would leave an object whose bytes are missing. Returns false if
// there was no such object.
bool StorageService::remove(const std::string& bucket, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto old = statLocked(bucket, path);
  if (!old) return false;
  auto st = db_.prepare("DELETE FROM objects WHERE bucket = ?1 AND path = ?2");
  st.bind(1, bucket).bind(2, path);
  st.run();
  std::error_code ec;
  fs::remove(old->file, ec);
  return true;
}

std::vector<std::pair<std::string, std::string>> StorageService::objectsOfUser(const std::string& uid) {
  std::vector<std::pair<std::string, std::string>> out;
  // An empty id or one with a slash would not stand for exactly one path segment, and the prefix
  // could then match other users' objects.
  if (uid.empty() || uid.find('/') != std::string::npos) return out;
  std::lock_guard lock(mutex_);
  // A user's objects are only ever written under the users' folders (canWrite, and the back end
  // builds its own paths from the same list).
  for (const std::string_view folder : user_storage::kFolders) {
    const std::string prefix = user_storage::userPrefix(folder, uid);
    // Compares the start of the path literally. With LIKE, a "_" or "%" in a user id would act as
    // a wildcard and match the files of others.
    auto st = db_.prepare("SELECT bucket, path FROM objects WHERE substr(path, 1, length(?1)) = ?1");
    st.bind(1, prefix);
    while (st.step()) out.emplace_back(st.text(0), st.text(1));
  }
  return out;
}

std::vector<std::string> StorageService::removeObjectsOfUser(const std::string& uid) {
  std::vector<std::string> removed;
  for (const auto& [bucket, path] : objectsOfUser(uid)) {
    // The list was read under an earlier hold of mutex_, so an object may be gone by now; remove
    // then returns false and it is not reported as removed here.
    if (remove(bucket, path)) removed.push_back(bucket + "/" + path);
  }
  return removed;
}

// Takes the user id from the second path segment and refuses if forgetUser has recorded it. In
// "a/u1/n" the slashes are at 1 and 4, so the id is the 4 - 1 - 1 = 2 characters from index 2,
// "u1". A path without a slash names no user and passes. Needs mutex_ held until the row is
// written, or forgetUser could slip in between.
void StorageService::refuseForgottenLocked(const std::string& path) const {
  const auto first = path.find('/');
  if (first == std::string::npos) return;
  const auto second = path.find('/', first + 1);
  if (forgotten_.count(path.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1))) {
    throw ApiError("unauthenticated", "The user no longer exists");
  }
}

// Takes mutex_ itself, so callers that held it leave their locked block first. The token in the
// URL is what download checks; no caller identity goes with it.
std::string StorageService::downloadUrl(const std::string& bucket, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT token FROM objects WHERE bucket = ?1 AND path = ?2");
  st.bind(1, bucket).bind(2, path);
  if (!st.step()) throw ApiError("object-not-found", "No object exists at the desired reference.");
  return baseUrl_ + "/storage/v0/b/" + percentEncode(bucket) + "/o/" + percentEncode(path) +
         "?alt=media&token=" + st.text(0);
}

json StorageService::objectJson(const StoredObject& o) {
  return json{{"bucket", o.bucket},   {"name", o.path},          {"size", o.size},
              {"contentType", o.contentType}, {"customMetadata", o.customMetadata},
              {"md5Hash", o.md5},     {"updated", o.updated}};
}

// A client writes only under its own id in one of the users' folders, where deleting its account
// finds every file it stored.
bool StorageService::canWrite(const Caller& caller, const std::string& path) const {
  auto segs = segments(path);
  // Three segments are the least: folder, user id and a name. An empty caller id is refused first.
  return !caller.uid.empty() && segs.size() >= 3 && segs[1] == caller.uid && user_storage::isUserFolder(segs[0]);
}

bool StorageService::canRead(const Caller& caller, const std::string& path) {
  if (canWrite(caller, path)) return true;
  auto segs = segments(path);
  // The third segment is about to be used as a note id, so shorter paths stop here. A caller
  // without an id gets no access through shared notes either.
  if (segs.size() < 3 || caller.uid.empty()) return false;
  // Files of a note shared with the caller.
  try {
    auto note = docs_.get("velmoro", "notes/" + segs[2]);
    // Being able to read the note is not enough: its owner must also be the user in the path.
    // Otherwise a note with the same id but another owner would open this user's files.
    return note && docs_.canRead(caller, note->path, note->data) && note->data.value("user_id", "") == segs[1];
  } catch (const ApiError&) {
    // A failed lookup counts as no access, so the client gets the usual refusal and not an error
    // about the note.
    return false;
  }
}

// All checks come before put, so a refused upload leaves nothing on disk. The listener runs once
// the object is in place.
json StorageService::upload(const Caller& caller, const std::string& bucket, const std::string& path,
                            const std::string& bytes, const std::string& contentType, const json& metadata) {
  validateObjectPath(path);
  checkMetadata(metadata);
  if (!canWrite(caller, path)) throw ApiError("unauthorized", "User does not have permission to access this object.");
  checkProfilePhotoUpload(path, contentType, static_cast<std::int64_t>(bytes.size()));
  checkProfilePhotoBytes(path, bytes);
  StoredObject o = put(bucket, path, bytes, contentType.empty() ? "application/octet-stream" : contentType, metadata);
  uploaded(o);
  return objectJson(o);
}

json StorageService::metadata(const Caller& caller, const std::string& bucket, const std::string& path) {
  validateObjectPath(path);
  if (!canRead(caller, path)) throw ApiError("unauthorized", "User does not have permission to access this object.");
  auto o = stat(bucket, path);
  if (!o) throw ApiError("object-not-found", "No object exists at the desired reference.");
  json out = objectJson(*o);
  // The URL is read after stat has released mutex_, so an object deleted in between ends in
  // object-not-found.
  out["downloadUrl"] = downloadUrl(bucket, path);
  return out;
}

// Asks for write access: someone who can read a file through a shared note cannot delete it.
void StorageService::removeFor(const Caller& caller, const std::string& bucket, const std::string& path) {
  validateObjectPath(path);
  if (!canWrite(caller, path)) throw ApiError("unauthorized", "User does not have permission to access this object.");
  if (!remove(bucket, path)) throw ApiError("object-not-found", "No object exists at the desired reference.");
}

// The token alone grants access. A missing object, an empty token and a wrong token all give the
// same empty result, so the answer does not tell which it was. The comparison takes constant time,
// so its duration does not show how much of a guess was right.
std::optional<StoredObject> StorageService::download(const std::string& bucket, const std::string& path,
                                                     const std::string& token) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT token FROM objects WHERE bucket = ?1 AND path = ?2");
  st.bind(1, bucket).bind(2, path);
  if (!st.step() || token.empty() || !crypto::constantTimeEqual(st.text(0), token)) return std::nullopt;
  return statLocked(bucket, path);
}

bool StorageService::exists(const std::string& bucket, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT 1 FROM objects WHERE bucket = ?1 AND path = ?2");
  st.bind(1, bucket).bind(2, path);
  return st.step();
}

// ---- resumable uploads -------------------------------------------------------------------------

json StorageService::startResumable(const Caller& caller, const std::string& bucket, const json& body) {
  if (!body.is_object()) throw ApiError("invalid-argument", "Expected a map");
  std::string path = textArg(body, "name");
  validateObjectPath(path);
  if (!canWrite(caller, path)) throw ApiError("unauthorized", "User does not have permission to access this object.");
  std::int64_t size = integer(body, "size");
  // Up to 10 GiB. Zero is allowed: such an upload is completed by one empty chunk.
  if (size < 0 || size > (std::int64_t{10} << 30)) throw ApiError("invalid-argument", "Invalid size");
  json metadata = body.value("customMetadata", json::object());
  checkMetadata(metadata);
  std::string contentType = textArg(body, "contentType", false);
  checkProfilePhotoUpload(path, contentType, size);
  std::string id = crypto::randomId(16);
  // The file comes before the row, so a row that can be found has its file. A kill in between
  // leaves an empty file for the sweep at the next start.
  writeFile(uploadsDir_ / id, "");
  std::lock_guard lock(mutex_);
  try {
    // Checked under the same hold of mutex_ as the insert. Either forgetUser ran first and this
    // refuses, or the row is written first and forgetUser finds it and deletes it.
    refuseForgottenLocked(path);
  } catch (const ApiError&) {
    std::error_code ec;
    fs::remove(uploadsDir_ / id, ec);
    throw;
  }
  auto st = db_.prepare(
      "INSERT INTO uploads(id, uid, bucket, path, content_type, metadata, size, created) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  st.bind(1, id).bind(2, caller.uid).bind(3, bucket).bind(4, path);
  st.bind(5, contentType.empty() ? "application/octet-stream" : contentType).bind(6, metadata.dump());
  st.bind(7, size).bind(8, storageNowSeconds());
  st.run();
  return json{{"uploadId", id}, {"committed", 0}, {"size", size}};
}

// Adds one chunk at the end of the upload's file and turns the file into an object once the
// declared size is reached. mutex_ stays held from the offset check to the end of the write, so
// two chunks cannot both be accepted at the same offset.
json StorageService::appendResumable(const Caller& caller, const std::string& uploadId, std::int64_t offset,
                                     const std::string& bytes) {
  std::unique_lock lock(mutex_);
  std::string bucket, path, contentType;
  json metadata;
  std::int64_t size = 0;
  {
    auto st = db_.prepare("SELECT uid, bucket, path, content_type, metadata, size FROM uploads WHERE id = ?1");
    st.bind(1, uploadId);
    // Someone else's upload gives the same answer as an unknown one, so ids of other users are not
    // confirmed.
    if (!st.step() || st.text(0) != caller.uid) throw ApiError("not-found", "No such upload");
    bucket = st.text(1), path = st.text(2), contentType = st.text(3);
    metadata = json::parse(st.text(4));
    size = st.integer(5);
  }
  fs::path file = uploadsDir_ / uploadId;
  // The length of the file is the only record of progress; no column has to be kept in step with
  // it.
  std::int64_t committed = static_cast<std::int64_t>(fs::file_size(file));
  if (offset != committed) {
    // The true count goes back with the error so the client can resume: with 100 bytes stored, a
    // chunk sent for offset 80 is refused and the answer says 100.
    throw ApiError("out-of-range", "The offset does not match the committed bytes", json{{"committed", committed}});
  }
  if (committed + static_cast<std::int64_t>(bytes.size()) > size) {
    throw ApiError("invalid-argument", "More bytes than the declared size");
  }
  // The type is judged from the first chunk alone, so that chunk must hold the whole signature: 8
  // bytes for PNG, 12 for WebP or HEIF. A shorter one counts as not an image.
  if (committed == 0 && isProfilePhoto(path) && !looksLikeImage(bytes)) {
    // Not an image: the upload ends here.
    auto del = db_.prepare("DELETE FROM uploads WHERE id = ?1");
    del.bind(1, uploadId);
    del.run();
    std::error_code ec;
    fs::remove(file, ec);
    throw ApiError("unauthorized", "A profile photo must be an image.");
  }
  {
    // Without O_CREAT, so a missing file is an error and not a new file that would begin in the
    // middle of the data.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) throw ApiError("internal", "Cannot write storage");
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        // Keep the committed prefix exact.
        if (::ftruncate(fd, committed) != 0) {
        }
        ::close(fd);
        throw ApiError("internal", "Cannot write storage");
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  committed += static_cast<std::int64_t>(bytes.size());
  // An empty chunk on a full upload passes this test too, so it retries the commit without sending
  // data again.
  if (committed < size) return json{{"committed", committed}, {"size", size}};
  // The upload stays resumable (its row and its file) until the object is committed, in the same
  // transaction that ends the upload: a failure or a kill before then leaves it to be finished by
  // an empty last chunk.
  lock.unlock();
  // Hashing a large file takes time, so it runs without mutex_. The file can no longer grow: it
  // has its declared size, and a longer chunk is refused above.
  std::string md5 = fileMd5(file);
  StoredObject o = commitFile(bucket, path, file, contentType, metadata, md5, size, [&] {
    auto del = db_.prepare("DELETE FROM uploads WHERE id = ?1");
    del.bind(1, uploadId);
    del.run();
    // While mutex_ was free, the upload may have been cancelled or finished by another request.
    // Its row is then gone, and throwing here rolls the new object back.
    if (db_.changes() == 0) throw ApiError("not-found", "No such upload");
  });
  uploaded(o);
  return json{{"committed", committed}, {"size", size}, {"object", objectJson(o)}};
}

// Tells a client that lost its connection where to go on: `committed` is the offset
// appendResumable expects next.
json StorageService::resumableStatus(const Caller& caller, const std::string& uploadId) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT uid, size FROM uploads WHERE id = ?1");
  st.bind(1, uploadId);
  if (!st.step() || st.text(0) != caller.uid) throw ApiError("not-found", "No such upload");
  return json{{"committed", static_cast<std::int64_t>(fs::file_size(uploadsDir_ / uploadId))}, {"size", st.integer(1)}};
}

void StorageService::cancelResumable(const Caller& caller, const std::string& uploadId) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT uid FROM uploads WHERE id = ?1");
  st.bind(1, uploadId);
  if (!st.step() || st.text(0) != caller.uid) throw ApiError("not-found", "No such upload");
  // The row goes first: a kill before the file is removed leaves a file without a row, which the
  // next start sweeps.
  auto del = db_.prepare("DELETE FROM uploads WHERE id = ?1");
  del.bind(1, uploadId);
  del.run();
  std::error_code ec;
  fs::remove(uploadsDir_ / uploadId, ec);
}

// ---- multipart ----------------------------------------------------------------------------------

json StorageService::partUrls(const std::string& uploadId, const std::vector<std::int64_t>& parts) {
  std::string expires = std::to_string(storageNowSeconds() + partUrlLifetimeSeconds);
  json out = json::array();
  for (auto n : parts) {
    std::string sig = auth_.sign("r2-part\n" + uploadId + "\n" + std::to_string(n) + "\n" + expires);
    out.push_back(json{{"partNumber", n},
                       {"uploadUrl", baseUrl_ + "/r2/" + uploadId + "/" + std::to_string(n) + "?expires=" + expires +
                                         "&signature=" + sig}});
  }
  return out;
}

// Records an open upload and hands out one signed URL per part. No data file is made yet;
// assemblyLocked creates it when it is first needed.
json StorageService::initiateMultipart(const Caller& caller, const json& data) {
  if (!data.is_object()) throw ApiError("invalid-argument", "Expected a map");
  std::string noteId = textArg(data, "noteId");
  std::string fileName = textArg(data, "fileName");
  std::string contentType = textArg(data, "contentType");
  std::int64_t fileSize = integer(data, "fileSize");
  bool youtube = data.value("isYoutubeUpload", false);
  // The id becomes one segment of the object path and of the note's document path, so a slash
  // would move either to another place.
  if (noteId.empty() || noteId.find('/') != std::string::npos || noteId == "." || noteId == "..") {
    throw ApiError("invalid-argument", "Invalid noteId");
  }
  if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") {
    throw ApiError("invalid-argument", "Invalid fileName");
  }
  if (fileSize <= 0 || fileSize > (std::int64_t{10} << 30)) throw ApiError("invalid-argument", "Invalid fileSize");
  // A note that does not exist yet is accepted, so files may be uploaded before their note is
  // stored. Only one that belongs to someone else is refused.
  if (auto note = docs_.get("velmoro", "notes/" + noteId); note && note->data.value("user_id", "") != caller.uid) {
    throw ApiError("permission-denied", "The note belongs to another user");
  }
  // The flag wins over the type: "video/mp4" with it set goes to the video downloads, without it
  // to the recordings, and "application/pdf" goes to the documents.
  const std::string_view folder = youtube ? user_storage::kVideoDownloads
                                  : (contentType.rfind("audio/", 0) == 0 || contentType.rfind("video/", 0) == 0)
                                      ? user_storage::kRecordings
                                      : user_storage::kDocuments;
  std::string path = user_storage::userObjectPath(folder, caller.uid, noteId + "/" + fileName);
  validateObjectPath(path);
  // Rounds up, so a shorter last part is counted: 20 bytes in parts of 8 give (20 + 7) / 8 = 3
  // parts.
  std::int64_t count = (fileSize + partSize - 1) / partSize;
  if (count > 10000) throw ApiError("invalid-argument", "Too many parts");
  std::string id = crypto::randomId(16);
  {
    std::lock_guard lock(mutex_);
    refuseForgottenLocked(path);
    auto st = db_.prepare(
        "INSERT INTO mp_uploads(id, uid, note_id, path, content_type, file_size, part_size, part_count, state, created)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'open', ?9)");
    st.bind(1, id).bind(2, caller.uid).bind(3, noteId).bind(4, path).bind(5, contentType).bind(6, fileSize);
    st.bind(7, partSize).bind(8, count).bind(9, storageNowSeconds());
    st.run();
  }
  std::vector<std::int64_t> numbers;
  for (std::int64_t n = 1; n <= count; ++n) numbers.push_back(n);
  return json{{"success", true},      {"uploadId", id},       {"r2Path", path},
              {"parts", partUrls(id, numbers)}, {"partSize", partSize}, {"expiresIn", partUrlLifetimeSeconds}};
}

namespace {
// A copy of the row's fields, so it can still be used after the statement and mutex_ are released.
struct OpenUpload {
  std::string path, contentType, noteId;
  std::int64_t fileSize, partSize, partCount;
};
}  // namespace

// Loads a multipart upload and refuses it unless it is open. Without a caller the owner is not
// checked: beginPart passes null because the URL's signature stands in for the caller. With
// `data`, the path the client names must match the row, and the note id too if it is given. Call
// with mutex_ held.
static OpenUpload loadUpload(Database& db, const Caller* caller, const std::string& id, const json* data) {
  auto st = db.prepare(
      "SELECT uid, path, content_type, file_size, part_size, part_count, state, note_id FROM mp_uploads WHERE id = ?1");
  st.bind(1, id);
  if (!st.step() || (caller && st.text(0) != caller->uid)) throw ApiError("not-found", "No such upload");
  if (st.text(6) != "open") throw ApiError("failed-precondition", "The upload is " + st.text(6));
  OpenUpload u{st.text(1), st.text(2), st.text(7), st.integer(3), st.integer(4), st.integer(5)};
  if (data) {
    std::string r2Path = textArg(*data, "r2Path");
    if (r2Path != u.path) throw ApiError("invalid-argument", "r2Path does not match the upload");
    if (data->contains("noteId") && textArg(*data, "noteId") != u.noteId) {
      throw ApiError("invalid-argument", "noteId does not match the upload");
    }
  }
  return u;
}

// Gives new URLs for parts whose old ones have expired. Parts already stored are left as they are,
// and the upload itself stays unchanged.
json StorageService::refreshMultipartUrls(const Caller& caller, const json& data) {
  if (!data.is_object()) throw ApiError("invalid-argument", "Expected a map");
  std::string id = textArg(data, "uploadId");
  OpenUpload u;
  {
    std::lock_guard lock(mutex_);
    u = loadUpload(db_, &caller, id, &data);
  }
  auto it = data.find("partNumbers");
  if (it == data.end() || !it->is_array()) throw ApiError("invalid-argument", "\"partNumbers\" must be a list");
  // Each part at most once: the answer is bounded by the upload's part count, not by the request.
  std::vector<std::int64_t> numbers;
  std::set<std::int64_t> listed;
  for (const auto& n : *it) {
    // Checks against the upload's own part count, so no URL is signed for a part that beginPart
    // would refuse.
    if (!n.is_number_integer() || n.get<std::int64_t>() < 1 || n.get<std::int64_t>() > u.partCount) {
      throw ApiError("invalid-argument", "Invalid part number");
    }
    if (!listed.insert(n.get<std::int64_t>()).second) throw ApiError("invalid-argument", "Each part may be listed once");
    numbers.push_back(n.get<std::int64_t>());
  }
  return json{{"success", true}, {"parts", partUrls(id, numbers)}, {"expiresIn", partUrlLifetimeSeconds}};
}

// The state in memory of one multipart upload in progress. Sends share ownership, so it outlives
// its entry in assemblies_ and a late send can still see that it is closed. Code that holds both
// locks takes this mutex before mutex_; the other order could deadlock.
struct StorageService::Assembly {
  std::mutex mutex;
  fs::path file;
  bool closed = false;  // completed or aborted: no byte goes in any more
  // The upload's sizes, once a part has read them (under the service's mutex_; 0 before).
  std::int64_t fileSize = 0, partSize = 0, partCount = 0;
  // Numbers the sends of this upload. If part 3 is sent as generation 5 and again as 6, `newest`
  // holds 6 for it and the blocks of send 5 are refused from then on.
  std::uint64_t generations = 0;
  std::map<std::int64_t, std::uint64_t> newest;  // part number -> generation of its newest send in flight
  // Call with `mutex` held and keep it until the write is done, or a newer send or the closing
  // could come in between. False also after the send has finished or been abandoned, since its
  // entry is then erased.
  bool current(const PartWrite& w) const {
    auto it = newest.find(w.partNumber);
    return !closed && it != newest.end() && it->second == w.generation;
  }
};

// Returns the upload's assembly, making it and its data file if needed. Call with mutex_ held and
// after loadUpload has shown the upload open; otherwise a closed upload would get a new file.
std::shared_ptr<StorageService::Assembly> StorageService::assemblyLocked(const std::string& uploadId,
                                                                         std::int64_t fileSize) {
  auto it = assemblies_.find(uploadId);
  if (it != assemblies_.end()) return it->second;
  auto a = std::make_shared<Assembly>();
  a->file = partsDir_ / uploadId;
  // Parts written before a restart are still in the file (no O_TRUNC).
  int fd = ::open(a->file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw ApiError("internal", "Cannot write storage");
  struct stat st {};
  // The file gets its full size at once, so parts can arrive in any order, each at its own offset.
  // Its size therefore says nothing about which parts are there; mp_parts keeps that.
  bool sized = ::fstat(fd, &st) == 0 && (st.st_size == fileSize || ::ftruncate(fd, fileSize) == 0);
  ::close(fd);
  if (!sized) throw ApiError("internal", "Cannot write storage");
  assemblies_.emplace(uploadId, a);
  return a;
}

// Admits one send of a part and works out where its bytes go. The caller then writes and records
// the blocks and ends with finishPart, or with abandonPart on failure, as putPart does.
StorageService::PartWrite StorageService::beginPart(const std::string& uploadId, std::int64_t partNumber,
                                                    const std::string& expires, const std::string& signature,
                                                    std::int64_t length) {
  // The expiry is parsed only after the signature over it has been verified, so a changed expiry
  // fails here.
  if (!auth_.verifySignature("r2-part\n" + uploadId + "\n" + std::to_string(partNumber) + "\n" + expires, signature)) {
    throw ApiError("permission-denied", "The request signature does not match.");
  }
  std::int64_t exp = 0;
  try {
    exp = std::stoll(expires);
  } catch (...) {
    throw ApiError("permission-denied", "The request signature does not match.");
  }
  if (exp < storageNowSeconds()) throw ApiError("permission-denied", "Request has expired.");
  PartWrite w;
  w.uploadId = uploadId;
  w.partNumber = partNumber;
  {
    std::lock_guard lock(mutex_);
    // An upload with an assembly here is open (completing or aborting removes it first), and the
    // assembly keeps the sizes it was started with: only the first part reads them.
    auto open = assemblies_.find(uploadId);
    // A part count of 0 marks an assembly made by completeMultipart or abortMultipart, which do
    // not fill in the sizes. The row is then read here as well.
    if (open == assemblies_.end() || open->second->partCount == 0) {
      OpenUpload u = loadUpload(db_, nullptr, uploadId, nullptr);
      w.assembly = assemblyLocked(uploadId, u.fileSize);
      w.assembly->fileSize = u.fileSize;
      w.assembly->partSize = u.partSize;
      w.assembly->partCount = u.partCount;
    } else {
      w.assembly = open->second;
    }
    const Assembly& u = *w.assembly;
    if (partNumber < 1 || partNumber > u.partCount) throw ApiError("invalid-argument", "Invalid part number");
    // The last part holds what remains: 20 bytes in parts of 8 give 8, 8 and 20 - 8 * 2 = 4. If
    // the size divides evenly, the last part is a full one.
    w.expected = partNumber < u.partCount ? u.partSize : u.fileSize - u.partSize * (u.partCount - 1);
    if (length != w.expected) {
      throw ApiError("invalid-argument",
                     "Part " + std::to_string(partNumber) + " must hold " + std::to_string(w.expected) + " bytes");
    }
    // Parts count from 1, so with parts of 8 bytes part 3 starts at byte 16.
    w.offset = u.partSize * (partNumber - 1);
  }
  // Each send has its own descriptor, so no descriptor outlives the sends of an abandoned upload.
  int fd = ::open(w.assembly->file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw ApiError("internal", "Cannot write storage");
  // The descriptor closes when the last copy of the PartWrite lets go of it, also when an
  // exception ends the send.
  w.fd = std::shared_ptr<int>(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  {
    // From here an earlier send of the same part that is still arriving is refused.
    std::lock_guard lock(w.assembly->mutex);
    // mutex_ was released above, so the upload may have been completed, aborted or forgotten
    // since; its assembly is then closed.
    if (w.assembly->closed) throw ApiError("failed-precondition", "The upload is no longer open");
    w.generation = ++w.assembly->generations;
    w.assembly->newest[partNumber] = w.generation;
  }
  // One digest slot per block, rounded up: 10 bytes in blocks of 4 give (10 + 3) / 4 = 3 slots. An
  // empty slot means the block has not been recorded.
  w.digests.resize(static_cast<std::size_t>((w.expected + static_cast<std::int64_t>(kPartBlock) - 1) /
                                            static_cast<std::int64_t>(kPartBlock)));
  return w;
}

// Stores one whole block. The digest is computed before the assembly is locked, and the block is
// recorded only after its bytes are written, so a failed write does not count.
void StorageService::writePartBlock(PartWrite& w, std::size_t index, const char* data, std::size_t n) {
  checkBlock(w, index, n);
  crypto::Sha256 hash;
  hash.update(std::string_view(data, n));
  writePartBytes(w, index, 0, data, n);
  recordPartBlock(w, index, n, hash.finish());
}

// Each block must be full except the last: 10 bytes in blocks of 4 need 4, 4 and 2. The index is
// tested first, so the remainder is computed only for blocks that exist and cannot be negative.
void StorageService::checkBlock(const PartWrite& w, std::size_t index, std::size_t n) {
  auto at = static_cast<std::int64_t>(index * kPartBlock);
  if (index >= w.digests.size() || n != static_cast<std::size_t>(std::min<std::int64_t>(kPartBlock, w.expected - at))) {
    throw ApiError("invalid-argument", "The part is malformed");
  }
}

// Writes a piece of a block from byte `from`, so a block may come in several calls. It counts
// nothing: the block joins the part when recordPartBlock is called for it.
void StorageService::writePartBytes(PartWrite& w, std::size_t index, std::size_t from, const char* data, std::size_t n) {
  // Keeps the piece inside both its block and its part; a byte beyond the part would land in the
  // next part's region of the shared file.
  if (index >= w.digests.size() || static_cast<std::int64_t>(index * kPartBlock + from + n) > w.expected ||
      from + n > kPartBlock) {
    throw ApiError("invalid-argument", "The part is malformed");
  }
  Assembly& a = *w.assembly;
  // Held through the write: an older send cannot overwrite a newer one, and the upload cannot
  // close with a write half done. Sends of different parts of one upload take turns here.
  std::lock_guard lock(a.mutex);
  if (!a.current(w)) throw ApiError("aborted", "The part was sent again, or the upload is no longer open");
  if (!w.replacing) {
    // The bytes of a stored version are about to be overwritten: it stops counting.
    std::lock_guard dbLock(mutex_);
    // Done once per send, before its first byte. If the send then breaks off, the part is missing
    // and completion refuses it; with the row kept, mixed bytes would pass under the old tag.
    auto del = db_.prepare("DELETE FROM mp_parts WHERE upload_id = ?1 AND part_number = ?2");
    del.bind(1, w.uploadId).bind(2, w.partNumber);
    del.run();
    w.replacing = true;
  }
  auto at = static_cast<off_t>(w.offset) + static_cast<off_t>(index * kPartBlock + from);
  std::size_t done = 0;
  while (done < n) {
    // pwrite names its position, so sends to different parts of the file do not depend on a shared
    // file offset.
    ssize_t k = ::pwrite(*w.fd, data + done, n - done, at + static_cast<off_t>(done));
    if (k <= 0) throw ApiError("internal", "Cannot write storage");
    done += static_cast<std::size_t>(k);
  }
}

void StorageService::recordPartBlock(PartWrite& w, std::size_t index, std::size_t n, std::string digest) {
  checkBlock(w, index, n);
  // The digest is the raw SHA-256 of 32 bytes, not its 64 hex digits.
  if (digest.size() != 32) throw ApiError("invalid-argument", "The part is malformed");
  Assembly& a = *w.assembly;
  std::lock_guard lock(a.mutex);
  if (!a.current(w)) throw ApiError("aborted", "The part was sent again, or the upload is no longer open");
  // A block recorded again replaces its digest but is counted once, so `written` reaches
  // `expected` only when every block is there.
  if (w.digests[index].empty()) w.written += static_cast<std::int64_t>(n);
  w.digests[index] = std::move(digest);
}

// Ends a send without storing the part. Calling it again does nothing, since the assembly is
// released the first time. The entry is erased only if this send is the newest, so a later send of
// the same part goes on.
void StorageService::abandonPart(PartWrite& w) {
  if (!w.assembly) return;
  {
    std::lock_guard lock(w.assembly->mutex);
    if (w.assembly->current(w)) w.assembly->newest.erase(w.partNumber);
  }
  w.assembly.reset();
  w.fd.reset();
}

// Stores the part's row and returns its tag, which the client must list in completeMultipart.
// Until that row exists the bytes in the file do not count.
std::string StorageService::finishPart(PartWrite& w) {
  if (w.written != w.expected) {
    abandonPart(w);
    throw ApiError("invalid-argument", "The part is incomplete");
  }
  crypto::Sha256 hash;
  // Hashes the block digests in block order, so the tag does not depend on the order in which
  // blocks arrived, and the part need not be read back from disk.
  for (const auto& d : w.digests) hash.update(d);
  std::string digest = hash.finish();
  // The first 16 bytes as 32 hex digits in quotes. completeMultipart decodes the tag in pairs of
  // hex digits, so its form must not change on one side alone.
  std::string etag = "\"" + crypto::hex(std::string_view(digest).substr(0, 16)) + "\"";
  Assembly& a = *w.assembly;
  {
    std::lock_guard lock(a.mutex);
    if (!a.current(w)) throw ApiError("aborted", "The part was sent again, or the upload is no longer open");
    a.newest.erase(w.partNumber);
    // Still current, so the upload is still open (completing or aborting closes the assembly).
    std::lock_guard dbLock(mutex_);
    // Only while the upload is open: one its account's deletion dropped meanwhile keeps no part.
    auto st = db_.prepare(
        "INSERT INTO mp_parts(upload_id, part_number, etag, size) SELECT ?1, ?2, ?3, ?4 WHERE EXISTS"
        " (SELECT 1 FROM mp_uploads WHERE id = ?1 AND state = 'open')"
        " ON CONFLICT(upload_id, part_number) DO UPDATE SET etag = excluded.etag, size = excluded.size");
    st.bind(1, w.uploadId).bind(2, w.partNumber).bind(3, etag).bind(4, w.written);
    st.run();
    // No row was inserted or updated, so the EXISTS test failed: the upload's row is gone or no
    // longer open.
    if (db_.changes() == 0) throw ApiError("aborted", "The upload is no longer open");
  }
  w.assembly.reset();
  w.fd.reset();
  return etag;
}

std::string StorageService::putPart(const std::string& uploadId, std::int64_t partNumber, const std::string& expires,
                                    const std::string& signature, const std::string& bytes) {
  PartWrite w = beginPart(uploadId, partNumber, expires, signature, static_cast<std::int64_t>(bytes.size()));
  try {
    for (std::size_t i = 0; i < w.digests.size(); ++i) {
      // The last block takes what is left: 10 bytes in blocks of 4 are written as 4, 4 and 2,
      // which is what checkBlock demands.
      writePartBlock(w, i, bytes.data() + i * kPartBlock, std::min(kPartBlock, bytes.size() - i * kPartBlock));
    }
  } catch (...) {
    // Takes this send out of `newest`, so the assembly keeps no entry for a send that has ended.
    abandonPart(w);
    throw;
  }
  return finishPart(w);
}

// Checks the client's list against the stored parts and turns the data file into the object
// without copying it. The upload is looked up first under mutex_ alone, to get its assembly, and
// then again with both locks held.
json StorageService::completeMultipart(const Caller& caller, const json& data) {
  if (!data.is_object()) throw ApiError("invalid-argument", "Expected a map");
  std::string id = textArg(data, "uploadId");
  auto partsIt = data.find("parts");
  if (partsIt == data.end() || !partsIt->is_array()) throw ApiError("invalid-argument", "\"parts\" must be a list");
  OpenUpload u;
  std::shared_ptr<Assembly> a;
  {
    std::lock_guard lock(mutex_);
    u = loadUpload(db_, &caller, id, &data);
    a = assemblyLocked(id, u.fileSize);
  }
  if (data.contains("fileSize") && integer(data, "fileSize") != u.fileSize) {
    throw ApiError("invalid-argument", "fileSize does not match the upload");
  }
  // Tags are stored with quotes, but clients may send them with or without; both sides are
  // compared bare.
  auto unquote = [](std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
  };
  std::string etag;
  StoredObject completed;
  {
    // No part write goes on while the list is checked and the upload closes.
    std::lock_guard assemblyLock(a->mutex);
    if (a->closed) throw ApiError("failed-precondition", "The upload is no longer open");
    std::lock_guard lock(mutex_);
    // Between the two locked blocks the upload could have been aborted or its account forgotten,
    // so its state is checked again before anything is built on it.
    loadUpload(db_, &caller, id, &data);
    std::map<std::int64_t, std::string> stored;
    auto st = db_.prepare("SELECT part_number, etag FROM mp_parts WHERE upload_id = ?1");
    st.bind(1, id);
    while (st.step()) stored[st.integer(0)] = st.text(1);
    // The entity tag of the whole is the MD5 of the parts' tags (as bytes) and the part count.
    std::string digests;
    std::int64_t count = 0;
    for (const auto& p : *partsIt) {
      if (!p.is_object() || !p.contains("partNumber") || !p["partNumber"].is_number() || !p.contains("etag") ||
          !p["etag"].is_string()) {
        throw ApiError("invalid-argument", "Each part needs \"partNumber\" and \"etag\"");
      }
      auto n = static_cast<std::int64_t>(p["partNumber"].get<double>());
      // This makes the list 1, 2, 3 and so on without gaps, so `count` also ends as the number of
      // the last part.
      if (n != count + 1) throw ApiError("invalid-argument", "Parts must be listed once each, in ascending order from 1");
      auto found = stored.find(n);
      if (found == stored.end()) throw ApiError("failed-precondition", "Part " + std::to_string(n) + " was not uploaded");
      std::string tag = unquote(found->second);
      if (tag != unquote(p["etag"].get<std::string>())) {
        throw ApiError("failed-precondition", "The entity tag of part " + std::to_string(n) + " does not match");
      }
      // Turns each pair of hex digits into one byte, so "0aff" becomes the bytes 10 and 255. A tag
      // of 32 digits adds 16 bytes, three parts 48.
      for (std::size_t i = 0; i + 1 < tag.size(); i += 2) {
        digests.push_back(static_cast<char>(std::stoi(tag.substr(i, 2), nullptr, 16)));
      }
      ++count;
    }
    // The loop proves that the listed parts are stored; this proves that none was left off the end
    // of the list.
    if (count != u.partCount) throw ApiError("failed-precondition", "Expected " + std::to_string(u.partCount) + " parts");
    struct stat info {};
    if (::stat(a->file.c_str(), &info) != 0 || info.st_size != u.fileSize) {
      throw ApiError("data-loss", "The assembled file has the wrong size");
    }
    crypto::Md5 whole;
    whole.update(digests);
    // For three parts the tag ends in "-3". It goes into the object's md5 column, so for a
    // multipart object that value is not the MD5 of its content.
    etag = whole.finishHex() + "-" + std::to_string(count);
    // The data file becomes the object in the transaction that closes the upload: if it fails, the
    // upload is still open with its parts, and the client may complete it again.
    completed = commitFileLocked(kMultipartBucket, u.path, a->file, u.contentType, json{{"noteId", u.noteId}}, etag, u.fileSize, [&] {
      auto up = db_.prepare("UPDATE mp_uploads SET state = 'completed' WHERE id = ?1 AND state = 'open'");
      up.bind(1, id);
      up.run();
      // Throwing inside the transaction undoes the whole commit, so the object and the state
      // 'completed' appear together or not at all.
      if (db_.changes() == 0) throw ApiError("failed-precondition", "The upload is no longer open");
      auto del = db_.prepare("DELETE FROM mp_parts WHERE upload_id = ?1");
      del.bind(1, id);
      del.run();
    });
    // Set only after the commit has succeeded, so a failed one leaves the assembly usable. Sends
    // that still hold the assembly find it closed at their next block.
    a->closed = true;
    assemblies_.erase(id);
  }
  // Both locks are released here, so the listener and downloadUrl, which takes mutex_ itself, can
  // run.
  uploaded(completed);
  return json{{"success", true}, {"downloadUrl", downloadUrl(kMultipartBucket, u.path)}};
}

// Follows the same two steps and lock order as completeMultipart. The row stays with state
// 'aborted', so later requests learn why the upload is refused.
json StorageService::abortMultipart(const Caller& caller, const json& data) {
  if (!data.is_object()) throw ApiError("invalid-argument", "Expected a map");
  std::string id = textArg(data, "uploadId");
  std::shared_ptr<Assembly> a;
  {
    std::lock_guard lock(mutex_);
    OpenUpload u = loadUpload(db_, &caller, id, &data);
    a = assemblyLocked(id, u.fileSize);
  }
  {
    std::lock_guard assemblyLock(a->mutex);
    if (a->closed) throw ApiError("failed-precondition", "The upload is no longer open");
    std::lock_guard lock(mutex_);
    loadUpload(db_, &caller, id, &data);
    Transaction tx(db_);
    auto up = db_.prepare("UPDATE mp_uploads SET state = 'aborted' WHERE id = ?1");
    up.bind(1, id);
    up.run();
    auto del = db_.prepare("DELETE FROM mp_parts WHERE upload_id = ?1");
    del.bind(1, id);
    del.run();
    tx.commit();
    // Closed after the commit and before the file is deleted, so no send writes to a file that is
    // about to go.
    a->closed = true;
    assemblies_.erase(id);
  }
  std::error_code ec;
  fs::remove(a->file, ec);
  return json{{"success", true}};
}

// Drops the user's unfinished uploads and blocks new ones. Stored objects are not touched here;
// removeObjectsOfUser deletes those. Ids added to forgotten_ are not taken out again here.
void StorageService::forgetUser(const std::string& uid) {
  if (uid.empty()) return;
  std::vector<std::string> resumable, multipart;
  {
    // Every write of an object, an upload or a part row takes mutex_ and looks here first, so
    // nothing of the user is stored after this.
    std::lock_guard lock(mutex_);
    // Goes in before the lists are read, under one hold of mutex_: an upload started earlier is in
    // the lists, and one started later is refused.
    forgotten_.insert(uid);
    auto simple = db_.prepare("SELECT id FROM uploads WHERE uid = ?1");
    simple.bind(1, uid);
    while (simple.step()) resumable.push_back(simple.text(0));
    auto parts = db_.prepare("SELECT id FROM mp_uploads WHERE uid = ?1");
    parts.bind(1, uid);
    while (parts.step()) multipart.push_back(parts.text(0));
  }
  std::error_code ec;
  for (const auto& id : resumable) {
    // mutex_ is taken anew for each upload, so other requests get their turn while a long list is
    // worked off.
    std::lock_guard lock(mutex_);
    db_.prepare("DELETE FROM uploads WHERE id = ?1").bind(1, id).run();
    fs::remove(uploadsDir_ / id, ec);
  }
  for (const auto& id : multipart) {
    std::shared_ptr<Assembly> a;
    {
      std::lock_guard lock(mutex_);
      // No assembly means that no part was sent since the start of the process; there is then no
      // send to stop, and the rows and the file are enough.
      if (auto it = assemblies_.find(id); it != assemblies_.end()) a = it->second;
    }
    // Stays empty if there is no assembly. Otherwise it is locked before mutex_, which waits for a
    // block being written and keeps to the lock order used elsewhere.
    std::unique_lock<std::mutex> assemblyLock;
    if (a) assemblyLock = std::unique_lock<std::mutex>(a->mutex);
    {
      std::lock_guard lock(mutex_);
      Transaction tx(db_);
      db_.prepare("DELETE FROM mp_parts WHERE upload_id = ?1").bind(1, id).run();
      db_.prepare("DELETE FROM mp_uploads WHERE id = ?1").bind(1, id).run();
      tx.commit();
      // Sends in flight still hold the assembly and are refused at their next block or in
      // finishPart.
      if (a) a->closed = true;
      assemblies_.erase(id);
    }
    // Removed after the rows, so a kill before this leaves a file that no open upload names, and
    // the next start deletes it.
    fs::remove(partsDir_ / id, ec);
  }
}

}  // namespace tess::backend

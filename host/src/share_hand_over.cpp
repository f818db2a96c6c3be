/*
 * Moves shared content between a container folder, an extension program, the app and the page. The
 * ShareKey manifest is filtered by confinedManifest and reaches the app either on request or
 * through poll, which a timer runs every second and which uses delivered_, the last modification
 * time seen, to avoid repeats. Calls from the page arrive through attach: share runs the program
 * on uploaded files and then polls, while openWith moves an upload to an inbox and calls the app.
 * addHandoffChannel stands apart and mirrors the app's current activity to the page.
 */
#include "tess/host/share_hand_over.hpp"

#include "tess/host/device_server.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/host_error.hpp"
#include "tess/host/host_log.hpp"
#include "tess/host/page_hub.hpp"

#include <tess/runtime/json_input.hpp>
#include <tess/runtime/uri.hpp>
#include <tess/runtime/worker.hpp>

#include <fcntl.h>
#include <magic.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tess::host {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kChannel = "tessivane/share_intake";
constexpr const char* kDeliveries = "tessivane/share_intake/deliveries";
// 1 << 20 is 1,048,576 bytes; a manifest of exactly that size is still read.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxEntries = 100;

// A field of the wrong type counts as missing, so callers handle both cases alike.
std::optional<std::string> textField(const json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The file a manifest path names, when it lies directly inside the container.
std::optional<fs::path> insideContainer(const fs::path& container, const std::string& path) {
    std::string local = path;
    if (local.rfind("file://", 0) == 0) local = percentDecode(local.substr(7), false);
    fs::path p(local);
    if (!p.is_absolute()) return std::nullopt;
    std::error_code ec;
    // Both sides are resolved before they are compared, otherwise a container reached through a
    // symbolic link would match none of its own files. With container /g, the path /g/../etc/x
    // resolves to /etc/x and is refused because its parent is /etc; /g/sub/x is refused too, as it
    // lies one level too deep.
    const fs::path root = fs::weakly_canonical(container, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::weakly_canonical(p, ec);
    if (ec || file.parent_path() != root || !fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

// The MIME type of a file by its content.
std::string contentType(const fs::path& file) {
    magic_t cookie = magic_open(MAGIC_MIME_TYPE);
    // This answer stands when libmagic cannot be opened, cannot load its database or cannot judge
    // the file.
    std::string out = "application/octet-stream";
    if (cookie && magic_load(cookie, nullptr) == 0)
        if (const char* type = magic_file(cookie, file.c_str())) out = type;
    // The type text belongs to the cookie, so it has to be copied into out before this call.
    if (cookie) magic_close(cookie);
    return out;
}

// Runs the extension program and answers its exit status and what it wrote on its error output.
std::pair<int, std::string> runProgram(const std::vector<std::string>& argv) {
    char errTemplate[] = "/tmp/tess-share-XXXXXX";
    const int errFd = mkstemp(errTemplate);
    if (errFd < 0) return {-1, "cannot make a temporary file"};
    // The open descriptor keeps the file alive without its name, so no later exit has to delete
    // it. Since a file takes the output rather than a pipe, the child cannot block on a full pipe
    // while waitpid is waiting for it.
    unlink(errTemplate);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: errFd has to become descriptor 2 before
    // everything from 3 upwards is closed.
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // none of the host's sockets or files
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which must stay unchanged until the spawn has
    // returned. args[0] is used as a path, without a search through PATH.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned == 0) waitpid(pid, &status, 0);
    std::string err;
    // The child wrote through a duplicate that shares this file offset, so without the rewind the
    // read would start at the end and find nothing.
    lseek(errFd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(errFd, buffer, sizeof buffer)) > 0;) err.append(buffer, std::size_t(n));
    close(errFd);
    if (spawned != 0) return {-1, "cannot start " + argv[0]};
    // A program ended by a signal gives -1, the same number as one that could not be started; the
    // text tells them apart.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

} // namespace

// Builds new entries from known fields instead of copying the old ones, so other keys do not pass
// through. Entries that are skipped do not count towards kMaxEntries, and a manifest that is not
// an array gives an empty array.
json confinedManifest(const fs::path& container, const json& manifest) {
    json out = json::array();
    if (!manifest.is_array()) return out;
    for (const json& entry : manifest) {
        if (out.size() >= kMaxEntries) break;
        if (!entry.is_object()) continue;
        auto path = textField(entry, "path");
        auto type = textField(entry, "type");
        if (!path || !type) continue;
        json item = json::object();
        if (*type == "video" || *type == "image" || *type == "pdf" || *type == "file") {
            auto file = insideContainer(container, *path);
            if (!file) {
                hostLog("share manifest entry outside the app group's container dropped: " + *path);
                continue;
            }
            // The resolved path is handed on, not the spelling the manifest used.
            item["path"] = file->string();
        } else if (*type == "text" || *type == "url" || *type == "mailto") {
            // For these kinds path carries the text or address itself, so it is not looked up as a
            // file.
            item["path"] = *path;
        } else {
            continue;
        }
        item["type"] = *type;
        for (const char* key : {"mimeType", "thumbnail", "message"})
            if (auto v = textField(entry, key)) item[key] = *v;
        // A duration such as 2.5 or "3" is left out, but the entry stays.
        if (auto d = entry.find("duration"); d != entry.end() && d->is_number_integer()) item["duration"] = *d;
        out.push_back(std::move(item));
    }
    return out;
}

ShareHandOver::ShareHandOver(fs::path container, fs::path extensionProgram, fs::path uploadDir, Deliver deliver,
                             CallApp callApp)
    : container_(std::move(container)), program_(std::move(extensionProgram)), uploadDir_(std::move(uploadDir)),
      deliver_(std::move(deliver)), callApp_(std::move(callApp)) {}

// Empty when the file is missing, not regular or too large. A readable manifest with no usable
// entry gives an empty array instead, which poll still delivers. If the size cannot be read,
// file_size returns the largest value of its type, which also fails the limit.
std::optional<json> ShareHandOver::readManifest() const {
    const fs::path file = container_ / "ShareKey";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxManifestBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return confinedManifest(container_, parseJsonInput(text.str()));
}

void ShareHandOver::poll() {
    std::error_code ec;
    const auto written = fs::last_write_time(container_ / "ShareKey", ec);
    // A missing file sets ec and ends the poll, as does a file whose time has already been
    // handled.
    if (ec || (delivered_ && *delivered_ == written)) return;
    // Recorded before the read, so a manifest that readManifest turns down is not tried again each
    // second, but only once its time changes.
    delivered_ = written;
    if (auto manifest = readManifest()) deliver_(kDeliveries, *manifest);
}

void ShareHandOver::registerWith(HostChannels& channels) {
    // What waits at launch counts as delivered: App reads it itself.
    std::error_code ec;
    const auto written = fs::last_write_time(container_ / "ShareKey", ec);
    // With no file at launch delivered_ is left as it is, so the first manifest to appear later is
    // delivered by poll.
    if (!ec) delivered_ = written;
    channels.add(kChannel, [this](const std::string& method, const json&) -> Future<json> {
        // With no manifest the app gets an empty array, not null.
        if (method == "getInitialMedia") return Future<json>::value(readManifest().value_or(json::array()));
        if (method == "reset") {
            std::error_code e;
            fs::remove(container_ / "ShareKey", e);
            // Forgetting the time lets the next manifest through even if it carries the same
            // timestamp as the removed one.
            delivered_.reset();
            return Future<json>::value(nullptr);
        }
        throw MethodNotImplemented(kChannel, method);
    });
    channels.add(kDeliveries, [](const std::string& method, const json&) -> Future<json> {
        // Both are merely acknowledged: deliveries come from poll through deliver_, whether or not
        // listen was called.
        if (method == "listen" || method == "cancel") return Future<json>::value(nullptr);
        throw MethodNotImplemented(kDeliveries, method);
    });
    // The timer and the getInitialMedia handler hold this, so the object must stay at its address
    // as long as they can run.
    watch_.emplace(Timer::periodic(std::chrono::seconds(1), [this](Timer&) { poll(); }));
}

// args is a reference, so it is read only before the co_await; what is needed afterwards is copied
// into argv and uploads. Keep it so, since the caller's object may be gone when the coroutine
// resumes.
Future<json> ShareHandOver::share(const json& args) {
    if (!args.is_object()) throw HostError("bad-args", "share takes files, a text or a link");
    // For one file and a text the command becomes: program --group /g /up/a.png --text hello.
    std::vector<std::string> argv{program_.string(), "--group", container_.string()};
    std::vector<fs::path> uploads;
    if (auto files = args.find("files"); files != args.end() && files->is_array()) {
        for (const json& name : *files) {
            // Files the page uploaded before: regular files directly inside the upload folder.
            auto file = name.is_string() ? uploadedFile(uploadDir_, name.get<std::string>()) : std::nullopt;
            // One bad name fails the whole call before the program has run or an upload has been
            // removed.
            if (!file) throw HostError("bad-args", "files are the names of uploaded files");
            uploads.push_back(*file);
            argv.push_back(file->string());
        }
    }
    for (const char* key : {"text", "link"}) {
        if (auto v = textField(args, key)) {
            argv.push_back(std::string("--") + key);
            argv.push_back(*v);
        }
    }
    // runProgram blocks until the child exits, hence the worker. The lambda takes its own copy of
    // argv.
    auto ran = runInWorker([argv](int) { return runProgram(argv); }, 0);
    auto [status, err] = co_await ran;
    // The uploads were the page's transfer copies: the extension made its own.
    for (const auto& f : uploads) {
        std::error_code ec;
        fs::remove(f, ec);
    }
    json refused = json::array();
    std::istringstream lines(err);
    // Each non-empty line of error output becomes one item: "a", a blank line and "b" give two. If
    // the program could not start, the message from runProgram lands here with status -1.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) refused.push_back(line);
    hostLog("save_to_tessivane ended with " + std::to_string(status));
    // Delivers a new manifest at once instead of up to a second later; delivered_ then keeps the
    // timer from sending it again.
    poll();
    co_return json{{"status", status}, {"refused", refused}};
}

Future<json> ShareHandOver::openWith(const json& args) {
    auto name = args.is_object() ? textField(args, "file") : std::nullopt;
    auto uploaded = name ? uploadedFile(uploadDir_, *name) : std::nullopt;
    if (!uploaded) {
        // A name that uploadName leaves unchanged is well formed, so the file is what is missing;
        // other names are bad arguments.
        if (name && uploadName(*name) == *name) throw HostError("not-found", "No uploaded file " + *name);
        throw HostError("bad-args", "open takes the name of an uploaded file");
    }
    // The file moves out of the page's transfer area into the documents folder's inbox, where App
    // may take it.
    const fs::path inbox = uploadDir_ / "Inbox";
    std::error_code ec;
    // An error here is not checked separately: without the folder the rename below fails and sets
    // ec itself.
    fs::create_directories(inbox, ec);
    const fs::path file = inbox / *name;
    // The inbox lies below the upload folder, so a rename normally suffices without copying. A
    // file of the same name already in the inbox is replaced.
    fs::rename(*uploaded, file, ec);
    if (ec) throw HostError("not-found", "No uploaded file " + *name);
    const std::string mime = contentType(file);
    // The content decides, not the file's extension: audio/mpeg goes to onAudioFileOpened, while
    // image/png matches no case and goes to onDocumentFileOpened.
    const std::string method = mime.rfind("audio/", 0) == 0 ? "onAudioFileOpened"
                               : mime.rfind("video/", 0) == 0 ? "onVideoFileOpened"
                               : mime == "application/pdf"    ? "onPdfFileOpened"
                                                              : "onDocumentFileOpened";
    hostLog("opened with the app: " + *name + " (" + mime + ")");
    auto processing = callApp_("com.dozireri.velmoro/open_with", method, json{{"path", file.string()}, {"mimeType", mime}});
    // The page gets its answer after the app's call has finished.
    co_await processing;
    co_return json{{"method", method}, {"mimeType", mime}};
}

void addHandoffChannel(HostChannels& channels, PageHub& hub) {
    // The handler's shared pointer keeps this state alive after the function returns; null means
    // no activity. The hub is held by plain pointer and must outlive the channel's use.
    auto current = std::make_shared<json>(nullptr);
    PageHub* page = &hub;
    channels.add("com.velmoro/handoff", [current, page](const std::string& method, const json& args) -> Future<json> {
        // Sends the whole current value, which is null after stopActivity, and does not wait for
        // the page's reply.
        auto show = [page, current] { page->callPage("tessivane/handoff", "activity", *current).ignore(); };
        if (method == "startActivity") {
            auto noteId = args.is_object() ? textField(args, "noteId") : std::nullopt;
            auto webUrl = args.is_object() ? textField(args, "webUrl") : std::nullopt;
            if (!noteId || !webUrl || (webUrl->rfind("https://", 0) != 0 && webUrl->rfind("http://", 0) != 0))
                throw HostError("bad-args", "startActivity needs a noteId and a web address");
            *current = json{{"noteId", *noteId}, {"webUrl", *webUrl}, {"title", textField(args, "title").value_or("")}};
            show();
            return Future<json>::value(nullptr);
        }
        if (method == "updateActivityTitle") {
            // With no activity a title changes nothing, and the page is simply sent null again.
            if (current->is_object() && args.is_object())
                if (auto title = textField(args, "title")) (*current)["title"] = *title;
            show();
            return Future<json>::value(nullptr);
        }
        if (method == "stopActivity") {
            *current = nullptr;
            show();
            return Future<json>::value(nullptr);
        }
        // Nothing is continued on this device before App is ready.
        if (method == "takePendingNoteId") return Future<json>::value(nullptr);
        throw MethodNotImplemented("com.velmoro/handoff", method);
    });
}

void ShareHandOver::attach(PageHub& hub) {
    hub.addPageChannel("tessivane/open_with", [this](const std::string& method, const json& args) -> Future<json> {
        if (method == "open") return openWith(args);
        throw MethodNotImplemented("tessivane/open_with", method);
    });
    hub.addPageChannel("tessivane/share_target", [this](const std::string& method, const json& args) -> Future<json> {
        if (method == "share") return share(args);
        throw MethodNotImplemented("tessivane/share_target", method);
    });
}

} // namespace tess::host

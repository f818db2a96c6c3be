/*
 * Routes method calls on named channels to registered handlers, and supplies the handlers for
 * audio work, background tasks, call state, storefront and file playback. HostChannels::call looks
 * up the handler and turns what it throws into a failed future, so handlers report bad input and
 * unknown methods simply by throwing. Audio jobs go through inWorker, while the small state
 * queries answer at once with a finished future. The path helpers form a chain:
 * absolutePathArgument checks the JSON, insideDocuments resolves the path and tests containment,
 * and documentsPathArgument joins the two.
 */
#include "tess/host/host_channels.hpp"

#include "tess/host/audio_tools.hpp"
#include "tess/host/background_tasks.hpp"
#include "tess/host/device_state.hpp"
#include "tess/host/host_error.hpp"

#include <tess/runtime/worker.hpp>

#include <cctype>
#include <optional>

namespace tess::host {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A second handler added for the same channel replaces the first.
void HostChannels::add(std::string channel, Handler handler) {
    handlers_[std::move(channel)] = std::move(handler);
}

// The pointer refers into handlers_, so it must not be kept past a change to that entry. Null
// means the channel has no handler.
const HostChannels::Handler* HostChannels::find(const std::string& channel) const {
    auto it = handlers_.find(channel);
    return it == handlers_.end() ? nullptr : &it->second;
}

// Failures reach the caller through the future: an unregistered channel gives
// MethodNotImplemented, and an exception thrown before the handler has returned its future is
// caught here. Later failures travel in the handler's own future.
Future<json> HostChannels::call(const std::string& channel, const std::string& method, const json& args) const {
    const Handler* handler = find(channel);
    if (!handler) return Future<json>::error(std::make_exception_ptr(MethodNotImplemented(channel, method)));
    try {
        return (*handler)(method, args);
    } catch (...) {
        return Future<json>::error(std::current_exception());
    }
}

const std::vector<std::string>& laterHostChannels() {
    // Built on first use and kept until the program ends, so callers may hold the reference.
    static const std::vector<std::string> channels{
        "com.velmoro/screenshot_detection/stream",
        "com.dozireri.velmoro/open_with",
    };
    return channels;
}

namespace {

// Marked noreturn because callers count on the throw to stop them before they use a value that
// failed its check.
[[noreturn]] void badArguments(const std::string& what) {
    throw HostError("INVALID_ARGUMENTS", what);
}

fs::path absolutePathArgument(const json& args, const char* key) {
    // The order of the tests matters: indexing a const json object by a missing key is undefined,
    // so contains must come before args[key], and the string test before get.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string() || args[key].get<std::string>().empty())
        badArguments(std::string(key) + " must be a path");
    fs::path p = args[key].get<std::string>();
    if (!p.is_absolute()) badArguments(std::string(key) + " must be an absolute path: " + p.string());
    return p;
}

// The whole list and the output path are checked before mergeAudioFiles runs, so one bad entry
// stops the call before any merging. The inputs keep the order of the list.
json mergeCall(const json& args) {
    if (!args.is_object() || !args.contains("inputPaths") || !args["inputPaths"].is_array())
        badArguments("inputPaths must be a list of paths");
    std::vector<fs::path> inputs;
    for (const json& p : args["inputPaths"]) {
        if (!p.is_string() || p.get<std::string>().empty() || !fs::path(p.get<std::string>()).is_absolute())
            badArguments("inputPaths must hold absolute paths");
        inputs.emplace_back(p.get<std::string>());
    }
    const fs::path output = absolutePathArgument(args, "outputPath");
    return mergeAudioFiles(inputs, output).path.string();
}

// The absolute `path` with symbolic links, "." and ".." resolved, and its place relative to
// `documentsDir`, when it lies inside that folder.
struct InsideDocuments {
    fs::path file, relative;
};
// Both paths are resolved before they are compared, so a link inside the folder that leads out of
// it counts as outside. weakly_canonical accepts a tail that does not exist yet, which lets output
// files pass.
std::optional<InsideDocuments> insideDocuments(const fs::path& documentsDir, const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::error_code ec;
    const fs::path docs = fs::weakly_canonical(documentsDir, ec);
    // The second call would clear an error left by the first, so it is skipped when ec is already
    // set.
    const fs::path file = ec ? fs::path() : fs::weakly_canonical(path, ec);
    const fs::path relative = file.lexically_relative(docs);
    // With docs /d/docs, the file /d/docs/a/b.m4a gives "a/b.m4a" and is inside, /d/x gives "../x"
    // and is outside, and the folder itself gives "." and is refused. Whole components are
    // compared, so a file named "..a" still counts as inside.
    if (ec || relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    return InsideDocuments{file, relative};
}

// The argument `key` as a path inside `documentsDir`.
fs::path documentsPathArgument(const json& args, const char* key, const fs::path& documentsDir) {
    const fs::path p = absolutePathArgument(args, key);
    auto inside = insideDocuments(documentsDir, p);
    if (!inside) badArguments(std::string(key) + " must be inside the app's documents folder: " + p.string());
    return inside->file;
}

json extractCall(const json& args, const fs::path& documentsDir) {
    const fs::path input = documentsPathArgument(args, "inputPath", documentsDir);
    const fs::path output = documentsPathArgument(args, "outputPath", documentsDir);
    // With an error code, is_regular_file returns false instead of throwing, so a path that cannot
    // be examined is reported as a missing source too.
    std::error_code ec;
    if (!fs::is_regular_file(input, ec))
        throw HostError("EXTRACTION_FAILED", "Source video file does not exist: " + input.string(),
                        json{{"path", input.string()}});
    return extractAudioTrack(input, output).path.string();
}

// The seconds of audio in each of the given files (inside the documents folder), null for a file
// that cannot be read.
json audioSecondsCall(const json& args, const fs::path& documentsDir) {
    constexpr std::size_t kMaxPaths = 500;
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array() || args["paths"].size() > kMaxPaths)
        badArguments("paths must be a list of at most 500 paths");
    json out = json::array();
    for (const json& p : args["paths"]) {
        // Each entry is wrapped in a small object so that it goes through the same checks as a
        // named argument. An entry that is malformed or outside the folder fails the whole call;
        // null stands only for a file whose audio length could not be found.
        auto seconds = audioPacketSeconds(documentsPathArgument(json{{"path", p}}, "path", documentsDir));
        out.push_back(seconds ? json(*seconds) : json(nullptr));
    }
    return out;
}

json probeCall(const json& args, const fs::path& documentsDir) {
    const fs::path input = documentsPathArgument(args, "inputPath", documentsDir);
    const fs::path output = documentsPathArgument(args, "outputPath", documentsDir);
    auto toJson = [](std::optional<double> d) { return d ? json(*d) : json(nullptr); };
    // What was extracted is compared with the audio track it came from, not with the container: a
    // video's picture may run on after its sound ends.
    return json{{"sourceDurationSecs", toJson(audioTrackSeconds(input))},
                {"outputDurationSecs", toJson(audioTrackSeconds(output))}};
}

using Work = std::function<json(json)>;

// The work checks its own arguments, so malformed ones are found when it runs, not when the
// handler picks the method.
Future<json> inWorker(Work work, const json& args) {
    return runInWorker<json, json>(std::move(work), args);
}

} // namespace

// The handlers hold their own copy of documentsDir, and each job copies it again, so a job does
// not depend on the caller's path staying alive.
void addAudioChannels(HostChannels& channels, const fs::path& documentsDir) {
    channels.add("com.velmoro/audio_merger", [documentsDir](const std::string& method, const json& args) -> Future<json> {
        if (method == "mergeAudioFiles") return inWorker(mergeCall, args);
        if (method == "audioSeconds")
            return inWorker([documentsDir](json a) { return audioSecondsCall(a, documentsDir); }, args);
        throw MethodNotImplemented("com.velmoro/audio_merger", method);
    });
    channels.add("com.velmoro/audio_extractor", [documentsDir](const std::string& method, const json& args) -> Future<json> {
        // "useBackgroundTask" needs nothing here: work never stops for the app going out of sight.
        if (method == "extractAudio")
            return inWorker([documentsDir](json a) { return extractCall(a, documentsDir); }, args);
        if (method == "probeDurations")
            return inWorker([documentsDir](json a) { return probeCall(a, documentsDir); }, args);
        throw MethodNotImplemented("com.velmoro/audio_extractor", method);
    });
}

// tasks and callState are captured by reference and must outlive any call on these two channels.
void addRecordingServiceChannels(HostChannels& channels, BackgroundTasks& tasks, const CallState& callState) {
    channels.add("com.velmoro/background_task", [&tasks](const std::string& method, const json& args) -> Future<json> {
        if (method == "beginBackgroundTask") return Future<json>::value(tasks.begin());
        if (method == "endBackgroundTask") {
            // A number with a fraction part, such as 3.0, is stored as floating point and refused
            // here.
            if (!args.is_object() || !args.contains("taskId") || !args["taskId"].is_number_integer())
                badArguments("taskId must be an integer");
            tasks.end(args["taskId"].get<std::int64_t>());
            return Future<json>::value(nullptr);
        }
        if (method == "getRemainingBackgroundTime") return Future<json>::value(tasks.remainingSeconds());
        throw MethodNotImplemented("com.velmoro/background_task", method);
    });
    channels.add("com.velmoro/call_state_probe", [&callState](const std::string& method, const json&) -> Future<json> {
        // The state is read anew on each probe, so changes made after registration are seen.
        if (method == "probe") return Future<json>::value(callState.toJson());
        throw MethodNotImplemented("com.velmoro/call_state_probe", method);
    });
}

// storefront is held by reference, so it must outlive calls on the channel, and the country code
// is read at call time.
void addStorefrontChannel(HostChannels& channels, const Storefront& storefront) {
    channels.add("com.velmoro/storefront", [&storefront](const std::string& method, const json&) -> Future<json> {
        if (method == "getStorefrontCountryCode") return Future<json>::value(storefront.countryCode);
        throw MethodNotImplemented("com.velmoro/storefront", method);
    });
}

// Percent-encodes the bytes outside the unreserved set but keeps "/", so the folders remain
// separate segments. "my take/1.m4a" becomes "my%20take/1.m4a", and a "?" in a file name becomes
// "%3F" and cannot start the query.
std::string encodeUrlPath(const std::string& relative) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char would be invalid for isalnum and would index
    // before the start of hex.
    for (unsigned char c : relative) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            // The high four bits come first: a space is 0x20, so the digits are 2 and 0.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Only fileUrl is answered here; other methods are passed to the page unchanged. filesAddress is
// asked on each call, so it can use a port that is not known until the server listens.
void addPlayerChannel(HostChannels& channels, const fs::path& documentsDir,
                      std::function<std::string(const std::string&)> filesAddress, PageCallFn toPage) {
    channels.add("tessivane/player", [documentsDir, filesAddress = std::move(filesAddress),
                                      toPage = std::move(toPage)](const std::string& method,
                                                                  const json& args) -> Future<json> {
        if (method != "fileUrl") return toPage("tessivane/player", method, args);
        if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
            throw HostError("invalid-argument", "fileUrl needs a path");
        const fs::path path = args["path"].get<std::string>();
        // A relative or empty path is refused here as well, because insideDocuments accepts
        // absolute paths only.
        auto inside = insideDocuments(documentsDir, path);
        if (!inside)
            throw HostError("invalid-argument", "Only files in the app's documents folder can be played: " + path.string());
        std::error_code ec;
        if (!fs::is_regular_file(inside->file, ec))
            throw HostError("not-found", "The file does not exist: " + path.string(), json{{"path", path.string()}});
        // The address is built from the resolved relative path, not from the caller's spelling, so
        // links and ".." do not appear in it.
        return Future<json>::value(filesAddress(encodeUrlPath(inside->relative.generic_string())));
    });
}

} // namespace tess::host

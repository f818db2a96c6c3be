/*
 * Runs a program with empty input, collects what it prints and returns that as a JSON object, or
 * throws HostError. runCompanionNow blocks its thread until the program has closed its output and
 * exited, so runCompanion makes the same call in a worker and returns a Future.
 */
#include "tess/host/companion_programs.hpp"

#include "tess/host/host_error.hpp"

#include <tess/runtime/worker.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tess::host {

using json = nlohmann::json;

json runCompanionNow(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw HostError("companion", "no pipe for " + program);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of all, which must not grow from here on.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // none of the host's sockets or files
    pid_t pid = 0;
    // posix_spawn does not search PATH, so program has to be a path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw HostError("companion", "cannot run " + program);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            // Past 1 MiB the output is still read but dropped, so the program cannot block on a
            // full pipe.
            if (text.size() < (1u << 20)) text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // With false, bad JSON gives a discarded value instead of a parse exception.
    json answer = json::parse(text, nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        throw HostError("companion", program + " answered no JSON object (status " + std::to_string(status) + ")");
    return answer;
}

Future<json> runCompanion(std::string program, std::vector<std::string> args) {
    return runInWorker([program, args](int) { return runCompanionNow(program, args); }, 0);
}

} // namespace tess::host

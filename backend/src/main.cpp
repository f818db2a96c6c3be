// tessivane-backend: the local back end on its own.
//   tessivane-backend --data DIR [--port N] [--output-seconds S] [--whisper-model NAME|DIR]
//                     [--live-model NAME|DIR|none] [--language-model NAME|DIR|none]
#include "tess/backend/calendar/calendar_service.hpp"
#include "tess/backend/chat/chat_function.hpp"
#include "tess/backend/functions/all_functions.hpp"
#include "tess/backend/language_model/local_language_model.hpp"
#include "tess/backend/processor/note_job_processor.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/speech/whisper.hpp"
#include "tess/backend/streaming/sphinx_stream.hpp"

#include <csignal>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <system_error>

#include <pthread.h>
#include <sys/resource.h>

namespace {

// Goes to stderr with exit status 2 when an argument is unknown or the data folder is not given,
// and to stdout as the head of the help text.
const std::string kUsage =
    "usage: tessivane-backend --data DIR [--port N] [--output-seconds S] [--whisper-model NAME|DIR]\n"
    "                         [--live-model NAME|DIR|none] [--language-model NAME|DIR|none]\n";

// The default model names and their environment variables are read from the constants the back end
// declares, so the help follows a change of default without an edit here.
void printHelp() {
  std::cout << kUsage
            << "\n"
               "  --data DIR               the back end's data folder\n"
               "  --port N                 its port on 127.0.0.1 (0: a free one)\n"
               "  --output-seconds S       the least time an output job takes\n"
               "  --whisper-model NAME|DIR the speech model recordings are transcribed by: a name on the\n"
               "                           Hugging Face hub, found in its cache (fetch it with\n"
               "                           `hf download NAME`), or a folder of the hub's layout;\n"
               "                           default: $"
            << tess::backend::speech::kWhisperModelVariable << ", else " << tess::backend::speech::kDefaultWhisperModel << "\n"
            << "  --live-model NAME|DIR|none\n"
               "                           the speech model the live transcript is heard by, found as\n"
               "                           --whisper-model's; none: PocketSphinx (English only);\n"
               "                           default: $"
            << tess::backend::kLiveModelVariable << ", else " << tess::backend::kDefaultLiveModel
            << " where it is\n"
               "                           in the hub's cache, else the --whisper-model one, else\n"
               "                           PocketSphinx\n"
            << "  --language-model NAME|DIR|none\n"
               "                           the language model titles, summaries, to-dos, quizzes and chat\n"
               "                           answers are written by: a name on the Hugging Face hub, found in\n"
               "                           its cache, or a folder of the hub's layout; none: the extractive\n"
               "                           outputs; default: $"
            << tess::backend::language_model::kLanguageModelVariable << ", else "
            << tess::backend::language_model::kDefaultLanguageModel << "\n";
}

// The limit of this process's address space, when it has one (what a failure to start may owe to it).
std::string addressSpaceLimit() {
  // The result is empty when there is no limit or it cannot be read, and otherwise begins with a
  // space, so callers append it to a message unconditionally. The soft limit is in bytes and the
  // shift by 20 turns it into megabytes: 4294967296 gives 4096.
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  return " within its address-space limit of " + std::to_string(limit.rlim_cur >> 20) + " MB (ulimit -v)";
}

int run(int argc, char** argv);

}  // namespace

// The exit status is 0 after the help or a stop signal, 1 when starting fails and 2 for a bad
// command line.
int main(int argc, char** argv) {
  // Whatever fails as the back end starts (memory or threads under a limit) is said, and it exits.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // This handler and the next must stay above the one for std::exception, the base class of
    // both, which would otherwise take their errors and leave out the address-space limit.
    std::cerr << "tessivane-backend: not enough memory to start" << addressSpaceLimit() << "\n";
  } catch (const std::system_error& e) {  // a thread that could not be started
    std::cerr << "tessivane-backend: cannot start: " << e.what() << addressSpaceLimit() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "tessivane-backend: " << e.what() << "\n";
  }
  return 1;
}

namespace {

int run(int argc, char** argv) {
  std::string data, whisperModel, liveModel, languageModel;
  // Held as a long so that the range is checked before the value is narrowed to 16 bits; 70000
  // would otherwise turn silently into 4464.
  long port = 0;
  double outputSeconds = 0;
  // An option that needs a value but stands last fails the i + 1 < argc test and ends in the
  // unknown-argument branch. A repeated option keeps its last value.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      // end is where parsing stopped, so "80x" is refused for its tail. A number too large for a
      // long comes back as the largest long and fails the range check.
      if (*end != '\0' || port < 0 || port > 65535) {
        std::cerr << "tessivane-backend: --port needs a number from 0 to 65535\n";
        return 2;
      }
    } else if (arg == "--output-seconds" && i + 1 < argc) {
      // The least time an output job takes (the page tests watch an output being made).
      char* end = nullptr;
      outputSeconds = std::strtod(argv[++i], &end);
      // The range is written as a negated conjunction because strtod also reads "nan": every
      // comparison with it is false, so the negation refuses it, where testing for < 0 or > 600
      // would let it through.
      if (*end != '\0' || !(outputSeconds >= 0 && outputSeconds <= 600)) {
        std::cerr << "tessivane-backend: --output-seconds needs a number from 0 to 600\n";
        return 2;
      }
    } else if (arg == "--whisper-model" && i + 1 < argc) {
      whisperModel = argv[++i];
      // An empty name is refused because an empty string further down means that the option was
      // not given. The other two model options follow the same rule.
      if (whisperModel.empty()) {
        std::cerr << "tessivane-backend: --whisper-model needs a model's name or folder\n";
        return 2;
      }
    } else if (arg == "--live-model" && i + 1 < argc) {
      liveModel = argv[++i];
      if (liveModel.empty()) {
        std::cerr << "tessivane-backend: --live-model needs a model's name or folder, or none\n";
        return 2;
      }
    } else if (arg == "--language-model" && i + 1 < argc) {
      languageModel = argv[++i];
      if (languageModel.empty()) {
        std::cerr << "tessivane-backend: --language-model needs a model's name or folder, or none\n";
        return 2;
      }
    } else if (arg == "--help" || arg == "-h") {
      // Acts as soon as it is met, so --data is not required and later arguments are not looked
      // at.
      printHelp();
      return 0;
    } else {
      std::cerr << "tessivane-backend: unknown argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (data.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Block the stop signals in every thread, then wait for one here.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A new thread inherits its creator's mask, so this comes before the server and processor are
  // created. Unblocked, either signal would by default end the process without the stop calls
  // below. One that arrives during the start stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Declared before the processor and the calendar, so that it is destroyed after them on every
  // way out of this function.
  tess::backend::Server server;
  // The language model: a model that is not there is told at once and the outputs are then the
  // extractive ones; one that cannot be loaded is told once its check in a writer has failed.
  namespace lm = tess::backend::language_model;
  const std::string languageChoice = lm::languageModelChoice(languageModel);
  auto opened = lm::openLanguageModel(languageChoice);
  // A problem here does not end the start; only the advice is printed.
  if (!opened.problem.empty()) std::cerr << lm::languageModelAdvice("tessivane-backend", languageChoice, opened.problem) << std::flush;
  tess::backend::NoteJobProcessorOptions processorOptions;
  processorOptions.outputMinimumSeconds = outputSeconds;
  processorOptions.whisperModel = whisperModel;
  processorOptions.languageModel = opened.model;
  auto processor = std::make_shared<tess::backend::NoteJobProcessor>(processorOptions);
  tess::backend::registerBackendFunctions(server, processor, processor);
  // The processor has to exist by now, since its speech model choice is an input to the choice of
  // the live model.
  tess::backend::registerStreamingSpeech(
      server, tess::backend::liveStreamingOptions(tess::backend::liveModelChoice(liveModel, processor->modelChoice())));
  auto chatOptions = tess::backend::ChatOptions::fromEnvironment(data);
  chatOptions.languageModel = opened.model;
  tess::backend::registerChatFunctions(server, chatOptions);
  auto calendarOptions = tess::backend::CalendarOptions::fromEnvironment(data);
  calendarOptions.notes = processor;
  auto calendar = tess::backend::registerCalendarFunctions(server, calendarOptions);
  try {
    // Every function is registered before the server starts. The cast loses nothing, as the port
    // was checked to lie between 0 and 65535.
    server.start(data, static_cast<std::uint16_t>(port));
    processor->start(server, data);
    processor->checkModel([choice = processor->modelChoice()](const std::string& problem) {
      std::cerr << tess::backend::NoteJobProcessor::modelAdvice("tessivane-backend", choice, problem) << std::flush;
    });
    // Without an opened model there is nothing to check.
    if (opened.model)
      opened.model->checkInBackground([languageChoice](const std::string& problem) {
        std::cerr << lm::languageModelAdvice("tessivane-backend", languageChoice, problem) << std::flush;
      });
  } catch (const std::exception& e) {
    std::cerr << "tessivane-backend: " << e.what() << "\n";
    return 1;
  }
  // Printed only once everything has started, and flushed at once so that a program reading it
  // through a pipe has it before the wait below.
  std::cout << server.url() << std::endl;
  int sig = 0;
  // Takes the signal without a handler, so the stopping below is ordinary code. Both signals stay
  // blocked, and a second one does not interrupt it.
  sigwait(&signals, &sig);
  // Stops users before what they use: the calendar was given the processor, and the processor was
  // started with the server.
  calendar->stop();
  processor->stop();
  server.stop();
  return 0;
}

}  // namespace

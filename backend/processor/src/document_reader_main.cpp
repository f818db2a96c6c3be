// tessivane-document-reader: reads the text of one uploaded document or image in a process of its
// own, so that the limits of the operating system bound what a file may cost (memory, processor
// time) and a file that breaks a reader takes down only this process.
//
//   tessivane-document-reader <kind> <file> <content type> <file name> <memory MB> <cpu seconds>
//
// <kind> is "document" (any kind, by its bytes) or "image". Answers one JSON object on standard
// output: {"text"} or {"errorType", "message"}, with "peakMb", the most memory it held.
#include "document_text.hpp"

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <string>

namespace {

void limit(int resource, rlim_t value) {
  rlimit r{value, value};
  setrlimit(resource, &r);
}

// The most memory this process has held, in MB, from its own pages only.
double peakMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using nlohmann::json;
  namespace documents = tess::backend::documents;
  if (argc != 7) {
    std::cerr << "usage: tessivane-document-reader <document|image> <file> <content type> <file name> <memory MB> <cpu seconds>\n";
    return 2;
  }
  const std::string kind = argv[1];
  limit(RLIMIT_AS, static_cast<rlim_t>(std::strtoull(argv[5], nullptr, 10)) << 20);
  limit(RLIMIT_CPU, static_cast<rlim_t>(std::strtoull(argv[6], nullptr, 10)));
  limit(RLIMIT_CORE, 0);
  json answer;
  try {
    answer["text"] = kind == "image" ? documents::readImagesText({argv[2]}) : documents::readDocumentText(argv[2], argv[3], argv[4]);
  } catch (const documents::ReadFailure& f) {
    answer = json{{"errorType", f.errorType}, {"message", f.what()}};
  } catch (const std::bad_alloc&) {
    answer = json{{"errorType", "file_too_large"}, {"message", "Reading the file needs more memory than one file may take"}};
  } catch (const std::exception& e) {
    answer = json{{"errorType", "corrupted_file"}, {"message", std::string("The file cannot be read: ") + e.what()}};
  }
  answer["peakMb"] = peakMb();
  std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace);
  return 0;
}

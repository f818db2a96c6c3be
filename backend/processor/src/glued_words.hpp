#pragma once
// Words the speech model wrote as one where two were said ("order the newscanners" for "order the
// new scanners"), written apart again.

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace tess::backend::recognition {

// The words of a pronouncing dictionary ("word phones..." a line, variants as "word(2)"), lower case.
// An unreadable file gives no words, and then nothing is written apart.
std::unordered_set<std::string> readDictionaryWords(const std::filesystem::path& file);

// The English words the back end knows: the live recogniser's pronouncing dictionary, read once.
const std::unordered_set<std::string>& englishWords();

// The texts with each lower-case word of six letters or more that `known` lacks, and that is two
// known words of three letters or more one after the other of which one (four letters or more) is
// said elsewhere in the texts as a word of its own, written as those two words. A word of the
// user's vocabulary stays as it is, as does a word spelt with a capital (a name).
std::vector<std::string> apartWhereSaidApart(std::vector<std::string> texts, const std::unordered_set<std::string>& known,
                                             const std::vector<std::string>& vocabulary);

}  // namespace tess::backend::recognition

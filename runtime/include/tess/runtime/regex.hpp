#pragma once
// <regex> for our sources: include this instead of <regex>.
//
// The regular-expression compiler of the standard library is a large template that every
// translation unit using std::regex would otherwise instantiate and compile again (several
// seconds each). The declarations below tell the compiler that tess_runtime holds the one copy
// (runtime/src/regex.cpp), so users only emit calls to it. They cover the char regex, its parser
// and automaton, and the iterator over std::string; anything else (another character type or
// iterator) is still instantiated where it is used, as with plain <regex>.

#include <regex>
#include <string>

#if defined(__GLIBCXX__)
extern template class std::regex_traits<char>;
extern template class std::basic_regex<char>;
extern template class std::__detail::_Scanner<char>;
extern template class std::__detail::_NFA<std::regex_traits<char>>;
extern template class std::__detail::_Compiler<std::regex_traits<char>>;
extern template class std::regex_iterator<std::string::const_iterator>;
#endif

// The one copy of the regular-expression templates that tess/runtime/regex.hpp declares.

// Inlining the automaton's state moves, g++ 12 reports a false "maybe-uninitialized" inside
// std::function (with sanitizers). The pragma must come before <regex> is first read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tess/runtime/regex.hpp"

#if defined(__GLIBCXX__)
template class std::regex_traits<char>;
template class std::basic_regex<char>;
template class std::__detail::_Scanner<char>;
template class std::__detail::_NFA<std::regex_traits<char>>;
template class std::__detail::_Compiler<std::regex_traits<char>>;
template class std::regex_iterator<std::string::const_iterator>;
#endif

#pragma GCC diagnostic pop

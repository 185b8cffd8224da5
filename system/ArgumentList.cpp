/*
 * Copies the arguments after argv[0] and hands them out by a number counted from 1, empty outside
 * that range.
 */
#include "system/ArgumentList.h"

namespace sendaro {

ArgumentList::ArgumentList(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    arguments_.emplace_back(argv[i]);
  }
}

std::string ArgumentList::At(size_t index) const {
  if (index == 0 || index > arguments_.size()) {
    return {};
  }
  // Argument 1 sits at position 0, because the program name is never stored.
  return arguments_[index - 1];
}

}  // namespace sendaro

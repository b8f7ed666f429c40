// The exceptions of the data layer. CacheException reports misuse of a depot
// or a depot file that cannot be opened; DqUtilsException reports I/O
// failures of the staging file and the external sort. Both carry their
// message text.
#ifndef CARTREE_EXCEPTIONS_H
#define CARTREE_EXCEPTIONS_H

#include <exception>
#include <string>

#include "cartree/export.h"

class CARTREE_INTERFACE CacheException : public std::exception {
 public:
  explicit CacheException(const std::string& message) : fMessage(message) {}
  const char* what() const noexcept override { return fMessage.c_str(); }

  std::string fMessage;
};

namespace dqg_800 {

class CARTREE_INTERFACE DqUtilsException : public std::exception {
 public:
  explicit DqUtilsException(const std::string& message) : fMessage(message) {}
  const char* what() const noexcept override { return fMessage.c_str(); }

  std::string fMessage;
};

}  // namespace dqg_800

#endif

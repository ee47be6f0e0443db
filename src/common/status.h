// SPDX-License-Identifier: Apache-2.0
// Status: the outcome of an operation that can fail, carried as a return
// value. An ok status has no message; a failed one says what went wrong in
// the words the user will see.
#ifndef URITALLY_COMMON_STATUS_H_
#define URITALLY_COMMON_STATUS_H_

#include <string>
#include <utility>

namespace uritally {

class [[nodiscard]] Status {
 public:
  enum Code {
    kOk = 0,
    kIoError,          ///< reading or writing failed; message() says where and why
    kBrokenPipe,       ///< the reader of standard output went away
    kOutOfMemory,      ///< memory ran out; message() says how much was asked for, when known
    kNotFound,         ///< the file named does not exist
    kCorruption,       ///< the data is damaged or cut short, or is not what it claims to be
    kInvalidArgument,  ///< a setting is malformed; message() says which and how
  };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status IoError(std::string message) { return Status(kIoError, std::move(message)); }
  static Status BrokenPipe() { return Status(kBrokenPipe, "broken pipe"); }
  static Status OutOfMemory(std::string message) {
    return Status(kOutOfMemory, std::move(message));
  }
  static Status NotFound(std::string message) { return Status(kNotFound, std::move(message)); }
  static Status Corruption(std::string message) { return Status(kCorruption, std::move(message)); }

  static Status InvalidArgument(std::string message) {
    return Status(kInvalidArgument, std::move(message));
  }

  bool ok() const { return code_ == kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

  /// The same failure, its message preceded by `context`, which says where
  /// it arose.
  Status WithContext(const std::string& context) const { return Status(code_, context + message_); }

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code_ = kOk;
  std::string message_;
};

}  // namespace uritally

#endif  // URITALLY_COMMON_STATUS_H_

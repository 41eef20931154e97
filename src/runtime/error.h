// Run-time errors of the converter: a number (the Visual Basic / DAO numbering, since messages
// show it) and a description that names the object concerned.
#pragma once

#include <stdexcept>
#include <string>

namespace kav {

namespace err {
inline constexpr int kInvalidArgument = 5;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kInternal = 51;
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIo = 57;
inline constexpr int kFileExists = 58;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
// "Object variable not set": a role without an open database.
inline constexpr int kObjectNotSet = 91;
inline constexpr int kInvalidUseOfNull = 94;
inline constexpr int kUpdateWithoutEdit = 3020;
inline constexpr int kNoCurrentRecord = 3021;
inline constexpr int kDuplicateValue = 3022;
inline constexpr int kDatabaseNotFound = 3024;
// The transaction ended by itself after an error (SQLite rolled it back).
inline constexpr int kTransactionLost = 3034;
inline constexpr int kCannotOpenDatabase = 3051;
inline constexpr int kUnknownFilterField = 3070;
inline constexpr int kFilterSyntax = 3077;
inline constexpr int kTableNotFound = 3078;
inline constexpr int kRecordDeleted = 3167;
inline constexpr int kTableInUse = 3211;
inline constexpr int kCouldNotUpdateLocked = 3260;
inline constexpr int kItemNotFound = 3265;
inline constexpr int kRequiredField = 3314;
inline constexpr int kValidationRule = 3317;
inline constexpr int kUnrecognisedFormat = 3343;
inline constexpr int kObjectInvalid = 3420;
}  // namespace err

class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  int number() const { return number_; }
  const std::string& description() const { return description_; }

 private:
  int number_;
  std::string description_;
};

[[noreturn]] inline void Raise(int number, std::string description) {
  throw RuntimeError(number, std::move(description));
}

// Maps an errno value of a failed host call to the run-time error the platform raises for it.
// `what` names the object (a Windows path, usually) and goes into the description.
[[noreturn]] void RaiseFromErrno(int errno_value, const std::string& what);

}  // namespace kav

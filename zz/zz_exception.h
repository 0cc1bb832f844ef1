// CzzException is the one error object of the system: a code, a message and
// where it was raised. Every exception constructed while others still live is
// also recorded, newest first, in one process-wide error trail.

#ifndef KESTROVA_ZZ_EXCEPTION_H_
#define KESTROVA_ZZ_EXCEPTION_H_

#include <ctime>
#include <deque>
#include <exception>
#include <memory>

#include "zz_string.h"

// The codes of the system's exceptions: each is also the exit status of a run
// that ends with it.
enum zzExitCode : int {
  kArgumentError = 2050,      // too few entries, a missing or unusable option
  kOpenError = 2053,          // a file can't be opened or read
  kNotOpenError = 2054,       // a write to a file that is not open
  kWriteError = 2055,         // a file can't be written or put in place
  kLockError = 2056,          // the project directory can't be locked
  kRepositoryError = 2057,    // the project's git repository can't be read
  kLinkError = 2058,          // a symbolic link that the run may not follow
  kHeldFileError = 2059,      // another program held a file open too long to replace it
  kOutputError = 2060,        // the result can't be written to standard output
  kHeaderOpenError = 4711,    // the version header can't be written
  kBuildOverflowError = 4712  // a build number can't be counted up any further
};

// The exit status of a run that ends with an exception not of the system's own.
const int kUnexpectedError = -1;

// The message for an exception that is not a CzzException: it has no code, so
// the message says what kind of failure it is, and what it says of itself.
CzzString zzDescribeUnexpected(const std::exception_ptr& error);

// One record of the error trail: the message and code of one exception.
class CzzErrorEntry {
 public:
  CzzErrorEntry();
  ~CzzErrorEntry();
  void SetText(CzzString text);
  void SetCode(int code);
  const CzzString& GetText() const { return text_; }
  int GetCode() const { return code_; }

 private:
  CzzString text_;
  int code_ = 0;
};

// The entries of all exceptions made since the trail was created, newest at
// the front, and the number of exception objects that keep the trail alive.
class CzzErrorTrail {
 public:
  CzzErrorTrail();
  ~CzzErrorTrail();
  CzzErrorTrail(const CzzErrorTrail&) = delete;
  CzzErrorTrail& operator=(const CzzErrorTrail&) = delete;

  void AddRef();
  void Release();
  int GetRefCount() const { return ref_count_; }
  void Push(CzzString text, int code);

  size_t GetEntryCount() const { return entries_.size(); }
  const CzzErrorEntry& GetEntry(size_t index) const { return *entries_[index]; }

 private:
  std::deque<std::unique_ptr<CzzErrorEntry>> entries_;
  int ref_count_ = 0;
};

// reason is the system's words for why the failure happened, taken where the
// system call failed, and empty where none failed: the message keeps the words
// that scripts know, and the reason travels beside it.
class CzzException {
 public:
  CzzException(int line, CzzString unit, int code, CzzString message, CzzString reason = "");
  CzzException(const CzzException& other);
  CzzException& operator=(const CzzException&) = default;
  virtual ~CzzException();

  std::time_t GetTime() const { return time_; }
  CzzString GetMessage() const { return message_; }
  CzzString GetReason() const { return reason_; }
  CzzString GetExtraText() const { return extra_text_; }
  CzzString GetUnit() const { return unit_; }
  int GetLine() const { return line_; }
  int GetCode() const { return code_; }

  // The trail while any exception object exists, null otherwise.
  static const CzzErrorTrail* GetTrail();

 private:
  void PushTrail();
  static void ReleaseTrail();

  std::time_t time_;
  CzzString extra_text_;
  CzzString message_;
  CzzString reason_;
  CzzString unit_;
  int line_;
  int code_;
};

#endif  // KESTROVA_ZZ_EXCEPTION_H_

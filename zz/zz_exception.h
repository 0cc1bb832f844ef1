// CzzException is the one error object of the system: a code, a message and
// where it was raised. Every exception constructed while others still live is
// also recorded, newest first, in one process-wide error trail.

#ifndef KESTROVA_ZZ_EXCEPTION_H_
#define KESTROVA_ZZ_EXCEPTION_H_

#include <ctime>
#include <deque>
#include <memory>

#include "zz_string.h"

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

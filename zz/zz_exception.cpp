#include "zz_exception.h"

#include <utility>

namespace {
// The process runs on one thread, so the trail and its count need no lock.
CzzErrorTrail* g_trail = nullptr;
}  // namespace

CzzErrorEntry::CzzErrorEntry() = default;

CzzErrorEntry::~CzzErrorEntry() = default;

void CzzErrorEntry::SetText(CzzString text) { text_ = std::move(text); }

void CzzErrorEntry::SetCode(int code) { code_ = code; }

CzzErrorTrail::CzzErrorTrail() = default;

CzzErrorTrail::~CzzErrorTrail() {
  // Entries go newest first, each taken off the sequence before it is destroyed.
  while (!entries_.empty()) entries_.pop_front();
}

void CzzErrorTrail::AddRef() { ++ref_count_; }

void CzzErrorTrail::Release() { --ref_count_; }

void CzzErrorTrail::Push(CzzString text, int code) {
  auto entry = std::make_unique<CzzErrorEntry>();
  entry->SetText(std::move(text));
  entry->SetCode(code);
  entries_.push_front(std::move(entry));
}

CzzException::CzzException(int line, CzzString unit, int code, CzzString message, CzzString reason)
    : time_(std::time(nullptr)),
      message_(std::move(message)),
      reason_(std::move(reason)),
      unit_(std::move(unit)),
      line_(line),
      code_(code) {
  PushTrail();
}

CzzException::CzzException(const CzzException& other)
    : time_(other.time_),
      extra_text_(other.extra_text_),
      message_(other.message_),
      reason_(other.reason_),
      unit_(other.unit_),
      line_(other.line_),
      code_(other.code_) {
  // The source keeps the trail alive, so it exists here; a copy adds no entry.
  g_trail->AddRef();
}

CzzException::~CzzException() { ReleaseTrail(); }

const CzzErrorTrail* CzzException::GetTrail() { return g_trail; }

void CzzException::PushTrail() {
  if (g_trail == nullptr) g_trail = new CzzErrorTrail();
  g_trail->AddRef();
  g_trail->Push(message_, code_);
}

void CzzException::ReleaseTrail() {
  if (g_trail == nullptr) return;
  g_trail->Release();
  if (g_trail->GetRefCount() > 0) return;
  delete g_trail;
  g_trail = nullptr;
}

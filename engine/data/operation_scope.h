// Scopes of record operations: the final steps that run on every exit, and
// the read bracket of reading operations.
#pragma once

#include <exception>
#include <utility>

#include "lock_protocol.h"

namespace kelmar {

// Runs step exactly once: through Complete() on the way out of a successful
// operation, where its failure is the operation's; or from the destructor
// when the operation failed, where the first failure is the one reported and
// the step's own is dropped.
template <typename Step>
class TFinalSteps {
 public:
  explicit TFinalSteps(Step step) : step_(std::move(step)) {}
  ~TFinalSteps() {
    if (done_) return;
    done_ = true;
    try {
      step_();
    } catch (...) {
    }
  }
  TFinalSteps(const TFinalSteps&) = delete;
  TFinalSteps& operator=(const TFinalSteps&) = delete;

  void Complete() {
    if (done_) return;
    done_ = true;
    step_();
  }

 private:
  Step step_;
  bool done_ = false;
};

// Runs undo when the scope is left by an exception, unless Dismiss() said
// that the change stands; a failure of the undo itself is dropped, the first
// failure being the one reported.
template <typename Undo>
class TUndoOnFailure {
 public:
  explicit TUndoOnFailure(Undo undo) : undo_(std::move(undo)) {}
  ~TUndoOnFailure() {
    if (dismissed_) return;
    try {
      undo_();
    } catch (...) {
    }
  }
  TUndoOnFailure(const TUndoOnFailure&) = delete;
  TUndoOnFailure& operator=(const TUndoOnFailure&) = delete;

  void Dismiss() { dismissed_ = true; }

 private:
  Undo undo_;
  bool dismissed_ = false;
};

// The bracket of a reading operation: BeginRead first when asked (strict
// change detection; otherwise the first cache miss begins the read), EndRead
// always at the end.
class TReadBracket {
 public:
  TReadBracket(TTableLocks& locks, bool begin) : locks_(locks) {
    if (begin) refreshed_ = locks_.BeginRead();
  }
  ~TReadBracket() {
    if (done_) return;
    try {
      locks_.EndRead();
    } catch (...) {
    }
  }
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

  // Whether beginning refreshed the caches.
  bool Refreshed() const { return refreshed_; }
  void Complete() {
    done_ = true;
    locks_.EndRead();
  }

 private:
  TTableLocks& locks_;
  bool refreshed_ = false;
  bool done_ = false;
};

}  // namespace kelmar

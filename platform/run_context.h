// One run (a recovery, a Save, a search) as its watcher sees it: an atomic stop flag and
// the run's reports (log lines, caption text, the progress bar). The window's Stop sets
// the flag; every loop of the run, down to the reader's page and Deep scans, tests it.
// A watcher overrides the reports it shows; the base shows none.
#pragma once
#include <atomic>

#include "platform/cstring.h"
#include "platform/types.h"

class RunContext {
 public:
  RunContext() = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
  virtual ~RunContext() = default;

  // One line for the log.
  virtual void Log(const char* /*line*/) {}
  // The caption-bar text.
  virtual void Status(const CString& /*text*/) {}
  // The bar's range and position.
  virtual void ProgressRange(INT64 /*upper*/) {}
  virtual void Progress(INT64 /*pos*/) {}
  // From here on the run itself moves the bar (the Deep scan); a bar that ran on its own
  // stops.
  virtual void ProgressMeasured() {}

  // False once Stop came; any thread may ask.
  bool Running() const { return !m_stopped.load(std::memory_order_acquire); }
  void Stop() { m_stopped.store(true, std::memory_order_release); }
  // For the next run of the same watcher.
  void Restart() { m_stopped.store(false, std::memory_order_release); }

  // Whether a run under this context goes on: from Begin (which clears an earlier Stop)
  // until End or Stop. A stopped run whose worker has not ended yet no longer counts.
  bool Active() const { return m_active.load(std::memory_order_acquire) && Running(); }
  void Begin() {
    Restart();
    m_active.store(true, std::memory_order_release);
  }
  void End() { m_active.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_active{false};
};

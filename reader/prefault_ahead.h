// Fresh memory is otherwise faulted in one page at a time as it is first written, and each
// fault is dear where the program runs in a virtual machine. An array that fills front to
// back (the node list and the indexes of a B-tree load) has the stretch of its room just
// ahead of what is filled made ready in one request instead. Only whole pages inside the
// room are asked for, at most kAhead bytes past what is filled, so the memory taken stays
// what the array fills.
#pragma once
#include <cstddef>
#include <cstdint>

class PrefaultAhead {
 public:
  static constexpr size_t kAhead = 256 * 1024;

  // The array at `data` has `used` of its `room` bytes filled.
  void Before(const void* data, size_t used, size_t room) {
    if (data == m_data && used + kAhead / 2 < m_ready) return;
    Ask(data, used, room);
  }

 private:
  void Ask(const void* data, size_t used, size_t room);  // reader/prefault_ahead.cpp

  const void* m_data = nullptr;
  size_t m_ready = 0;  // bytes from m_data on already made ready
  bool m_unsupported = false;
};

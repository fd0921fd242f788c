// Items of a Save thread written out ahead of their names, so that the thread can run far
// ahead of the naming in little memory.
#pragma once
#include <string>

#include "platform/cstring.h"
#include "platform/types.h"
#include "recovery/save_item.h"

class PstClass;

namespace savefolders {

// A thread's items written ahead of their names, one after the other in an unlinked file
// in the work folder, each copied into its own file once named. The file starts over
// when the thread holds none of them. Made when first needed; once it fails, the thread
// keeps its items loaded instead.
class Spool {
 public:
  explicit Spool(const CString& folder) : m_folder(folder) {}
  ~Spool() { Close(); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  bool Usable() const { return !m_broken && !m_folder.IsEmpty() && m_end - m_freed < kMaxBytes; }

  // Writes p's file into the spool (its attachments are read now): true when it is there,
  // at *offset, *length bytes long, with WriteInto's answer in *written. False when the
  // spool failed: p is as it was (its read budget put back) and the spool is given up.
  bool Put(PstClass& reader, Prepared& p, std::string* encoded, UINT64* offset, UINT64* length, bool* written);

  // Copies an item's bytes into to, at its position; false when they cannot all be copied.
  bool CopyOut(UINT64 offset, UINT64 length, int to, std::string* buffer);

  // An item Put gave is no longer held. They are mostly released in the order they were
  // put; the disk of one released early is only given back with the rest.
  void Release(UINT64 offset, UINT64 length);

 private:
  // Past this the items stay loaded: the disk is not filled for them.
  static constexpr UINT64 kMaxBytes = UINT64{256} << 20;
  static constexpr UINT64 kKeepBytes = UINT64{1} << 20;

  bool Open();
  bool GiveUp() {
    m_broken = true;
    return false;
  }
  void Close();

  CString m_folder;
  int m_fd = -1;
  bool m_broken = false;
  bool m_punch = true;
  UINT64 m_end = 0;    // where the next item goes
  UINT64 m_begin = 0;  // where the first item not released starts
  UINT64 m_freed = 0;  // the disk before it is given back
  size_t m_held = 0;   // items in it not yet released
};

}  // namespace savefolders

// Feeds arbitrary bytes to the decoders of item values: compressed RTF, recurrence
// patterns, time-zone definitions, distribution-list members, verb streams and
// multi-valued strings. The first byte picks the decoder, the rest is the value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "items/item_records.h"
#include "items/recurrence.h"
#include "reader/pst_class.h"

namespace {

// An exact-size copy, so that a read past the value shows under the sanitizer.
struct Value {
  Value(const uint8_t* data, size_t size) : bytes(static_cast<BYTE*>(std::malloc(size ? size : 1))), cb(size) {
    if (size) std::memcpy(bytes, data, size);
  }
  ~Value() { std::free(bytes); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  BYTE* bytes;
  size_t cb;
};

void Touch(const CString& s) {
  volatile size_t sink = s.ToUtf8().size();
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x20000) return 0;
  const uint8_t mode = data[0];
  Value v(data + 1, size - 1);
  const DWORD cb = static_cast<DWORD>(v.cb);
  switch (mode % 6) {
    case 0: {
      UINT64 length = 0;
      BYTE* text = PstClass::DecompressRtf(v.bytes, v.cb, &length);
      if (text) {
        // The text is NUL-terminated at length.
        volatile size_t n = std::strlen(reinterpret_cast<char*>(text));
        if (n > length) std::abort();
        std::free(text);
      }
      break;
    }
    case 1: {
      AppointmentRecord appt;
      items::DecodeRecurrence(ByteView(v.bytes, v.cb), appt);
      break;
    }
    case 2: {
      auto name = items::TimeZoneKeyName(ByteView(v.bytes, v.cb));
      volatile size_t n = name ? name->size() : 0;
      (void)n;
      break;
    }
    case 3: {
      PstClass r;
      r.SetPstType(mode & 0x80 ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
      for (const DistListMember& m : r.ParseDistListMembers(v.bytes, cb, CString("Member"))) {
        Touch(m.m_strDisplayName);
        Touch(m.m_strAddressType);
        Touch(m.m_strEmailAddress);
      }
      break;
    }
    case 4: {
      PstClass r;
      CString result;
      Touch(r.ParseReplyFolderBlob(result, v.bytes, cb));
      break;
    }
    default: {
      PstClass r;
      r.SetPstType(mode & 0x80 ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
      for (const CString& s : r.SplitMultiString(v.bytes, cb)) Touch(s);
      for (const CString& s : r.SplitMultiStringW(v.bytes, cb)) Touch(s);
      break;
    }
  }
  return 0;
}

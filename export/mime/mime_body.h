// A MIME entity (header, content, child parts) and the top-level message.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "export/mime/mime_header.h"

class CMimeCodeBase;

// Attached data of this size or more is not stored (the size of the writers' collect buffer).
constexpr uint64_t kMimeMaxAttachSize = 0x1E00000;

class CMimeBody : public CMimeHeader {
 public:
  CMimeBody() = default;
  ~CMimeBody() override;
  CMimeBody(const CMimeBody&) = delete;
  CMimeBody& operator=(const CMimeBody&) = delete;

  bool AllocateBuffer(uint64_t size);
  void FreeBuffer();
  // Copies length bytes (0: up to the NUL) and a NUL after them; the length, or -1.
  int64_t SetText(const char* text, int64_t length = 0);
  // Copies 0 < size < kMimeMaxAttachSize bytes of data, then names the part after the
  // text following the name's last backslash; false only when the copy cannot be had.
  bool AttachData(const std::string& name, const void* data, uint64_t size);
  // Takes a block of size bytes from malloc as the content, without copying it.
  void AdoptContent(char* block, uint64_t size);
  // Copies text that is already in the part's transfer encoding: it is stored as it is.
  int64_t SetEncodedText(const char* text, int64_t length);
  bool ContentEncoded() const { return m_bEncoded; }
  // The coder that stores the content (the caller deletes it): the transfer encoding's,
  // or a plain copy for content already encoded.
  CMimeCodeBase* CreateContentCoder() const;
  const char* GetContent() const { return m_pbText; }
  uint64_t GetContentLength() const { return m_nTextSize; }

  // A new part, inserted before `before` when that is one of ours, else appended.
  CMimeBody* CreatePart(const char* mediaType = nullptr, CMimeBody* before = nullptr);
  void ErasePart(CMimeBody* part);
  void DeleteAllParts();
  const std::list<CMimeBody*>& Parts() const { return m_listBodies; }

  void Clear() override;
  int64_t GetLength() const override;
  // The bytes written; 0 when the header does not fit, -1 for parts without a boundary.
  int64_t Store(char* buffer, uint64_t room) const override;
  int64_t Load(const char* text, uint64_t length) override;

 protected:
  char* m_pbText = nullptr;
  uint64_t m_nTextSize = 0;
  bool m_bMalloced = false;  // m_pbText came from malloc (AdoptContent)
  bool m_bEncoded = false;   // m_pbText is in the transfer encoding already (SetEncodedText)
  std::list<CMimeBody*> m_listBodies;
};

class CMimeMessage : public CMimeBody {
 public:
  void SetFrom(const std::string& value, const char* charset = nullptr) { SetFieldValue("From", value, charset); }
  void SetTo(const std::string& value, const char* charset = nullptr) { SetFieldValue("To", value, charset); }
  void SetCc(const std::string& value, const char* charset = nullptr) { SetFieldValue("CC", value, charset); }
  void SetBcc(const std::string& value, const char* charset = nullptr) { SetFieldValue("BCC", value, charset); }
  void SetSubject(const std::string& value, const char* charset = nullptr) { SetFieldValue("Subject", value, charset); }
};

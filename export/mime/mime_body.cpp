#include "export/mime/mime_body.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "export/mime/mime_code.h"

CMimeBody::~CMimeBody() {
  DeleteAllParts();
  FreeBuffer();
}

bool CMimeBody::AllocateBuffer(uint64_t size) {
  FreeBuffer();
  m_pbText = new (std::nothrow) char[size];
  if (!m_pbText) return false;
  m_nTextSize = size;
  return true;
}

void CMimeBody::AdoptContent(char* block, uint64_t size) {
  FreeBuffer();
  if (!block) return;
  m_pbText = block;
  m_nTextSize = size;
  m_bMalloced = true;
}

void CMimeBody::FreeBuffer() {
  if (m_bMalloced)
    std::free(m_pbText);
  else
    delete[] m_pbText;
  m_bMalloced = false;
  m_bEncoded = false;
  m_pbText = nullptr;
  m_nTextSize = 0;
}

int64_t CMimeBody::SetText(const char* text, int64_t length) {
  if (!text) text = "";
  if (length <= 0) length = static_cast<int64_t>(std::strlen(text));
  FreeBuffer();
  char* copy = new (std::nothrow) char[static_cast<size_t>(length) + 4];
  if (!copy) return -1;
  std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  m_pbText = copy;
  m_nTextSize = static_cast<uint64_t>(length);
  return length;
}

int64_t CMimeBody::SetEncodedText(const char* text, int64_t length) {
  const int64_t n = SetText(text, length);
  m_bEncoded = n >= 0;
  return n;
}

CMimeCodeBase* CMimeBody::CreateContentCoder() const {
  return m_bEncoded ? new CMimeCodeBase : CMimeRegistry::CreateCoder(GetTransferEncoding());
}

bool CMimeBody::AttachData(const std::string& name, const void* data, uint64_t size) {
  if (data && size > 0 && size < kMimeMaxAttachSize) {
    char* copy = new (std::nothrow) char[static_cast<size_t>(size) + 1];
    if (!copy) return false;
    std::memcpy(copy, data, static_cast<size_t>(size));
    copy[size] = '\0';
    FreeBuffer();
    m_pbText = copy;
    m_nTextSize = size;
  }
  const size_t slash = name.rfind('\\');
  SetName(slash == std::string::npos ? name : name.substr(slash + 1));
  return true;
}

CMimeBody* CMimeBody::CreatePart(const char* mediaType, CMimeBody* before) {
  CMimeBody* part = CMimeRegistry::CreateBody(mediaType);
  // Appending is the common case: no search, so that many parts cost no more than one each.
  auto at = before ? std::find(m_listBodies.begin(), m_listBodies.end(), before) : m_listBodies.end();
  m_listBodies.insert(at, part);
  return part;
}

void CMimeBody::ErasePart(CMimeBody* part) {
  auto it = std::find(m_listBodies.begin(), m_listBodies.end(), part);
  if (it == m_listBodies.end()) return;
  m_listBodies.erase(it);
  delete part;
}

void CMimeBody::DeleteAllParts() {
  while (!m_listBodies.empty()) {
    CMimeBody* part = m_listBodies.front();
    m_listBodies.pop_front();
    delete part;
  }
}

void CMimeBody::Clear() {
  DeleteAllParts();
  FreeBuffer();
  CMimeHeader::Clear();
}

int64_t CMimeBody::GetLength() const {
  std::unique_ptr<CMimeCodeBase> coder(CreateContentCoder());
  coder->SetInput(m_pbText, static_cast<int64_t>(m_nTextSize), true);
  int64_t length = CMimeHeader::GetLength() + coder->GetOutputLength();
  if (m_listBodies.empty()) return length;
  const int64_t b = static_cast<int64_t>(GetBoundary().size());
  for (const CMimeBody* part : m_listBodies) length += b + 6 + part->GetLength();
  return length + b + 8;
}

int64_t CMimeBody::Store(char* buffer, uint64_t room) const {
  const int64_t header = CMimeHeader::Store(buffer, room);
  if (header <= 0) return 0;
  uint64_t pos = static_cast<uint64_t>(header);
  std::unique_ptr<CMimeCodeBase> coder(CreateContentCoder());
  coder->SetInput(m_pbText, static_cast<int64_t>(m_nTextSize), true);
  pos += static_cast<uint64_t>(coder->GetOutput(buffer + pos, static_cast<int64_t>(room - pos)));
  if (m_listBodies.empty()) return static_cast<int64_t>(pos);

  const std::string boundary = GetBoundary();
  if (boundary.empty()) return -1;
  const std::string delimiter = "\r\n--" + boundary + "\r\n";
  bool first = true;
  for (const CMimeBody* part : m_listBodies) {
    if (room - pos < delimiter.size()) break;
    // The first delimiter's CR LF takes the place of the one just written.
    if (first && pos >= 2 && buffer[pos - 2] == '\r' && buffer[pos - 1] == '\n') pos -= 2;
    first = false;
    std::memcpy(buffer + pos, delimiter.data(), delimiter.size());
    pos += delimiter.size();
    const int64_t n = part->Store(buffer + pos, room - pos);
    if (n > 0) pos += static_cast<uint64_t>(n);
  }
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  if (room - pos >= closing.size()) {
    std::memcpy(buffer + pos, closing.data(), closing.size());
    pos += closing.size();
  }
  return static_cast<int64_t>(pos);
}

int64_t CMimeBody::Load(const char* text, uint64_t length) {
  const int64_t header = CMimeHeader::Load(text, length);
  if (header <= 0) return 0;
  FreeBuffer();
  const char* end = text + length;
  const char* content = text + header;
  const std::string boundary = GetBoundary();
  const std::string delimiter = "\r\n--" + boundary;
  const char* contentEnd = end;
  if (GetMediaType() == MEDIA_MULTIPART && !boundary.empty()) {
    const char* from = content - 2 >= text ? content - 2 : text;
    const char* found = mime::FindString(from, delimiter.c_str(), end);
    contentEnd = found ? std::max(found, content) : end;
  }
  if (contentEnd > content) {
    std::unique_ptr<CMimeCodeBase> coder(CMimeRegistry::CreateCoder(GetTransferEncoding()));
    coder->SetInput(content, contentEnd - content, false);
    const int64_t room = coder->GetOutputLength();
    char* decoded = new (std::nothrow) char[static_cast<size_t>(room) + 4];
    if (!decoded) return -1;
    const int64_t n = coder->GetOutput(decoded, room);
    decoded[n] = '\0';
    m_pbText = decoded;
    m_nTextSize = static_cast<uint64_t>(n);
  }
  if (contentEnd >= end) return static_cast<int64_t>(length);

  const char* p = contentEnd - 2 >= text ? contentEnd - 2 : text;
  const char* delim = mime::FindString(p, delimiter.c_str(), end);
  while (delim) {
    const char* afterBoundary = delim + delimiter.size();
    if (end - afterBoundary >= 2 && afterBoundary[0] == '-' && afterBoundary[1] == '-') {
      const char* eol = mime::FindString(afterBoundary, "\r\n", end);
      return eol ? eol + 2 - text : static_cast<int64_t>(length);
    }
    const char* eol = mime::FindString(afterBoundary, "\r\n", end);
    if (!eol) break;
    const char* partStart = eol + 2;
    const char* next = mime::FindString(partStart - 2, delimiter.c_str(), end);
    const char* partEnd = next ? next : end;
    if (partEnd < partStart) partEnd = partStart;
    CMimeHeader scratch;
    scratch.Load(partStart, static_cast<uint64_t>(partEnd - partStart));
    CMimeBody* part = CreatePart(scratch.GetMainType().c_str());
    part->Load(partStart, static_cast<uint64_t>(partEnd - partStart));
    if (!next) break;
    delim = next;
  }
  return static_cast<int64_t>(length);
}

// The message writers: an item as a MIME document of type multipart/mixed, with or without
// its envelope (From, To, CC, BCC, Subject, Date), in the Unicode reader's form (header
// values in the ANSI code page or as UTF-8 encoded words, bodies in UTF-8) or the ANSI
// reader's (8-bit texts and bodies as the file stores them).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "export/header_text.h"
#include "platform/cstring.h"

class CFile;
class CMimeBody;
class CMimeMessage;
struct ItemReadBudget;
class PstClass;
struct ItemRecord;
struct AttachmentRecord;

namespace eml {

// What tells the four writers apart.
struct WriterForm {
  bool envelope;           // From, To, CC, BCC, Subject and Date
  bool stored;             // the ANSI reader's form: 8-bit texts and bodies as stored
  bool rtfNameSkips;       // a plain attachment named "rtf-body.rtf" gets its two fields only
  bool rtfShortNameSkips;  // ... also when only its short file name is
};
constexpr WriterForm kEmlForm{true, false, true, false};
constexpr WriterForm kMimeForm{false, false, true, false};
constexpr WriterForm kAnsiEmlForm{true, true, false, false};
constexpr WriterForm kAnsiMimeForm{false, true, true, true};

// Writes item to path (an existing file is replaced once the new one is whole). When no
// file can be made there and folder is not empty, the first free name folder + N + ".eml"
// (N from number on) is used instead. Returns the path written; empty when no file could
// be made or the document could not be made or written whole, and then no file of it
// stays. A null item writes nothing.
CString WriteMessageFile(PstClass& reader, ItemRecord* item, const CString& path, const WriterForm& form,
                         UINT64 number = 0, const CString& folder = CString());
// The start of the same file for a reader of its first `limit` bytes (the preview): the
// writing, and the reading of the item it takes, stop once more than `limit` bytes are
// out, and the file is kept holding the first of them (so it is longer than `limit` only
// when the whole document is). Returns the path written, as WriteMessageFile (the EML
// form; no other name is tried).
CString WriteMessageStart(PstClass& reader, ItemRecord* item, const CString& path, UINT64 limit);

using hdr::Mailbox;

// The envelope a message item gives, as the writer puts it into the file: the sender and
// the recipients (from the recipient table, else the display lists) with their internet
// addresses (SMTP addresses in place of Exchange ones; a distribution list's members as
// its To), and the subject.
struct Envelope {
  std::vector<Mailbox> from, to, cc, bcc;
  bool hasSubject = false;
  CString subject;
};
Envelope EnvelopeOf(PstClass& reader, const ItemRecord& item);
// The same with the width of the item's texts given (UTF-16 or 8-bit).
Envelope EnvelopeOf(PstClass& reader, const ItemRecord& item, bool utf16);

// What the last message write on this thread could not write whole: attachments or
// embedded items whose data could not all be read (what was read is in the file), and an
// RTF body that does not decompress.
struct WriteStats {
  int incompleteParts = 0;
};
WriteStats LastWriteStats();

// Where a document's bytes go: a buffer that is written to the file each time it reaches
// kFlushAt bytes, and at Flush. A caller that writes many documents may lend one buffer
// for all of them (its room is kept; its contents are not).
class FileSink {
 public:
  static constexpr size_t kFlushAt = 1 << 20;
  FileSink(CFile& f, std::string* buffer = nullptr);
  // Thrown by the sink once more than its limit has been written (see Limit).
  struct LimitReached {};
  // Writes no more than limit bytes (0: no limit) and the one after them: the write that
  // passes them writes up to there and throws LimitReached.
  void Limit(UINT64 limit) { m_limit = limit; }
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  // File errors arrive as CFileException.
  void Put(const char* p, size_t n);
  // Room for n more bytes in the buffer, written there by the caller (an encoder makes its
  // output in place), of which Commit keeps the first k <= n. The room is good until the
  // next call.
  char* Room(size_t n);
  void Commit(size_t k);
  void Flush();

 private:
  CFile& m_file;
  std::string m_own;
  std::string& m_buffer;
  size_t m_used = 0;  // the bytes of m_buffer not yet written
  UINT64 m_limit = 0;
  UINT64 m_written = 0;
  void Write(const char* p, size_t n);
};

struct DeferredParts;

// A message's document made and not yet written, so that the file it goes to can be
// chosen once it is made (ComposeMessage). Attachments are not held: each is read from the
// file as the document is written, within the item's read budget.
class ComposedMessage {
 public:
  ComposedMessage();
  ~ComposedMessage();
  ComposedMessage(ComposedMessage&&) noexcept;
  ComposedMessage& operator=(ComposedMessage&&) noexcept;
  // Writes the document to f through a FileSink (on buffer when given), as
  // WriteMessageFile lays it out; file errors arrive as CFileException. Sets this
  // thread's LastWriteStats, and the parts found incomplete while writing.
  void WriteTo(CFile& f, std::string* buffer = nullptr);
  // The same stopped once more than limit bytes are written (see FileSink::Limit), where it
  // returns false, the file holding limit + 1 bytes; true when the document was written
  // whole.
  bool WriteStartTo(CFile& f, UINT64 limit);
  // Parts that could not be written whole (see WriteStats); attachments count once the
  // document has been written.
  int incompleteParts() const { return m_incomplete; }

 private:
  void Write(CFile& f, std::string* buffer, UINT64 limit);
  friend ComposedMessage ComposeMessage(PstClass&, ItemRecord&, const WriterForm&, const CString&);
  std::unique_ptr<CMimeMessage> m_doc;
  std::unique_ptr<DeferredParts> m_deferred;
  std::shared_ptr<ItemReadBudget> m_budget;
  int m_composedIncomplete = 0;
  int m_incomplete = 0;
};

// The document of item as WriteMessageFile makes it; the item must outlive it. Embedded
// appointments and contacts pass through temporary files in folder (with its trailing
// slash). Failures (file errors, no memory) arrive as exceptions. Sets this thread's
// LastWriteStats.
ComposedMessage ComposeMessage(PstClass& reader, ItemRecord& item, const WriterForm& form, const CString& folder);

// An attachment or item name made safe to carry as a part's file name: the text after
// the last slash or backslash, without control characters or double quotes, at most
// kMaxNameLength characters (the extension kept); empty when nothing usable is left.
constexpr int kMaxNameLength = 200;
CString SanitiseName(const CString& name);
// A header value from the file made safe for one header line: CR, LF and the other
// control characters (tab excepted) become blanks.
std::string OneLine(std::string value);

}  // namespace eml

// CFile: a file with 64-bit offsets. Reads report short counts; seek, read and write
// errors raise CFileException, as the framework's file class does, so that a reader's
// catch-all handler turns them into its failure result.
#pragma once
#include <stdexcept>
#include <string>
#include "platform/cstring.h"
#include "platform/types.h"

class CFileException : public std::runtime_error {
 public:
  CFileException(const std::string& what, int err) : std::runtime_error(what), m_errno(err) {}
  int m_errno;
};

class CFile {
 public:
  // Open flags with the framework's values (the ones the program uses).
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoTruncate = 0x2000,
    modeCreate = 0x1000,
    typeBinary = 0x8000,
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile() = default;
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Returns false (and sets *err to errno when given) when the file cannot be opened.
  // A path naming a directory fails. Files created here are private to the user (0600).
  bool Open(const CString& path, UINT flags, int* err = nullptr);
  // Opens for reading, with a position of its own, the very file that other has open:
  // also when its path no longer names it (a temporary file unlinked, a work folder
  // cleared). False when other is not open or the file cannot be opened again.
  bool OpenAgainForReading(const CFile& other);
  // Takes over a descriptor the caller opened (closed with the file); path names it in
  // error texts.
  void Attach(int fd, const CString& path);
  // Gives the descriptor back without closing it; the file is then closed.
  int Detach();
  bool IsOpen() const { return m_fd >= 0; }
  void Close();
  void Abort();  // close, ignoring errors

  UINT64 Seek(INT64 offset, UINT from);
  UINT64 SeekToBegin() { return Seek(0, begin); }
  UINT64 SeekToEnd() { return Seek(0, end); }
  UINT64 GetPosition() const;
  UINT64 GetLength() const;
  void SetLength(UINT64 len);
  // Reads up to count bytes at the current position; returns how many were read
  // (fewer at the end of the file).
  UINT Read(void* buf, UINT count);
  // Reads up to count bytes at offset in one positioned read (the file position stays);
  // the bytes the file does not deliver are zeroed. Returns how many were read.
  UINT ReadAt(UINT64 offset, void* buf, UINT count) const;
  void Write(const void* buf, UINT count);
  // How the file's pages are read from here on, advice to the page cache: kScattered asks
  // for no read-ahead beyond what each read asks (reads that plan their own spans, at
  // places apart, would otherwise bring in bytes nothing uses, which push out others).
  enum class Access { kNormal, kScattered };
  void Advise(Access access);
  // Bytes Write has written since the file was opened or attached.
  UINT64 BytesWritten() const { return m_nWritten; }
  void Flush();
  const CString& GetFilePath() const { return m_path; }

  static bool Remove(const CString& path);

 private:
  int m_fd = -1;
  CString m_path;
  UINT64 m_nWritten = 0;
};

namespace plat {
// Path in the file system's byte form.
std::string NativePath(const CString& path);
}  // namespace plat

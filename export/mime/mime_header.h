// MIME header fields and the ordered field list of an entity. All text is 8-bit: the
// library never converts character sets. Name comparisons ignore ASCII case.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CMimeConst {
constexpr const char* ContentType = "Content-Type";
constexpr const char* TransferEncoding = "Content-Transfer-Encoding";
constexpr const char* Charset = "charset";
constexpr const char* Name = "name";
constexpr const char* Boundary = "boundary";
constexpr const char* ContentID = "Content-ID";
}  // namespace CMimeConst

// Top-level media types; the index is the media-type code, 7 for any other.
extern const char* const MimeMediaTypeTable[7];
enum {
  MEDIA_TEXT = 0,
  MEDIA_IMAGE,
  MEDIA_AUDIO,
  MEDIA_VIDEO,
  MEDIA_APPLICATION,
  MEDIA_MULTIPART,
  MEDIA_MESSAGE,
  MEDIA_UNKNOWN
};

struct MimeExtensionType {
  int nMediaType;
  const char* pszSubType;
  const char* pszExtension;
};
// File-name extension to content type, searched in order; ended by a MEDIA_UNKNOWN row.
extern const MimeExtensionType MimeExtensionTable[17];

// Sequence number of generated boundaries: 1 to 9, then 1 again.
extern thread_local int g_nPartBoundarySeq;

class CMimeField {
 public:
  void SetName(const std::string& name) { m_strName = name; }
  const std::string& GetName() const { return m_strName; }
  void SetValue(const std::string& value) { m_strValue = value; }
  const char* GetValue(int* length = nullptr) const {
    if (length) *length = static_cast<int>(m_strValue.size());
    return m_strValue.c_str();
  }
  const std::string& Value() const { return m_strValue; }
  void SetCharset(const std::string& charset) { m_strCharset = charset; }
  const std::string& GetCharset() const { return m_strCharset; }
  void Clear() {
    m_strName.clear();
    m_strValue.clear();
    m_strCharset.clear();
  }

  // The value up to its first semicolon, trailing white space removed.
  void GetMainValue(std::string& out) const;
  // Sets a parameter in place (its old quotes included) or appends "; name=value";
  // the value is put into double quotes.
  void SetParameter(const std::string& name, const char* value);
  // The parameter's value without its double quotes; false and empty when absent.
  bool GetParameter(const std::string& name, std::string& out) const;
  // Where the parameter's value (quotes included) lies in the value.
  bool FindParameter(const std::string& name, size_t& offset, size_t& length) const;

  // Bytes the store writes: name, ": ", the coded value, CR LF.
  int64_t GetLength() const;
  // Writes the field; 0 when the room is below the name's length + 4.
  int64_t Store(char* buffer, uint64_t room) const;
  // Parses one field; the bytes consumed (its final CR LF included), 0 on failure.
  int Load(const char* text, int length);

  std::string m_strName;
  std::string m_strValue;
  std::string m_strCharset;
};

class CMimeHeader {
 public:
  CMimeHeader() = default;
  virtual ~CMimeHeader() = default;
  CMimeHeader(const CMimeHeader&) = default;
  CMimeHeader& operator=(const CMimeHeader&) = default;

  // Copies over the first field of the same name, or appends.
  void SetField(const CMimeField& field);
  CMimeField* FindField(std::string_view name);
  const CMimeField* FindField(std::string_view name) const;
  std::vector<CMimeField>::iterator FindFieldPosition(std::string_view name);
  std::vector<CMimeField>::const_iterator FindFieldPosition(std::string_view name) const;
  // Sets the value (and charset, none when null) of the first field of the name, which
  // takes the name's spelling, or appends the field.
  void SetFieldValue(std::string_view name, std::string value, const char* charset = nullptr);
  const char* GetFieldValue(std::string_view name, int* length = nullptr) const;
  std::string GetParameter(std::string_view fieldName, const std::string& paramName) const;

  void SetContentType(std::string value, const char* charset = nullptr) {
    SetFieldValue(CMimeConst::ContentType, std::move(value), charset);
  }
  void SetTransferEncoding(std::string value) { SetFieldValue(CMimeConst::TransferEncoding, std::move(value)); }
  void SetContentId(std::string value) { SetFieldValue(CMimeConst::ContentID, std::move(value)); }
  const char* GetContentType() const { return GetFieldValue(CMimeConst::ContentType); }
  const char* GetTransferEncoding() const { return GetFieldValue(CMimeConst::TransferEncoding); }
  std::string GetBoundary() const { return GetParameter(CMimeConst::ContentType, CMimeConst::Boundary); }
  int GetMediaType() const;
  std::string GetMainType() const;

  void SetCharset(const std::string& charset);
  // Sets the name parameter; a missing Content-Type is derived from the name's extension.
  void SetName(const std::string& name);
  // Sets the boundary parameter, generating one when none is given.
  void SetBoundary(const char* boundary = nullptr);
  // Sets "Date" from an instant (seconds since 1970 UTC): the local time and the offset
  // from UTC it has; no field when the time cannot be represented.
  void SetDate(int64_t seconds);

  virtual void Clear() { m_listFields.clear(); }
  virtual int64_t GetLength() const;
  virtual int64_t Store(char* buffer, uint64_t room) const;
  virtual int64_t Load(const char* text, uint64_t length);

  const std::vector<CMimeField>& Fields() const { return m_listFields; }

 protected:
  // Appends an empty field, making room for a whole message header at the first: the
  // fields of each saved part would otherwise cost an allocation each.
  CMimeField& AddField();

  std::vector<CMimeField> m_listFields;
};

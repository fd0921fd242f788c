// One item's own file, as the Save, the probe and the window write it: contacts as vCards,
// appointments as iCalendar files, every other kind as an EML message, each from what the
// item holds (a contact or appointment that lacks its own record included).
#pragma once
#include <string>

#include "export/message_writer.h"
#include "items/item_records.h"
#include "platform/cstring.h"

class CFile;
class PstClass;

namespace itemfile {

enum class Form { kEml, kVcf, kIcs };

// The form an item of this kind is saved in.
Form FormFor(int32_t kind);
// Its file's extension, with the dot.
const char* ExtensionOf(Form form);

// Writes item in form into f. An EML takes the document given (ComposeMessage's, made
// from this item), else makes its own with its embedded appointments and contacts passing
// through temporary files in work (with its trailing slash). File errors and allocation
// failures arrive as exceptions. Returns the parts that could not be written whole
// (attachments and embedded items read while the document is written, an RTF body).
int WriteItem(PstClass& reader, ItemRecord& item, Form form, CFile& f, const CString& work,
              eml::ComposedMessage* document = nullptr, std::string* buffer = nullptr);

// Writes item in form to path: through a temporary file that takes the name only when it
// was written whole, so that nothing stays when it was not. Returns path, or empty. With
// condition given, how whole the item came back once its file was written: its reads and
// its parts', with the blocks the reader met that failed their check.
CString SaveItemFile(PstClass& reader, ItemRecord& item, Form form, const CString& path,
                     ItemCondition* condition = nullptr);

}  // namespace itemfile

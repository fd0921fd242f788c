// A small RTF reader: it yields the text a reader of the document sees (paragraphs, tabs,
// special characters, \u and \'hh escapes in the document's code page), for the preview's
// rich-text view and the plain part of a message whose only body is RTF. Pictures,
// embedded objects, fields' instructions and every ignorable destination are skipped;
// nothing is ever loaded from the document.
#pragma once
#include <string>

#include "platform/cstring.h"

CString RtfToText(const std::string& rtf);

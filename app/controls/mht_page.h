// The preview's web view cannot show a MIME (".mht") file, so the viewer shows a page
// made from it: the message's HTML part (or its plain part, escaped), converted to UTF-8,
// with inline images turned into data: addresses. Every page the viewer shows carries a
// Content-Security-Policy that allows no script, no frame and no remote load, so a
// message can never run code or reach the network.
#pragma once
#include <string>

#include "platform/cstring.h"

extern const char* const kPreviewContentPolicy;
// Shown above a page made from the start of a file too long to preview whole.
extern const char* const kPreviewCutNote;
// The preview reads at most this much of a file; the page holds a few times as much.
constexpr size_t kMaxPreviewBytes = size_t{16} << 20;

// The file the view is to show, its first kMaxPreviewBytes when it is longer (*cut).
bool ReadPreviewFile(const CString& path, std::string* out, bool* cut);

// The page for a MIME message; one cut short (cut) shows what it holds, under the note.
std::string BuildPreviewPage(const std::string& mime, bool cut = false);
// An HTML document (UTF-8) with the policy put in front of it (after a leading doctype,
// XML declaration or comment), and the note of a cut file after the policy.
std::string SecureHtml(const std::string& html, bool cut = false);
// Plain text as an escaped, secured page.
std::string TextAsHtml(const std::string& utf8, bool cut = false);

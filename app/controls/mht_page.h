// The preview's web view cannot show a MIME (".mht") file, so the viewer shows a page
// made from it: the message's HTML part (or its plain part, escaped), converted to UTF-8,
// with inline images turned into data: addresses. Every page the viewer shows carries a
// Content-Security-Policy that allows no script, no frame and no remote load, so a
// message can never run code or reach the network.
#pragma once
#include <string>

extern const char* const kPreviewContentPolicy;

// The page for a MIME message.
std::string BuildPreviewPage(const std::string& mime);
// An HTML document (UTF-8) with the policy put in front of it (after a leading doctype,
// XML declaration or comment).
std::string SecureHtml(const std::string& html);
// Plain text as an escaped, secured page.
std::string TextAsHtml(const std::string& utf8);

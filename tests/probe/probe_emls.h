// Every message of a file written by the EML writer, for checks by outside parsers.
#pragma once
#include <string>
#include <vector>

#include "reader/pst_class.h"

namespace probe {

// args: OUTDIR, and "--utf8" (the non-English option) and "--plain-part" (the plain-text
// part option) anywhere. Writes every message node's item to OUTDIR/<NID hex>.eml and puts
// one JSON line per file into *out: the file, and the envelope the item gives (names and
// addresses of From, To, CC and BCC, the subject, the Date as seconds since 1970). False with *error set on bad
// arguments.
bool WriteAllMessages(PstClass& reader, const std::vector<std::string>& args, std::string* out, std::string* error);

// args: OUTDIR, and "--utf8" anywhere. Writes every contact to OUTDIR/<NID hex>.vcf and
// every appointment to OUTDIR/<NID hex>.ics with the reader's writers, and puts one JSON
// line per file into *out: the file, its kind ("vcf" or "ics") and the name the item
// shows (a contact's name as its card's FN gives it, an appointment's subject).
bool WriteAllCards(PstClass& reader, const std::vector<std::string>& args, std::string* out, std::string* error);

}  // namespace probe

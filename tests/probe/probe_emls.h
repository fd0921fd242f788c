// Every message of a file written by the EML writer, for checks by outside parsers.
#pragma once
#include <string>
#include <vector>

#include "reader/pst_class.h"

namespace probe {

// args: OUTDIR, and "--utf8" (the non-English option) and "--plain-part" (the plain-text
// part option) anywhere. Writes every message node's item to OUTDIR/<NID hex>.eml and puts
// one JSON line per file into *out: the file, and the envelope the item gives (names and
// addresses of From, To, CC and BCC, the subject). False with *error set on bad arguments.
bool WriteAllMessages(PstClass& reader, const std::vector<std::string>& args, std::string* out, std::string* error);

}  // namespace probe

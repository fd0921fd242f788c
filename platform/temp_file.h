// The program's temporary files: unlinked files in the work folder, under the temporary
// folder the user chose, so that they land where the user said and go with the process.
#pragma once
#include "platform/cstring.h"

namespace plat {

// An unlinked file in folder, open for reading and writing, private to the user; while it
// is made it is named after stem (where the system makes no unnamed files). -1 when none
// can be made.
int OpenTemporaryIn(const CString& folder, const char* stem);

// The same in the work folder (CPellitonApp::GetWorkFolderPath); -1 when there is none
// to use.
int OpenWorkTemporary(const char* stem);

}  // namespace plat

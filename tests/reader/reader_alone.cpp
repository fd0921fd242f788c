// Links every object of the reader library and nothing above it: the reader's code needs
// nothing from items/ or export/ (the class's virtual table, whose slots those fill, is
// made in store/).
#include <cstdio>

#include "reader/pst_class.h"

int main() {
  const CString folder = PstClass::GetNidTypeName(2);
  if (folder != "NID_TYPE_NORMAL_FOLDER") {
    std::fprintf(stderr, "unexpected NID type name\n");
    return 1;
  }
  return 0;
}

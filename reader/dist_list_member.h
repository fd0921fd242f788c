// One member of a distribution list, read from a one-off entry. The reader keeps the
// members of the item last loaded (PstClass::m_vecDistListMembers).
#pragma once
#include "platform/cstring.h"

struct DistListMember {
  CString m_strDisplayName;
  CString m_strAddressType;
  CString m_strEmailAddress;
  CString m_strMemberTag;
};

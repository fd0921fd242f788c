// The reader's class anchored above the three core libraries: its constructors and
// destructors are defined here, so that its virtual table (whose slots are filled by
// reader/, items/ and export/) is made in this target, which links all three. The
// libraries below it then depend one way: platform <- reader <- items <- export.
#include <memory>

#include "items/current_item.h"
#include "items/item_records.h"
#include "reader/pst_class.h"

PstClass::PstClass() : m_currentItem(std::make_unique<CurrentItemRecord>()) {
  m_mapTreeItemCounts.reserve(50001);
  m_ppNamedProps = new NamedPropertyNode*(nullptr);
  // New nodes are staged in m_nodeScratch; their links start as "none".
  m_nodeScratch.SetFirstChild(-1);
  m_nodeScratch.SetParent(-1);
  m_nodeScratch.SetNextSibling(-1);
  static const char* const kCategories[] = {
      "CATEGORIES:NONE",           "CATEGORIES:IMPORTANT",       "CATEGORIES:BUSINESS",
      "CATEGORIES:PERSONAL",       "CATEGORIES:VACATION",        "CATEGORIES:MUST-ATTEND",
      "CATEGORIES:TRAVEL-REQUIRED", "CATEGORIES:NEEDS-PREPARATION", "CATEGORIES:BIRTHDAY",
      "CATEGORIES:ANNIVERSARY",    "CATEGORIES:PHONE-CALL",
  };
  for (const char* c : kCategories) m_vecCategories.emplace_back(c);
}

PstClass::~PstClass() {
  m_vecCategories.clear();
  m_mapBlocks.clear();
  if (m_ppNamedProps) {
    FreeNamedPropertyList();
    delete m_ppNamedProps;
    m_ppNamedProps = nullptr;
  }
  m_vecNodes.clear();
  delete[] m_recordKey;
  m_recordKey = nullptr;
  m_cbRecordKey = 0;
  // m_pCollectBuffer belongs to the writer that lent it.
}

Pst32Class::Pst32Class() { m_bKeyProbeOnly = true; }

Pst32Class::~Pst32Class() = default;

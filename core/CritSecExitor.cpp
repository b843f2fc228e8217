#include "core/CritSecExitor.h"

#include "core/VelbrinCritSec.h"

CritSecExitor::CritSecExitor(VelbrinCritSec *section) : m_section(section) {
    if (m_section) m_section->enterCriticalSection();
}

CritSecExitor::CritSecExitor(VelbrinCritSec &section) : CritSecExitor(&section) {}

CritSecExitor::~CritSecExitor() {
    if (m_section) {
        m_section->leaveCriticalSection();
        m_section = nullptr;
    }
}

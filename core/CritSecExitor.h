// Scope guard: enters a VelbrinCritSec when built and leaves it when the
// scope ends. A null section takes no lock.
#pragma once

class VelbrinCritSec;

class CritSecExitor {
public:
    explicit CritSecExitor(VelbrinCritSec *section);
    explicit CritSecExitor(VelbrinCritSec &section);
    virtual ~CritSecExitor();
    CritSecExitor(const CritSecExitor &) = delete;
    CritSecExitor &operator=(const CritSecExitor &) = delete;

private:
    VelbrinCritSec *m_section;
};

/*
 * Marks both arrays as owners of their objects at construction and empties them at destruction.
 */
#include "cipher/ClsLastSignerCerts.h"

ClsLastSignerCerts::ClsLastSignerCerts() {
    m_lastSignerCerts.setOwnsObjects(true);
    m_lastSignerChains.setOwnsObjects(true);
}

ClsLastSignerCerts::~ClsLastSignerCerts() {
    m_lastSignerCerts.removeAllObjects();
    m_lastSignerChains.removeAllObjects();
}

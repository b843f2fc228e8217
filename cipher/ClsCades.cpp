/*
 * Starts with the signing flag off and the policy texts default-constructed.
 */
#include "cipher/ClsCades.h"

ClsCades::ClsCades() : m_cadesEnabled(false) {}

ClsCades::~ClsCades() {}

// The shared private Dovecot of the IMAP tests, linked into this program too.
#include "tests/imap/DovecotPeer.cpp"

// The one place where charset names and Windows code pages are translated.
// Names are compared after normalisation: whitespace trimmed, lower case, '_' read as '-'.
#pragma once

class StringBuffer;

// The code page of a charset name or alias, 0 when the name is not recognised.
// The name is normalised in place. "ansi" and names shorter than three
// characters (other than the two-letter aliases "us", "l1".."l5", "l9") stand
// for the ANSI code page of the running system.
int charsetNameToCodePage(StringBuffer &name);

// out is cleared, then receives the canonical name of the code page; false
// (out empty) for a page without one.
bool codePageToCharsetName(int codePage, StringBuffer &out);

// charsetNameToCodePage(name) != 0; normalises the name in place as well.
bool isKnownCharsetName(StringBuffer &name);

// The code page of a charset label found in mail (a Content-Type charset, the
// charset of an encoded word or of an extended parameter), 0 when it names
// none. Mailers spell labels loosely, so they are compared without case,
// blanks at the ends, '-' and '_', and "8859-N" without its "iso" reads as
// iso-8859-N ("ISO8859-1", "8859-1", "iso_8859_15"). Unlike the name lookup
// above, a short label never stands for the ANSI page: the sender's text does
// not depend on the reader's system.
int mailCharsetLabelToCodePage(const char *label);

// The page text under a mail charset label is read in; never 0. A label that
// names no page, "x-user-defined" (old mailers' "the reader's own page", which
// the sender cannot have meant), pages no converter reads, and us-ascii (8-bit
// bytes under it are the sender's own page) read as iso-8859-1, which takes
// every byte, so no letter is lost and the text stays readable.
int mailTextCodePage(const char *label);

// The canonical name of a code page or null (no allocation).
const char *canonicalCharsetName(int codePage);

// True for the UTF-16 and UTF-32 pages (1200, 1201, 65005, 65006): text in
// them is not ASCII-compatible, so header values and MIME text are never
// written in them.
bool isWideUnicodeCodePage(int codePage);

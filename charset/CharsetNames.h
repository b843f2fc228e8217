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

// The canonical name of a code page or null (no allocation).
const char *canonicalCharsetName(int codePage);

// True for the UTF-16 and UTF-32 pages (1200, 1201, 65005, 65006): text in
// them is not ASCII-compatible, so header values and MIME text are never
// written in them.
bool isWideUnicodeCodePage(int codePage);

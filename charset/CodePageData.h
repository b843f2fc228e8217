// The packed table texts of the table-driven code pages (generated data, see
// tools/codepages/). A double-byte page's text is kept as consecutive pieces that
// are joined, in order, before unpacking.
#pragma once

struct PackedCodePage {
    int codePage;
    int numPieces;
    const char *const *pieces;
};

// The packed text of a page, or null when the data holds none for it.
const PackedCodePage *findPackedCodePage(int codePage);
// The text of page 10001 that is applied over the text of 932 (a patch).
const PackedCodePage *macJapanesePatchText();

/*
 * Translates charset names to code-page numbers and back, using two constant tables that are
 * searched by halving and so must stay sorted. General lookups normalise the caller's buffer and
 * search the accepted names directly; very short names and "ansi" can fall back to the host's ANSI
 * page. Mail labels take a looser path through a third table, derived from the other two on first
 * use, in which case, '-' and '_' do not matter. Zero stands for "no such charset" throughout, so
 * no row may use page 0.
 */
#include "charset/CharsetNames.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "charset/EncodingConvert.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "platform/CodePages.h"

namespace {

// One row for each page, in strictly rising page order, because canonicalCharsetName halves the
// table by page. A null name marks a listed page without a name of its own. Names may repeat:
// 50220 and 50222 are both "iso-2022-jp".
struct CanonicalRow {
    int codePage;
    const char *name;
};

// Every code page with a name, in code-page order; pages reachable only by an
// alias have no canonical name.
const CanonicalRow kCanonical[] = {
    {37, "ibm037"},
    {437, "ibm437"},
    {500, "ibm500"},
    {708, "asmo-708"},
    {709, nullptr},
    {720, "dos-720"},
    {737, "ibm737"},
    {775, "ibm775"},
    {850, "ibm850"},
    {852, "ibm852"},
    {855, "ibm855"},
    {857, "ibm857"},
    {858, "ibm00858"},
    {860, "ibm860"},
    {861, "ibm861"},
    {862, "dos-862"},
    {863, "ibm863"},
    {864, "ibm864"},
    {865, "ibm865"},
    {866, "cp866"},
    {869, "ibm869"},
    {870, "ibm870"},
    {874, "windows-874"},
    {875, "cp875"},
    {932, "shift_jis"},
    {936, "gb2312"},
    {949, "ks_c_5601-1987"},
    {950, "big5"},
    {1026, "ibm1026"},
    {1047, "ibm01047"},
    {1140, "ibm01140"},
    {1141, "ibm01141"},
    {1142, "ibm01142"},
    {1143, "ibm01143"},
    {1144, "ibm01144"},
    {1145, "ibm01145"},
    {1146, "ibm01146"},
    {1147, "ibm01147"},
    {1148, "ibm01148"},
    {1149, "ibm01149"},
    {1200, "unicode"},
    {1201, "unicodefffe"},
    {1250, "windows-1250"},
    {1251, "windows-1251"},
    {1252, "windows-1252"},
    {1253, "windows-1253"},
    {1254, "windows-1254"},
    {1255, "windows-1255"},
    {1256, "windows-1256"},
    {1257, "windows-1257"},
    {1258, "windows-1258"},
    {1361, "johab"},
    {10000, "macintosh"},
    {10001, "x-mac-japanese"},
    {10002, "x-mac-chinesetrad"},
    {10003, "x-mac-korean"},
    {10004, "x-mac-arabic"},
    {10005, "x-mac-hebrew"},
    {10006, "x-mac-greek"},
    {10007, "x-mac-cyrillic"},
    {10008, "x-mac-chinesesimp"},
    {10010, "x-mac-romanian"},
    {10017, "x-mac-ukrainian"},
    {10021, "x-mac-thai"},
    {10029, "x-mac-ce"},
    {10079, "x-mac-icelandic"},
    {10081, "x-mac-turkish"},
    {10082, "x-mac-croatian"},
    {20000, "x-chinese-cns"},
    {20001, "x-cp20001"},
    {20002, "x-chinese-eten"},
    {20003, "x-cp20003"},
    {20004, "x-cp20004"},
    {20005, "x-cp20005"},
    {20105, "x-ia5"},
    {20106, "x-ia5-german"},
    {20107, "x-ia5-swedish"},
    {20108, "x-ia5-norwegian"},
    {20127, "us-ascii"},
    {20261, "x-cp20261"},
    {20269, "x-cp20269"},
    {20273, "ibm273"},
    {20277, "ibm277"},
    {20278, "ibm278"},
    {20280, "ibm280"},
    {20284, "ibm284"},
    {20285, "ibm285"},
    {20290, "ibm290"},
    {20297, "ibm297"},
    {20420, "ibm420"},
    {20423, "ibm423"},
    {20424, "ibm424"},
    {20833, "x-ebcdic-koreanextended"},
    {20838, "ibm-thai"},
    {20866, "koi8-r"},
    {20871, "ibm871"},
    {20880, "ibm880"},
    {20905, "ibm905"},
    {20924, "ibm00924"},
    {20932, "euc-jp"},
    {20936, "x-cp20936"},
    {20949, "x-cp20949"},
    {21025, "cp1025"},
    {21027, nullptr},
    {21866, "koi8-u"},
    {28591, "iso-8859-1"},
    {28592, "iso-8859-2"},
    {28593, "iso-8859-3"},
    {28594, "iso-8859-4"},
    {28595, "iso-8859-5"},
    {28596, "iso-8859-6"},
    {28597, "iso-8859-7"},
    {28598, "iso-8859-8"},
    {28599, "iso-8859-9"},
    {28603, "iso-8859-13"},
    {28605, "iso-8859-15"},
    {29001, "x-europa"},
    {38598, "iso-8859-8-i"},
    {50000, nullptr},
    {50220, "iso-2022-jp"},
    {50221, "csiso2022jp"},
    {50222, "iso-2022-jp"},
    {50225, "iso-2022-kr"},
    {50227, "x-cp50227"},
    {50930, nullptr},
    {50931, nullptr},
    {50933, nullptr},
    {50935, nullptr},
    {50937, nullptr},
    {50939, nullptr},
    {51932, "euc-jp"},
    {51936, "euc-cn"},
    {51949, "euc-kr"},
    {51950, nullptr},
    {52936, "hz-gb-2312"},
    {54936, "gb18030"},
    {57002, "x-iscii-de"},
    {57003, "x-iscii-be"},
    {57004, "x-iscii-ta"},
    {57005, "x-iscii-te"},
    {57006, "x-iscii-as"},
    {57007, "x-iscii-or"},
    {57008, "x-iscii-ka"},
    {57009, "x-iscii-ma"},
    {57010, "x-iscii-gu"},
    {57011, "x-iscii-pa"},
    {65000, "utf-7"},
    {65001, "utf-8"},
    {65005, "utf-32"},
    {65006, "utf-32be"},
};

// Many names may lead to one page, but each name stands once. Names are written in lower case and
// with '-' for '_', the form charsetNameToCodePage gives its input before the search; a row
// written otherwise would never be found there. A page's canonical name need not lead back to it:
// 54936 is called "gb18030", which is looked up as 936.
struct NameRow {
    const char *name;
    int codePage;
};

// Accepted names, sorted by their bytes for a binary search. The two-letter
// aliases are included: a mail that says "l2" means Latin-2, not whatever the
// host's ANSI page happens to be.
const NameRow kNames[] = {
    {"ansi-x3.4-1968", 20127},
    {"ansi-x3.4-1986", 20127},
    {"arabic", 28596},
    {"ascii", 20127},
    {"asmo-449", 709},
    {"asmo-449+", 709},
    {"asmo-708", 708},
    {"big5", 950},
    {"big5-hkscs", 950},
    {"ccsid00858", 858},
    {"ccsid00924", 20924},
    {"ccsid01140", 1140},
    {"ccsid01141", 1141},
    {"ccsid01142", 1142},
    {"ccsid01143", 1143},
    {"ccsid01144", 1144},
    {"ccsid01145", 1145},
    {"ccsid01146", 1146},
    {"ccsid01147", 1147},
    {"ccsid01148", 1148},
    {"ccsid01149", 1149},
    {"chinese", 936},
    {"cn-big5", 950},
    {"cn-gb", 936},
    {"cp-932", 932},
    {"cp-936", 936},
    {"cp-950", 950},
    {"cp00858", 858},
    {"cp00924", 20924},
    {"cp01140", 1140},
    {"cp01141", 1141},
    {"cp01142", 1142},
    {"cp01143", 1143},
    {"cp01144", 1144},
    {"cp01145", 1145},
    {"cp01146", 1146},
    {"cp01147", 1147},
    {"cp01148", 1148},
    {"cp01149", 1149},
    {"cp037", 37},
    {"cp1025", 21025},
    {"cp1026", 1026},
    {"cp1250", 1250},
    {"cp1251", 1251},
    {"cp1252", 1252},
    {"cp1253", 1253},
    {"cp1254", 1254},
    {"cp1255", 1255},
    {"cp1256", 1256},
    {"cp1257", 1257},
    {"cp1258", 1258},
    {"cp273", 20273},
    {"cp278", 20278},
    {"cp280", 20280},
    {"cp284", 20284},
    {"cp285", 20285},
    {"cp290", 20290},
    {"cp297", 20297},
    {"cp367", 20127},
    {"cp420", 20420},
    {"cp423", 20423},
    {"cp424", 20424},
    {"cp437", 437},
    {"cp500", 500},
    {"cp50227", 50227},
    {"cp819", 28591},
    {"cp850", 850},
    {"cp852", 852},
    {"cp855", 855},
    {"cp857", 857},
    {"cp858", 858},
    {"cp860", 860},
    {"cp861", 861},
    {"cp862", 862},
    {"cp863", 863},
    {"cp864", 864},
    {"cp865", 865},
    {"cp866", 866},
    {"cp869", 869},
    {"cp870", 870},
    {"cp871", 20871},
    {"cp875", 875},
    {"cp880", 20880},
    {"cp905", 20905},
    {"cp930", 50930},
    {"cp932", 932},
    {"cp933", 50933},
    {"cp935", 50935},
    {"cp936", 936},
    {"cp937", 50937},
    {"cp939", 50939},
    {"cp949", 949},
    {"cp950", 950},
    {"csascii", 20127},
    {"csbig5", 950},
    {"cseuckr", 51949},
    {"cseucpkdfmtjapanese", 51932},
    {"csgb2312", 936},
    {"csgb231280", 936},
    {"csibm037", 37},
    {"csibm1026", 1026},
    {"csibm273", 20273},
    {"csibm277", 20277},
    {"csibm278", 20278},
    {"csibm280", 20280},
    {"csibm284", 20284},
    {"csibm285", 20285},
    {"csibm290", 20290},
    {"csibm297", 20297},
    {"csibm420", 20420},
    {"csibm423", 20423},
    {"csibm424", 20424},
    {"csibm500", 500},
    {"csibm870", 870},
    {"csibm871", 20871},
    {"csibm880", 20880},
    {"csibm905", 20905},
    {"csibmthai", 20838},
    {"csiso2022jp", 50220},
    {"csiso2022kr", 50225},
    {"csiso58gb231280", 936},
    {"csisolatin1", 28591},
    {"csisolatin2", 28592},
    {"csisolatin3", 28593},
    {"csisolatin4", 28594},
    {"csisolatin5", 28599},
    {"csisolatin9", 28605},
    {"csisolatinarabic", 28596},
    {"csisolatincyrillic", 28595},
    {"csisolatingreek", 28597},
    {"csisolatinhebrew", 28598},
    {"cskoi8r", 20866},
    {"csksc56011987", 949},
    {"cspc8codepage437", 437},
    {"csshiftjis", 932},
    {"csunicode11utf7", 65000},
    {"cswindows31j", 932},
    {"cyrillic", 28595},
    {"din-66003", 20106},
    {"dos-720", 720},
    {"dos-862", 862},
    {"dos-874", 874},
    {"ebcdic", 37},
    {"ebcdic-cp-ar1", 20420},
    {"ebcdic-cp-be", 500},
    {"ebcdic-cp-ca", 37},
    {"ebcdic-cp-ch", 500},
    {"ebcdic-cp-dk", 20277},
    {"ebcdic-cp-es", 20284},
    {"ebcdic-cp-fi", 20278},
    {"ebcdic-cp-fr", 20297},
    {"ebcdic-cp-gb", 20285},
    {"ebcdic-cp-gr", 20423},
    {"ebcdic-cp-he", 20424},
    {"ebcdic-cp-is", 20871},
    {"ebcdic-cp-it", 20280},
    {"ebcdic-cp-nl", 37},
    {"ebcdic-cp-no", 20277},
    {"ebcdic-cp-roece", 870},
    {"ebcdic-cp-se", 20278},
    {"ebcdic-cp-tr", 20905},
    {"ebcdic-cp-us", 37},
    {"ebcdic-cp-wt", 37},
    {"ebcdic-cp-yu", 870},
    {"ebcdic-cyrillic", 20880},
    {"ebcdic-de-273+euro", 1141},
    {"ebcdic-dk-277+euro", 1142},
    {"ebcdic-es-284+euro", 1145},
    {"ebcdic-fi-278+euro", 1143},
    {"ebcdic-fr-297+euro", 1147},
    {"ebcdic-gb-285+euro", 1146},
    {"ebcdic-is-871+euro", 1149},
    {"ebcdic-it-280+euro", 1144},
    {"ebcdic-jp-kana", 20290},
    {"ebcdic-latin9--euro", 20924},
    {"ebcdic-no-277+euro", 1142},
    {"ebcdic-se-278+euro", 1143},
    {"ebcdic-us-37+euro", 1140},
    {"ecma-114", 28596},
    {"ecma-118", 28597},
    {"elot-928", 28597},
    {"euc-cn", 51936},
    {"euc-jp", 51932},
    {"euc-kr", 51949},
    {"euc-tw", 51950},
    {"gb-2312-80", 936},
    {"gb18030", 936},
    {"gb18030-2000", 936},
    {"gb2312", 936},
    {"gb2312-80", 936},
    {"gbk", 936},
    {"german", 20106},
    {"greek", 28597},
    {"greek8", 28597},
    {"hebrew", 28598},
    {"hz-gb-2312", 52936},
    {"ibm-thai", 20838},
    {"ibm00858", 858},
    {"ibm00924", 20924},
    {"ibm01047", 1047},
    {"ibm01140", 1140},
    {"ibm01141", 1141},
    {"ibm01142", 1142},
    {"ibm01143", 1143},
    {"ibm01144", 1144},
    {"ibm01145", 1145},
    {"ibm01146", 1146},
    {"ibm01147", 1147},
    {"ibm01148", 1148},
    {"ibm01149", 1149},
    {"ibm037", 37},
    {"ibm1026", 1026},
    {"ibm273", 20273},
    {"ibm277", 20277},
    {"ibm278", 20278},
    {"ibm280", 20280},
    {"ibm284", 20284},
    {"ibm285", 20285},
    {"ibm290", 20290},
    {"ibm297", 20297},
    {"ibm367", 20127},
    {"ibm420", 20420},
    {"ibm423", 20423},
    {"ibm424", 20424},
    {"ibm437", 437},
    {"ibm500", 500},
    {"ibm737", 737},
    {"ibm775", 775},
    {"ibm819", 28591},
    {"ibm850", 850},
    {"ibm852", 852},
    {"ibm855", 855},
    {"ibm857", 857},
    {"ibm860", 860},
    {"ibm861", 861},
    {"ibm862", 862},
    {"ibm863", 863},
    {"ibm864", 864},
    {"ibm865", 865},
    {"ibm866", 866},
    {"ibm869", 869},
    {"ibm870", 870},
    {"ibm871", 20871},
    {"ibm880", 20880},
    {"ibm905", 20905},
    {"irv", 20105},
    {"iso-10646-ucs-2", 1200},
    {"iso-2022-jp", 50220},
    {"iso-2022-jp-1", 50221},
    {"iso-2022-jp-2", 50222},
    {"iso-2022-jpeuc", 51932},
    {"iso-2022-kr", 50225},
    {"iso-2022-kr-7", 50225},
    {"iso-2022-kr-7bit", 50225},
    {"iso-2022-kr-8", 51949},
    {"iso-2022-kr-8bit", 51949},
    {"iso-646.irv:1991", 20127},
    {"iso-8859-1", 28591},
    {"iso-8859-11", 874},
    {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},
    {"iso-8859-1:1987", 28591},
    {"iso-8859-2", 28592},
    {"iso-8859-2:1987", 28592},
    {"iso-8859-3", 28593},
    {"iso-8859-3:1988", 28593},
    {"iso-8859-4", 28594},
    {"iso-8859-4:1988", 28594},
    {"iso-8859-5", 28595},
    {"iso-8859-5:1988", 28595},
    {"iso-8859-6", 28596},
    {"iso-8859-6:1987", 28596},
    {"iso-8859-7", 28597},
    {"iso-8859-7:1987", 28597},
    {"iso-8859-8", 28598},
    {"iso-8859-8 visual", 28598},
    {"iso-8859-8-i", 38598},
    {"iso-8859-8:1988", 28598},
    {"iso-8859-9", 28599},
    {"iso-8859-9:1989", 28599},
    {"iso-ir-100", 28591},
    {"iso-ir-101", 28592},
    {"iso-ir-109", 28593},
    {"iso-ir-110", 28594},
    {"iso-ir-126", 28597},
    {"iso-ir-127", 28596},
    {"iso-ir-138", 28598},
    {"iso-ir-144", 28595},
    {"iso-ir-148", 28599},
    {"iso-ir-149", 949},
    {"iso-ir-58", 936},
    {"iso-ir-6", 20127},
    {"iso646-us", 20127},
    {"iso88591", 28591},
    {"johab", 1361},
    {"koi", 20866},
    {"koi8", 20866},
    {"koi8-r", 20866},
    {"koi8-ru", 21866},
    {"koi8-u", 21866},
    {"koi8r", 20866},
    {"korean", 949},
    {"ks-c-5601", 949},
    {"ks-c-5601-1987", 949},
    {"ks-c-5601-1989", 949},
    {"ks-c5601", 949},
    {"ksc-5601", 949},
    {"ksc5601", 949},
    {"l1", 28591},
    {"l2", 28592},
    {"l3", 28593},
    {"l4", 28594},
    {"l5", 28599},
    {"l9", 28605},
    {"latin-1", 28591},
    {"latin-2", 28592},
    {"latin-3", 28593},
    {"latin-4", 28594},
    {"latin-5", 28599},
    {"latin-9", 28605},
    {"latin1", 28591},
    {"latin2", 28592},
    {"latin3", 28593},
    {"latin4", 28594},
    {"latin5", 28599},
    {"latin9", 28605},
    {"logical", 28598},
    {"macarabic", 10004},
    {"maccentraleurope", 10029},
    {"macchinesesimp", 10008},
    {"macchinesetrad", 10002},
    {"maccyrillic", 10007},
    {"macgreek", 10006},
    {"machebrew", 10005},
    {"macicelandic", 10079},
    {"macintosh", 10000},
    {"macjapanese", 10001},
    {"mackorean", 10003},
    {"macroman", 10000},
    {"macturkish", 10081},
    {"ms-kanji", 932},
    {"norwegian", 20108},
    {"ns-4551-1", 20108},
    {"sen-850200-b", 20107},
    {"shift-jis", 932},
    {"sjis", 932},
    {"swedish", 20107},
    {"tis-620", 874},
    {"ucs-2", 1200},
    {"ucs2", 1200},
    {"unicode", 1200},
    {"unicode-1-1-utf-7", 65000},
    {"unicode-1-1-utf-8", 65001},
    {"unicode-2-0-utf-7", 65000},
    {"unicode-2-0-utf-8", 65001},
    {"unicodefffe", 1201},
    {"us", 20127},
    {"us-ascii", 20127},
    {"utf-16", 1200},
    {"utf-16be", 1201},
    {"utf-16le", 1200},
    {"utf-32", 65005},
    {"utf-32be", 65006},
    {"utf-7", 65000},
    {"utf-8", 65001},
    {"utf16", 1200},
    {"utf16be", 1201},
    {"utf16le", 1200},
    {"utf8", 65001},
    {"visual", 28598},
    {"windows-1250", 1250},
    {"windows-1251", 1251},
    {"windows-1252", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"windows-1255", 1255},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"windows-31j", 932},
    {"windows-874", 874},
    {"x-ansi", 1252},
    {"x-chinese-cns", 20000},
    {"x-chinese-eten", 20002},
    {"x-cp1250", 1250},
    {"x-cp1251", 1251},
    {"x-cp1252", 1252},
    {"x-cp1253", 1253},
    {"x-cp1254", 1254},
    {"x-cp1255", 1255},
    {"x-cp1256", 1256},
    {"x-cp1257", 1257},
    {"x-cp1258", 1258},
    {"x-cp20001", 20001},
    {"x-cp20003", 20003},
    {"x-cp20004", 20004},
    {"x-cp20005", 20005},
    {"x-cp20261", 20261},
    {"x-cp20269", 20269},
    {"x-cp20936", 20936},
    {"x-cp20949", 20949},
    {"x-cp21027", 21027},
    {"x-cp50227", 50227},
    {"x-ebcdic-japaneseanduscanada", 50931},
    {"x-ebcdic-koreanextended", 20833},
    {"x-euc", 51932},
    {"x-euc-cn", 51936},
    {"x-euc-jp", 51932},
    {"x-europa", 29001},
    {"x-gbk", 936},
    {"x-ia5", 20105},
    {"x-ia5-german", 20106},
    {"x-ia5-norwegian", 20108},
    {"x-ia5-swedish", 20107},
    {"x-iscii-as", 57006},
    {"x-iscii-be", 57003},
    {"x-iscii-de", 57002},
    {"x-iscii-gu", 57010},
    {"x-iscii-ka", 57008},
    {"x-iscii-ma", 57009},
    {"x-iscii-or", 57007},
    {"x-iscii-pa", 57011},
    {"x-iscii-ta", 57004},
    {"x-iscii-te", 57005},
    {"x-mac-arabic", 10004},
    {"x-mac-ce", 10029},
    {"x-mac-chinesesimp", 10008},
    {"x-mac-chinesetrad", 10002},
    {"x-mac-croatian", 10082},
    {"x-mac-cyrillic", 10007},
    {"x-mac-greek", 10006},
    {"x-mac-hebrew", 10005},
    {"x-mac-icelandic", 10079},
    {"x-mac-japanese", 10001},
    {"x-mac-korean", 10003},
    {"x-mac-romanian", 10010},
    {"x-mac-thai", 10021},
    {"x-mac-turkish", 10081},
    {"x-mac-ukrainian", 10017},
    {"x-ms-cp932", 932},
    {"x-sjis", 932},
    {"x-unicode-1-1-utf-7", 65000},
    {"x-unicode-1-1-utf-8", 65001},
    {"x-unicode-2-0-utf-7", 65000},
    {"x-unicode-2-0-utf-8", 65001},
    {"x-user-defined", 50000},
    {"x-x-big5", 950},
};

// Exact match by bytes, so the caller must have normalised the name already, and s must not be
// null. The result points into the constant table and needs no freeing; a miss gives null. The
// order strcmp uses is the order the rows must have: "iso-8859-15" stands before "iso-8859-1:1987"
// because '5' sorts before ':'.
const NameRow *findName(const char *s) {
    // The range still to be searched is lo up to but not including hi. The row count comes from
    // the table itself, so adding a row needs no change here.
    size_t lo = 0, hi = sizeof(kNames) / sizeof(kNames[0]);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = std::strcmp(kNames[mid].name, s);
        if (c == 0) return &kNames[mid];
        // A negative result means the middle row sorts before s, so that row is ruled out too and
        // the search goes on above it.
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// A label as mail labels are compared: lower case, without '-', '_' and the
// blanks at its ends.
std::string squeezedLabel(const char *s, size_t n) {
    while (n && (*s == ' ' || *s == '\t')) ++s, --n;
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    // By now n covers the label without its outer blanks, and it is 0 if there was nothing else. A
    // label such as "--" also ends up empty, which callers have to expect.
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // Other characters stay, including blanks inside the label: " ISO_8859-1 " becomes
        // "iso88591", while "iso-8859-8 visual" becomes "iso88598 visual".
        if (s[i] != '-' && s[i] != '_') out.push_back(asciiToLower(s[i]));
    }
    return out;
}

// Every name and alias in its squeezed form, sorted, built once (a function
// static is initialised safely across threads). A name stands once: an
// accepted name keeps its own page where it is another page's canonical
// name as well ("euc-jp" names 51932, whose table reads it, not 20932), so
// every label reads as the name lookup reads it; a canonical name that is
// no accepted name joins with its page.
const std::vector<std::pair<std::string, int>> &squeezedNames() {
    static const std::vector<std::pair<std::string, int>> table = [] {
        std::vector<std::pair<std::string, int>> t;
        // The accepted names go in first, so that the canonical names can be checked against them
        // below.
        for (const NameRow &r : kNames)
            t.emplace_back(squeezedLabel(r.name, std::strlen(r.name)), r.codePage);
        // Sorted already at this point because the loop below runs a binary search over these
        // rows.
        std::sort(t.begin(), t.end());
        // Marks the end of the sorted part. Canonical names are appended behind it unsorted, so
        // the search must stop here. It is kept as a count and not as an iterator because
        // appending can move the vector's storage.
        const size_t accepted = t.size();
        for (const CanonicalRow &r : kCanonical) {
            if (!r.name) continue;
            std::string key = squeezedLabel(r.name, std::strlen(r.name));
            // Pairs compare by name and then by page. Pages are above 0, so (key, 0) sorts just
            // before any row of that name, and lower_bound lands on the first such row if there is
            // one.
            auto it =
                std::lower_bound(t.begin(), t.begin() + (std::ptrdiff_t)accepted, std::make_pair(key, 0));
            // Added only if no accepted name squeezes to the same key. "csiso2022jp" is the
            // canonical name of 50221 but an accepted name for 50220, so it stays with 50220.
            if (it == t.begin() + (std::ptrdiff_t)accepted || it->first != key)
                t.emplace_back(std::move(key), r.codePage);
        }
        // Brings the appended rows into order, which both findSqueezed and the removal of
        // duplicates need: std::unique drops only neighbours.
        std::sort(t.begin(), t.end());
        // Two accepted names that squeeze alike name one page (the table
        // holds no such pair of two pages); the first row of a key counts.
        t.erase(std::unique(t.begin(), t.end(),
                            [](const std::pair<std::string, int> &a, const std::pair<std::string, int> &b) {
                                // Only the names are compared. "latin-1" and "latin1" both squeeze
                                // to "latin1" and leave one row; if two rows of a key ever had
                                // different pages, the lower page would stay, as it sorts first.
                                return a.first == b.first;
                            }),
                t.end());
        return t;
    }();
    return table;
}

// Takes a key that squeezedLabel has already treated and returns its page, or 0 if there is none.
// The first call in the program also builds the table.
int findSqueezed(const std::string &key) {
    const auto &t = squeezedNames();
    auto it = std::lower_bound(t.begin(), t.end(), std::make_pair(key, 0));
    // On a miss lower_bound gives the next greater name or the end, so the end is ruled out first
    // and then the name is compared.
    return it != t.end() && it->first == key ? it->second : 0;
}

}  // namespace

// Finds the page for a charset label from a mail, or 0 if the label is null, empty, too long or
// unknown. Unlike charsetNameToCodePage it leaves its input unchanged and never falls back to the
// host's ANSI page, so a label gives the same answer on every machine; "ansi" gives 0 here.
int mailCharsetLabelToCodePage(const char *label) {
    if (!label) return 0;
    const size_t n = std::strlen(label);
    // The length is taken before trimming, so blanks around the label count towards the 64.
    if (n == 0 || n > 64) return 0;
    std::string key = squeezedLabel(label, n);
    // A label made up of blanks, '-' and '_' has nothing left to look up.
    if (key.empty()) return 0;
    int cp = findSqueezed(key);
    // Accepts labels that leave out "iso". "8859-1" squeezes to "88591", which is not in the
    // table; the second try with "iso88591" finds 28591. A key shorter than four characters just
    // compares unequal.
    if (cp == 0 && key.compare(0, 4, "8859") == 0) cp = findSqueezed("iso" + key);
    return cp;
}

// Chooses the page for reading mail text and, unlike the label lookup, never answers 0. A null or
// unknown label, or a page the converter does not handle, gives 28591 (ISO-8859-1), in which each
// byte value has a character. US-ASCII (20127) goes there too: plain ASCII text reads the same,
// and bytes above 0x7F still get a character.
int mailTextCodePage(const char *label) {
    const int cp = mailCharsetLabelToCodePage(label);
    if (cp == 0 || cp == 20127 || !EncodingConvert::isConvertibleCodePage((uint32_t)cp)) return 28591;
    return cp;
}

// Finds the page by halving the table. Null comes back both for a page that is not listed and for
// one listed without a name, such as 709, so a caller cannot tell the two apart. The string is
// constant and must not be freed.
const char *canonicalCharsetName(int codePage) {
    size_t lo = 0, hi = sizeof(kCanonical) / sizeof(kCanonical[0]);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kCanonical[mid].codePage == codePage) return kCanonical[mid].name;
        if (kCanonical[mid].codePage < codePage)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// Looks up a charset name and rewrites the caller's buffer on the way: it is left trimmed, in
// lower case and with '-' for '_'. The result is 0 for an unknown name of three or more bytes,
// while a shorter unknown name gives the host's ANSI page.
int charsetNameToCodePage(StringBuffer &name) {
    name.trimWhitespace();
    name.toLowerCase();
    // The table holds only the '-' spelling, so this must come before the search: " Shift_JIS "
    // becomes "shift-jis" and finds 932.
    name.replaceChar('_', '-');
    const char *s = name.getString();
    uint32_t len = name.getSize();
    // A name with an embedded NUL matches nothing.
    if (s && std::strlen(s) != len) return 0;
    // Two-byte names are tried in the table first: "l2" gives 28592 and "us" gives 20127. An
    // unknown pair, a single character or an empty name takes the ANSI page. Because this branch
    // returns, an empty name never reaches the searches below.
    if (len < 3) {
        const NameRow *r = len == 2 ? findName(s) : nullptr;
        return r ? r->codePage : (int)plat::ansiCodePage();
    }
    // The page behind "ansi" depends on the host, so it cannot stand as a row in the constant
    // table.
    if (name.equals("ansi")) return (int)plat::ansiCodePage();
    const NameRow *r = findName(s);
    return r ? r->codePage : 0;
}

// Gives the canonical name of a page. The buffer is cleared first, so after a false result it is
// empty and does not still hold an earlier name.
bool codePageToCharsetName(int codePage, StringBuffer &out) {
    out.clear();
    const char *n = canonicalCharsetName(codePage);
    if (!n) return false;
    out.append(n);
    return true;
}

// Normalises the caller's buffer just as the lookup does. Names of fewer than three bytes can take
// the ANSI page, so even an empty name counts as known wherever that page is not 0.
bool isKnownCharsetName(StringBuffer &name) {
    return charsetNameToCodePage(name) != 0;
}

// True for UTF-16 and UTF-32 in either byte order. Their units are two or four bytes wide, so even
// plain ASCII text contains zero bytes and cannot be handled as a NUL-terminated string. UTF-8
// (65001) and UTF-7 (65000) are built from single bytes and give false.
bool isWideUnicodeCodePage(int codePage) {
    return codePage == 1200 || codePage == 1201 || codePage == 65005 || codePage == 65006;
}

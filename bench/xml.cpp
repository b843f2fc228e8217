// Parse and serialise throughput of the library's XML tree next to libxml2,
// on a generated document of about 1 MB shaped like the ASN.1-as-XML trees
// the certificate code handles (nested sequences, attributes, base64 and
// entity-escaped text). Before timing, our tree written back must hold the
// elements libxml2 finds in the document.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <string>

#include "bench/RatioReporter.h"
#include "core/StringBuffer.h"
#include "runtime/TreeNode.h"

namespace {

// Writes 1500 records that differ in one integer (100000 to 101499) and in the number inside the
// name. Each record holds 14 elements, so with the root the document has 14 * 1500 + 1 = 21001.
// The escaped &amp; and &lt; give both parsers entities to resolve.
std::string makeDocument() {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<certs>\n";
    for (int i = 0; i < 1500; ++i) {
        doc +=
            "  <sequence>\n    <sequence>\n      <contextSpecific tag=\"0\" constructed=\"1\"><int>2</int>"
            "</contextSpecific>\n      <int>" +
            std::to_string(100000 + i) +
            "</int>\n"
            "      <sequence><oid>1.2.840.113549.1.1.11</oid><null /></sequence>\n"
            "      <sequence><set><sequence><oid>2.5.4.3</oid><utf8>Name &amp; Co &lt;" +
            std::to_string(i) +
            "&gt;</utf8></sequence></set></sequence>\n"
            "      <bits "
            "n=\"7\">MIIBCgKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gunVTLw7onLRnrq0/"
            "IzW7yWR7QkrmBL7jTKEn5u"
            "+qKhbwKfBstIs+bMY2Zkp18gnTxKLxoS2tFczGkPLPgizskuemMghRniWaoLcyehkd3qqGElvW/"
            "VDL5AaWTg0nLVkjRo9z+40RQz"
            "uVaE8AkAFmxZzow3x+VJYKdjykkJ0iT9wCS0DRTXu269V264Vf/3jvredZiKRkgwlL9xNAwxXFg0x/"
            "XFw005UWVRIkdgcKWTjpBP"
            "2dPwVZ4WWC+9aGVd+Gyn1o0CLelf4rEjGoXbAAEgAqeGUxrcIlbjXfbcmwIDAQAB</bits>\n"
            "    </sequence>\n  </sequence>\n";
    }
    doc += "</certs>\n";
    return doc;
}

const std::string &document() {
    static const std::string doc = makeDocument();
    return doc;
}

// Elements in a libxml2 tree.
size_t countElements(xmlNodePtr n) {
    // Siblings are walked in the loop and children by recursion, so the call depth follows the
    // nesting and not the 1500 records. Text nodes are passed over, and a null node gives 0.
    size_t k = 0;
    for (; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) k += 1 + countElements(n->children);
    return k;
}

// Text that libxml2 cannot parse gives 0. That never equals the wanted count, which includes at
// least the root, so broken output fails the check.
size_t elementsOf(const char *text, size_t len) {
    xmlDocPtr d = xmlReadMemory(text, int(len), "check.xml", nullptr, XML_PARSE_NOBLANKS);
    if (!d) return 0;
    const size_t k = countElements(xmlDocGetRootElement(d));
    xmlFreeDoc(d);
    return k;
}

}  // namespace

int main(int argc, char **argv) {
    // Sets up libxml2's global state before its first use; the matching cleanup comes after the
    // last document is freed.
    xmlInitParser();
    RatioReporter rr("xml", argc, argv);
    const std::string &doc = document();
    rr.setting("document of " + std::to_string(doc.size()) + " bytes; libxml2 parses with XML_PARSE_NOBLANKS, "
               "serialises formatted");
    StringBuffer text;
    text.append(doc.c_str());
    // This tree serves the check and the serialise case; the parse case builds and destroys its
    // own on each run.
    TreeNode *tree = nullptr;
    TreeNode::parseXmlText(text, nullptr, &tree, true);
    xmlDocPtr theirsTree = xmlReadMemory(doc.data(), int(doc.size()), "bench.xml", nullptr, XML_PARSE_NOBLANKS);
    // Our tree, written back, must hold as many elements as libxml2 finds in the document.
    auto check = [&]() -> std::string {
        // Comes first because the rest of the check uses both trees.
        if (!tree || !theirsTree) return "a side did not parse the document";
        StringBuffer out;
        TreeNode::serialize(tree, out, 0, 0);
        const size_t want = countElements(xmlDocGetRootElement(theirsTree));
        if (elementsOf(out.getString(), out.getSize()) != want) return "our tree lost or gained elements";
        return "";
    };
    rr.compare("parse",
               [&] {
                   TreeNode *root = nullptr;
                   TreeNode::parseXmlText(text, nullptr, &root, true);
                   // Both sides free their tree inside the timed part, so the parse figures
                   // include the teardown.
                   if (root != nullptr) root->destroyTree();
               },
               [&] {
                   xmlDocPtr d =
                       xmlReadMemory(doc.data(), int(doc.size()), "bench.xml", nullptr, XML_PARSE_NOBLANKS);
                   xmlFreeDoc(d);
               },
               check);
    rr.compare("serialise",
               [&] {
                   StringBuffer out;
                   TreeNode::serialize(tree, out, 0, 0);
                   RatioReporter::keep(out.getSize());
               },
               [&] {
                   // libxml2 allocates the output and stores its address here, so each run must
                   // release it with xmlFree. The last argument, 1, asks for indented output.
                   xmlChar *mem = nullptr;
                   int size = 0;
                   xmlDocDumpFormatMemory(theirsTree, &mem, &size, 1);
                   xmlFree(mem);
               },
               check);
    // Both trees are used by the lambdas above, so they are released only after the last compare.
    if (tree) tree->destroyTree();
    xmlFreeDoc(theirsTree);
    xmlCleanupParser();
    return rr.finish();
}

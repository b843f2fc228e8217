// Parse and serialise throughput of the library's XML tree next to libxml2,
// on a generated document of about 1 MB shaped like the ASN.1-as-XML trees
// the certificate code handles (nested sequences, attributes, base64 and
// entity-escaped text). After the table the run prints ours / libxml2 as a
// throughput ratio, per operation.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <string>

#include "bench/RatioReporter.h"
#include "core/StringBuffer.h"
#include "runtime/TreeNode.h"

namespace {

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

void oursParse(benchmark::State &state) {
    StringBuffer text;
    text.append(document().c_str());
    for (auto _ : state) {
        TreeNode *root = nullptr;
        TreeNode::parseXmlText(text, nullptr, &root, true);
        benchmark::DoNotOptimize(root);
        if (root != nullptr) root->destroyTree();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
}

void libxml2Parse(benchmark::State &state) {
    const std::string &doc = document();
    for (auto _ : state) {
        xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "bench.xml", nullptr, XML_PARSE_NOBLANKS);
        benchmark::DoNotOptimize(d);
        xmlFreeDoc(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void oursSerialise(benchmark::State &state) {
    StringBuffer text;
    text.append(document().c_str());
    TreeNode *root = nullptr;
    TreeNode::parseXmlText(text, nullptr, &root, true);
    for (auto _ : state) {
        StringBuffer out;
        TreeNode::serialize(root, out, 0, 0);
        benchmark::DoNotOptimize(out.getString());
    }
    if (root != nullptr) root->destroyTree();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
}

void libxml2Serialise(benchmark::State &state) {
    const std::string &doc = document();
    xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "bench.xml", nullptr, XML_PARSE_NOBLANKS);
    for (auto _ : state) {
        xmlChar *mem = nullptr;
        int size = 0;
        xmlDocDumpFormatMemory(d, &mem, &size, 1);
        benchmark::DoNotOptimize(mem);
        xmlFree(mem);
    }
    xmlFreeDoc(d);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

}  // namespace

int main(int argc, char **argv) {
    xmlInitParser();
    benchmark::RegisterBenchmark("ours/parse", oursParse);
    benchmark::RegisterBenchmark("libxml2/parse", libxml2Parse);
    benchmark::RegisterBenchmark("ours/serialise", oursSerialise);
    benchmark::RegisterBenchmark("libxml2/serialise", libxml2Serialise);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nthroughput ratio, ours / libxml2 (document of %zu bytes):\n", document().size());
    for (const char *op : {"parse", "serialise"}) {
        double r = reporter.ratio(std::string("ours/") + op, std::string("libxml2/") + op);
        if (r > 0) std::printf("  %-10s %.2f\n", op, r);
    }
    xmlCleanupParser();
    return 0;
}

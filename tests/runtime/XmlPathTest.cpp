#include <gtest/gtest.h>

#include <string>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"

namespace {

// An ASN.1-like document of the shape the certificate code walks.
const char kDoc[] =
    "<cert>"
    "<subject><CN>Alice</CN><O>Org</O></subject>"
    "<bits>0101</bits>"
    "<sequence>"
    "<sequence><int>1</int></sequence>"
    "<sequence><int>2</int></sequence>"
    "<oid>1.2.840.113549.1.7.1</oid>"
    "<contextSpecific tag=\"0\">"
    "<octets>b2s=</octets>"
    "<sequence><oid>1.2.840.113549.1.9.3</oid><set><oid>9.9</oid></set></sequence>"
    "</contextSpecific>"
    "<oid mark=\"empty\"/>"
    "<contextSpecific tag=\"3\"><sequence><int>3</int></sequence></contextSpecific>"
    "</sequence>"
    "<sequence tag=\"top\">x</sequence>"
    "</cert>";

class RecordingLog : public LogBase {
public:
    bool logData(const char *tag, const char *value) override {
        lines += std::string(tag) + "=" + value + ";";
        return true;
    }
    std::string lines;
};

class XmlPath : public ::testing::Test {
protected:
    void SetUp() override {
        xml = ClsXml::createNewObject();
        ASSERT_NE(xml, nullptr);
        ASSERT_TRUE(xml->loadXml(kDoc, true, *xml->getLog()));
    }
    void TearDown() override { delete xml; }

    // Runs a path; returns "false" or "true:<out>".
    std::string run(const char *path, ClsXml *on = nullptr) {
        ClsXml *x = on != nullptr ? on : xml;
        XString out;
        out.appendUtf8("stale");
        bool ok = x->VelbrinXmlPath(path, out, log);
        std::string s = out.getUtf8();
        if (!ok) return s.empty() ? "false" : "false but out=" + s;
        return "true:" + s;
    }
    ClsXml *xml = nullptr;
    RecordingLog log;
};

TEST_F(XmlPath, StepsAndCommands) {
    struct Case {
        const char *path;
        const char *result;
    } cases[] = {
        {"subject|CN|*", "true:Alice"},
        {"bits|*", "true:0101"},
        {"sequence|oid{1.2.840.113549.1.7.1}|..|contextSpecific|octets|*", "true:b2s="},
        {"/A/contextSpecific,tag,0|/C/oid,1.2.840.113549.1.9.3|..|set|oid|*", "true:9.9"},
        {"sequence|sequence[1]|int|*", "true:2"},
        {"sequence|sequence[4]|sequence|oid|*", "false"},
        {"sequence|/A/contextSpecific,tag,3|sequence|int|*", "true:3"},
        {"/C/oid|(mark)", "true:empty"},  // no comma: only an empty content matches
        {"/C/oid,1.2.*|*", "true:1.2.840.113549.1.7.1"},
        {"/C/oid,*|*", "true:1.2.840.113549.1.7.1"},
        {"/C/oid,9.*|*", "true:9.9"},  // found deeper, breadth-first
        {"/C/oid,7.*|*", "false"},
        {"/A/contextSpecific,tag,0|(tag)", "true:0"},
        {"/A/contextSpecific,tag,|*", "false"},  // empty pattern: only an empty value
        {"/A/sequence,tag,t*|*", "true:x"},
        {"/T/octets|*", "true:b2s="},
        {"/T/int|*", "true:1"},  // the first in breadth-first order
        {"/T/cert|/T/CN|*", "true:Alice"},
        {"/T/nothing|*", "false"},
        {"subject|[0]|*", "true:Alice"},
        {"subject|[1]|*", "true:Org"},
        {"subject|[ +1]|*", "true:Org"},
        {"subject|[2]|*", "false"},
        {"subject|[-1]|*", "false"},
        {"subject|a[x]|*", "false"},         // not a number: the tag is a[x]
        {"subject|CN [0]|*", "true:Alice"},  // the text before '[' is trimmed
        {"subject|{Org}|*", "true:Org"},
        {"subject|ignored{Alice}|*", "true:Alice"},
        {"subject|{Nobody}|*", "false"},
        {"subject|{Alice|*", "false"},  // no closing brace: nothing is looked for
        {"subject|..|bits|*", "true:0101"},
        {"..|*", "false"},                // the root has no parent
        {"subject||CN|*", "true:Alice"},  // an empty step stays
        {"|bits|*", "true:0101"},
        {"*", "true:"},
        {"(tag)", "false"},
        {"sequence", "false"},
        {"#", "false"},
        {"", "true:"},
        {"subject|", "true:"},
        {"sequence|nosuchtag|*", "false"},
        {"subject|CN|(lang", "false"},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.path), c.result) << c.path;
    EXPECT_TRUE(xml->tagEquals("cert"));  // none of these moved the object
    EXPECT_EQ(log.lines, "");
}

TEST_F(XmlPath, InvalidAttributeStepIsLogged) {
    EXPECT_EQ(run("/A/contextSpecific,tag|$"), "false");
    EXPECT_EQ(log.lines, "InvalidCmd=/A/contextSpecific,tag;");
    EXPECT_TRUE(xml->tagEquals("cert"));
}

TEST_F(XmlPath, DollarMovesTheObject) {
    EXPECT_EQ(run("sequence|sequence[1]|$"), "true:");
    EXPECT_TRUE(xml->tagEquals("sequence"));
    EXPECT_EQ(run("int|*"), "true:2");
    // /T/ finds the node itself first: no move.
    EXPECT_EQ(run("/T/sequence|$"), "true:");
    EXPECT_EQ(run("int|*"), "true:2");
    EXPECT_EQ(run("$"), "true:");  // a command alone does not move
    EXPECT_EQ(run("..|..|$"), "true:");
    EXPECT_TRUE(xml->tagEquals("cert"));
    // A failing step leaves the object where it is.
    EXPECT_EQ(run("sequence|nosuchtag|$"), "false");
    EXPECT_TRUE(xml->tagEquals("cert"));

    // The reference moves with the object: the other handle's release keeps
    // the document alive for this one.
    ClsXml *other = xml->getSelf();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(run("subject|CN|$", other), "true:");
    delete xml;
    xml = nullptr;
    EXPECT_STREQ(other->getContentPtr(), "Alice");
    EXPECT_EQ(run("..|O|*", other), "true:Org");
    xml = other;
}

TEST_F(XmlPath, AttributeCommands) {
    EXPECT_EQ(run("sequence|contextSpecific|(tag)"), "true:0");
    EXPECT_EQ(run("sequence|contextSpecific|(tag"), "true:0");  // no closing parenthesis
    EXPECT_EQ(run("sequence|contextSpecific|(tag) trailing"), "true:0");
    EXPECT_EQ(run("sequence|contextSpecific|(nope)"), "false");
    EXPECT_EQ(run("sequence|oid[1]|(mark)"), "true:empty");
    XString path;
    path.appendUtf8("subject|O|*");
    XString out;
    EXPECT_TRUE(xml->xmlPath(path, out));
    EXPECT_STREQ(out.getUtf8(), "Org");
    XString none;
    EXPECT_FALSE(xml->VelbrinXmlPath(nullptr, none, log));
}

TEST_F(XmlPath, ContentIsReturnedAsUtf8) {
    ASSERT_TRUE(xml->loadXml("<r><n>caf\xC3\xA9 \xE2\x82\xAC</n></r>", false, *xml->getLog()));
    EXPECT_EQ(run("n|*"), "true:caf\xC3\xA9 \xE2\x82\xAC");
}

}  // namespace

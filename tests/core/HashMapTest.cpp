#include <gtest/gtest.h>

#include <string>

#include "core/HashMap.h"
#include "core/NamedObject.h"
#include "core/StringBuffer.h"
#include "core/StringPair.h"
#include "core/VL_List.h"
#include "core/VL_ListItem.h"

namespace {

// Counts its destructions, to show when the map deletes a value.
class Tracked : public VelbrinObject {
public:
    explicit Tracked(int *deaths) : m_deaths(deaths) {}
    ~Tracked() override { ++*m_deaths; }

private:
    int *m_deaths;
};

TEST(HashMap, BucketCountZeroMeansHundred) {
    HashMap zero(0);
    EXPECT_EQ(zero.getBucketCount(), 100u);
    HashMap one(1);
    EXPECT_EQ(one.getBucketCount(), 1u);
}

TEST(HashMap, ReplacingAValueDeletesTheOldOneButNotTheSameObject) {
    int deaths = 0;
    {
        HashMap map(7);
        Tracked *a = new Tracked(&deaths);
        ASSERT_TRUE(map.hashInsert("k", a));
        ASSERT_TRUE(map.hashInsert("k", a));  // same object again: kept alive
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(map.hashLookup("k"), a);
        Tracked *b = new Tracked(&deaths);
        ASSERT_TRUE(map.hashInsert("k", b));
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(map.hashLookup("k"), b);
    }
    EXPECT_EQ(deaths, 2);  // the map deletes what it holds
}

TEST(HashMap, KeysAreCaseSensitiveAndByteExact) {
    HashMap map(3);  // few buckets: several keys share one
    const char *keys[] = {"Subject", "subject", "SUBJECT", "subject ", "", "a\xc3\xa9"};
    for (const char *k : keys) ASSERT_TRUE(map.hashInsertString(k, k));
    StringBuffer out;
    for (const char *k : keys) {
        ASSERT_TRUE(map.hashLookupString(k, out)) << k;
        EXPECT_STREQ(out.getString(), k);
    }
    EXPECT_FALSE(map.hashContains("Subject2"));
}

TEST(HashMap, LookupStringEmptiesOutFirst) {
    HashMap map(10);
    StringBuffer out("old");
    EXPECT_FALSE(map.hashLookupString("absent", out));
    EXPECT_STREQ(out.getString(), "");
    map.hashInsertString("k", "value");
    out.setString("old");
    EXPECT_TRUE(map.hashLookupString("k", out));
    EXPECT_STREQ(out.getString(), "value");
    out.setString("old");
    EXPECT_FALSE(map.hashLookupString(nullptr, out));
    EXPECT_STREQ(out.getString(), "");
    // A value that is not a byte string is not read as text.
    int deaths = 0;
    map.hashInsert("obj", new Tracked(&deaths));
    EXPECT_FALSE(map.hashLookupString("obj", out));
}

TEST(HashMap, NullKeys) {
    HashMap map(10);
    int deaths = 0;
    Tracked *t = new Tracked(&deaths);
    EXPECT_FALSE(map.hashInsert(nullptr, t));
    EXPECT_EQ(deaths, 0);  // not taken
    delete t;
    EXPECT_EQ(map.hashLookup(nullptr), nullptr);
    // A null key asks about the empty key.
    EXPECT_FALSE(map.hashContains(nullptr));
    map.hashInsertString("", "e");
    EXPECT_TRUE(map.hashContains(nullptr));
    // hashInsertString with a null key stores nothing and still says true.
    HashMap other(10);
    EXPECT_TRUE(other.hashInsertString(nullptr, "v"));
    EXPECT_FALSE(other.hashContains(""));
    // A null value counts as empty.
    EXPECT_TRUE(other.hashInsertString("n", nullptr));
    StringBuffer out;
    EXPECT_TRUE(other.hashLookupString("n", out));
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(HashMap, ManyKeysInFewBuckets) {
    HashMap map(13);
    for (int i = 0; i < 2000; ++i) {
        std::string k = "key" + std::to_string(i);
        ASSERT_TRUE(map.hashInsertString(k.c_str(), std::to_string(i * 7).c_str()));
    }
    StringBuffer out;
    for (int i = 0; i < 2000; ++i) {
        std::string k = "key" + std::to_string(i);
        ASSERT_TRUE(map.hashLookupString(k.c_str(), out));
        EXPECT_EQ(std::string(out.getString()), std::to_string(i * 7));
    }
    uint32_t idx = 99;
    StringBuffer key("key5");
    NamedObject *e = map.findEntry(key, idx);
    ASSERT_NE(e, nullptr);
    EXPECT_LT(idx, 13u);
    EXPECT_STREQ(e->getName(), "key5");
}

TEST(VL_List, HeadInsertionOrderAndOwnership) {
    int deaths = 0;
    {
        VL_List list;
        list.addObjectAtHead(nullptr);
        EXPECT_EQ(list.getCount(), 0u);
        Tracked *a = new Tracked(&deaths);
        Tracked *b = new Tracked(&deaths);
        list.addObjectAtHead(a);
        list.addObjectAtHead(b);
        EXPECT_EQ(list.getCount(), 2u);
        EXPECT_EQ(list.getHead()->getObject(), b);  // newest first
        EXPECT_EQ(list.getHead()->getNext()->getObject(), a);
        EXPECT_EQ(list.getTail()->getObject(), a);
        EXPECT_EQ(list.getTail()->getPrevious(), list.getHead());
        EXPECT_EQ(list.getHead()->getPrevious(), nullptr);
        list.removeAllItems();
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(list.getHead(), nullptr);
        EXPECT_EQ(list.getTail(), nullptr);
        EXPECT_EQ(list.getCount(), 0u);
        list.addObjectAtHead(new Tracked(&deaths));
    }
    EXPECT_EQ(deaths, 3);
}

TEST(NamedObject, NameAndValue) {
    int deaths = 0;
    NamedObject *e = NamedObject::createNewObject("name", new Tracked(&deaths));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->getName(), "name");
    VelbrinObject *v = e->getValue();
    e->setValue(v);
    EXPECT_EQ(deaths, 0);
    e->setValue(new Tracked(&deaths));
    EXPECT_EQ(deaths, 1);
    delete e;
    EXPECT_EQ(deaths, 2);
    NamedObject unnamed(nullptr, nullptr);
    EXPECT_STREQ(unnamed.getName(), "");
}

TEST(StringPair, UnsetBuffersReadEmptyAndAreCreatedOnDemand) {
    StringPair p("", "value");
    EXPECT_STREQ(p.getKey(), "");
    EXPECT_STREQ(p.getValue(), "value");
    StringBuffer *k = p.getKeyBuf();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->getSize(), 0u);
    EXPECT_EQ(p.getKeyBuf(), k);  // created once
    k->append("cn");
    EXPECT_STREQ(p.getKey(), "cn");

    StringPair *q = StringPair::createNewObject();
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->getKey(), "");
    EXPECT_STREQ(q->getValue(), "");
    q->getValueBuf()->append("x");
    EXPECT_STREQ(q->getValue(), "x");
    delete q;
    StringPair n(nullptr, nullptr);
    EXPECT_STREQ(n.getKey(), "");
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/ObjectPool.h"
#include "core/QueuedObject.h"
#include "core/StringBuffer.h"
#include "core/_vlQueue.h"
#include "core/_vlStringTable.h"
#include "runtime/LogEntry2.h"

namespace {

// Counts its destructions, to show what the queue does and does not delete.
struct Tracked {
    explicit Tracked(int *deaths) : deaths(deaths) {}
    ~Tracked() { ++*deaths; }
    int *deaths;
};

TEST(Queue, FirstInFirstOut) {
    _vlQueue q;
    EXPECT_FALSE(q.hasObjects());
    EXPECT_EQ(q.pop(), nullptr);
    int a = 1, b = 2, c = 3;
    q.push(&a);
    q.push(&b);
    q.push(&c);
    EXPECT_TRUE(q.hasObjects());
    EXPECT_EQ(q.pop(), &a);
    EXPECT_EQ(q.pop(), &b);
    q.push(&a);  // pushing after pops keeps the order
    EXPECT_EQ(q.pop(), &c);
    EXPECT_EQ(q.pop(), &a);
    EXPECT_FALSE(q.hasObjects());
    EXPECT_EQ(q.pop(), nullptr);
    q.push(&b);  // the emptied queue is usable again (head and tail reset)
    EXPECT_EQ(q.pop(), &b);
    EXPECT_EQ(q.pop(), nullptr);

    q.push(&a);
    q.push(&b);
    q.discardHead();
    EXPECT_EQ(q.pop(), &b);
    q.discardHead();  // on an empty queue: nothing
    EXPECT_FALSE(q.hasObjects());
}

TEST(Queue, DestroyingAQueueLeavesTheObjectsAlive) {
    int deaths = 0;
    Tracked one(&deaths), two(&deaths);
    {
        _vlQueue q;
        q.push(&one);
        q.push(&two);
        q.push(nullptr);  // a null object is queued like any other
    }
    EXPECT_EQ(deaths, 0);
    // The nodes themselves are freed: the leak checker of the sanitizer run
    // would report them otherwise.
}

TEST(Queue, BreadthFirstOrderWithAQueue) {
    // A small tree, as the XML searches walk it: level by level.
    struct Node {
        const char *name;
        Node *kids[3];
    };
    Node d{"d", {}}, e{"e", {}}, f{"f", {}};
    Node b{"b", {&d, &e, nullptr}}, c{"c", {&f, nullptr, nullptr}};
    Node a{"a", {&b, &c, nullptr}};
    _vlQueue q;
    q.push(&a);
    std::string order;
    while (q.hasObjects()) {
        Node *n = static_cast<Node *>(q.pop());
        order += n->name;
        for (Node *k : n->kids)
            if (k) q.push(k);
    }
    EXPECT_EQ(order, "abcdef");
}

TEST(Queue, NodesCarryTheirObject) {
    int x = 0;
    QueuedObject *node = QueuedObject::createNewObject(&x);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getObject(), &x);
    EXPECT_EQ(node->getNext(), nullptr);
    QueuedObject *other = ObjectPool::getQueuedObject(nullptr);
    node->setNext(other);
    EXPECT_EQ(node->getNext(), other);
    ObjectPool::putQueuedObject(other);
    ObjectPool::putQueuedObject(node);
    ObjectPool::putQueuedObject(nullptr);
}

TEST(StringTable, PacksStringsBackToBack) {
    _vlStringTable t;
    StringBuffer empty, ab("ab"), cde("cde");
    t.appendStr(empty);
    EXPECT_EQ(t.numStrings(), 0);
    t.appendStr(ab);
    t.appendStr(cde);
    EXPECT_EQ(t.numStrings(), 2);

    StringBuffer out;
    out.append("stale");
    EXPECT_TRUE(t.getStr(1, out));
    EXPECT_STREQ(out.getString(), "cde");
    EXPECT_TRUE(t.getStr(0, out));
    EXPECT_STREQ(out.getString(), "ab");
    out.append("stale");
    EXPECT_FALSE(t.getStr(2, out));
    EXPECT_EQ(out.getSize(), 0u);
    out.append("stale");
    EXPECT_FALSE(t.getStr(-1, out));
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(StringTable, ManyStringsWithInnerZeroBytes) {
    _vlStringTable t;
    for (int i = 0; i < 1000; ++i) {
        StringBuffer s;
        s.appendInt(i);
        s.appendN("\0x", 2);  // an inner zero byte is stored like any other
        t.appendStr(s);
    }
    ASSERT_EQ(t.numStrings(), 1000);
    StringBuffer out;
    for (int i = 0; i < 1000; i += 97) {
        ASSERT_TRUE(t.getStr(i, out));
        std::string expected = std::to_string(i) + std::string("\0x", 2);
        EXPECT_EQ(std::string(out.getString(), out.getSize()), expected);
    }
}

TEST(ObjectPool, CreatesAndDestroysWithoutKeepingAnything) {
    uint8_t *block = ObjectPool::getDataBlock();
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, DataBuffer::kStandardBlock);  // all 20,000 bytes are usable
    ObjectPool::putDataBlock(block);
    ObjectPool::putDataBlock(nullptr);

    StringBuffer *sb = ObjectPool::getStringBuffer();
    ASSERT_NE(sb, nullptr);
    sb->append("used");
    ObjectPool::putStringBuffer(sb);
    StringBuffer *again = ObjectPool::getStringBuffer();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getSize(), 0u);  // a new, empty byte string
    ObjectPool::putStringBuffer(again);
    ObjectPool::putStringBuffer(nullptr);

    StringBuffer *with = ObjectPool::getStringBufferWith("text");
    ASSERT_NE(with, nullptr);
    EXPECT_STREQ(with->getString(), "text");
    ObjectPool::putStringBuffer(with);
    StringBuffer *fromNull = ObjectPool::getStringBufferWith(nullptr);
    ASSERT_NE(fromNull, nullptr);
    EXPECT_EQ(fromNull->getSize(), 0u);
    ObjectPool::putStringBuffer(fromNull);

    // A byte string's heap block goes back through putCharBuffer.
    StringBuffer big;
    big.append(std::string(200, 'z').c_str());
    uint32_t len = 0, alloc = 0;
    char *heap = big.extractBuffer(len, alloc);
    ASSERT_NE(heap, nullptr);
    ObjectPool::putCharBuffer(heap);
    ObjectPool::putCharBuffer(nullptr);

    LogEntry2 *entry = ObjectPool::getLogEntry();
    ASSERT_NE(entry, nullptr);
    ObjectPool::putLogEntry(entry);
    ObjectPool::putLogEntry(nullptr);

    ExtPtrArray *arr = new ExtPtrArray();
    ObjectPool::putExtPtrArray(arr);
    ObjectPool::putExtPtrArray(nullptr);
}

// The allocation functions keep no shared state: many threads may create and
// destroy through them at once (this suite also runs under ThreadSanitizer).
TEST(ObjectPoolThreads, ConcurrentCreationAndDestruction) {
    const int rounds = std::getenv("VELBRIN_SANITIZED") ? 200 : 2000;
    std::vector<std::thread> workers;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([t, rounds, &ok]() {
            int good = 0;
            for (int i = 0; i < rounds; ++i) {
                StringBuffer *sb = ObjectPool::getStringBufferWith("abc");
                uint8_t *block = ObjectPool::getDataBlock();
                _vlQueue q;
                q.push(sb);
                q.push(block);
                if (q.pop() == sb && q.pop() == block && sb->getSize() == 3) ++good;
                ObjectPool::putDataBlock(block);
                ObjectPool::putStringBuffer(sb);
            }
            ok[t] = good;
        });
    }
    for (std::thread &w : workers) w.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(ok[t], rounds);
}

}  // namespace

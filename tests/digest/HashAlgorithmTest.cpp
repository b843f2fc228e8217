// Hash ids: names to ids, ids to display names, object identifiers and lengths, and hashing by id.
#include <gtest/gtest.h>

#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/Oid.h"
#include "tests/digest/DigestTestUtil.h"

using namespace digesttest;

// The rows fix how a name is read: letter case, spaces, tabs, line ends and hyphens make no
// difference, and a key counts wherever it stands, so "  sha256\r\n" and "sha256WithRSAEncryption"
// both give 7. A name that yields no key falls back to id 1 instead of reporting an error, which
// is why null and the empty string have rows too.
TEST(HashAlgorithm, NamesToIds) {
    const struct {
        const char *name;
        uint32_t id;
    } cases[] = {
        {"SHA-1", 1},
        {"sha-1", 1},
        {"hmac-sha1", 1},
        {"SHA1", 1},
        {"SHA-256", 7},
        {"sha 256", 7},
        {"s\th-a256", 7},
        {"  sha256\r\n", 7},
        {"SHA-384", 2},
        {"SHA-512", 3},
        {"sha512 Digest", 3},
        {"SHA512DIGEST", 3},
        {"hmac-md5", 5},
        {"MD5", 5},
        {"md2", 4},
        {"md2WithRSAEncryption", 4},
        {"sha256WithRSAEncryption", 7},
        {"GOST R 34.11-94", 13},
        {"gost", 13},
        // Contains none of the keys: SHA-1.
        {nullptr, 1},
        {"", 1},
        {"md4", 1},
        {"ripemd160", 1},
        {"haval", 1},
        {"whirlpool", 1},
        {"digest", 1},
        {"DiGeSt", 1},
        // Two keys: the earlier one in the test order wins (sha1 before sha256 and md5).
        {"sha256 sha1", 1},
        {"md5-sha1", 1},
        {"sha512/md5", 5},
        // "digest" is removed before the keys are looked for, so it can join a key's halves.
        {"sha2digest56", 7},
        {"md-digest-5", 5},
    };
    for (const auto &c : cases) EXPECT_EQ(hashAlgorithmId(c.name), c.id) << (c.name ? c.name : "(null)");
}

// Each row ties four functions to one id, so a name, a length, an object identifier and the digest
// really produced cannot drift apart. An unknown id still has a length and a digest, but no
// identifier.
TEST(HashAlgorithm, IdTable) {
    const struct {
        uint32_t id;
        const char *name;
        int32_t length;
        const char *oid;  // null: none
    } cases[] = {
        {1, "SHA-1", 20, "1.3.14.3.2.26"},
        {2, "SHA-384", 48, "2.16.840.1.101.3.4.2.2"},
        {3, "SHA-512", 64, "2.16.840.1.101.3.4.2.3"},
        {4, "MD2", 16, "1.2.840.113549.2.2"},
        {5, "MD5", 16, "1.2.840.113549.2.5"},
        {7, "SHA-256", 32, "2.16.840.1.101.3.4.2.1"},
        // Ids without an engine are hashed as SHA-1, so their length is SHA-1's.
        {0, "Unknown", 20, nullptr},
        {6, "Unknown", 20, nullptr},
        {8, "Unknown", 20, nullptr},
        {12, "Unknown", 20, nullptr},
        {13, "Unknown", 20, nullptr},
        {0xFFFFFFFF, "Unknown", 20, nullptr},
    };
    for (const auto &c : cases) {
        // The expectations in this loop do not mention the row, so the trace adds the id to any
        // failure.
        SCOPED_TRACE(c.id);
        StringBuffer name;
        // The name must replace what the buffer held. If it were appended, id 1 would read
        // "previous textSHA-1" and the exact comparison would fail.
        name.append("previous text");
        hashAlgorithmName(c.id, name);
        EXPECT_STREQ(name.getString(), c.name);
        EXPECT_EQ(hashDigestLength(c.id), c.length);

        Oid oid;
        // A recognisable value goes in first, so the dotted string shows whether the lookup wrote
        // an identifier or left the object alone.
        const uint32_t marker[2] = {9, 9};
        oid.setArcs(marker, 2);
        // The result is kept and compared later, because false is the expected answer for rows
        // with a null oid.
        bool ok = hashAlgorithmOid(c.id, oid);
        StringBuffer dotted;
        oid.getDottedString(dotted);
        EXPECT_EQ(ok, c.oid != nullptr);
        EXPECT_STREQ(dotted.getString(), c.oid ? c.oid : "9.9");  // unchanged when there is none

        DataBuffer out;
        // Hashing real bytes checks the stated length against the engine: id 8 must give 20 bytes,
        // id 2 must give 48.
        hashBytes("abc", 3, c.id, out);
        EXPECT_EQ(out.getSize(), uint32_t(c.length));
    }
}

// One buffer serves all the calls of a row, so each call after the first finds the previous digest
// in it and must overwrite that as well.
TEST(HashAlgorithm, HashBytesByIdReplacesTheOutput) {
    const struct {
        uint32_t id;
        const char *abc;
        const char *empty;
    } cases[] = {
        {5, "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
        {4, "da853b0d3f88d99b30283a69e6ded6bb", "8350e5a3e24c153df2275c9f80692773"},
        {1, "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {7, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {2,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {3,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454"
         "d"
         "4423643ce80e2a9ac94fa54ca49f",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b"
         "9"
         "31bd47417a81a538327af927da3e"},
        // No engine: SHA-1.
        {13, "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {8, "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        DataBuffer out;
        // If the digest were appended, these eleven bytes would show up as 22 extra hex digits in
        // front of it.
        out.append("stale bytes", 11);
        hashBytes("abc", 3, c.id, out);
        EXPECT_EQ(hexOf(out.getData(), out.getSize()), c.abc);
        // The length decides, not the pointer: with length 0 the text must not enter the digest,
        // and the null pointer below must give the same result.
        hashBytes("ignored", 0, c.id, out);
        EXPECT_EQ(hexOf(out.getData(), out.getSize()), c.empty);
        hashBytes(nullptr, 0, c.id, out);
        EXPECT_EQ(hexOf(out.getData(), out.getSize()), c.empty);
        // The input may be the output buffer's own bytes.
        out.clear();
        out.append("abc", 3);
        // The input pointer leads into the buffer that receives the digest, so the bytes must be
        // hashed before the old content is dropped or its storage changes.
        hashBytes(out.getData(), out.getSize(), c.id, out);
        EXPECT_EQ(hexOf(out.getData(), out.getSize()), c.abc);
    }
}

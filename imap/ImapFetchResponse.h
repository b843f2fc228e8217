// One untagged FETCH response ("* n FETCH (...)") read by the response
// grammar: its items in whatever order the server sent them, each value an
// atom or number, NIL, a string (quoted, with its escapes undone, or a
// literal of a byte count) or a parenthesised list. Every reader of FETCH
// answers takes its items from here, so a body section sent as NIL, as ""
// or as a quoted string reads the same as the literal of the same bytes, and
// an item after a literal is found as well as one before it.
//
// The text comes through a Cursor: a response already collected in memory
// (its literals inline, as the collectors keep them), or one being read from
// the connection line by line, whose literals are received by their counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"

class LogBase;

class ImapFetchResponse {
public:
    // The most items one response may hold; a response with more is refused.
    static constexpr uint32_t kMaxItems = 1000;
    // The largest literal (and quoted string) a response may hold.
    static constexpr uint32_t kMaxLiteralBytes = 1024u * 1024u * 1024u;

    enum class Kind { Atom, Nil, String, List };
    struct Item {
        StringBuffer name;  // upper case, without a partial fetch's "<origin>"
        Kind kind = Kind::Atom;
        // Atom: its text. String: its bytes. List: its text with the
        // parentheses, quoted strings as sent and literals inline ("{n}" CR
        // LF and the bytes), as the structure readers expect it.
        DataBuffer value;
    };

    // Where the parser takes the response's bytes from: the segment [p, end)
    // and, when it is used up, what follows it.
    class Cursor {
    public:
        virtual ~Cursor() {}
        // The next line of the response, when its text continues on it (a
        // quoted string that holds a line end); false when there is none.
        virtual bool more(LogBase &log) = 0;
        // The n bytes of a literal whose "}" is just before p; p then stands
        // after them. False when they cannot be had.
        virtual bool literal(uint64_t n, DataBuffer &out, LogBase &log) = 0;
        const char *p = nullptr;
        const char *end = nullptr;
    };

    // A cursor over a response being read from the connection, line by
    // line: what its two kinds (the fetch readers' and the collector's)
    // share. A quoted string's text goes on in the next line (never the
    // command's tagged line); a literal whose count is sound is received,
    // then the line after it is read.
    class LineCursor : public Cursor {
    public:
        explicit LineCursor(const char *tagSpace) : m_tagSpace(tagSpace) {}
        bool more(LogBase &log) override;
        bool literal(uint64_t n, DataBuffer &out, LogBase &log) override;
        bool taggedLineRead() const { return m_taggedLine; }
        bool lost() const { return m_lost; }
        // The line read last.
        const StringBuffer &line() const { return m_line; }

    protected:
        // The next line of the connection into `m_line`; false when there
        // is none the response may take.
        virtual bool readLine(LogBase &log) = 0;
        // The n bytes of a literal, n within the bound.
        virtual bool receive(uint32_t n, DataBuffer &out, LogBase &log) = 0;
        // The line read joins the response; the cursor goes on in it.
        virtual bool taken(LogBase &log) = 0;
        virtual void closeForBadCount() = 0;
        StringBuffer m_line;
        bool m_lost = false;

    private:
        // Whether a line read for a quoted string's text is the command's
        // tagged line, which is never taken for it.
        bool isTaggedLine();
        // Whether the literal's count ends its line (its bytes follow the
        // CR LF) and is one a literal may have; false, logged, when not
        // (`m_lost` set when the connection is closed for it).
        bool literalAnnounced(uint64_t n, LogBase &log);
        const char *m_tagSpace;
        bool m_taggedLine = false;
    };

    // A cursor over a response held in memory, literals inline. A value's
    // literal is borrowed from the text, which outlives the response.
    class TextCursor : public Cursor {
    public:
        TextCursor(const char *s, const char *e) {
            p = s;
            end = e;
        }
        bool more(LogBase &) override { return false; }
        bool literal(uint64_t n, DataBuffer &out, LogBase &log) override;
    };

    ImapFetchResponse() {}
    ImapFetchResponse(const ImapFetchResponse &) = delete;
    ImapFetchResponse &operator=(const ImapFetchResponse &) = delete;

    // Whether the text at s is the head of a FETCH response; its sequence
    // number, and the opening parenthesis of its items.
    static bool isFetchHead(const char *s, const char *end, uint32_t &seqNum, const char **open = nullptr);

    // Reads one response whose head ("* n FETCH (") is at the cursor; the
    // cursor is left after its closing parenthesis. False (logged) when the
    // bytes do not follow the grammar or end before the response does.
    bool parse(Cursor &c, LogBase &log);
    // The same for a response held in memory.
    bool parseText(const char *s, const char *end, LogBase &log);

    uint32_t seqNum() const { return m_seqNum; }
    // After a failed parse: the name of the item whose value could not be
    // read, empty when the failure came outside a value (the response ended
    // before its closing parenthesis, an item without a name).
    const StringBuffer &failedItem() const { return m_failedItem; }
    int32_t numItems() const { return static_cast<int32_t>(m_items.size()); }
    const Item *itemAt(int32_t i) const { return m_items[static_cast<size_t>(i)].get(); }
    const Item *find(const char *name) const;
    Item *find(const char *name) {
        return const_cast<Item *>(static_cast<const ImapFetchResponse *>(this)->find(name));
    }
    // The UID item's value, 0 when the response carries none.
    uint32_t uid() const;
    // Whether the response carries message content (a body section, the
    // structure, an RFC822 text): a flag update never does.
    bool hasContent() const;
    // Whether the response is the one of `msgId`: by sequence number, or
    // for a UID fetch by its UID item (a response that carries content but
    // names no UID is taken as well).
    bool answers(uint32_t msgId, bool bUid) const;
    // The text inside the FLAGS list; false when there is no FLAGS list.
    bool flagsText(StringBuffer &out) const;
    // The text inside an item's list; false when the item is no list.
    static bool listText(const Item &item, StringBuffer &out);
    // Takes in the items of a later response of the same message (RFC 3501
    // 7.4.2 lets a server spread a message's data over several FETCH
    // responses): an item of a name this response holds already replaces
    // it, since a later FLAGS is the message's newer state and a body
    // section sent again its newer copy; the others join. The later
    // response's number becomes this one's; `later` is left empty. False,
    // nothing taken, when the items would pass kMaxItems.
    bool absorb(ImapFetchResponse &later);
    // A body section (or RFC822 text) item: its bytes, moved out of the
    // response (a message is not held twice; copied when they are borrowed
    // from a text), NIL giving none. False when the response has no such
    // item, or one that is no string.
    bool takeSection(const char *name, DataBuffer &out);

private:
    bool fail(const char *why, LogBase &log);
    bool readQuoted(Cursor &c, DataBuffer &out, bool raw, LogBase &log);
    bool readLiteral(Cursor &c, DataBuffer &out, bool raw, LogBase &log);
    bool readList(Cursor &c, DataBuffer &out, LogBase &log);

    uint32_t m_seqNum = 0;
    StringBuffer m_failedItem;
    std::vector<std::unique_ptr<Item>> m_items;
    // The place of each item by its name, kept once a merge has begun.
    std::unordered_map<std::string, size_t> m_byName;
    bool m_indexed = false;
};

#include "com/ComRegistrar.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/RawText.h"
#include "platform/ComRegistryKeys.h"

namespace {
HRESULT fromWin32(int32_t err) {
    return err == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(err) & 0xFFFF));
}

const int32_t kErrorInvalidData = 13;

// One key of a script: its name, removal mode, default value, named values
// and subkeys.
struct ScriptKey {
    enum Removal { kPlain, kNoRemove, kForceRemove };
    std::string name;
    Removal removal = kPlain;
    bool hasValue = false;
    std::string value;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::unique_ptr<ScriptKey>> keys;
};

// Reads a script into its tree of keys; false for malformed text.
class ScriptReader {
public:
    ScriptReader(const std::string &text, const std::string &modulePath)
        : m_text(text), m_module(modulePath) {}

    bool read(std::vector<std::unique_ptr<ScriptKey>> &roots) {
        std::string word;
        bool quoted;
        while (next(word, quoted)) {
            if (quoted || !(equalsNoCase(word, "HKCR") || equalsNoCase(word, "HKEY_CLASSES_ROOT")))
                return false;
            if (!next(word, quoted) || quoted || word != "{") return false;
            if (!readBlock(nullptr, roots, 0)) return false;
        }
        return m_ok;
    }

private:
    static bool equalsNoCase(const std::string &a, const char *b) {
        return a.size() == std::strlen(b) &&
               asciiCaseCompareN(a.data(), b, static_cast<uint32_t>(a.size())) == 0;
    }

    // The next token: "{", "}", "=", a bare word or a quoted text (with
    // its replacements made). False at the end of the text or on an error.
    bool next(std::string &out, bool &quoted) {
        out.clear();
        quoted = false;
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
        if (m_pos >= m_text.size()) return false;
        char c = m_text[m_pos];
        // A brace followed by a letter or digit starts a bare class id
        // ({...}); otherwise it opens or closes a block.
        const bool nameFollows =
            m_pos + 1 < m_text.size() && std::isalnum(static_cast<unsigned char>(m_text[m_pos + 1]));
        if (c == '=' || ((c == '{' || c == '}') && !nameFollows)) {
            out = c;
            ++m_pos;
            return true;
        }
        if (c != '\'') {
            while (m_pos < m_text.size()) {
                c = m_text[m_pos];
                if (std::isspace(static_cast<unsigned char>(c)) || c == '=' || c == '\'') break;
                out += c;
                ++m_pos;
            }
            return true;
        }
        quoted = true;
        for (++m_pos;; ++m_pos) {
            if (m_pos >= m_text.size()) return fail();
            c = m_text[m_pos];
            if (c == '\'') {
                if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\'') {
                    out += '\'';
                    ++m_pos;
                    continue;
                }
                ++m_pos;
                return true;
            }
            if (c == '%') {
                size_t end = m_text.find('%', m_pos + 1);
                if (end == std::string::npos) return fail();
                const std::string name = m_text.substr(m_pos + 1, end - m_pos - 1);
                if (name.empty())
                    out += '%';
                else if (name == "MODULE")
                    out += m_module;
                else
                    return fail();
                m_pos = end;
                continue;
            }
            out += c;
        }
    }

    bool fail() {
        m_ok = false;
        return false;
    }

    // "= s 'text'" after a key or value name.
    bool readValue(std::string &value) {
        std::string word;
        bool quoted;
        if (!next(word, quoted) || quoted || !equalsNoCase(word, "s")) return fail();
        if (!next(word, quoted) || !quoted) return fail();
        value = word;
        return true;
    }

    static bool isMark(const std::string &word, bool quoted) {
        return !quoted && (word == "{" || word == "}" || word == "=");
    }

    // The entries of a block up to its closing brace: subkeys, and for a
    // key's block (owner given) its named values.
    bool readBlock(ScriptKey *owner, std::vector<std::unique_ptr<ScriptKey>> &keys, int depth) {
        if (depth > 32) return fail();
        for (;;) {
            std::string word;
            bool quoted;
            if (!next(word, quoted)) return fail();
            if (!quoted && word == "}") return true;
            if (owner && !quoted && equalsNoCase(word, "val")) {
                std::string name, value;
                if (!next(name, quoted) || isMark(name, quoted) || name.empty()) return fail();
                if (!next(word, quoted) || quoted || word != "=") return fail();
                if (!readValue(value)) return false;
                owner->values.emplace_back(name, value);
                continue;
            }
            auto key = std::make_unique<ScriptKey>();
            if (!quoted && equalsNoCase(word, "NoRemove")) key->removal = ScriptKey::kNoRemove;
            if (!quoted && equalsNoCase(word, "ForceRemove")) key->removal = ScriptKey::kForceRemove;
            if (key->removal != ScriptKey::kPlain && !next(word, quoted)) return fail();
            if (isMark(word, quoted) || word.empty() || word.find('\\') != std::string::npos) return fail();
            key->name = word;
            // What follows the name: its value, its block, or the next entry.
            size_t before = m_pos;
            if (!next(word, quoted)) return fail();
            if (!quoted && word == "=") {
                if (!readValue(key->value)) return false;
                key->hasValue = true;
                before = m_pos;
                if (!next(word, quoted)) return fail();
            }
            if (!quoted && word == "{") {
                if (!readBlock(key.get(), key->keys, depth + 1)) return false;
            } else {
                m_pos = before;
            }
            keys.push_back(std::move(key));
        }
    }

    const std::string &m_text;
    const std::string &m_module;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Register mode: a ForceRemove key goes with its subtree first; every key is
// made with its default value, then its named values and its subkeys.
int32_t writeKeys(const std::string &parent, const std::vector<std::unique_ptr<ScriptKey>> &keys) {
    for (auto &k : keys) {
        const std::string path = parent.empty() ? k->name : parent + "\\" + k->name;
        int32_t err = 0;
        if (k->removal == ScriptKey::kForceRemove) err = plat::comRegDeleteTree(path);
        if (err == 0) err = plat::comRegSetString(path, nullptr, k->hasValue ? k->value.c_str() : nullptr);
        for (auto &v : k->values)
            if (err == 0) err = plat::comRegSetString(path, v.first.c_str(), v.second.c_str());
        if (err == 0) err = writeKeys(path, k->keys);
        if (err != 0) return err;
    }
    return 0;
}

// Unregister mode: a ForceRemove key goes with its subtree; for the others
// what is below them goes first, then their named values, and the key itself
// unless it is NoRemove or still has subkeys.
int32_t removeKeys(const std::string &parent, const std::vector<std::unique_ptr<ScriptKey>> &keys) {
    for (auto &k : keys) {
        const std::string path = parent.empty() ? k->name : parent + "\\" + k->name;
        int32_t err = 0;
        if (k->removal == ScriptKey::kForceRemove) {
            err = plat::comRegDeleteTree(path);
        } else {
            err = removeKeys(path, k->keys);
            for (auto &v : k->values)
                if (err == 0) err = plat::comRegDeleteValue(path, v.first.c_str());
            if (err == 0 && k->removal == ScriptKey::kPlain) err = plat::comRegDeleteLeafKey(path);
        }
        if (err != 0) return err;
    }
    return 0;
}

}  // namespace

HRESULT ComRegistrar::runScript(const std::string &script, const std::string &modulePath, bool registering) {
    std::vector<std::unique_ptr<ScriptKey>> roots;
    if (!ScriptReader(script, modulePath).read(roots)) return fromWin32(kErrorInvalidData);
    return fromWin32(registering ? writeKeys(std::string(), roots) : removeKeys(std::string(), roots));
}

int32_t ComRegistrar::setString(const std::string &path, const char *name, const char *value) {
    return plat::comRegSetString(path, name, value);
}

int32_t ComRegistrar::deleteTree(const std::string &path) {
    return plat::comRegDeleteTree(path);
}

HRESULT ComRegistrar::registerClass(const ClassScript &s, const std::string &modulePath, const GUID &libid) {
    const std::string clsid = plat::guidToRegistryString(*s.clsid);
    int32_t err = 0;
    auto put = [&](const std::string &path, const char *name, const char *value) {
        if (err == 0) err = setString(path, name, value);
    };
    for (int i = 0; i < 4; ++i) {
        const std::string p = s.progIds[i];
        bool versioned = (i % 2) == 0;
        put(p, nullptr, s.description);
        put(p + "\\CLSID", nullptr, clsid.c_str());
        if (versioned && s.insertable) put(p + "\\Insertable", nullptr, "");
        if (!versioned) put(p + "\\CurVer", nullptr, s.progIds[i - 1]);
    }
    const std::string key = "CLSID\\" + clsid;
    if (err == 0) err = deleteTree(key);
    put(key, nullptr, s.description);
    put(key + "\\ProgID", nullptr, s.progIds[0]);
    put(key + "\\VersionIndependentProgID", nullptr, s.progIds[1]);
    put(key + "\\Programmable", nullptr, nullptr);
    put(key + "\\InprocServer32", nullptr, modulePath.c_str());
    put(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    put(key + "\\TypeLib", nullptr, plat::guidToRegistryString(libid).c_str());
    if (s.control) {
        put(key + "\\Control", nullptr, nullptr);
        put(key + "\\Insertable", nullptr, nullptr);
        std::string bitmap = modulePath + ", " + std::to_string(s.toolboxBitmap);
        put(key + "\\ToolboxBitmap32", nullptr, bitmap.c_str());
        put(key + "\\MiscStatus", nullptr, "0");
        put(key + "\\MiscStatus\\1", nullptr, "132497");
        put(key + "\\Version", nullptr, "1.0");
    }
    return fromWin32(err);
}

HRESULT ComRegistrar::unregisterClass(const ClassScript &s) {
    int32_t err = 0;
    for (int i = 0; i < 4 && err == 0; ++i) err = deleteTree(s.progIds[i]);
    if (err == 0) err = deleteTree("CLSID\\" + plat::guidToRegistryString(*s.clsid));
    return fromWin32(err);
}

HRESULT ComRegistrar::registerTypeLib(const GUID &libid, const char *doc, LCID lcid,
                                      const std::string &modulePath,
                                      const std::vector<InterfaceEntry> &interfaces) {
    const std::string lib = plat::guidToRegistryString(libid);
    const std::string key = "TypeLib\\" + lib + "\\1.0";
    char locale[16];
    std::snprintf(locale, sizeof locale, "%x", static_cast<unsigned>(lcid));
    const size_t slash = modulePath.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : modulePath.substr(0, slash);
    int32_t err = setString(key, nullptr, doc);
    if (err == 0) err = setString(key + "\\" + locale + "\\win64", nullptr, modulePath.c_str());
    if (err == 0) err = setString(key + "\\FLAGS", nullptr, "0");
    if (err == 0) err = setString(key + "\\HELPDIR", nullptr, folder.c_str());
    for (auto &i : interfaces) {
        if (err != 0) break;
        const std::string ik = "Interface\\" + plat::guidToRegistryString(*i.iid);
        // The automation marshaller: PSDispatch for dispinterfaces, PSOAInterface for dual ones.
        const char *proxy = i.dispinterface ? "{00020420-0000-0000-C000-000000000046}"
                                            : "{00020424-0000-0000-C000-000000000046}";
        err = setString(ik, nullptr, i.name);
        if (err == 0) err = setString(ik + "\\ProxyStubClsid", nullptr, proxy);
        if (err == 0) err = setString(ik + "\\ProxyStubClsid32", nullptr, proxy);
        if (err == 0) err = setString(ik + "\\TypeLib", nullptr, lib.c_str());
        if (err == 0) err = setString(ik + "\\TypeLib", "Version", "1.0");
    }
    return fromWin32(err);
}

HRESULT ComRegistrar::unregisterTypeLib(const GUID &libid, const std::vector<InterfaceEntry> &interfaces) {
    int32_t err = deleteTree("TypeLib\\" + plat::guidToRegistryString(libid));
    for (auto &i : interfaces)
        if (err == 0) err = deleteTree("Interface\\" + plat::guidToRegistryString(*i.iid));
    return fromWin32(err);
}

bool ComRegistrar::isTypeLibRegistered(const GUID &libid) {
    return plat::comRegKeyExists("TypeLib\\" + plat::guidToRegistryString(libid) + "\\1.0");
}

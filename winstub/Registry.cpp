#include "platform/Registry.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Files.h"

namespace plat {

namespace {

struct Value {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct Node {
    std::string name;
    std::map<std::string, std::shared_ptr<Node>> children;  // by lower-case name
    std::map<std::string, Value> values;                    // by lower-case name
    bool deleted = false;
};

struct Open {
    std::shared_ptr<Node> node;
    uint32_t sam;
};

struct Store {
    std::mutex mu;
    std::shared_ptr<Node> roots[4];
    std::map<RegKey, Open> handles;
    RegKey nextHandle = 0x1000;
    std::string file;
    bool envChecked = false;
    std::vector<RegOpenRecord> *trace = nullptr;
    Store() { clear(); }
    void clear() {
        for (auto &r : roots) r = std::make_shared<Node>();
        handles.clear();
    }
};

Store &store() {
    static Store *s = new Store();  // never destroyed: handles may outlive static destruction
    return *s;
}

const char *const kRootNames[4] = {"HKCR", "HKCU", "HKLM", "HKU"};

std::string lower(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> splitPath(const char *sub) {
    std::vector<std::string> parts;
    if (!sub) return parts;
    std::string cur;
    for (const char *p = sub;; ++p) {
        if (*p == '\\' || *p == 0) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
            if (*p == 0) break;
        } else {
            cur += *p;
        }
    }
    return parts;
}

void checkEnvLocked(Store &s);

// Caller holds the lock.
std::shared_ptr<Node> nodeOf(Store &s, RegKey key, uint32_t *sam) {
    if (isPredefinedRegKey(key)) {
        if (sam) *sam = kKeyAllAccess;
        return s.roots[static_cast<uint32_t>(key) - 0x80000000u];
    }
    auto it = s.handles.find(key);
    if (it == s.handles.end() || it->second.node->deleted) return nullptr;
    if (sam) *sam = it->second.sam;
    return it->second.node;
}

// The node of an open key that grants `need`; rc is 6 for a bad handle and 5
// when the key was opened without that access. Caller holds the lock.
std::shared_ptr<Node> nodeWithAccess(Store &s, RegKey key, uint32_t need, int32_t &rc) {
    checkEnvLocked(s);
    uint32_t sam = 0;
    std::shared_ptr<Node> n = nodeOf(s, key, &sam);
    rc = !n ? 6 : !(sam & need) ? 5 : 0;
    return rc ? nullptr : n;
}

RegKey newHandle(Store &s, const std::shared_ptr<Node> &n, uint32_t sam) {
    RegKey h = s.nextHandle;
    s.nextHandle += 4;
    s.handles[h] = Open{n, sam};
    return h;
}

std::string escape(const std::string &s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        if (c < 0x20 || c == '%' || c == '\\' || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

void saveNode(FILE *f, const char *root, const std::string &path, const Node &n) {
    std::fprintf(f, "K\t%s\t%s\n", root, path.c_str());
    for (const auto &kv : n.values) {
        const Value &v = kv.second;
        std::fprintf(f, "V\t%s\t%s\t%s\t%u\t", root, path.c_str(), escape(v.name).c_str(), v.type);
        for (uint8_t b : v.data) std::fprintf(f, "%02x", b);
        std::fputc('\n', f);
    }
    for (const auto &kv : n.children)
        saveNode(f, root, path.empty() ? escape(kv.second->name) : path + "\\" + escape(kv.second->name),
                 *kv.second);
}

// Caller holds the lock. Writes a new file and renames it over the old one so a
// crash never leaves half a store.
void saveLocked(Store &s) {
    if (s.file.empty()) return;
    std::string tmp = s.file + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    for (int i = 0; i < 4; ++i) saveNode(f, kRootNames[i], "", *s.roots[i]);
    bool ok = std::fflush(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (ok) moveFileReplacing(tmp, s.file);
}

std::shared_ptr<Node> walkCreate(const std::shared_ptr<Node> &from, const std::vector<std::string> &parts) {
    std::shared_ptr<Node> cur = from;
    for (const std::string &p : parts) {
        auto &slot = cur->children[lower(p)];
        if (!slot) {
            slot = std::make_shared<Node>();
            slot->name = p;
        }
        cur = slot;
    }
    return cur;
}

void loadLocked(Store &s) {
    s.clear();
    if (s.file.empty()) return;
    FILE *f = std::fopen(s.file.c_str(), "rb");
    if (!f) return;
    std::string line;
    int c;
    while (true) {
        line.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
        if (line.empty() && c == EOF) break;
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t i = 0; i <= line.size(); ++i)
            if (i == line.size() || line[i] == '\t') {
                fields.push_back(line.substr(start, i - start));
                start = i + 1;
            }
        if (fields.size() < 3) continue;
        int root = -1;
        for (int i = 0; i < 4; ++i)
            if (fields[1] == kRootNames[i]) root = i;
        if (root < 0) continue;
        std::vector<std::string> parts;
        for (const std::string &p : splitPath(fields[2].c_str())) parts.push_back(unescape(p));
        std::shared_ptr<Node> n = walkCreate(s.roots[root], parts);
        if (fields[0] == "V" && fields.size() >= 6) {
            Value v;
            v.name = unescape(fields[3]);
            v.type = static_cast<uint32_t>(std::strtoul(fields[4].c_str(), nullptr, 10));
            const std::string &hex = fields[5];
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                v.data.push_back(static_cast<uint8_t>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
            n->values[lower(v.name)] = v;
        }
        if (c == EOF) break;
    }
    std::fclose(f);
}

void checkEnvLocked(Store &s) {
    if (s.envChecked) return;
    s.envChecked = true;
    const char *env = ::getenv("VELBRIN_REGISTRY_FILE");
    if (env && *env) {
        s.file = env;
        loadLocked(s);
    }
}

}  // namespace

bool isPredefinedRegKey(RegKey key) {
    return key == kHkeyClassesRoot || key == kHkeyCurrentUser || key == kHkeyLocalMachine ||
           key == kHkeyUsers;
}

int32_t regOpenKeyExA(RegKey parent, const char *subKey, uint32_t, uint32_t sam, RegKey *result) {
    if (!result) return 87;
    *result = 0;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    checkEnvLocked(s);
    if (s.trace) s.trace->push_back(RegOpenRecord{subKey ? subKey : "", sam});
    std::shared_ptr<Node> cur = nodeOf(s, parent, nullptr);
    if (!cur) return 6;
    for (const std::string &p : splitPath(subKey)) {
        auto it = cur->children.find(lower(p));
        if (it == cur->children.end()) return 2;
        cur = it->second;
    }
    *result = newHandle(s, cur, sam);
    return 0;
}

int32_t regCreateKeyExA(RegKey parent, const char *subKey, uint32_t sam, RegKey *result) {
    if (!result) return 87;
    *result = 0;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    checkEnvLocked(s);
    uint32_t parentSam = 0;
    std::shared_ptr<Node> cur = nodeOf(s, parent, &parentSam);
    if (!cur) return 6;
    std::vector<std::string> parts = splitPath(subKey);
    bool missing = false;
    std::shared_ptr<Node> probe = cur;
    for (const std::string &p : parts) {
        auto it = probe->children.find(lower(p));
        if (it == probe->children.end()) {
            missing = true;
            break;
        }
        probe = it->second;
    }
    if (missing && !(parentSam & kKeyCreateSubKey)) return 5;
    cur = walkCreate(cur, parts);
    *result = newHandle(s, cur, sam);
    if (missing) saveLocked(s);
    return 0;
}

int32_t regCloseKey(RegKey key) {
    if (isPredefinedRegKey(key)) return 0;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.handles.erase(key) ? 0 : 6;
}

int32_t regQueryValueExA(RegKey key, const char *name, uint32_t *type, uint8_t *data, uint32_t *size) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    std::shared_ptr<Node> n = nodeWithAccess(s, key, kKeyQueryValue, rc);
    if (!n) return rc;
    auto it = n->values.find(lower(name ? name : ""));
    if (it == n->values.end()) return 2;
    const Value &v = it->second;
    if (type) *type = v.type;
    uint32_t need = static_cast<uint32_t>(v.data.size());
    if (!data) {
        if (size) *size = need;
        return 0;
    }
    if (!size) return 87;
    if (*size < need) {
        *size = need;
        return kErrorMoreData;
    }
    if (need) std::memcpy(data, v.data.data(), need);
    *size = need;
    return 0;
}

int32_t regSetValueExA(RegKey key, const char *name, uint32_t type, const uint8_t *data, uint32_t size) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    std::shared_ptr<Node> n = nodeWithAccess(s, key, kKeySetValue, rc);
    if (!n) return rc;
    if (!data && size) return 87;
    Value v;
    v.name = name ? name : "";
    v.type = type;
    if (size) v.data.assign(data, data + size);
    n->values[lower(v.name)] = v;
    saveLocked(s);
    return 0;
}

int32_t regDeleteValueA(RegKey key, const char *name) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    std::shared_ptr<Node> n = nodeWithAccess(s, key, kKeySetValue, rc);
    if (!n) return rc;
    if (!n->values.erase(lower(name ? name : ""))) return 2;
    saveLocked(s);
    return 0;
}

int32_t regDeleteKeyA(RegKey parent, const char *subKey) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    std::shared_ptr<Node> cur = nodeOf(s, parent, nullptr);
    if (!cur) return 6;
    std::vector<std::string> parts = splitPath(subKey);
    if (parts.empty()) return 87;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto it = cur->children.find(lower(parts[i]));
        if (it == cur->children.end()) return 2;
        cur = it->second;
    }
    auto it = cur->children.find(lower(parts.back()));
    if (it == cur->children.end()) return 2;
    if (!it->second->children.empty()) return 5;
    it->second->deleted = true;
    cur->children.erase(it);
    saveLocked(s);
    return 0;
}

int32_t regEnumKeyA(RegKey key, uint32_t index, std::string &name) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    std::shared_ptr<Node> n = nodeOf(s, key, nullptr);
    if (!n) return 6;
    if (index >= n->children.size()) return kErrorNoMoreItems;
    auto it = n->children.begin();
    std::advance(it, index);
    name = it->second->name;
    return 0;
}

bool registryUseFile(const char *path) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    s.envChecked = true;
    s.file = path ? path : "";
    loadLocked(s);
    return true;
}

void registryResetForTest() {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    s.envChecked = true;
    s.file.clear();
    s.clear();
}

void registrySetOpenTrace(std::vector<RegOpenRecord> *trace) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    s.trace = trace;
}

}  // namespace plat

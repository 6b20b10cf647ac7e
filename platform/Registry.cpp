/*
 * Keeps one tree of typed values per registry root and serves it through a store in memory or a
 * store backed by text files. TreeStore runs each operation under its mutex: Current supplies the
 * root's tree, Find or FindOrMake walks it, and a change goes on to Persist. FileStore fills in
 * those steps, reloading through Parse when the file's stamp differs and writing the text made by
 * Serialize. A change must keep the order BeginChange, Current, edit, Persist, EndChange, since
 * the file lock and the fresh read hang on it. The typed helpers at the end go through
 * GetRegistry.
 */
#include "platform/Registry.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <strings.h>
#include <sys/stat.h>

namespace vnw {

RegKey::RegKey(RegRoot root, std::vector<std::string> parts)
    : m_root(root)
    , m_parts(std::move(parts))
{
}

RegKey RegKey::FromPath(RegRoot root, std::string_view path)
{
    std::vector<std::string> parts;
    while (!path.empty()) {
        auto slash = path.find('\\');
        std::string_view part = path.substr(0, slash);
        if (!part.empty())
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return RegKey(root, std::move(parts));
}

RegKey RegKey::Sub(std::string component) const
{
    RegKey sub = *this;
    sub.m_parts.push_back(std::move(component));
    return sub;
}

namespace {

// The length test stops a name from matching one that it merely begins: strncasecmp over the 3
// bytes of "abc" alone would accept "ABCD".
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// One key of the tree. The vectors keep the order of first writing, which the Enum methods return
// and Serialize writes. Children sit behind unique_ptr, so a node's address stays valid when its
// parent's list grows; a pointer from Value does not survive adding or erasing an entry.
struct Node {
    std::vector<std::pair<std::string, RegValue>> values;
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> children;

    Node* Child(const std::string& name) const
    {
        for (const auto& [childName, child] : children) {
            if (SameName(childName, name))
                return child.get();
        }
        return nullptr;
    }
    Node* MakeChild(const std::string& name)
    {
        if (Node* existing = Child(name))
            return existing;
        children.emplace_back(name, std::make_unique<Node>());
        return children.back().second.get();
    }
    RegValue* Value(const std::string& name)
    {
        for (auto& [valueName, value] : values) {
            if (SameName(valueName, name))
                return &value;
        }
        return nullptr;
    }
};

Node* Find(Node& root, const RegKey& key)
{
    Node* node = &root;
    for (const auto& part : key.Parts()) {
        node = node->Child(part);
        if (!node)
            return nullptr;
    }
    return node;
}

// Makes each missing level on the way down; an empty component list gives the root node itself.
// The key's own root is not looked at, the caller has chosen the tree already.
Node* FindOrMake(Node& root, const RegKey& key)
{
    Node* node = &root;
    for (const auto& part : key.Parts())
        node = node->MakeChild(part);
    return node;
}

// --- text form of one root: a header, then one line per key and per value, fields by tabs ---

constexpr std::string_view kHeader = "VNWREG 1";

// Makes a text fit into one field of one line: tabs, line breaks and backslashes, which separate
// fields, lines and path components, become %XX, and so does '%' itself to keep the result
// reversible. A backslash is 0x5C, so a\b is written a%5Cb.
std::string Escape(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == '\\') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reverses Escape: %5C gives 5 * 16 + 12 = 92, the backslash. A '%' without two hex digits after
// it refuses the whole text instead of giving part of it.
std::optional<std::string> Unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = HexDigit(text[i + 1]);
        int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Components are escaped before joining, so a plain backslash in the result is a separator:
// Software and a\b give Software\a%5Cb.
std::string PathText(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '\\';
        out += Escape(parts[i]);
    }
    return out;
}

// Writes a key, its values, then its children depth first, so that reading the lines in order
// rebuilds the same order. path is shared by the whole recursion and holds the components down to
// node; each push is undone after the call.
void Serialize(const Node& node, std::vector<std::string>& path, std::string& out)
{
    std::string pathText = PathText(path);
    // The root needs no K line, as a new tree has it already. Another key needs one, or it would
    // vanish at the next read when it has neither values nor children.
    if (!path.empty())
        out += "K\t" + pathText + "\n";
    for (const auto& [name, value] : node.values) {
        out += "V\t" + pathText + "\t" + Escape(name) + "\t";
        switch (value.type) {
        case RegValue::Type::String:
            out += "S\t" + Escape(value.data);
            break;
        case RegValue::Type::Dword:
            out += "D\t" + std::to_string(value.dword);
            break;
        case RegValue::Type::Binary:
            out += "B\t" + Escape(value.data);
            break;
        }
        out += "\n";
    }
    for (const auto& [name, child] : node.children) {
        path.push_back(name);
        Serialize(*child, path, out);
        path.pop_back();
    }
}

// A line with n tabs gives n + 1 fields, empty ones included, so an empty string value still makes
// five fields. The views point into the text behind line, which must outlive them.
std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        auto tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

// Splits first and unescapes each piece after, so a %5C inside a name is not taken for a
// separator. Empty text means the root, which is how values directly on it are read back; an empty
// component or a trailing backslash refuses the path.
std::optional<std::vector<std::string>> ParsePath(std::string_view text)
{
    std::vector<std::string> parts;
    while (!text.empty()) {
        auto slash = text.find('\\');
        auto part = Unescape(text.substr(0, slash));
        if (!part || part->empty())
            return std::nullopt;
        parts.push_back(std::move(*part));
        if (slash == std::string_view::npos)
            break;
        text.remove_prefix(slash + 1);
        if (text.empty())
            return std::nullopt;
    }
    return parts;
}

// Lines that do not parse are skipped: a damaged line costs that line, never the file.
void Parse(std::string_view text, Node& root)
{
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The header has a single field, so it falls through the tests below without effect.
        auto fields = SplitTabs(line);
        if (fields.size() == 2 && fields[0] == "K") {
            // CurrentUser has no influence here, whichever file is read: FindOrMake uses the parts
            // alone and works in the tree passed in.
            if (auto parts = ParsePath(fields[1]))
                FindOrMake(root, RegKey(RegRoot::CurrentUser, *parts));
            continue;
        }
        if (fields.size() != 5 || fields[0] != "V")
            continue;
        auto parts = ParsePath(fields[1]);
        auto name = Unescape(fields[2]);
        if (!parts || !name)
            continue;
        RegValue value;
        if (fields[3] == "S" || fields[3] == "B") {
            auto data = Unescape(fields[4]);
            if (!data)
                continue;
            value = fields[3] == "S" ? RegValue::String(*data) : RegValue::Binary(*data);
        } else if (fields[3] == "D") {
            std::string digits(fields[4]);
            // Ten digits are the length of 4294967295, so stoull cannot overflow or throw; the
            // test on number then refuses 4294967296 and above.
            if (digits.empty() || digits.size() > 10
                || digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            unsigned long long number = std::stoull(digits);
            if (number > 0xFFFFFFFFull)
                continue;
            value = RegValue::Dword(static_cast<uint32_t>(number));
        } else {
            continue;
        }
        Node* node = FindOrMake(root, RegKey(RegRoot::CurrentUser, *parts));
        // When a name occurs twice, the later line gives the value and the first one keeps the
        // place and spelling.
        if (RegValue* existing = node->Value(*name))
            *existing = value;
        else
            node->values.emplace_back(*name, value);
    }
}

// The tree operations shared by both stores. Derived classes bring the roots up to date before
// each operation and persist them after each change; a change runs from its reading to its
// writing inside BeginChange and EndChange.
class TreeStore : public IRegistryStore {
public:
    // Returns a copy, so the result stays good when the tree is changed or reloaded after the
    // mutex is released.
    std::optional<RegValue> GetValue(const RegKey& key, const std::string& name) override
    {
        std::lock_guard lock(m_mutex);
        Node* node = Find(Current(key.Root()), key);
        RegValue* value = node ? node->Value(name) : nullptr;
        return value ? std::optional<RegValue>(*value) : std::nullopt;
    }

    bool SetValue(const RegKey& key, const std::string& name, const RegValue& value) override
    {
        std::lock_guard lock(m_mutex);
        // Declared after lock and so destroyed before it: EndChange still runs with m_mutex held,
        // on the early returns too.
        ChangeScope change(*this, key.Root());
        if (!change.ok)
            return false;
        // Current must come after the change has begun. For files this is the read under the lock,
        // and an earlier one could miss what another process has just written.
        Node* node = FindOrMake(Current(key.Root()), key);
        if (RegValue* existing = node->Value(name))
            *existing = value;
        else
            node->values.emplace_back(name, value);
        return Persist(key.Root());
    }

    bool DeleteValue(const RegKey& key, const std::string& name) override
    {
        std::lock_guard lock(m_mutex);
        ChangeScope change(*this, key.Root());
        if (!change.ok)
            return false;
        Node* node = Find(Current(key.Root()), key);
        if (!node)
            return true;
        auto it = std::find_if(node->values.begin(), node->values.end(),
            [&](const auto& entry) { return SameName(entry.first, name); });
        // Nothing to delete counts as success and skips Persist, so the file is not rewritten.
        if (it == node->values.end())
            return true;
        node->values.erase(it);
        return Persist(key.Root());
    }

    bool CreateKey(const RegKey& key) override
    {
        std::lock_guard lock(m_mutex);
        ChangeScope change(*this, key.Root());
        if (!change.ok)
            return false;
        if (Find(Current(key.Root()), key))
            return true;
        FindOrMake(Current(key.Root()), key);
        return Persist(key.Root());
    }

    bool KeyExists(const RegKey& key) override
    {
        std::lock_guard lock(m_mutex);
        return Find(Current(key.Root()), key) != nullptr;
    }

    std::vector<std::string> EnumSubKeys(const RegKey& key) override
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> names;
        if (Node* node = Find(Current(key.Root()), key)) {
            for (const auto& entry : node->children)
                names.push_back(entry.first);
        }
        return names;
    }

    std::vector<std::string> EnumValues(const RegKey& key) override
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> names;
        if (Node* node = Find(Current(key.Root()), key)) {
            for (const auto& entry : node->values)
                names.push_back(entry.first);
        }
        return names;
    }

    bool DeleteKey(const RegKey& key) override
    {
        std::lock_guard lock(m_mutex);
        ChangeScope change(*this, key.Root());
        if (!change.ok)
            return false;
        // A root has no parent entry to erase and is refused. The test also protects end() - 1 and
        // back() below, which need at least one component.
        if (key.Parts().empty())
            return false;
        std::vector<std::string> parentParts(key.Parts().begin(), key.Parts().end() - 1);
        Node* parent = Find(Current(key.Root()), RegKey(key.Root(), parentParts));
        if (!parent)
            return true;
        auto it = std::find_if(parent->children.begin(), parent->children.end(),
            [&](const auto& entry) { return SameName(entry.first, key.Parts().back()); });
        if (it == parent->children.end())
            return true;
        parent->children.erase(it);
        return Persist(key.Root());
    }

protected:
    static int Index(RegRoot root) { return root == RegRoot::CurrentUser ? 0 : 1; }
    // Called with m_mutex held.
    virtual Node& Current(RegRoot root) = 0;
    virtual bool Persist(RegRoot root) = 0;
    virtual bool BeginChange(RegRoot) { return true; }
    virtual void EndChange(RegRoot) { }

    // Ties EndChange to leaving the scope. It is called just when BeginChange succeeded, so a
    // BeginChange that fails must release what it took itself.
    struct ChangeScope {
        ChangeScope(TreeStore& store, RegRoot root)
            : store(store)
            , root(root)
            , ok(store.BeginChange(root))
        {
        }
        ~ChangeScope()
        {
            if (ok)
                store.EndChange(root);
        }
        TreeStore& store;
        RegRoot root;
        bool ok;
    };

    std::mutex m_mutex;
};

class MemoryStore final : public TreeStore {
private:
    Node& Current(RegRoot root) override { return m_roots[Index(root)]; }
    bool Persist(RegRoot) override { return true; }

    Node m_roots[2];
};

// Each root has its own file, cached tree, stamp and lock. The cached tree counts while loaded is
// set and the stamp equals that of the file on disk.
class FileStore final : public TreeStore {
public:
    explicit FileStore(std::string folder)
        : m_folder(std::move(folder))
    {
        m_files[0].path = m_folder + "/HKEY_CURRENT_USER.reg";
        m_files[1].path = m_folder + "/HKEY_LOCAL_MACHINE.reg";
    }

private:
    struct Stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        struct timespec mtime { };
        bool operator==(const Stamp& o) const
        {
            return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size
                && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
        }
    };
    struct RootFile {
        std::string path;
        Node tree;
        Stamp stamp;
        bool loaded = false;
        std::optional<FileLock> lock; // held through a change
    };

    static Stamp StampOf(const std::string& path)
    {
        Stamp stamp;
        struct stat st { };
        if (::stat(path.c_str(), &st) == 0) {
            stamp.exists = true;
            stamp.dev = st.st_dev;
            stamp.ino = st.st_ino;
            stamp.size = st.st_size;
            stamp.mtime = st.st_mtim;
        }
        return stamp;
    }

    Node& Current(RegRoot root) override
    {
        RootFile& file = m_files[Index(root)];
        // Taken before the read: if the file is replaced in between, the tree is newer than its
        // stamp and the next call reads again. A stamp taken afterwards could mark old contents as
        // current.
        Stamp now = StampOf(file.path);
        if (file.loaded && now == file.stamp)
            return file.tree;
        // Frees the old nodes, so pointers from an earlier call are dead after a reload.
        file.tree = Node();
        if (now.exists) {
            if (auto text = ReadWholeFile(file.path))
                Parse(*text, file.tree);
        }
        file.stamp = now;
        file.loaded = true;
        return file.tree;
    }

    // Another process may write the same file: a change holds the lock beside the file from its
    // reading to its writing, and reads the file afresh (a replaced file can look unchanged
    // when the new one gets the old one's inode, size and time).
    bool BeginChange(RegRoot root) override
    {
        RootFile& file = m_files[Index(root)];
        // The lock file lies in this folder, so the folder must exist first.
        if (!MakeFolders(m_folder))
            return false;
        file.lock.emplace(file.path);
        if (!file.lock->Held()) {
            file.lock.reset();
            return false;
        }
        file.loaded = false;
        return true;
    }

    void EndChange(RegRoot root) override { m_files[Index(root)].lock.reset(); }

    bool Persist(RegRoot root) override
    {
        RootFile& file = m_files[Index(root)];
        std::string text(kHeader);
        text += "\n";
        std::vector<std::string> path;
        Serialize(file.tree, path, text);
        if (!WriteFileAtomic(file.path, text, file.lock ? &*file.lock : nullptr)) {
            // What is on disk stays the truth: the failed change is dropped at the next read.
            file.loaded = false;
            return false;
        }
        // Lets the next Current keep this tree instead of parsing our own write. The lock is still
        // held, so no other process that honours it can write between the replacement and this
        // stamp.
        file.stamp = StampOf(file.path);
        return true;
    }

    std::string m_folder;
    RootFile m_files[2];
};

std::mutex g_storeMutex;
std::shared_ptr<IRegistryStore> g_store;

} // namespace

std::shared_ptr<IRegistryStore> MakeMemoryRegistry()
{
    return std::make_shared<MemoryStore>();
}

std::shared_ptr<IRegistryStore> MakeFileRegistry(const std::string& folder)
{
    return std::make_shared<FileStore>(folder);
}

// The default is made under the mutex, so two first callers get the same store. The returned
// shared_ptr keeps it alive even if SetRegistry replaces it meanwhile.
std::shared_ptr<IRegistryStore> GetRegistry()
{
    std::lock_guard lock(g_storeMutex);
    if (!g_store) {
        std::string folder = ConfigFolder();
        // Without a config folder the settings live in memory and end with the process.
        g_store = folder.empty() ? MakeMemoryRegistry() : MakeFileRegistry(folder);
    }
    return g_store;
}

void SetRegistry(std::shared_ptr<IRegistryStore> store)
{
    std::lock_guard lock(g_storeMutex);
    g_store = std::move(store);
}

uint32_t RegGetDword(const RegKey& key, const std::string& name, uint32_t defaultValue)
{
    auto value = GetRegistry()->GetValue(key, name);
    // No conversion between types: the string "5" reads as the default, while a stored 0 is
    // returned as 0.
    return value && value->type == RegValue::Type::Dword ? value->dword : defaultValue;
}

std::string RegGetString(const RegKey& key, const std::string& name, const std::string& defaultValue)
{
    auto value = GetRegistry()->GetValue(key, name);
    return value && value->type == RegValue::Type::String ? value->data : defaultValue;
}

bool RegSetDword(const RegKey& key, const std::string& name, uint32_t value)
{
    return GetRegistry()->SetValue(key, name, RegValue::Dword(value));
}

bool RegSetString(const RegKey& key, const std::string& name, const std::string& value)
{
    return GetRegistry()->SetValue(key, name, RegValue::String(value));
}

} // namespace vnw

#include "platform/autostart_entry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/object_dirs.h"
#include "platform/registry_hive.h"

namespace cv {

namespace {

constexpr std::string_view kSuffix = ".desktop";
// Leaves room for what is added to the name: 200 bytes, 8 for the suffix and 11 for the temporary
// file's ending make 219, below the usual limit of 255 bytes for a file name.
constexpr size_t kMaxNameLength = 200;
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The escapes of the desktop entry "string" type.
std::string EscapeString(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UnescapeString(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 's':
                out += ' ';
                break;
            default:
                // An unknown escape keeps its backslash, so no character of a file written by
                // other tools is lost.
                out += '\\';
                out += s[i];
        }
    }
    return out;
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The Exec value of the "Desktop Entry" group, "" when it has none.
std::string ExecValue(std::string_view text) {
    bool in_entry = false;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = TrimSpaces(text.substr(0, nl));
        // The last line may lack a newline; the whole rest is then consumed, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Any other group header switches matching off again, so an Exec line of a "[Desktop
            // Action ...]" group is not taken for the entry's own.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        size_t eq = line.find('=');
        if (!in_entry || eq == std::string_view::npos)
            continue;
        // The key must match exactly, so "TryExec" does not count, and the first match wins.
        if (TrimSpaces(line.substr(0, eq)) == "Exec") {
            return std::string(TrimSpaces(line.substr(eq + 1)));
        }
    }
    return {};
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

AutostartEntry::AutostartEntry(std::string folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

std::string AutostartEntry::SystemFolder() {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string_view list = dirs ? dirs : "";
    std::string first(list.substr(0, list.find(':')));
    // Covers an unset or empty variable and also a list that begins with a colon.
    if (first.empty())
        first = "/etc/xdg";
    return JoinPath(first, "autostart");
}

bool AutostartEntry::ValidName() const {
    if (name_.empty() || name_.size() > kMaxNameLength)
        return false;
    // A slash would let the name reach outside the folder. The cast matters where char is signed:
    // bytes from 0x80 up would otherwise compare as negative and be rejected as control
    // characters, and with them all non-ASCII UTF-8 names.
    return std::none_of(name_.begin(), name_.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '/' || u < 0x20 || u == 0x7f;
    });
}

std::optional<std::string> AutostartEntry::ExistingFile() const {
    if (!ValidName())
        return std::nullopt;
    std::string file = name_ + std::string(kSuffix);
    std::string exact = JoinPath(folder_, file);
    struct stat st;
    // Because lstat does not follow links, a link whose target is gone still counts as an existing
    // entry and can be removed.
    if (::lstat(exact.c_str(), &st) == 0)
        return exact;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder_.c_str()));
    if (!dir)
        return std::nullopt;
    while (struct dirent* e = ::readdir(dir.get())) {
        // Finding a file spelled in another case lets Write replace it instead of adding a second
        // file for the same entry. If several differ only in case, the first one the directory
        // yields is taken.
        if (RegistryNamesEqual(e->d_name, file))
            return JoinPath(folder_, e->d_name);
    }
    return std::nullopt;
}

std::optional<std::string> AutostartEntry::Read() const {
    std::optional<std::string> path = ExistingFile();
    if (!path)
        return std::nullopt;
    std::optional<std::string> text = ReadWholeFile(*path);
    if (!text)
        return std::nullopt;
    return DecodeExec(ExecValue(*text));
}

bool AutostartEntry::Write(std::string_view data) const {
    if (!ValidName() || !IsDirectory(folder_))
        return false;
    if (data.find('\0') != std::string_view::npos)
        return false;
    std::string path = ExistingFile().value_or(JoinPath(folder_, name_ + std::string(kSuffix)));
    // The content is built from scratch, so other keys of a replaced file are not carried over.
    std::string content = "[Desktop Entry]\nType=Application\nName=" + EscapeString(name_) +
                          "\nExec=" + EncodeExec(data) + "\n";
    return WriteFileAtomically(path, content);
}

bool AutostartEntry::Remove() const {
    std::optional<std::string> path = ExistingFile();
    // If the file is a symbolic link, unlink removes the link and leaves its target, whereas Write
    // follows the link.
    return path && ::unlink(path->c_str()) == 0;
}

// Applies three layers that DecodeExec undoes in reverse: argument quoting, doubling of percent
// signs, then string escapes. A backslash passes through two of them, so the single one in C:\a b
// ends up as four within quotes.
std::string AutostartEntry::EncodeExec(std::string_view program) {
    std::string arg;
    if (program.find_first_of(kReserved) == std::string_view::npos) {
        arg = program;
    } else {
        arg = "\"";
        for (char c : program) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                arg += '\\';
            arg += c;
        }
        arg += '"';
    }
    std::string exec;
    for (char c : arg) {
        exec += c;
        if (c == '%')
            exec += '%';
    }
    return EscapeString(exec);
}

std::string AutostartEntry::DecodeExec(std::string_view exec) {
    std::string s = UnescapeString(exec);
    std::string line;
    for (size_t i = 0; i < s.size(); ++i) {
        line += s[i];
        // Only a doubled percent sign shrinks to one: "100%%" becomes "100%", while a field code
        // such as %f stays as written.
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%')
            ++i;
    }
    if (line.size() < 2 || line.front() != '"' || line.back() != '"')
        return line;
    std::string arg;
    for (size_t i = 1; i + 1 < line.size(); ++i) {
        char c = line[i];
        // The bound keeps the closing quote from being read as escaped: in "a\" the backslash
        // stands right before it, so it is kept as a plain character.
        if (c == '\\' && i + 2 < line.size()) {
            char n = line[i + 1];
            if (n == '"' || n == '`' || n == '$' || n == '\\') {
                arg += n;
                ++i;
                continue;
            }
        }
        // An unescaped quote inside means several arguments: keep the line.
        if (c == '"')
            return line;
        arg += c;
    }
    return arg;
}

}  // namespace cv

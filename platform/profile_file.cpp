#include "platform/profile_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/refused_file.h"

namespace cv {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// The name of a header line, or nullopt for any other line.
std::optional<std::string_view> HeaderName(std::string_view line) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    size_t close = t.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    // Text after the ']' is ignored: "[ Main ] x" gives "Main".
    return Trim(t.substr(1, close - 1));
}

// The file as lines split at line feeds; a file ending with a line feed has
// an empty last element, so joining with line feeds gives the file back.
// The lines view the content, so the object never moves.
struct ProfileText {
    // The text is moved into content before any view is taken, since the views must point into the
    // member and not into the argument.
    explicit ProfileText(std::string text) : content(std::move(text)) {
        std::string_view all = content;
        // An empty file has no lines at all, not one empty line.
        if (all.empty())
            return;
        while (true) {
            size_t lf = all.find('\n');
            lines.push_back(all.substr(0, lf));
            if (lf == std::string_view::npos)
                break;
            all.remove_prefix(lf + 1);
        }
    }
    ProfileText(const ProfileText&) = delete;
    ProfileText& operator=(const ProfileText&) = delete;

    // Lines [begin, end) of the first section of that name; begin is the
    // header's index + 1. nullopt when there is none.
    std::optional<std::pair<size_t, size_t>> Find(std::string_view section) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            auto name = HeaderName(lines[i]);
            if (!name || !EqualNoCase(*name, section))
                continue;
            size_t end = i + 1;
            // A header of any name ends the section, even one that repeats the same name.
            while (end < lines.size() && !HeaderName(lines[end]))
                ++end;
            return std::pair{i + 1, end};
        }
        return std::nullopt;
    }

    const std::string content;
    std::vector<std::string_view> lines;
};

// The file's content; nullopt when it exists but cannot be read. A missing
// file is empty.
std::optional<std::string> Load(const std::string& path) {
    std::string why;
    auto content = ReadRegularFile(path, kConfigFileLimit, &why);
    if (content)
        return content;
    if (errno == ENOENT)
        return std::string();
    if (errno == EINVAL || errno == EFBIG)
        ReportRefusedFile(why);
    return std::nullopt;
}

std::optional<std::string_view> KeyOf(std::string_view line) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';')
        return std::nullopt;
    // Without a '=' the whole line is the key, as find then returns npos and substr takes
    // everything.
    return Trim(t.substr(0, t.find('=')));
}

// The index in [begin, end) after the section's last non-empty line.
size_t EndOfContent(const ProfileText& text, size_t begin, size_t end) {
    // Leaves the empty lines before the next header outside the range. With a header at index 0, a
    // line at 1 and empty lines at 2 and 3, begin 1 and end 4 give 2.
    while (end > begin && Trim(text.lines[end - 1]).empty())
        --end;
    return end;
}

std::string Join(const std::vector<std::string_view>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        out += lines[i];
    }
    return out;
}

std::string Appended(const ProfileText& text, std::string_view section,
                     const std::vector<std::string_view>& lines) {
    std::string out = text.content;
    // Without this line feed the new header would be glued to an unfinished last line and not be
    // read as a header.
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    out += '[';
    out += section;
    out += "]\n";
    for (auto l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

// Replaces lines [from, to) by `with` and writes the file.
bool Rewrite(const std::string& path, const ProfileText& text, size_t from, size_t to,
             const std::vector<std::string_view>& with) {
    // The vector holds only views into the old content and into the caller's lines, so both must
    // live until Join has copied them.
    std::vector<std::string_view> out(text.lines.begin(), text.lines.begin() + from);
    out.insert(out.end(), with.begin(), with.end());
    out.insert(out.end(), text.lines.begin() + to, text.lines.end());
    // A file that ended with a line feed has an empty last element, which makes Join put the final
    // line feed back.
    std::string joined = Join(out);
    // New lines at the very end still end with a line feed.
    if (to == text.lines.size() && !with.empty() && !joined.empty() && joined.back() != '\n') {
        joined += '\n';
    }
    return WriteFileAtomically(path, joined);
}

bool ValidSectionName(std::string_view section) {
    // A ']' would end the name early, and blanks at the ends are trimmed on reading, so such a
    // name would not be found again.
    return section.find_first_of("]\n\r") == std::string_view::npos && Trim(section) == section;
}

}  // namespace

std::vector<std::string> GetProfileSection(const std::string& path, std::string_view section,
                                           size_t size) {
    std::vector<std::string> out;
    ProfileText text(Load(path).value_or(std::string()));
    auto range = text.Find(section);
    if (!range)
        return out;
    size_t used = 1;  // the list's final NUL
    for (size_t i = range->first; i < range->second; ++i) {
        std::string_view line = Trim(text.lines[i]);
        if (line.empty())
            continue;
        // With size 10, a line of 4 characters raises used from 1 to 6; a second one would need
        // 11, so reading stops. Stopping, not skipping, keeps the result an unbroken start of the
        // section.
        if (used + line.size() + 1 > size)
            break;
        used += line.size() + 1;
        out.emplace_back(line);
    }
    return out;
}

int ProfileFileLine(const std::string& path, std::string_view section, int index) {
    ProfileText text(Load(path).value_or(std::string()));
    auto range = text.Find(section);
    if (!range || index < 0)
        return 0;
    // The range starts one past the header's index counted from 0, which is the header's line
    // number counted from 1.
    if (index == 0)
        return static_cast<int>(range->first);
    for (size_t i = range->first; i < range->second; ++i) {
        if (!Trim(text.lines[i]).empty() && --index == 0)
            return static_cast<int>(i + 1);
    }
    return 0;
}

bool ProfileSectionExists(const std::string& path, std::string_view section) {
    ProfileText text(Load(path).value_or(std::string()));
    return text.Find(section).has_value();
}

std::string GetProfileString(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view default_value, size_t size) {
    std::string_view value = default_value;
    ProfileText text(Load(path).value_or(std::string()));
    if (auto range = text.Find(section)) {
        for (size_t i = range->first; i < range->second; ++i) {
            auto k = KeyOf(text.lines[i]);
            if (!k || !EqualNoCase(*k, key))
                continue;
            std::string_view line = Trim(text.lines[i]);
            size_t eq = line.find('=');
            // A line that is just the key, without '=', gives an empty value and not the default.
            value = eq == std::string_view::npos ? std::string_view{} : Trim(line.substr(eq + 1));
            break;
        }
    }
    // A size of 0 must leave here, as size - 1 below would wrap around to a huge number.
    if (size == 0)
        return {};
    // The default is cut as well: size 4 turns "hello" into "hel". The copy is made while text,
    // which value may point into, still exists.
    return std::string(value.substr(0, std::min(value.size(), size - 1)));
}

bool WriteProfileSection(const std::string& path, std::string_view section,
                         const std::vector<std::string>& lines) {
    if (!ValidSectionName(section))
        return false;
    auto content = Load(path);
    if (!content)
        return false;
    ProfileText text(std::move(*content));
    // The views point into the caller's strings; pieces are written with their outer blanks, and
    // trimming serves only the tests.
    std::vector<std::string_view> with;
    for (const std::string& element : lines) {
        std::string_view rest = element;
        while (true) {
            size_t lf = rest.find('\n');
            std::string_view piece = rest.substr(0, lf);
            // Checked for all pieces before anything is written, so a refusal leaves the file as
            // it was.
            if (HeaderName(piece))
                return false;  // it would start another section
            if (!Trim(piece).empty())
                with.push_back(piece);
            if (lf == std::string_view::npos)
                break;
            rest.remove_prefix(lf + 1);
        }
    }
    auto range = text.Find(section);
    if (!range)
        return WriteFileAtomically(path, Appended(text, section, with));
    return Rewrite(path, text, range->first, EndOfContent(text, range->first, range->second), with);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    if (!ValidSectionName(section) || key.empty() || Trim(key) != key ||
        key.find_first_of("=\n\r") != std::string_view::npos || key.front() == ';' ||
        key.front() == '[' || value.find_first_of("\n\r") != std::string_view::npos) {
        return false;
    }
    auto content = Load(path);
    if (!content)
        return false;
    ProfileText text(std::move(*content));
    // Must outlive the write, because with holds only a view of it.
    std::string line = std::string(key) + "=" + std::string(value);
    std::vector<std::string_view> with{line};
    auto range = text.Find(section);
    if (!range)
        return WriteFileAtomically(path, Appended(text, section, with));
    for (size_t i = range->first; i < range->second; ++i) {
        auto k = KeyOf(text.lines[i]);
        // The whole line is replaced, so the key takes the caller's spelling. Later lines with the
        // same key stay.
        if (k && EqualNoCase(*k, key))
            return Rewrite(path, text, i, i + 1, with);
    }
    size_t at = EndOfContent(text, range->first, range->second);
    // An equal start and end insert the line without removing one.
    return Rewrite(path, text, at, at, with);
}

}  // namespace cv

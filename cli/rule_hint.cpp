/*
 * Explains a failed rule line in words and builds the place prefix of its report. RuleSyntaxHint
 * checks only the fixed words of a rule, in order, and leaves the endpoints unjudged. An empty
 * hint therefore does not mean that the line is valid.
 */
#include "cli/rule_hint.h"

#include <initializer_list>
#include <vector>

#include "platform/profile_file.h"

namespace cv::cli {

namespace {

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Only the word is converted, so the list has to be in upper case.
bool OneOf(const std::string& word, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (Upper(word) == w)
            return true;
    }
    return false;
}

}  // namespace

std::string RuleSyntaxHint(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while ((i = line.find_first_not_of(" \t", i)) != std::string::npos) {
        size_t end = line.find_first_of(" \t", i);
        words.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end;
    }
    // A first word ending in a colon is the label and is skipped: in "Web: ALLOW TCP" the action
    // is looked for at index 1.
    size_t at = !words.empty() && words[0].back() == ':' ? 1 : 0;
    struct Place {
        const char* what;
        std::initializer_list<const char*> words;
    };
    const Place places[] = {{"the action ALLOW or DENY", {"ALLOW", "DENY"}},
                            {"the protocol TCP, UDP, IP or *", {"TCP", "UDP", "IP", "*"}},
                            {"the direction IN, OUT or *", {"IN", "OUT", "*"}},
                            {"the keyword FROM", {"FROM"}}};
    for (const Place& p : places) {
        // A line that merely stops early has no wrong word to point at, so "ALLOW TCP" gets no
        // hint.
        if (at >= words.size())
            return {};
        if (!OneOf(words[at], p.words))
            return "not a rule: \"" + words[at] + "\" where " + p.what +
                   " belongs (a rule reads: [LABEL:] ALLOW|DENY TCP|UDP|IP|* IN|OUT|* FROM "
                   "ENDPOINT TO ENDPOINT [NOLOG|COUNT])";
        ++at;
    }
    // FROM's endpoint, then TO.
    if (at + 1 < words.size() && !OneOf(words[at + 1], {"TO"}))
        return "not a rule: \"" + words[at + 1] + "\" where the keyword TO belongs";
    return {};
}

std::string RuleLinePlace(const std::string& shown, const std::string& path,
                          const std::string& section, int place) {
    int file_line = ProfileFileLine(path, section, place);
    std::string where = shown + ":";
    if (file_line > 0)
        where += std::to_string(file_line) + ":";
    where += " [" + section + "]";
    if (place > 0)
        where += ":" + std::to_string(place);
    return where + ":";
}

}  // namespace cv::cli

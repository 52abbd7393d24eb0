/*
 * Builds JSON by appending to strings, with no tree of values behind it. Fields go through Raw,
 * which joins them to body_, and JsonString quotes names and texts on the way. A nested object or
 * list is turned into text when it is added, so later changes to it do not show.
 */
#include "cli/json_writer.h"

namespace cv::cli {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Unsigned, since a plain char may be signed: the bytes of a UTF-8 letter would then be
        // negative, fall below 0x20 and be escaped.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

JsonObject& JsonObject::Raw(std::string_view name, std::string_view json) {
    // An empty body_ means the first field, which takes no comma. The value is not checked, and a
    // repeated name is written twice.
    if (!body_.empty())
        body_ += ",";
    body_ += JsonString(name);
    body_ += ":";
    body_ += json;
    return *this;
}

JsonObject& JsonObject::Add(std::string_view name, const std::vector<JsonObject>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i)
        list += (i ? "," : "") + values[i].Text();
    return Raw(name, list + "]");
}

JsonObject& JsonObject::Add(std::string_view name, const std::vector<std::string>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i)
        list += (i ? "," : "") + JsonString(values[i]);
    return Raw(name, list + "]");
}

void JsonObject::Print(FILE* out) const {
    std::string text = Text() + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
}

// A run of other characters gives one underscore, and none at the start: "BYTES (IN)" becomes
// bytes_in_ in the loop and bytes_in once the end is trimmed.
std::string JsonName(std::string_view caption) {
    std::string name;
    for (char c : caption) {
        if (c >= 'A' && c <= 'Z')
            name += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

}  // namespace cv::cli

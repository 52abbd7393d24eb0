// JSON output of cvctl --json: one object built field by field, written on
// one line. Names are lower case with underscores; strings are UTF-8 as
// read, with the characters JSON requires escaped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cv::cli {

std::string JsonString(std::string_view text);

class JsonObject {
  public:
    JsonObject& Add(std::string_view name, std::string_view value) {
        return Raw(name, JsonString(value));
    }
    JsonObject& Add(std::string_view name, const char* value) {
        return Add(name, std::string_view(value));
    }
    JsonObject& Add(std::string_view name, const std::string& value) {
        return Add(name, std::string_view(value));
    }
    JsonObject& Add(std::string_view name, int64_t value) {
        return Raw(name, std::to_string(value));
    }
    JsonObject& Add(std::string_view name, uint64_t value) {
        return Raw(name, std::to_string(value));
    }
    JsonObject& Add(std::string_view name, int value) { return Add(name, int64_t{value}); }
    JsonObject& Add(std::string_view name, bool value) {
        return Raw(name, value ? "true" : "false");
    }
    JsonObject& Add(std::string_view name, const JsonObject& value) {
        return Raw(name, value.Text());
    }
    JsonObject& Add(std::string_view name, const std::vector<JsonObject>& values);
    JsonObject& Add(std::string_view name, const std::vector<std::string>& values);
    // A value already in JSON.
    JsonObject& Raw(std::string_view name, std::string_view json);

    std::string Text() const { return "{" + body_ + "}"; }
    // The object and a line feed.
    void Print(FILE* out) const;

  private:
    std::string body_;
};

// The name of a column caption: "DESTINATION IP" -> "destination_ip",
// "IN/OUT" -> "in_out".
std::string JsonName(std::string_view caption);

}  // namespace cv::cli

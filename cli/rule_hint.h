// Why a rule line is not a rule, where the parser itself says nothing (an
// unknown action, protocol or direction word, a wrong word for FROM or TO).
#pragma once

#include <string>

namespace cv::cli {

// "" when the line's words are in their places (the parser's own message
// then says what is wrong).
std::string RuleSyntaxHint(const std::string& line);

}  // namespace cv::cli

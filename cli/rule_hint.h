// Why a rule line is not a rule, where the parser itself says nothing (an
// unknown action, protocol or direction word, a wrong word for FROM or TO),
// and where a line is.
#pragma once

#include <string>

namespace cv::cli {

// "" when the line's words are in their places (the parser's own message
// then says what is wrong).
std::string RuleSyntaxHint(const std::string& line);

// "SHOWN:LINE: [SECTION]:PLACE:" for the place-th line of a section of the
// filters file at path: LINE its line in the file (an editor's; left out when
// not found), PLACE its place in the section (left out when 0).
std::string RuleLinePlace(const std::string& shown, const std::string& path,
                          const std::string& section, int place);

}  // namespace cv::cli

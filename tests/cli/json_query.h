// Reads cvctl's JSON back with python3's json module: the repr of a Python
// expression over the parsed document `d` (with lines, the list of one
// object a line). "PARSE ERROR ..." when the text is no JSON.
#pragma once

#include <string>

#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"

namespace cv::test {

inline std::string JsonQuery(const std::string& text, const std::string& expression,
                             bool lines = false) {
    TempDir dir;
    std::string file = dir.Write("out.json", text);
    std::string script =
        "import json, sys\n"
        "t = open(sys.argv[1]).read()\n"
        "try:\n"
        "    d = [json.loads(l) for l in t.splitlines()] if sys.argv[2] == '1' else json.loads(t)\n"
        "except ValueError as e:\n"
        "    print('PARSE ERROR', e); sys.exit(0)\n"
        "print(repr((" +
        expression + ")))\n";
    ChildOptions options;
    options.search_path = true;
    options.error = ChildOptions::Error::kToOutput;
    CommandResult r =
        RunCommand({"python3", "-c", script, file, lines ? "1" : "0"}, std::move(options));
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

}  // namespace cv::test

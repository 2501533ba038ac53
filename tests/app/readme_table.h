#pragma once
// The README's table of the sample boards, as the tests read it: one row a board file,
// with its description (.kvr) and the sample images that fit it. `<name>.*` in the
// images cell stands for the three formats <name>.s19, <name>.hex and <name>.elf, all
// of which are promised.
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace readme {

struct Row {
    std::string board, kvr;
    std::vector<std::string> images;
};

// The backquoted names of a table cell.
inline std::vector<std::string> Quoted(const std::string& cell) {
    std::vector<std::string> out;
    for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at + 1)) {
        const size_t end = cell.find('`', at + 1);
        if (end == std::string::npos) break;
        out.push_back(cell.substr(at + 1, end - at - 1));
        at = end;
    }
    return out;
}

inline std::string Text() { return bhtest::ReadFile(bhtest::SourceDir() + "/README.md"); }

inline std::vector<Row> BoardTable() {
    std::istringstream text(Text());
    std::vector<Row> rows;
    for (std::string line; std::getline(text, line);) {
        if (!line.starts_with("| `board")) continue;
        std::vector<std::string> cells;
        std::stringstream split(line.substr(1));
        for (std::string cell; std::getline(split, cell, '|');) cells.push_back(cell);
        if (cells.size() < 4) continue;
        Row r;
        const auto board = Quoted(cells[0]), kvr = Quoted(cells[1]);
        if (board.size() != 1 || kvr.size() != 1) continue;
        r.board = board[0];
        r.kvr = kvr[0];
        for (const std::string& image : Quoted(cells[3])) {
            if (!image.ends_with(".*")) {
                r.images.push_back(image);
                continue;
            }
            const std::string stem = image.substr(0, image.size() - 1);
            for (const char* ext : {"s19", "hex", "elf"}) r.images.push_back(stem + ext);
        }
        rows.push_back(r);
    }
    return rows;
}

}  // namespace readme

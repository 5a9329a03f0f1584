// The library's table of error names and texts: every number the header
// defines has its own name and a text, and the documentation's table says
// the same as the library does.
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Known {
    std::uint32_t number;
    const char* macro;
};

// Stringified here from the header's macros, independently of the library.
#define KNOWN(m)                                                                                   \
    Known {                                                                                        \
        m, #m                                                                                      \
    }
const Known HeaderNumbers[] = {
    KNOWN(VORDAQ_OK),
    KNOWN(VORDAQ_ERR_NO_DEVICE),
    KNOWN(VORDAQ_ERR_NO_ONLY_DEVICE),
    KNOWN(VORDAQ_ERR_SEVERAL_DEVICES),
    KNOWN(VORDAQ_ERR_NULL_POINTER),
    KNOWN(VORDAQ_ERR_BAD_ARGUMENT),
    KNOWN(VORDAQ_ERR_NOT_SUPPORTED),
    KNOWN(VORDAQ_ERR_REFUSED),
    KNOWN(VORDAQ_ERR_TIMEOUT),
    KNOWN(VORDAQ_ERR_CONFIG_LENGTH),
    KNOWN(VORDAQ_ERR_CONFIG_VALUE),
    KNOWN(VORDAQ_ERR_CAL_NOT_FOUND),
    KNOWN(VORDAQ_ERR_CAL_IS_DIRECTORY),
    KNOWN(VORDAQ_ERR_CAL_NOT_REGULAR),
    KNOWN(VORDAQ_ERR_CAL_UNREADABLE),
    KNOWN(VORDAQ_ERR_CAL_TOO_LARGE),
    KNOWN(VORDAQ_ERR_CAL_EMPTY),
    KNOWN(VORDAQ_ERR_CAL_BINARY),
    KNOWN(VORDAQ_ERR_CAL_MALFORMED),
    KNOWN(VORDAQ_ERR_CAL_OUT_OF_RANGE),
    KNOWN(VORDAQ_ERR_INTERNAL),
    KNOWN(VORDAQ_ERR_ACCESS_DENIED),
    KNOWN(VORDAQ_ERR_BUSY),
    KNOWN(VORDAQ_ERR_DISCONNECTED),
    KNOWN(VORDAQ_ERR_OVERFLOW),
    KNOWN(VORDAQ_ERR_USB_IO),
    KNOWN(VORDAQ_ERR_USB_NOT_FOUND),
    KNOWN(VORDAQ_ERR_INTERRUPTED),
    KNOWN(VORDAQ_ERR_USB_OTHER),
    KNOWN(VORDAQ_ERR_CAL_CHANGED),
};
#undef KNOWN

constexpr const char* Unknown = "VORDAQ_ERR_UNKNOWN";

// The rows "| N | `NAME` | text |" of the documentation's error table.
std::map<std::uint32_t, std::pair<std::string, std::string>> documentedErrors() {
    std::ifstream in(VORDAQ_ERROR_DOC);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const auto start = text.find("| number | name | meaning |");
    if (start == std::string::npos) {
        ADD_FAILURE() << "no error table in " << VORDAQ_ERROR_DOC;
        return {};
    }
    std::map<std::uint32_t, std::pair<std::string, std::string>> rows;
    std::istringstream lines(text.substr(start));
    std::string line;
    std::getline(lines, line); // header
    std::getline(lines, line); // |---|
    // A row is "| N | `NAME` | meaning |"; the meaning holds no '|'.
    while (std::getline(lines, line) && line.starts_with("| ")) {
        std::vector<std::string> cells;
        std::istringstream cellStream(line.substr(1));
        for (std::string cell; std::getline(cellStream, cell, '|');) {
            if (cell.size() < 2 || cell.front() != ' ' || cell.back() != ' ') {
                break;
            }
            cells.push_back(cell.substr(1, cell.size() - 2));
        }
        const bool numbered = cells.size() == 3 && !cells[0].empty() &&
                              cells[0].find_first_not_of("0123456789") == std::string::npos;
        const bool named = cells.size() == 3 && cells[1].size() > 2 && cells[1].front() == '`' &&
                           cells[1].back() == '`';
        if (!numbered || !named) {
            ADD_FAILURE() << "error table row not understood: " << line;
            continue;
        }
        std::erase(cells[2], '`');
        rows[static_cast<std::uint32_t>(std::stoul(cells[0]))] = {
            cells[1].substr(1, cells[1].size() - 2), cells[2]};
    }
    return rows;
}

TEST(ErrorNames, EveryHeaderNumberHasItsMacroNameAndAText) {
    std::set<std::string> texts;
    for (const Known& k : HeaderNumbers) {
        SCOPED_TRACE(k.macro);
        EXPECT_STREQ(VordaqErrorName(k.number), k.macro);
        const char* text = VordaqErrorText(k.number);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 0u);
        EXPECT_TRUE(texts.insert(text).second) << "text shared by two numbers: " << text;
    }
}

TEST(ErrorNames, NumbersTheLibraryDoesNotKnowGetTheGenericNameAndText) {
    for (const std::uint32_t n : {30u, 100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        EXPECT_STREQ(VordaqErrorName(n), Unknown);
        EXPECT_STREQ(VordaqErrorText(n), "unknown error number");
    }
}

TEST(ErrorNames, TheHeaderListsEveryNumberTheLibraryNames) {
    std::set<std::uint32_t> header;
    for (const Known& k : HeaderNumbers) {
        header.insert(k.number);
    }
    for (std::uint32_t n = 0; n < 4096; ++n) {
        if (std::strcmp(VordaqErrorName(n), Unknown) != 0) {
            EXPECT_TRUE(header.count(n)) << n << " " << VordaqErrorName(n);
        }
    }
}

TEST(ErrorNames, TheDocumentedTableMatchesTheLibrary) {
    const auto rows = documentedErrors();
    // Every error number is documented; 0 is success, told in the prose.
    for (const Known& k : HeaderNumbers) {
        if (k.number == VORDAQ_OK) {
            continue;
        }
        SCOPED_TRACE(k.macro);
        const auto it = rows.find(k.number);
        ASSERT_NE(it, rows.end()) << "not in the documentation's table";
        EXPECT_EQ(it->second.first, VordaqErrorName(k.number));
        EXPECT_EQ(it->second.second, VordaqErrorText(k.number));
    }
    EXPECT_EQ(rows.size(), std::size(HeaderNumbers) - 1) << "the table has rows of no number";
}

} // namespace

// The library's table of error names and texts: every number the header
// defines has its own name and a text, and the documentation's table says
// the same as the library does, each text a link to a heading of the
// troubleshooting page.
#include "vordaq/vordaq.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One numeric value together with the spelling of the macro that gave it, so a failure can name
// the macro and the library's name can be compared with it.
struct Known {
    std::uint32_t number;
    const char* macro;
};

// Stringified here from the header's macros, independently of the library.
#define KNOWN(m)                                                                                   \
    Known {                                                                                        \
        m, #m                                                                                      \
    }
// The `#m` operator takes the macro's spelling before expansion, while the plain `m` becomes its
// number. The list is kept by hand: a new error needs an entry here, and the size of the array
// also sets how many rows the documentation must have.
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

// The name expected for a number without an error; the scan over low numbers uses it to tell
// unassigned numbers from assigned ones.
constexpr const char* Unknown = "VORDAQ_ERR_UNKNOWN";

struct DocumentedError {
    std::string name;
    std::string text;
    std::string link; // the target of the text's link; empty when it has none
};

// A file that cannot be opened gives an empty string, not an error, so callers must check for
// missing content themselves.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The rows "| N | `NAME` | [text](link) |" of the documentation's error table.
std::map<std::uint32_t, DocumentedError> documentedErrors() {
    const std::string text = readFile(VORDAQ_ERROR_DOC);
    const auto start = text.find("| number | name | meaning |");
    if (start == std::string::npos) {
        // ADD_FAILURE works here because it does not return; the ASSERT macros need a function
        // returning void.
        ADD_FAILURE() << "no error table in " << VORDAQ_ERROR_DOC;
        return {};
    }
    std::map<std::uint32_t, DocumentedError> rows;
    std::istringstream lines(text.substr(start));
    std::string line;
    std::getline(lines, line); // header
    std::getline(lines, line); // |---|
    // A row is "| N | `NAME` | [meaning](link) |"; the meaning holds no '|'.
    while (std::getline(lines, line) && line.starts_with("| ")) {
        std::vector<std::string> cells;
        // Dropping the leading '|' keeps the first cell from being empty. The closing '|' ends the
        // last cell and adds none after it.
        std::istringstream cellStream(line.substr(1));
        for (std::string cell; std::getline(cellStream, cell, '|');) {
            // The size check comes first, so front() and back() have a character to read and the
            // size minus 2 below cannot wrap.
            if (cell.size() < 2 || cell.front() != ' ' || cell.back() != ' ') {
                break;
            }
            cells.push_back(cell.substr(1, cell.size() - 2));
        }
        // Requiring digits only means the later stoul gets no text it cannot start to parse.
        const bool numbered = cells.size() == 3 && !cells[0].empty() &&
                              cells[0].find_first_not_of("0123456789") == std::string::npos;
        const bool named = cells.size() == 3 && cells[1].size() > 2 && cells[1].front() == '`' &&
                           cells[1].back() == '`';
        if (!numbered || !named) {
            ADD_FAILURE() << "error table row not understood: " << line;
            // Going on to the next row lets one run report every bad row.
            continue;
        }
        // The library's text is compared as plain text, so code marks are removed first.
        std::erase(cells[2], '`');
        std::string link;
        // The last "](" is taken, so brackets inside the meaning do not split it early.
        const auto linkStart = cells[2].rfind("](");
        if (cells[2].starts_with('[') && cells[2].ends_with(')') &&
            linkStart != std::string::npos) {
            // For "[no device](a.md#b)" the size is 19 and linkStart is 10: the link is 6
            // characters from 12, "a.md#b", and the text is the 9 from 1. The link must be copied
            // before the cell is overwritten.
            link = cells[2].substr(linkStart + 2, cells[2].size() - linkStart - 3);
            cells[2] = cells[2].substr(1, linkStart - 1);
        }
        rows[static_cast<std::uint32_t>(std::stoul(cells[0]))] = {
            cells[1].substr(1, cells[1].size() - 2), cells[2], link};
    }
    return rows;
}

TEST(ErrorNames, EveryHeaderNumberHasItsMacroNameAndAText) {
    std::set<std::string> texts;
    for (const Known& k : HeaderNumbers) {
        SCOPED_TRACE(k.macro);
        EXPECT_STREQ(VordaqErrorName(k.number), k.macro);
        const char* text = VordaqErrorText(k.number);
        // Fatal, because strlen and the set insertion below would read through a null pointer.
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 0u);
        EXPECT_TRUE(texts.insert(text).second) << "text shared by two numbers: " << text;
    }
}

TEST(ErrorNames, NumbersTheLibraryDoesNotKnowGetTheGenericNameAndText) {
    // Giving an error one of these numbers makes this test fail, so the sample must then change.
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
    // The reverse check to the first test: a name the library has but the list lacks shows up
    // here, for numbers below 4096.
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
        // Stops before the end iterator would be dereferenced.
        ASSERT_NE(it, rows.end()) << "not in the documentation's table";
        EXPECT_EQ(it->second.name, VordaqErrorName(k.number));
        EXPECT_EQ(it->second.text, VordaqErrorText(k.number));
    }
    // One less for VORDAQ_OK, which was skipped above. Since every other number was found, a
    // larger count means extra rows.
    EXPECT_EQ(rows.size(), std::size(HeaderNumbers) - 1) << "the table has rows of no number";
}

// The anchor a Markdown renderer gives a heading: lower case, blanks as '-',
// punctuation other than '-' and '_' dropped.
std::string headingAnchor(std::string_view heading) {
    // For example, "No device (USB)" becomes "no-device-usb".
    std::string anchor;
    for (const char c : heading) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for UTF-8 bytes.
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ') {
            anchor += '-';
        } else if (std::isalnum(u) || c == '-' || c == '_' || u >= 0x80) {
            anchor += static_cast<char>(std::tolower(u));
        }
    }
    return anchor;
}

TEST(ErrorNames, EveryDocumentedTextLinksToAHeadingOfTheTroubleshootingPage) {
    const std::string doc = VORDAQ_ERROR_DOC;
    const std::string page = "troubleshooting.md";
    // With no '/' in the path, npos + 1 wraps to 0 and the prefix is empty.
    const std::string troubleshooting = readFile(doc.substr(0, doc.rfind('/') + 1) + page);
    ASSERT_FALSE(troubleshooting.empty()) << "no " << page << " beside " << doc;
    std::set<std::string> anchors;
    std::istringstream lines(troubleshooting);
    for (std::string line; std::getline(lines, line);) {
        // The blank after "##" excludes deeper headings such as "###", so links to those fail.
        if (line.starts_with("## ")) {
            anchors.insert(headingAnchor(std::string_view(line).substr(3)));
        }
    }
    for (const auto& [number, row] : documentedErrors()) {
        SCOPED_TRACE(row.name);
        // Fatal, because the substr below relies on this prefix: "troubleshooting.md#busy" leaves
        // "busy" from position 19.
        ASSERT_TRUE(row.link.starts_with(page + "#")) << "the text links to '" << row.link << "'";
        EXPECT_TRUE(anchors.count(row.link.substr(page.size() + 1)))
            << row.link << " is no heading of " << page;
    }
}

} // namespace

// The comments of a spec file's source, by key path: above keys, table
// headers and array-of-tables elements, after values on their line, and
// after the last item.

#include <gtest/gtest.h>

#include "documents/comments.hpp"

using namespace mendrel::documents;
using Lines = std::vector<std::string>;

TEST(DocumentComments, HeadersKeysAndArrayOfTablesElements) {
    std::string src =
        "# about the document\n"
        "apiVersion = \"v1\"\n"
        "# above metadata\n"
        "[metadata]\n"
        "# above name\n"
        "name = \"t\"\n"
        "[spec]\n"
        "timeout = \"60s\"   # sixty seconds   \n"
        "plain = 1\n"
        "# first case\n"
        "[[spec.cases]]\n"
        "a = 1\n"
        "\n"
        "# second case, line one\n"
        "\n"
        "   # second case, line two\n"
        "[[spec.cases]]\n"
        "# inside the second case\n"
        "b = 2\n"
        "# the end\n"
        "\n"
        "# really\n";
    DocumentComments c = collect_document_comments(src);
    // A header's comment belongs to the table's path, and an element of an array of tables is
    // addressed by its index written as text. The two lines above the second element stay together
    // across the blank line and lose their indentation. Keys without a comment above them, such as
    // spec.plain, have no entry.
    EXPECT_EQ(c.leading, (std::map<LocationPath, Lines>{
                             {{"apiVersion"}, {"# about the document"}},
                             {{"metadata"}, {"# above metadata"}},
                             {{"metadata", "name"}, {"# above name"}},
                             {{"spec", "cases", "0"}, {"# first case"}},
                             {{"spec", "cases", "1"}, {"# second case, line one", "# second case, line two"}},
                             {{"spec", "cases", "1", "b"}, {"# inside the second case"}},
                         }));
    // The blanks after the comment are cut, and its "#" is kept.
    EXPECT_EQ(c.end_of_line, (std::map<LocationPath, std::string>{{{"spec", "timeout"}, "# sixty seconds"}}));
    // No item follows these two lines, so there is no path they could lead.
    EXPECT_EQ(c.closing, (Lines{"# the end", "# really"}));
}

TEST(DocumentComments, DottedKeysValuesAndWhatIsNotEntered) {
    // The lines end in \r\n, which also shows that no \r sticks to a collected comment.
    std::string src =
        "[spec]\r\n"
        "# the start page\r\n"
        "browser.startUrl = \"https://a\" # where it begins\r\n"
        "browser.viewport = { width = 1, height = 2 } # after an inline table\r\n"
        "allowHosts = [\r\n"
        "  # inside an array\r\n"
        "  \"a\", # also inside\r\n"
        "] # after the array\r\n"
        "script = '''\r\n"
        "# not a comment: inside a string\r\n"
        "'''\r\n";
    DocumentComments c = collect_document_comments(src);
    // A dotted key gives the same path as nested tables would. Neither the comment lines inside
    // the array nor the "#" line inside the string gives an entry.
    EXPECT_EQ(c.leading, (std::map<LocationPath, Lines>{{{"spec", "browser", "startUrl"}, {"# the start page"}}}));
    // The comment behind the closing bracket belongs to allowHosts, whose key stands several lines
    // above.
    EXPECT_EQ(c.end_of_line, (std::map<LocationPath, std::string>{
                                 {{"spec", "browser", "startUrl"}, "# where it begins"},
                                 {{"spec", "browser", "viewport"}, "# after an inline table"},
                                 {{"spec", "allowHosts"}, "# after the array"},
                             }));
    EXPECT_TRUE(c.closing.empty());
}

TEST(DocumentComments, TextThatDoesNotParseGivesNothing) {
    // One bad line voids the whole result: "# a" stands before it and is still not returned.
    DocumentComments c = collect_document_comments("# a\nkey = = 1 # b\n# c\n");
    EXPECT_TRUE(c.leading.empty());
    EXPECT_TRUE(c.end_of_line.empty());
    EXPECT_TRUE(c.closing.empty());
    EXPECT_TRUE(collect_document_comments("").closing.empty());
}

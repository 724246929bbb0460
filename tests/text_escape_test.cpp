// The one escape of texts from outside, in each of its forms: the fixed
// escapes, UTF-8 validity, and over many random byte strings that a
// field can always be turned back into the original bytes and never holds
// a control byte.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "output/text_escape.hpp"
#include "support/case_name.hpp"
#include "support/tsv_fields.hpp"

namespace qevr {
namespace {

using output::text_form;
using testing::PrintTo;

std::string escaped(std::string_view text, text_form form) {
    std::string out;
    output::for_each_escaped_piece(text, form, [&out](std::string_view piece) { out += piece; });
    return out;
}

struct escape_case {
    const char* what;
    std::string_view text;
    std::string_view tsv;
    std::string_view json;
    std::string_view csv;  // before a CSV field's quotes
    std::string_view terminal;
};

class text_escape : public ::testing::TestWithParam<escape_case> {};

TEST_P(text_escape, writes_the_fixed_escape) {
    EXPECT_EQ(escaped(GetParam().text, text_form::tsv), GetParam().tsv);
    EXPECT_EQ(escaped(GetParam().text, text_form::json), GetParam().json);
    EXPECT_EQ(escaped(GetParam().text, text_form::csv), GetParam().csv);
    EXPECT_EQ(escaped(GetParam().text, text_form::terminal), GetParam().terminal);
}

INSTANTIATE_TEST_SUITE_P(
    bytes, text_escape,
    ::testing::Values(
        escape_case{"plain", "caf\xc3\xa9 \"ok\"", "caf\xc3\xa9 \"ok\"", "caf\xc3\xa9 \\\"ok\\\"",
                    "caf\xc3\xa9 \"ok\"", "caf\xc3\xa9 \"ok\""},
        escape_case{"backslash", "a\\b", "a\\\\b", "a\\\\b", "a\\\\b", "a\\\\b"},
        escape_case{"tab_line_feed_return", "\t\n\r", "\\t\\n\\r", "\\t\\n\\r", "\\t\\n\\r",
                    "\t\n\\015"},
        escape_case{"other_c0_and_del", std::string_view("\0\x01\x1b\x1f\x7f", 5),
                    "\\000\\001\\033\\037\\177", "\\u0000\\u0001\\u001b\\u001f\\u007f",
                    "\\000\\001\\033\\037\\177", "\\000\\001\\033\\037\\177"},
        escape_case{"c1_controls", "\xc2\x80x\xc2\x9f", "\\302\\200x\\302\\237", "\\u0080x\\u009f",
                    "\\302\\200x\\302\\237", "\\302\\200x\\302\\237"},
        escape_case{"c2_before_other_bytes", "\xc2\xa0\xc2", "\xc2\xa0\xc2", "\xc2\xa0\xc2",
                    "\xc2\xa0\\302", "\xc2\xa0\xc2"},
        escape_case{"high_bytes_unchanged", "\xff\xfe\x80", "\xff\xfe\x80", "\xff\xfe\x80",
                    "\\377\\376\\200", "\xff\xfe\x80"},
        // In CSV, whole sequences of two, three and four bytes are kept,
        // and each byte of a sequence cut short or ill-formed escaped.
        escape_case{"latin1",
                    "Ren\xe9"
                    "e",
                    "Ren\xe9"
                    "e",
                    "Ren\xe9"
                    "e",
                    "Ren\\351e",
                    "Ren\xe9"
                    "e"},
        escape_case{"longer_sequences", "\xe2\x82\xac\xf0\x9f\x8e\xb5",
                    "\xe2\x82\xac\xf0\x9f\x8e\xb5", "\xe2\x82\xac\xf0\x9f\x8e\xb5",
                    "\xe2\x82\xac\xf0\x9f\x8e\xb5", "\xe2\x82\xac\xf0\x9f\x8e\xb5"},
        escape_case{"cut_short", "\xe2\x82x\xf0\x9f\x8e", "\xe2\x82x\xf0\x9f\x8e",
                    "\xe2\x82x\xf0\x9f\x8e", "\\342\\202x\\360\\237\\216", "\xe2\x82x\xf0\x9f\x8e"},
        escape_case{"overlong_and_surrogate", "\xc0\xaf\xed\xa0\x80", "\xc0\xaf\xed\xa0\x80",
                    "\xc0\xaf\xed\xa0\x80", "\\300\\257\\355\\240\\200", "\xc0\xaf\xed\xa0\x80"}),
    testing::case_name{});

// A byte that needs escaping on a terminal is found wherever it stands.
TEST(needs_escaping, finds_a_control_byte_at_every_position) {
    for (const std::string special : {"\x1b", "\x7f", "\\", "\x01", "\x1f", "\xc2\x9b"}) {
        for (std::size_t pos = 0; pos < 21; ++pos) {
            std::string text(21, 'a');
            text.replace(pos, 1, special);
            EXPECT_TRUE(output::needs_escaping(text, text_form::terminal)) << pos;
        }
    }
}

TEST(needs_escaping, passes_plain_text_at_every_position) {
    for (const std::string plain : {"\t", "\n", "\xc2\xa9", "\x80", "~", " "}) {
        for (std::size_t pos = 0; pos < 21; ++pos) {
            std::string text(21, 'a');
            text.replace(pos, 1, plain);
            EXPECT_FALSE(output::needs_escaping(text, text_form::terminal)) << pos;
        }
    }
}

// Texts are views into larger buffers: a lead byte that ends the text is
// kept, whatever byte follows it in memory.
TEST(needs_escaping, looks_no_further_than_the_end_of_the_text) {
    const std::string memory = "end\xc2\x9b";
    const std::string_view text(memory.data(), 4);
    EXPECT_FALSE(output::needs_escaping(text, text_form::terminal));
    EXPECT_EQ(escaped(text, text_form::terminal), "end\xc2");
}

struct utf8_case {
    const char* what;
    std::string_view text;
    bool valid;
};

class utf8_validity : public ::testing::TestWithParam<utf8_case> {};

TEST_P(utf8_validity, accepts_only_well_formed_text) {
    EXPECT_EQ(output::is_valid_utf8(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    sequences, utf8_validity,
    ::testing::Values(utf8_case{"empty", "", true},
                      utf8_case{"ascii_and_controls", std::string_view("a\0\x1b\x7f", 4), true},
                      utf8_case{"two_three_four_bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5",
                                true},
                      utf8_case{"c1_control", "\xc2\x85", true},
                      utf8_case{"last_code_point", "\xf4\x8f\xbf\xbf", true},
                      utf8_case{"lone_continuation", "\x80", false},
                      utf8_case{"overlong_two_bytes", "\xc0\xaf", false},
                      utf8_case{"overlong_three_bytes", "\xe0\x9f\xbf", false},
                      utf8_case{"overlong_four_bytes", "\xf0\x8f\xbf\xbf", false},
                      utf8_case{"surrogate", "\xed\xa0\x80", false},
                      utf8_case{"above_last_code_point", "\xf4\x90\x80\x80", false},
                      utf8_case{"lead_f5", "\xf5\x80\x80\x80", false},
                      utf8_case{"cut_short", "\xe2\x82", false},
                      utf8_case{"missing_continuation", "\xe2\x28\xac", false},
                      utf8_case{"bad_last_of_three", "\xe2\x82\x28", false},
                      utf8_case{"bad_last_of_four", "\xf0\x9f\x8e\x28", false}),
    testing::case_name{});

// Bytes drawn mostly from those that need care, so that escapes meet each
// other, C1 leads meet their second bytes, and sequences are cut.
std::string random_bytes(std::mt19937& random) {
    static constexpr std::string_view interesting("\\\t\n\r\x1b\x7f\xc2\x80\x9f\xa0\xff\"\0", 13);
    std::uniform_int_distribution<std::size_t> length(0, 24);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, interesting.size() - 1);
    std::string text(length(random), '\0');
    for (char& c : text) {
        c = random() % 2 == 0 ? interesting[pick(random)] : static_cast<char>(any_byte(random));
    }
    return text;
}

bool holds_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            return true;
        }
    }
    return false;
}

TEST(text_escape_property, a_tab_separated_field_unescapes_to_the_original_bytes) {
    std::mt19937 random(20261220);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = random_bytes(random);
        const std::string field = escaped(text, text_form::tsv);
        ASSERT_FALSE(holds_control(field)) << ::testing::PrintToString(text);
        ASSERT_EQ(testing::unescape_field(field), std::optional<std::string>(text))
            << ::testing::PrintToString(text);
    }
}

// A CSV field's text is what any UTF-8 decoder takes, holds no control,
// and is the tab-separated escape of the same bytes where those are UTF-8.
TEST(text_escape_property, a_csv_field_is_utf8_and_unescapes_to_the_original_bytes) {
    std::mt19937 random(27);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = random_bytes(random);
        const std::string field = escaped(text, text_form::csv);
        ASSERT_TRUE(output::is_valid_utf8(field)) << ::testing::PrintToString(text);
        ASSERT_FALSE(holds_control(field)) << ::testing::PrintToString(text);
        ASSERT_EQ(testing::unescape_field(field), std::optional<std::string>(text))
            << ::testing::PrintToString(text);
        if (output::is_valid_utf8(text)) {
            ASSERT_EQ(field, escaped(text, text_form::tsv)) << ::testing::PrintToString(text);
        }
    }
}

// The few JSON string escapes QEVR_scan writes, read back as a JSON
// parser reads them (a \u00XX above 0x7F is that code point in UTF-8).
std::optional<std::string> json_unescape(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '"' || static_cast<unsigned char>(text[pos]) < 0x20) {
            return std::nullopt;
        }
        if (text[pos] != '\\') {
            out.push_back(text[pos]);
            continue;
        }
        const std::string_view rest = text.substr(pos + 1);
        if (rest.starts_with("u00") && rest.size() >= 5) {
            const unsigned code =
                static_cast<unsigned>(std::stoul(std::string(rest.substr(3, 2)), nullptr, 16));
            if (code < 0x80) {
                out.push_back(static_cast<char>(code));
            } else {
                out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
            pos += 5;
            continue;
        }
        if (rest.empty()) {
            return std::nullopt;
        }
        const std::string_view simple = "\\\\\"\"t\tn\nr\r";
        const std::size_t at = simple.find(rest[0]);
        if (at == std::string_view::npos || at % 2 != 0) {
            return std::nullopt;
        }
        out.push_back(simple[at + 1]);
        ++pos;
    }
    return out;
}

TEST(text_escape_property, a_json_string_reads_back_as_the_original_text) {
    std::mt19937 random(1220);
    int valid = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = random_bytes(random);
        if (!output::is_valid_utf8(text)) {
            continue;
        }
        ++valid;
        const std::string string = escaped(text, text_form::json);
        ASSERT_FALSE(holds_control(string)) << ::testing::PrintToString(text);
        ASSERT_EQ(json_unescape(string), std::optional<std::string>(text))
            << ::testing::PrintToString(text);
    }
    EXPECT_GT(valid, 1000);  // the draw reaches valid texts often enough
}

}  // namespace
}  // namespace qevr

/*
 * Judges one run by reading the header fields from the input bytes again and parsing the printed
 * text against them. An escaped run is first scanned for control bytes; then input without a known
 * magic must give one exact message and status 5, and other input status 0 and a well-formed
 * report. A single report_parser goes by reference through the section checks, each consuming what
 * it matched, so they must run in the order the report is printed. The first mismatch found is
 * returned as a short description.
 */
#include "report_oracle.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace qevr::fuzzing {
namespace {

constexpr std::string_view adpcm_magic = "ADPCM";
constexpr std::string_view qevrpcm_magic = "QEVRPCM";

// The input as the reader sees it: bytes past the end read as zero.
std::uint8_t byte_at(std::span<const std::uint8_t> input, std::size_t offset) {
    return offset < input.size() ? input[offset] : 0;
}

// A field cut short keeps its high bytes: an input that ends after 00 00 1F gives 0x1F00, which is
// 7936.
std::uint32_t be32_at(std::span<const std::uint8_t> input, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8U | byte_at(input, offset + i);
    }
    return value;
}

bool starts_with(std::span<const std::uint8_t> input, std::string_view magic) {
    return input.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), input.begin(),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// What the header says, read straight from the input bytes.
struct expected_fields {
    std::string_view magic;
    std::uint8_t version;
    std::uint64_t frequency;
    std::uint64_t channels;
    std::uint64_t data_length;
    std::uint64_t comment_length;
    std::uint8_t max_version;
};

// Call it only once one of the two magics has matched, since whatever is not ADPCM is read as
// QEVRPCM. An ADPCM file of 40 bytes has a data length of 30; one of 10 or fewer has 0, where a
// plain subtraction could wrap.
expected_fields fields_of(std::span<const std::uint8_t> input) {
    if (starts_with(input, adpcm_magic)) {
        return {adpcm_magic,
                byte_at(input, 5),
                be32_at(input, 6),
                1,
                input.size() > 10 ? input.size() - 10 : 0,
                0,
                '3'};
    }
    return {qevrpcm_magic,
            byte_at(input, 7),
            be32_at(input, 8),
            byte_at(input, 12),
            be32_at(input, 13),
            byte_at(input, 17),
            '5'};
}

// Versions are character codes: '2' to '3' pass for ADPCM and '2' to '5' for QEVRPCM, while a byte
// of value 2 fails.
bool plausible(const expected_fields& f) {
    return f.data_length != 0 && f.frequency != 0 && (f.channels == 1 || f.channels == 2) &&
           f.version >= '2' && f.version <= f.max_version;
}

bool is_terminal_control(std::string_view text, std::size_t pos) {
    // Where plain char is signed, 0xC2 would be negative and count as a byte below 0x20.
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == '\t' || byte == '\n') {
        return false;
    }
    if (byte < 0x20 || byte == 0x7F) {
        return true;
    }
    return byte == 0xC2 && pos + 1 < text.size() &&
           static_cast<unsigned char>(text[pos + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[pos + 1]) <= 0x9F;
}

// Reads the report line by line; every expect_* consumes what it matched.
class report_parser {
public:
    explicit report_parser(std::string_view text) : rest_(text) {}

    bool expect(std::string_view literal) {
        if (!rest_.starts_with(literal)) {
            return false;
        }
        rest_.remove_prefix(literal.size());
        return true;
    }

    // A failure may come after `before` and the digits were consumed, so the parser is not fit for
    // another try at the same text.
    std::optional<std::uint64_t> expect_number(std::string_view before, std::string_view after) {
        if (!expect(before)) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
        const auto digits = static_cast<std::size_t>(end - rest_.data());
        // A lone 0 passes but 05 does not, and a number too large for 64 bits sets the error.
        if (error != std::errc{} || digits == 0 || (digits > 1 && rest_.front() == '0')) {
            return std::nullopt;
        }
        rest_.remove_prefix(digits);
        return expect(after) ? std::optional(value) : std::nullopt;
    }

    // Everything before `marker`, which stays.
    std::optional<std::string_view> take_before(std::string_view marker) {
        const std::size_t at = rest_.find(marker);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view taken = rest_.substr(0, at);
        rest_.remove_prefix(at);
        return taken;
    }

    [[nodiscard]] std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

std::string check_numbers(report_parser& report, const expected_fields& f) {
    // An empty optional equals no number, so a missing line fails just as a wrong value does.
    if (report.expect_number("frequency = ", " \n") != f.frequency) {
        return "frequency line";
    }
    if (report.expect_number("channels = ", " \n") != f.channels) {
        return "channels line";
    }
    if (report.expect_number("audio data length = ", " \n") != f.data_length) {
        return "length line";
    }
    if (report.expect_number("comment length = ", " \n") != f.comment_length) {
        return "comment length line";
    }
    return {};
}

std::string check_duration(report_parser& report, const expected_fields& f) {
    if (!plausible(f)) {
        return report.rest().starts_with("\nDuration:- ") ? "duration of an implausible header"
                                                          : "";
    }
    if (!report.expect_number("\nDuration:- ", ":").has_value()) {
        return "duration minutes";
    }
    // The colon went with the minutes, so nothing stands before the seconds. They carry no
    // padding: 2:5, not 2:05.
    const auto seconds = report.expect_number("", " \n");
    if (!seconds.has_value() || *seconds >= 60) {
        return "duration seconds";
    }
    return {};
}

std::string check_comment(report_parser& report, const run_under_test& run,
                          const expected_fields& f) {
    if (f.comment_length == 0) {
        return report.rest().empty() ? "" : "text after the separator";
    }
    if (!report.expect("\nComment:-\n") || !report.rest().ends_with("\n\n")) {
        return "comment section";
    }
    const std::string_view printed = report.rest().substr(0, report.rest().size() - 2);
    // The comment starts at byte 18, holds at most comment_length bytes,
    // and ends early at a zero byte or at the end of the file.
    const std::size_t start = std::min<std::size_t>(18, run.input.size());
    // A comment announced as 38 bytes in a file of 36 ends at 36, not at 56, and leaves 18 bytes
    // to compare.
    const std::size_t end = std::min<std::size_t>(start + f.comment_length, run.input.size());
    const std::string_view available(reinterpret_cast<const char*>(run.input.data()) + start,
                                     end - start);
    const std::string_view stored = available.substr(0, available.find('\0'));
    if (!run.escaped && (printed != stored || printed.size() > f.comment_length)) {
        return "comment text";
    }
    // Only the length is compared here, on the rule that escaping may lengthen a text but never
    // shortens it.
    if (run.escaped && printed.size() < stored.size()) {
        return "escaped comment shorter than the comment";
    }
    return {};
}

std::string check_report(const run_under_test& run) {
    const expected_fields f = fields_of(run.input);
    report_parser report(run.output);
    if (!report.expect("\n")) {
        return "first line";
    }
    // The version byte inside the name may itself be a line feed.
    const auto name = report.take_before("\nfrequency = ");
    // An escaped name may be three characters longer, which leaves room for a version byte spelled
    // as an escape.
    const std::size_t longest_name = run.escaped ? 15 : 12;
    if (!name || !name->starts_with(f.magic) || name->size() > longest_name ||
        !report.expect("\n")) {
        return "name line";
    }
    // Both checks run before the loop starts, even if the first fails. A braced list is evaluated
    // left to right, which the shared parser needs, and the numbers' problem is reported first.
    for (const auto& check : {check_numbers(report, f), check_duration(report, f)}) {
        if (!check.empty()) {
            return check;
        }
    }
    if (!report.expect("\n")) {
        return "separator";
    }
    return check_comment(report, run, f);
}

}  // namespace

std::string check_run(const run_under_test& run) {
    if (run.escaped) {
        for (std::size_t pos = 0; pos < run.output.size(); ++pos) {
            if (is_terminal_control(run.output, pos)) {
                return "a control byte reached the terminal";
            }
        }
    }
    const bool recognised =
        starts_with(run.input, adpcm_magic) || starts_with(run.input, qevrpcm_magic);
    if (!recognised) {
        // The path is expected unchanged in both modes, so it must hold nothing that escaping
        // would alter; the harness passes /proc/self/fd/ and a number.
        const std::string expected = "\n" + std::string(run.path) + ": Not QEVRPCM format!\n\n";
        return run.status == 5 && run.output == expected ? "" : "not-recognised text";
    }
    if (run.status != 0) {
        return "status of a recognised header";
    }
    return check_report(run);
}

}  // namespace qevr::fuzzing

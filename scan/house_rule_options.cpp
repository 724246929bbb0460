#include "house_rule_options.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "field_escape.hpp"
#include "output/output_buffer.hpp"
#include "scan_texts.hpp"

namespace qevr::scan {
namespace {

// A file of rules is read whole; one larger than this is no file of rules
// (/dev/zero, say), and is refused rather than read on and on.
constexpr std::size_t largest_rule_file = std::size_t{1} << 20;

void put_escaped(output::output_buffer& out, std::string_view text) {
    for_each_escaped_piece(text, text_form::tsv,
                           [&out](std::string_view piece) { put(out, piece); });
}

// The text of the file `name`, or the errno of what failed.
struct file_text {
    std::string text;
    int error = 0;
};

file_text read_rule_file(const char* name) {
    file_text read;
    const int fd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        read.error = errno;
        return read;
    }
    std::array<char, 4096> chunk;
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            read.error = errno;
            break;
        }
        if (count == 0) {
            break;
        }
        read.text.append(chunk.data(), static_cast<std::size_t>(count));
        if (read.text.size() > largest_rule_file) {
            read.error = EFBIG;
            break;
        }
    }
    ::close(fd);
    return read;
}

// The lines of a rule refused: "QEVR_scan: " and `where`, the rule, why,
// then the hint.
void report_refused_rule(std::string_view file, std::size_t line, std::string_view rule,
                         walk::rule_fault fault) {
    output::output_buffer err;
    err.fd = STDERR_FILENO;
    put(err, texts::program_prefix);
    if (!file.empty()) {
        put_escaped(err, file);
        put(err, ':');
        put_number(err, line);
        put(err, texts::reason_separator);
    }
    put(err, texts::invalid_rule);
    put_escaped(err, rule);
    put(err, file.empty() ? texts::for_expect : texts::rule_reason);
    put(err, walk::rule_fault_texts[static_cast<std::size_t>(fault)]);
    put(err, '\n');
    put(err, texts::try_help);
    // If even this cannot be written, the exit status says it all.
    static_cast<void>(flush(err));
}

void report_unreadable_rules(std::string_view file, int error) {
    output::output_buffer err;
    err.fd = STDERR_FILENO;
    put(err, texts::rules_unreadable);
    put_escaped(err, file);
    put(err, texts::reason_separator);
    put(err, std::strerror(error));
    put(err, '\n');
    static_cast<void>(flush(err));
}

bool load_rule_file(const char* name, walk::house_rules& rules) {
    const file_text read = read_rule_file(name);
    if (read.error != 0) {
        report_unreadable_rules(name, read.error);
        return false;
    }
    walk::rule_lines_parse parsed = walk::parse_house_rule_lines(read.text);
    if (parsed.fault != walk::rule_fault::none) {
        report_refused_rule(name, parsed.line, parsed.rule, parsed.fault);
        return false;
    }
    for (walk::house_rule& rule : parsed.rules) {
        rules.add(std::move(rule));
    }
    return true;
}

}  // namespace

bool load_house_rules(std::span<const rule_source> sources, walk::house_rules& rules) {
    for (const rule_source& source : sources) {
        if (source.file) {
            if (!load_rule_file(source.text, rules)) {
                return false;
            }
            continue;
        }
        walk::rule_parse parsed = walk::parse_house_rule(source.text);
        if (parsed.fault != walk::rule_fault::none) {
            report_refused_rule({}, 0, source.text, parsed.fault);
            return false;
        }
        rules.add(std::move(parsed.rule));
    }
    return true;
}

int write_rule_counts(const walk::house_rules& rules) {
    output::output_buffer err;
    err.fd = STDERR_FILENO;
    for (std::size_t i = 0; i < rules.rules.size(); ++i) {
        put(err, texts::program_prefix);
        put_number(err, rules.breaches[i]);
        put(err, rules.breaches[i] == 1 ? texts::file_breaks : texts::files_break);
        put_escaped(err, rules.rules[i].text);
        put(err, '\n');
    }
    return flush(err) ? 0 : err.error;
}

}  // namespace qevr::scan

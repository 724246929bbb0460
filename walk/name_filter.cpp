#include "name_filter.hpp"

#include <algorithm>
#include <array>
#include <clocale>
#include <string>

#include <fnmatch.h>

namespace qevr::walk {
namespace {

// Names are matched byte by byte, whatever the locale of the process that
// runs the walk (the Python interpreter sets one from the environment): in
// a UTF-8 locale, '?' would match the two bytes of an 'é'. The C locale is
// never freed, as the C library's own is not.
locale_t byte_locale() {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return c_locale;
}

bool matches_any(const std::vector<const char*>& patterns, const char* name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [name](const char* pattern) { return ::fnmatch(pattern, name, 0) == 0; });
}

}  // namespace

bool name_filter::wanted(std::string_view base_name) const {
    if (includes.empty() && excludes.empty()) {
        return true;
    }
    // fnmatch wants the name ended by a zero byte. A base name has at most
    // 255 bytes on Linux, so it is copied to the stack, not the heap.
    std::array<char, 256> copy;
    std::string longer;
    const char* name = copy.data();
    if (base_name.size() < copy.size()) {
        std::copy(base_name.begin(), base_name.end(), copy.begin());
        copy[base_name.size()] = '\0';
    } else {
        longer.assign(base_name);
        name = longer.c_str();
    }
    const locale_t c_locale = byte_locale();
    const locale_t previous = c_locale != locale_t{} ? ::uselocale(c_locale) : locale_t{};
    const bool wanted =
        (includes.empty() || matches_any(includes, name)) && !matches_any(excludes, name);
    if (previous != locale_t{}) {
        ::uselocale(previous);
    }
    return wanted;
}

}  // namespace qevr::walk

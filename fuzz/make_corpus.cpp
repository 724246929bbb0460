// Writes the fuzz target's seed corpus into the folder named by its
// argument: both layouts whole, cut short at every offset, with each version
// byte, and with comments of length 0, 1 and 255 and one cut short.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The shifts run 24, 16, 8, 0, so the highest byte goes first: 8000 is 0x1F40 and becomes 00 00 1F
// 40.
void append_be32(bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

bytes adpcm(std::uint8_t version, std::size_t data_length) {
    bytes out{'A', 'D', 'P', 'C', 'M', version};
    append_be32(out, 8000);
    out.resize(out.size() + data_length, 0x77);
    return out;
}

// The length byte holds at most 255, so a longer comment must not be passed. No audio follows,
// though the header announces 441000 bytes of it.
bytes qevrpcm(std::uint8_t version, const std::string& comment) {
    bytes out{'Q', 'E', 'V', 'R', 'P', 'C', 'M', version};
    append_be32(out, 22050);
    out.push_back(2);
    append_be32(out, 441000);
    out.push_back(static_cast<std::uint8_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

class corpus_writer {
public:
    explicit corpus_writer(std::string folder) : folder_(std::move(folder)) {}

    void write(const std::string& name, const bytes& content) const {
        std::ofstream out(folder_ + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
    }

    void write_prefixes(const std::string& name, const bytes& content) const {
        // The whole content is not among the files: the 10 bytes of a bare ADPCM header give cuts
        // 0 to 9.
        for (std::size_t kept = 0; kept < content.size(); ++kept) {
            write(name + "-cut-" + std::to_string(kept),
                  bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(kept)));
        }
    }

private:
    std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const corpus_writer corpus(argv[1]);
    // An int counter, because a std::uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int version = 0; version < 256; ++version) {
        const auto v = static_cast<std::uint8_t>(version);
        corpus.write("adpcm-version-" + std::to_string(version), adpcm(v, 30));
        corpus.write("qevrpcm-version-" + std::to_string(version), qevrpcm(v, "v"));
    }
    for (const std::size_t length : {0U, 1U, 255U}) {
        corpus.write("qevrpcm-comment-" + std::to_string(length),
                     qevrpcm('4', std::string(length, 'c')));
    }
    bytes cut_comment = qevrpcm('5', "a comment the file does not hold whole");
    // The length byte still says 38 while 18 bytes of the comment remain.
    cut_comment.resize(cut_comment.size() - 20);
    corpus.write("qevrpcm-comment-cut-short", cut_comment);
    // The explicit length keeps the zero byte and what follows it; without it the string would end
    // after "ab".
    corpus.write("qevrpcm-comment-with-zero", qevrpcm('2', std::string("ab\0cd", 5)));
    // The literal is split because a \x escape takes every hex digit after it, so the 2 of "2J"
    // would otherwise join \x9b.
    corpus.write("qevrpcm-comment-escapes", qevrpcm('3',
                                                    "\x1b]0;title\x07\xc2\x9b"
                                                    "2J\\"));
    corpus.write_prefixes("adpcm", adpcm('3', 0));
    corpus.write_prefixes("qevrpcm", qevrpcm('4', "hi"));
    return 0;
}

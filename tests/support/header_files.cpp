/*
 * Builds in-memory audio files for tests, header fields first and then filler samples, sharing one
 * big-endian integer writer.
 */
#include "header_files.hpp"

namespace qevr::testing {

void append_be32(bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        // The cast keeps the low byte of each shift, so 8000 (0x1F40) becomes 00 00 1F 40.
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

bytes qevrpcm_file(const qevrpcm_fields& fields) {
    bytes out = to_bytes("QEVRPCM");
    out.push_back(fields.version);
    append_be32(out, fields.frequency);
    out.push_back(fields.channels);
    append_be32(out, fields.data_length);
    // One byte holds the length, so it matches only comments of up to 255 bytes.
    out.push_back(static_cast<std::uint8_t>(fields.comment.size()));
    out.insert(out.end(), fields.comment.begin(), fields.comment.end());
    return out;
}

bytes qevrpcm_recording(const qevrpcm_fields& fields) {
    bytes out = qevrpcm_file(fields);
    // Grows past the header, so the samples present match the declared length.
    out.resize(out.size() + fields.data_length, 0x5A);
    return out;
}

bytes adpcm_file(std::uint8_t version, std::uint32_t frequency, std::size_t data_length) {
    bytes out = to_bytes("ADPCM");
    out.push_back(version);
    append_be32(out, frequency);
    // No header field records this length; it only sets how much filler follows.
    out.resize(out.size() + data_length, 0x5A);
    return out;
}

}  // namespace qevr::testing

/*
 * Reads and writes YUV4MPEG2 streams: it parses and formats the header line and its colour-space
 * tags, and moves frames between the stream's packed bytes and a Picture's 16-bit sample planes.
 * Y4mReader parses the header in its constructor. After that, each read, read_raw or skip consumes
 * one "FRAME" line and then frame_bytes() of samples, and counts frames_read_ for error messages.
 * Y4mWriter writes its header once on construction, rebuilt by format_y4m_header from an input
 * header's tokens, then each write emits "FRAME\n" and the samples. Samples wider than 8 bits
 * travel as little-endian two-byte words, converted kPieceSamples at a time through a reused byte
 * buffer.
 */
#include "video/y4m.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "video/errors.h"

namespace bd::video {

namespace {

// Bounds header and frame-parameter lines: read_line throws once a line already holds this many
// bytes, so a stream with no newline cannot grow the string without end.
constexpr size_t kMaxLine = 4096;
// Samples read or written at a time: a frame's bytes are never held whole
// beside its samples (a 4K 16-bit frame would hold 25 MB more).
constexpr size_t kPieceSamples = size_t{1} << 17;

// substr clamps its length, so a string shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Quotes at most 32 characters of stream content in error messages, with control and non-ASCII
// bytes shown as '?', so a binary file still gives a short, readable message.
std::string printable(std::string_view s) {
    std::string out;
    for (char c : s.substr(0, 32)) {
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out;
}

// The whole string must be a decimal depth from the list: "10" gives 10, while "", "10x" and "8"
// give nothing, since 8-bit tags carry no suffix.
std::optional<int> parse_bits(std::string_view digits) {
    int bits = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return {};
    if (bits != 9 && bits != 10 && bits != 12 && bits != 14 && bits != 16) return {};
    return bits;
}

}  // namespace

std::optional<ColorSpace> parse_colorspace(std::string_view tag) {
    if (tag == "420jpeg" || tag == "420mpeg2" || tag == "420paldv" || tag == "420") {
        return ColorSpace{ChromaLayout::k420, 8};
    }
    if (tag == "422") return ColorSpace{ChromaLayout::k422, 8};
    if (tag == "444") return ColorSpace{ChromaLayout::k444, 8};
    if (tag == "mono") return ColorSpace{ChromaLayout::kMono, 8};
    struct Prefix {
        std::string_view text;
        ChromaLayout chroma;
    };
    // Deeper formats are a prefix plus a depth: "422p10" splits into "422p" and "10", giving 4:2:2
    // at 10 bits; a bare "420p" fails because parse_bits rejects the empty suffix.
    for (Prefix p : {Prefix{"420p", ChromaLayout::k420}, Prefix{"422p", ChromaLayout::k422},
                     Prefix{"444p", ChromaLayout::k444}, Prefix{"mono", ChromaLayout::kMono}}) {
        if (starts_with(tag, p.text)) {
            if (auto bits = parse_bits(tag.substr(p.text.size())))
                return ColorSpace{p.chroma, *bits};
        }
    }
    return {};
}

// Maps other tools' names onto tags, e.g. "yuv422p10le" loses "le" and "yuv" to become "422p10",
// and "gray16le" becomes "mono16"; names that are already tags are accepted first.
std::optional<ColorSpace> parse_colorspace_name(std::string_view name) {
    if (auto cs = parse_colorspace(name)) return cs;
    std::string s(name);
    // The size guard keeps a name that is only "le" from being emptied.
    if (s.size() > 2 && s.ends_with("le")) s.resize(s.size() - 2);
    if (starts_with(s, "yuvj"))
        s = s.substr(4);
    else if (starts_with(s, "yuv"))
        s = s.substr(3);
    else if (starts_with(s, "gray"))
        s = "mono" + s.substr(4);
    // "420p" and the like are 8-bit names, but parse_colorspace takes them only with a depth
    // suffix, so the "p" is dropped to reach the 8-bit tags "420", "422" and "444".
    if (s == "420p" || s == "422p" || s == "444p") s.pop_back();
    return parse_colorspace(s);
}

// The inverse of parse_colorspace: 8-bit 4:2:0 is written as "420jpeg", other depths take a pN
// form, e.g. 4:2:2 at 10 bits gives "422p10" and mono at 12 gives "mono12".
std::string colorspace_tag(const ColorSpace& cs) {
    std::string base;
    switch (cs.chroma) {
        case ChromaLayout::k420:
            base = cs.bits == 8 ? "420jpeg" : "420p";
            break;
        case ChromaLayout::k422:
            base = cs.bits == 8 ? "422" : "422p";
            break;
        case ChromaLayout::k444:
            base = cs.bits == 8 ? "444" : "444p";
            break;
        case ChromaLayout::kMono:
            base = "mono";
            break;
    }
    return cs.bits == 8 ? base : base + std::to_string(cs.bits);
}

Y4mHeader parse_y4m_header(std::string_view line, const std::string& subject) {
    // The signature must end the line or be followed by a space, so "YUV4MPEG2X" is rejected.
    if (!starts_with(line, kY4mSignature) ||
        (line.size() > kY4mSignature.size() && line[kY4mSignature.size()] != ' ')) {
        throw FileError(subject, "not a YUV4MPEG2 stream");
    }
    Y4mHeader h;
    bool have_w = false;
    bool have_h = false;
    std::string_view rest = line.substr(kY4mSignature.size());
    while (!rest.empty()) {
        // Tokens are split on runs of spaces; each keeps its tag letter, and the value is what
        // follows it. A token is never empty, so tok[0] is safe.
        size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = std::min(rest.find(' '), rest.size());
        std::string_view tok = rest.substr(0, end);
        rest.remove_prefix(end);
        h.tokens.emplace_back(tok);
        std::string_view value = tok.substr(1);
        auto dimension = [&](const char* what) {
            int v = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            // An unparsable value reports "bad width"; a parsable one too large for int, zero,
            // negative or above kMaxDimension reports the range instead, e.g. "W0".
            if (value.empty() || ec == std::errc::invalid_argument ||
                p != value.data() + value.size()) {
                throw FileError(subject, std::string("bad ") + what + " '" + printable(tok) + "'");
            }
            if (ec == std::errc::result_out_of_range || v <= 0 || v > kMaxDimension) {
                throw FileError(subject, std::string(what) + " " + printable(value) +
                                             " is outside 1.." + std::to_string(kMaxDimension));
            }
            return v;
        };
        switch (tok[0]) {
            case 'W':
                h.format.width = dimension("width");
                have_w = true;
                break;
            case 'H':
                h.format.height = dimension("height");
                have_h = true;
                break;
            case 'C': {
                auto cs = parse_colorspace(value);
                if (!cs) throw FileError(subject, "unknown colour space '" + printable(tok) + "'");
                h.format.chroma = cs->chroma;
                h.format.bits = cs->bits;
                break;
            }
            case 'I':
                // Only "p" (progressive) and "?" (unknown) count as not interlaced; any other
                // value, such as "t" or "b", marks the stream interlaced.
                if (value != "p" && value != "?") h.interlaced = true;
                break;
            case 'X':
                // Only the colour-range X tag is interpreted; other X tags are kept in tokens
                // alone and written back unchanged.
                if (starts_with(value, "COLORRANGE=")) {
                    std::string_view range = value.substr(11);
                    if (range == "FULL")
                        h.format.full_range = true;
                    else if (range == "LIMITED")
                        h.format.full_range = false;
                    else
                        throw FileError(subject, "unknown colour range '" + printable(tok) + "'");
                }
                break;
            default:  // F, A and tags of later versions pass through
                break;
        }
    }
    // Width and height are the only required tags; the rest fall back to PictureFormat's defaults.
    if (!have_w || !have_h) throw FileError(subject, "YUV4MPEG2 header without width or height");
    return h;
}

std::string format_y4m_header(const Y4mHeader& base, const PictureFormat& f) {
    const ColorSpace cs{f.chroma, f.bits};
    const ColorSpace base_cs{base.format.chroma, base.format.bits};
    std::string line(kY4mSignature);
    bool wrote_c = false;
    bool wrote_range = false;
    auto add = [&line](std::string_view tok) {
        line += ' ';
        line += tok;
    };
    // Appended piecewise: GCC 12 warns falsely on "W" + std::to_string(...).
    auto add_tag = [&line](char letter, const std::string& value) {
        line += ' ';
        line += letter;
        line += value;
    };
    // Tokens are rewritten in their original order. The C token is copied as it was when the
    // colour space is unchanged, so "C420mpeg2" is not turned into "C420jpeg".
    for (const std::string& tok : base.tokens) {
        if (tok[0] == 'W') {
            add_tag('W', std::to_string(f.width));
        } else if (tok[0] == 'H') {
            add_tag('H', std::to_string(f.height));
        } else if (tok[0] == 'C') {
            if (cs == base_cs) {
                add(tok);
            } else {
                add_tag('C', colorspace_tag(cs));
            }
            wrote_c = true;
        } else if (starts_with(tok, "XCOLORRANGE=")) {
            add(f.full_range ? "XCOLORRANGE=FULL" : "XCOLORRANGE=LIMITED");
            wrote_range = true;
        } else if (starts_with(tok, "XYSCSS=")) {
            if (cs == base_cs) add(tok);
        } else {
            add(tok);
        }
    }
    const bool fresh = base.tokens.empty();  // not derived from an input header
    // With no input tokens every field comes from `f` and the fresh_ strings. For example, 640x480
    // 8-bit 4:2:0 with an empty aspect gives "YUV4MPEG2 W640 H480 F25:1 C420jpeg".
    if (fresh) {
        add_tag('W', std::to_string(f.width));
        add_tag('H', std::to_string(f.height));
        add_tag('F', base.fresh_rate);
        if (!base.fresh_aspect.empty()) add_tag('A', base.fresh_aspect);
    }
    // A header without C means 4:2:0 8-bit, so an input that had none keeps none.
    if (!wrote_c && (fresh || !(cs == ColorSpace{}))) add_tag('C', colorspace_tag(cs));
    // Limited range is never added when absent, since a header without XCOLORRANGE is read as
    // limited.
    if (!wrote_range && f.full_range) add("XCOLORRANGE=FULL");
    line += '\n';
    return line;
}

Y4mReader::Y4mReader(InputStream& in) : in_(in) {
    // Peeking the signature before reading a line makes a binary file fail as "not a YUV4MPEG2
    // stream" rather than as an over-long line.
    if (in_.peek(kY4mSignature.size()) != kY4mSignature) {
        throw FileError(in_.name(), "not a YUV4MPEG2 stream");
    }
    header_ = parse_y4m_header(read_line("header"), in_.name());
}

// Reads byte by byte up to the newline, which is consumed but not returned; end of stream before
// it is a truncation.
std::string Y4mReader::read_line(const char* what) {
    std::string line;
    for (;;) {
        int c = in_.get();
        if (c == '\n') return line;
        if (c < 0) {
            // The frame number is named for every line except the stream's own header.
            throw FileError(in_.name(), std::string("truncated ") + what + " line" +
                                            (frames_read_ > 0 || std::strcmp(what, "header") != 0
                                                 ? " at frame " + std::to_string(frames_read_)
                                                 : ""));
        }
        if (line.size() >= kMaxLine) {
            throw FileError(in_.name(), std::string(what) + " line longer than " +
                                            std::to_string(kMaxLine) + " bytes");
        }
        line += static_cast<char>(c);
    }
}

bool Y4mReader::read_frame_header() {
    char marker[5];
    size_t got = in_.read(marker, 5);
    // No bytes at a frame boundary is the normal end of the stream; one to four bytes are a
    // truncated frame.
    if (got == 0) return false;
    const std::string frame_no = "frame " + std::to_string(frames_read_);
    if (got < 5) throw FileError(in_.name(), "truncated " + frame_no);
    if (std::memcmp(marker, "FRAME", 5) != 0) {
        throw FileError(in_.name(), frame_no + ": expected 'FRAME', found '" +
                                        printable(std::string_view(marker, 5)) + "'");
    }
    std::string params = read_line("frame header");
    // Anything after "FRAME" must begin with a space; the parameters themselves are not
    // interpreted.
    if (!params.empty() && params[0] != ' ') {
        throw FileError(in_.name(),
                        frame_no + ": bad frame header 'FRAME" + printable(params) + "'");
    }
    return true;
}

std::string Y4mReader::truncated(size_t got) const {
    return "truncated frame " + std::to_string(frames_read_) + " (" + std::to_string(got) + " of " +
           std::to_string(header_.format.frame_bytes()) + " bytes)";
}

// Stops early and returns the count passed when read_frame_header finds the end of the stream; a
// frame cut short inside its samples throws.
int Y4mReader::skip(int count) {
    // Each frame's header is read (frames may carry params, so their length
    // varies); only the samples are passed over.
    int passed = 0;
    for (; passed < count && read_frame_header(); ++passed) {
        const uint64_t want = header_.format.frame_bytes();
        const uint64_t got = in_.skip(want);
        if (got < want) throw FileError(in_.name(), truncated(static_cast<size_t>(got)));
        ++frames_read_;
    }
    return passed;
}

bool Y4mReader::read(Picture& out) {
    if (!read_frame_header()) return false;
    // Read and unpacked a piece at a time, so that the bytes of a whole
    // frame are never held beside its samples.
    const PictureFormat& f = header_.format;
    const size_t bytes_per_sample = static_cast<size_t>(f.bytes_per_sample());
    // The planes are allocated only when the format differs, so reusing one Picture across frames
    // allocates once.
    if (!(out.format == f)) {
        // A 32-bit process has 2 GiB for everything: a frame that the header
        // makes larger than that is this file's fault, not a crash.
        try {
            out.allocate(f);
        } catch (const std::bad_alloc&) {
            out = Picture{};
            throw FileError(in_.name(), "frame of " + std::to_string(f.frame_bytes()) +
                                            " bytes does not fit in memory");
        }
    }
    size_t got_total = 0;
    for (int p = 0; p < f.plane_count(); ++p) {
        uint16_t* plane = out.planes[p].data();
        const size_t samples = out.planes[p].size();
        for (size_t first = 0; first < samples; first += kPieceSamples) {
            const size_t n = std::min(kPieceSamples, samples - first);
            // got_total adds up across pieces and planes, so a truncation reports the bytes read
            // of the whole frame against frame_bytes().
            const size_t got = in_.read_into(bytes_, n * bytes_per_sample);
            got_total += got;
            if (got < n * bytes_per_sample) throw FileError(in_.name(), truncated(got_total));
            // Pointers in locals: the loops then vectorise, as the compiler
            // need not reload a vector's data after each store.
            const unsigned char* src = bytes_.data();
            uint16_t* dst = plane + first;
            if (f.bits == 8) {
                for (size_t i = 0; i < n; ++i) dst[i] = src[i];
            } else {
                for (size_t i = 0; i < n; ++i)
                    dst[i] = static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8));
            }
        }
    }
    ++frames_read_;
    return true;
}

bool Y4mReader::read_raw(std::vector<unsigned char>& bytes) {
    if (!read_frame_header()) return false;
    const size_t want = header_.format.frame_bytes();
    // read_into grows the buffer only with the bytes that arrive, so a
    // header that promises far more than the file holds is reported as a
    // truncated frame, not as an allocation failure.
    size_t got = 0;
    try {
        // `bytes` is reused between calls; a shorter read leaves it holding only what arrived, and
        // the frame is then reported as truncated.
        got = in_.read_into(bytes, want);
    } catch (const std::bad_alloc&) {
        throw FileError(in_.name(), "frame of " + std::to_string(want) +
                                        " bytes does not fit in memory");
    }
    if (got < want) throw FileError(in_.name(), truncated(got));
    ++frames_read_;
    return true;
}

std::optional<int> Y4mReader::frames_left() {
    auto bytes = in_.remaining_bytes();
    if (!bytes) return {};
    // "FRAME\n" plus the samples; frame params would make this an estimate.
    return static_cast<int>(*bytes / (header_.format.frame_bytes() + 6));
}

Y4mWriter::Y4mWriter(OutputStream& out, const Y4mHeader& base, const PictureFormat& format)
    : out_(out), format_(format) {
    std::string header = format_y4m_header(base, format);
    // The header is written at construction, so it precedes every frame written later.
    out_.write(header.data(), header.size());
}

void Y4mWriter::write_raw(const unsigned char* bytes) {
    out_.write("FRAME\n", 6);
    // `bytes` must hold a whole frame of the writer's format; frames are written without
    // parameters.
    out_.write(bytes, format_.frame_bytes());
}

void Y4mWriter::write(const Picture& picture) {
    const PictureFormat& f = picture.format;
    out_.write("FRAME\n", 6);
    // Packed and written a piece at a time (the stream buffers the writes).
    const size_t bytes_per_sample = static_cast<size_t>(f.bytes_per_sample());
    // Sized for a full piece; the last, shorter piece of a plane uses only its first n *
    // bytes_per_sample bytes.
    bytes_.resize(kPieceSamples * bytes_per_sample);
    for (int p = 0; p < f.plane_count(); ++p) {
        const uint16_t* plane = picture.planes[p].data();
        const size_t samples = picture.planes[p].size();
        for (size_t first = 0; first < samples; first += kPieceSamples) {
            const size_t n = std::min(kPieceSamples, samples - first);
            // Pointers in locals: the byte stores could alias the vectors'
            // own fields, which would stop the loops from vectorising.
            const uint16_t* src = plane + first;
            unsigned char* dst = bytes_.data();
            if (f.bits == 8) {
                for (size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(src[i]);
            } else {
                for (size_t i = 0; i < n; ++i) {
                    // Low byte first, the same order that Y4mReader::read unpacks.
                    dst[2 * i] = static_cast<unsigned char>(src[i] & 0xff);
                    dst[2 * i + 1] = static_cast<unsigned char>(src[i] >> 8);
                }
            }
            out_.write(bytes_.data(), n * bytes_per_sample);
        }
    }
}

}  // namespace bd::video

// Drives the five plug-ins in-process through the host layer with a script
// decoded from the fuzz input: frame sizes 1..80 x 1..80, sample values over
// the whole 16-bit range, track values in and out of their bounds, frames in
// any order, marked and unsaved frames, geometry changes, pitch padding and
// filter_exit at any point. The host checks the guard pixels after every
// call; a HostError is a finding and aborts.
//
// Input layout: a 9-byte header (plug-in, width, height, threads, frame
// count, fill mode, 3 seed bytes), then operations of an opcode byte and its
// argument bytes. Missing bytes read as 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "host/session.h"
#include "tests/fuzz/plugin_list.h"

namespace {

using bd::YcPixel;
using bd::host::Frame;

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

uint32_t next_random(uint32_t& state) {
    // xorshift32; state is never 0.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

int16_t sample(int mode, uint32_t& state) {
    uint32_t r = next_random(state);
    switch (mode) {
        case 0: return static_cast<int16_t>(r);                        // full range
        case 1: return (r & 1) ? int16_t{32767} : int16_t{-32768};    // extremes
        case 2: return static_cast<int16_t>(r % 4097);                 // nominal luma
        case 3: return static_cast<int16_t>(static_cast<int>(r % 4097) - 2048);
        default: return static_cast<int16_t>(state >> 16 & 0x0f);       // near-flat
    }
}

std::vector<Frame> make_frames(int width, int height, int count, int mode, uint32_t seed) {
    uint32_t state = seed | 1u;
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        Frame f(width, height);
        for (YcPixel& p : f.pixels) {
            p.y = sample(mode, state);
            p.cb = sample(mode, state);
            p.cr = sample(mode, state);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

std::set<int> frame_set(uint8_t mask) {
    std::set<int> s;
    for (int i = 0; i < 8; ++i)
        if (mask >> i & 1) s.insert(i);
    return s;
}

// Values that sit on or just past the bounds of the five tables' tracks.
constexpr int32_t kEdgeValues[] = {-2147483647 - 1, -65536, -32768, -1, 0,  1,     5,    6,
                                   50,             51,     64,     65, 200, 201,  500,  501,
                                   32767,          32768,  65535,  65536, 2147483647};

[[noreturn]] void finding(const char* plugin, const char* what) {
    std::fprintf(stderr, "fuzz_plugin: %s: %s\n", plugin, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<bd::test::LinkedPlugin> plugins = bd::test::linked_plugins();
    if (plugins.empty()) return 0;

    ByteReader in(data, size);
    const bd::test::LinkedPlugin& lp = plugins[in.u8() % plugins.size()];
    int width = 1 + in.u8() % 80;
    int height = 1 + in.u8() % 80;
    int threads = 1 + in.u8() % 4;
    int frame_count = 1 + in.u8() % 8;
    int mode = in.u8() % 5;
    uint32_t seed = in.u8() | in.u8() << 8 | in.u8() << 16;

    try {
        auto plugin = bd::host::Plugin::from_table(lp.table(), lp.name);
        const bd::FilterTable& table = plugin->table();
        std::vector<Frame> frames = make_frames(width, height, frame_count, mode, seed);
        auto session_ptr = std::make_unique<bd::host::Session>(*plugin, threads);
        session_ptr->set_frames(frames);

        // Bounds the work of one input: each call costs at most 64 grids of an
        // 80 x 80 frame.
        int calls_left = 16;
        while (!in.empty() && calls_left > 0) {
            bd::host::Session& session = *session_ptr;
            uint8_t op = in.u8();
            switch (op % 10) {
                case 0:
                    session.process(in.u8() % frame_count);
                    --calls_left;
                    break;
                case 1: {  // a run of consecutive frames
                    int first = in.u8() % frame_count;
                    int n = 1 + in.u8() % 4;
                    for (int f = first; f < frame_count && n > 0 && calls_left > 0; ++f, --n) {
                        session.process(f);
                        --calls_left;
                    }
                    break;
                }
                case 2: {  // a track inside its bounds
                    if (table.track_count == 0) break;
                    int i = in.u8() % table.track_count;
                    int lo = table.track_minimums[i], hi = table.track_maximums[i];
                    session.set_track_unchecked(i, lo + in.u16() % (hi - lo + 1));
                    break;
                }
                case 3: {  // a track anywhere
                    if (table.track_count == 0) break;
                    int i = in.u8() % table.track_count;
                    uint8_t pick = in.u8();
                    int32_t v = pick < 128 ? kEdgeValues[pick % std::size(kEdgeValues)]
                                           : static_cast<int32_t>(in.u32());
                    session.set_track_unchecked(i, v);
                    break;
                }
                case 4:
                    if (table.check_count > 0) session.set_check(table.check_names[0], in.u8() % 3);
                    break;
                case 5:
                    session.set_marked(frame_set(in.u8()));
                    break;
                case 6:
                    session.set_unsaved(frame_set(in.u8()));
                    break;
                case 7:
                    // filter_exit, then a new session on the same plug-in, as
                    // when the editor closes a project and opens another: the
                    // module state of the temporal reducers outlives the session.
                    session.finish();
                    session_ptr = std::make_unique<bd::host::Session>(*plugin, threads);
                    session_ptr->set_frames(frames);
                    break;
                case 8: {  // another geometry from the next frame on
                    width = 1 + in.u8() % 80;
                    height = 1 + in.u8() % 80;
                    frames = make_frames(width, height, frame_count, in.u8() % 5, seed + 1);
                    session.set_frames(frames);
                    break;
                }
                default:
                    session.set_pitch_padding(in.u8() % 17);
                    break;
            }
        }
        session_ptr->finish();
    } catch (const bd::host::HostError& e) {
        finding(lp.name, e.what());
    }
    return 0;
}

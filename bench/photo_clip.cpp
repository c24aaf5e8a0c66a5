// bd_photo_clip: a test clip cut from a photograph, clean and with noise of a
// known strength, for measuring noise estimates and filters on real content.
//
//   bd_photo_clip IMAGE.png --size WxH --frames N [--scale F] [--start X,Y]
//                 [--pan DX,DY] [--sigma S] [--pg A:B] [--chroma-gain G]
//                 [--camera] [--seed N] [--fps N] --clean CLEAN.y4m
//                 [--noisy NOISY.y4m]
//
// The photo (8- or 16-bit PNG; grey is spread to R'G'B', alpha dropped) is
// reduced by F with an area filter (each output pixel the mean of the F x F
// square of the input it covers, partial pixels weighted by their overlap).
// Frame k is the W x H window whose top-left corner is (X + k DX, Y + k DY);
// fractional corners are resampled with the Keys bicubic kernel (a = -1/2,
// edge samples repeated, results clamped to 0..1), which gives integer
// corners back unchanged. The default start centres the window, or for a pan
// the rectangle the whole pan sweeps, rounded down to whole pixels.
//
// The sRGB values are taken as gamma-coded R'G'B' and turned into BT.709
// Y'CbCr, 8-bit limited range (Y' 16..235, Cb/Cr 16..240); chroma is the
// mean of each 2 x 2 cell of full-resolution Cb/Cr (centre siting) before
// rounding. The clips are YUV4MPEG2 4:2:0 8-bit, "Ip A1:1 C420jpeg".
//
// Noise goes on every sample of every plane of the noisy clip, in 8-bit code
// levels, independently: Gaussian with standard deviation S (--sigma), or
// Gaussian with variance A x + B (--pg, the usual approximation of a
// sensor's Poisson shot noise plus read noise) where x is the sample's clean
// luma code, for a chroma sample the mean clean luma code of the pixels it
// covers; the chroma's deviation times G (--chroma-gain). Each noisy sample
// is round(clean + noise) clamped to 0..255. With --camera the noise goes
// instead on every pixel's full-resolution Y', Cb and Cr before the chroma is
// averaged and rounded (the variance following the pixel's own clean luma),
// as a sensor's noise precedes a camera's subsampling: the chroma planes
// then carry about G/2 times the luma's deviation, white at their own
// resolution. The
// deviates come from GaussianSource(seed) (analysis/gaussian.h), drawn frame by frame in
// the order of the file (Y, Cb, Cr, rows top to bottom), so a seed gives the
// same bytes everywhere.
//
// Exit status 0 on success, 1 for a bad image or an output fault, 2 for a bad
// command line; no output file is left behind on failure.
#include <stb/stb_image.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/gaussian.h"
#include "cli/arg_parse.h"
#include "video/byte_io.h"
#include "video/y4m.h"

namespace {

using bd::video::ArgError;
using bd::video::FileError;
using bd::video::Picture;
using bd::video::PictureFormat;

// R'G'B' planes in 0..1.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<double> planes[3];
    double at(int c, int x, int y) const {
        return planes[c][static_cast<size_t>(y) * static_cast<size_t>(width) + x];
    }
};

Rgb load_png(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw FileError(path, "cannot open");
    int w = 0, h = 0, channels = 0;
    const bool deep = stbi_is_16_bit_from_file(f) != 0;
    std::fseek(f, 0, SEEK_SET);
    Rgb rgb;
    std::unique_ptr<void, void (*)(void*)> pixels(
        deep ? static_cast<void*>(stbi_load_from_file_16(f, &w, &h, &channels, 3))
             : static_cast<void*>(stbi_load_from_file(f, &w, &h, &channels, 3)),
        stbi_image_free);
    std::fclose(f);
    if (!pixels)
        throw FileError(path, std::string("not a readable image (") + stbi_failure_reason() + ")");
    rgb.width = w;
    rgb.height = h;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const double scale = deep ? 1.0 / 65535.0 : 1.0 / 255.0;
    for (int c = 0; c < 3; ++c) {
        rgb.planes[c].resize(n);
        for (size_t i = 0; i < n; ++i) {
            const double v = deep ? static_cast<const uint16_t*>(pixels.get())[3 * i + c]
                                  : static_cast<const unsigned char*>(pixels.get())[3 * i + c];
            rgb.planes[c][i] = v * scale;
        }
    }
    return rgb;
}

// Weights of an area filter from `in` samples to floor(in / factor) samples:
// output i averages the input interval [i f, (i + 1) f).
struct Taps {
    int first = 0;
    std::vector<double> weights;
};
std::vector<Taps> area_taps(int in, int out, double factor) {
    std::vector<Taps> taps(static_cast<size_t>(out));
    for (int i = 0; i < out; ++i) {
        const double lo = i * factor, hi = std::min<double>(in, (i + 1) * factor);
        Taps& t = taps[static_cast<size_t>(i)];
        t.first = static_cast<int>(std::floor(lo));
        for (int s = t.first; s < hi; ++s) {
            const double overlap = std::min<double>(s + 1, hi) - std::max<double>(s, lo);
            t.weights.push_back(overlap / (hi - lo));
        }
    }
    return taps;
}

Rgb downscale(const Rgb& in, double factor) {
    if (factor == 1.0) return in;
    Rgb out;
    out.width = static_cast<int>(in.width / factor);
    out.height = static_cast<int>(in.height / factor);
    const std::vector<Taps> tx = area_taps(in.width, out.width, factor);
    const std::vector<Taps> ty = area_taps(in.height, out.height, factor);
    std::vector<double> rows(static_cast<size_t>(out.width) * in.height);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                double sum = 0;
                const Taps& t = tx[static_cast<size_t>(x)];
                for (size_t k = 0; k < t.weights.size(); ++k)
                    sum += t.weights[k] * in.at(c, t.first + static_cast<int>(k), y);
                rows[static_cast<size_t>(y) * out.width + x] = sum;
            }
        out.planes[c].resize(static_cast<size_t>(out.width) * out.height);
        for (int y = 0; y < out.height; ++y) {
            const Taps& t = ty[static_cast<size_t>(y)];
            for (int x = 0; x < out.width; ++x) {
                double sum = 0;
                for (size_t k = 0; k < t.weights.size(); ++k)
                    sum += t.weights[k] *
                           rows[static_cast<size_t>(t.first + static_cast<int>(k)) * out.width + x];
                out.planes[c][static_cast<size_t>(y) * out.width + x] = sum;
            }
        }
    }
    return out;
}

// Keys' cubic convolution kernel with a = -1/2 at offsets -1, 0, 1, 2 from
// the sample left of the position, for a fraction t in [0, 1).
void keys_weights(double t, double w[4]) {
    const double t2 = t * t, t3 = t2 * t;
    w[0] = -0.5 * t3 + t2 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
    w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

// The window at (x0, y0) as R'G'B' planes in 0..1.
Rgb window(const Rgb& photo, double x0, double y0, int width, int height) {
    const int ix = static_cast<int>(std::floor(x0)), iy = static_cast<int>(std::floor(y0));
    double wx[4], wy[4];
    keys_weights(x0 - ix, wx);
    keys_weights(y0 - iy, wy);
    auto col = [&](int x) { return std::clamp(x, 0, photo.width - 1); };
    auto row = [&](int y) { return std::clamp(y, 0, photo.height - 1); };
    Rgb out;
    out.width = width;
    out.height = height;
    for (int c = 0; c < 3; ++c) {
        out.planes[c].resize(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                for (int j = 0; j < 4; ++j) {
                    double line = 0;
                    for (int i = 0; i < 4; ++i)
                        line += wx[i] * photo.at(c, col(ix + x + i - 1), row(iy + y + j - 1));
                    sum += wy[j] * line;
                }
                out.planes[c][static_cast<size_t>(y) * width + x] = std::clamp(sum, 0.0, 1.0);
            }
    }
    return out;
}

int round_code(double v) { return std::clamp(static_cast<int>(std::floor(v + 0.5)), 0, 255); }

struct Noise {
    double sigma = 0;         // Gaussian, when pg is not set
    std::optional<double> a;  // Poisson-Gaussian variance a x + b
    double b = 0;
};

// The deviation of the noise for a clean luma code x.
double deviation(const Noise& noise, double x) {
    return noise.a ? std::sqrt(std::max(0.0, *noise.a * x + noise.b)) : noise.sigma;
}

// BT.709 Y'CbCr, 8-bit limited range, 4:2:0 with centred chroma. With
// `noise`, noise is added to every pixel's Y', Cb and Cr (in code units, the
// chroma's times `chroma_gain`) before the chroma is subsampled, as in a
// camera.
Picture to_picture(const Rgb& rgb, const Noise* noise = nullptr, double chroma_gain = 1,
                   bd::analysis::GaussianSource* gaussian = nullptr) {
    PictureFormat f;
    f.width = rgb.width;
    f.height = rgb.height;
    Picture p;
    p.allocate(f);
    const size_t n = static_cast<size_t>(rgb.width) * rgb.height;
    std::vector<double> cb(n), cr(n);
    for (size_t i = 0; i < n; ++i) {
        const double r = rgb.planes[0][i], g = rgb.planes[1][i], b = rgb.planes[2][i];
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        cb[i] = (b - y) / 1.8556;
        cr[i] = (r - y) / 1.5748;
        double code = 16.0 + 219.0 * y;
        if (noise) {
            const double sd = deviation(*noise, std::clamp(code, 0.0, 255.0));
            code += sd * gaussian->next();
            cb[i] += chroma_gain * sd * gaussian->next() / 224.0;
            cr[i] += chroma_gain * sd * gaussian->next() / 224.0;
        }
        p.planes[0][i] = static_cast<uint16_t>(round_code(code));
    }
    const int cw = f.chroma_width(), ch = f.chroma_height();
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            double sum_b = 0, sum_r = 0;
            int count = 0;
            for (int y = 2 * cy; y < std::min(2 * cy + 2, f.height); ++y)
                for (int x = 2 * cx; x < std::min(2 * cx + 2, f.width); ++x) {
                    const size_t i = static_cast<size_t>(y) * f.width + x;
                    sum_b += cb[i];
                    sum_r += cr[i];
                    ++count;
                }
            const size_t c = static_cast<size_t>(cy) * cw + cx;
            p.planes[1][c] = static_cast<uint16_t>(round_code(128.0 + 224.0 * sum_b / count));
            p.planes[2][c] = static_cast<uint16_t>(round_code(128.0 + 224.0 * sum_r / count));
        }
    return p;
}

void add_noise(Picture& p, const Noise& noise, double chroma_gain,
               bd::analysis::GaussianSource& gaussian) {
    const PictureFormat& f = p.format;
    // The clean luma each sample's variance follows, per plane.
    std::vector<double> level[3];
    if (noise.a) {
        level[0].assign(p.planes[0].begin(), p.planes[0].end());
        const int cw = f.chroma_width(), ch = f.chroma_height();
        level[1].resize(static_cast<size_t>(cw) * ch);
        for (int cy = 0; cy < ch; ++cy)
            for (int cx = 0; cx < cw; ++cx) {
                double sum = 0;
                int count = 0;
                for (int y = 2 * cy; y < std::min(2 * cy + 2, f.height); ++y)
                    for (int x = 2 * cx; x < std::min(2 * cx + 2, f.width); ++x) {
                        sum += p.planes[0][static_cast<size_t>(y) * f.width + x];
                        ++count;
                    }
                level[1][static_cast<size_t>(cy) * cw + cx] = sum / count;
            }
        level[2] = level[1];
    }
    for (int c = 0; c < 3; ++c) {
        bd::video::PlaneSamples& plane = p.planes[c];
        for (size_t i = 0; i < plane.size(); ++i) {
            // Gaussian noise has no levels: its deviation is the same everywhere.
            const double x = noise.a ? level[c][i] : 0.0;
            const double sd = deviation(noise, x) * (c ? chroma_gain : 1.0);
            plane[i] = static_cast<uint16_t>(round_code(plane[i] + sd * gaussian.next()));
        }
    }
}

// "X,Y" with two finite numbers.
std::pair<double, double> parse_pair(const std::string& text, const char* what, char sep) {
    const size_t comma = text.find(sep);
    auto number = [&](const std::string& s) {
        size_t used = 0;
        double v = 0;
        try {
            v = std::stod(s, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (s.empty() || used != s.size() || !std::isfinite(v))
            throw ArgError(std::string(what) + " '" + text +
                           "': expected two numbers separated by '" + sep + "'");
        return v;
    };
    if (comma == std::string::npos)
        throw ArgError(std::string(what) + " '" + text + "': expected two numbers separated by '" +
                       sep + "'");
    return {number(text.substr(0, comma)), number(text.substr(comma + 1))};
}

struct Options {
    std::string image;
    std::string size;
    int frames = 0;
    double scale = 1.0;
    std::string start;
    std::string pan = "0,0";
    std::optional<double> sigma;
    std::string pg;
    double chroma_gain = 1.0;
    bool camera = false;
    uint64_t seed = 1;
    int fps = 25;
    std::string clean;
    std::string noisy;
};

int make_clips(const Options& o) {
    const bd::video::Size size = bd::cli::parse_size(o.size);
    if (o.frames < 1) throw ArgError("--frames must be at least 1");
    if (!(o.scale >= 1.0) || !std::isfinite(o.scale)) throw ArgError("--scale must be at least 1");
    if (o.fps < 1) throw ArgError("--fps must be at least 1");
    const auto [dx, dy] = parse_pair(o.pan, "--pan", ',');
    Noise noise;
    if (o.sigma && !o.pg.empty()) throw ArgError("--sigma and --pg exclude each other");
    if (o.sigma) {
        if (!(*o.sigma >= 0)) throw ArgError("--sigma must not be negative");
        noise.sigma = *o.sigma;
    }
    if (!o.pg.empty()) {
        const auto [a, b] = parse_pair(o.pg, "--pg", ':');
        if (a < 0 || b < 0) throw ArgError("--pg '" + o.pg + "': A and B must not be negative");
        noise.a = a;
        noise.b = b;
    }
    if (!o.noisy.empty() && !o.sigma && !noise.a) throw ArgError("--noisy needs --sigma or --pg");

    const Rgb photo = downscale(load_png(o.image), o.scale);
    if (size.width > photo.width || size.height > photo.height)
        throw FileError(o.image, "the window " + o.size + " is larger than the photo (" +
                                     std::to_string(photo.width) + "x" +
                                     std::to_string(photo.height) +
                                     (o.scale != 1.0 ? " after --scale" : "") + ")");
    const double span_x = (o.frames - 1) * dx, span_y = (o.frames - 1) * dy;
    const double max_x = photo.width - size.width, max_y = photo.height - size.height;
    // Centred, in whole pixels; kept inside when the pan just fits, where
    // rounding could push the floor of the centre one pixel out.
    auto centre = [](double free, double span) {
        const double lowest = std::max(0.0, -span), highest = free - std::max(0.0, span);
        const double x = std::floor((free - span) / 2);
        return lowest <= highest ? std::clamp(x, lowest, highest) : x;
    };
    double x0 = centre(max_x, span_x), y0 = centre(max_y, span_y);
    if (!o.start.empty()) std::tie(x0, y0) = parse_pair(o.start, "--start", ',');
    for (double t : {0.0, static_cast<double>(o.frames - 1)}) {
        const double x = x0 + t * dx, y = y0 + t * dy;
        if (x < 0 || y < 0 || x > max_x || y > max_y)
            throw ArgError("the window of frame " + std::to_string(static_cast<int>(t)) + " at " +
                           std::to_string(x) + "," + std::to_string(y) + " leaves the " +
                           std::to_string(photo.width) + "x" + std::to_string(photo.height) +
                           " photo");
    }

    bd::video::Y4mHeader header;
    header.tokens = {"W" + std::to_string(size.width),
                     "H" + std::to_string(size.height),
                     "F" + std::to_string(o.fps) + ":1",
                     "Ip",
                     "A1:1",
                     "C420jpeg"};
    PictureFormat format;
    format.width = size.width;
    format.height = size.height;
    header.format = format;

    bd::video::OutputStream clean_out = bd::video::OutputStream::open(o.clean);
    bd::video::Y4mWriter clean_writer(clean_out, header, format);
    std::optional<bd::video::OutputStream> noisy_out;
    std::optional<bd::video::Y4mWriter> noisy_writer;
    if (!o.noisy.empty()) {
        noisy_out.emplace(bd::video::OutputStream::open(o.noisy));
        noisy_writer.emplace(*noisy_out, header, format);
    }
    bd::analysis::GaussianSource gaussian(o.seed);
    std::optional<Picture> still;  // a still shot converts its one window once
    std::optional<Rgb> still_rgb;
    for (int k = 0; k < o.frames; ++k) {
        Picture picture;
        if (!still_rgb) {
            Rgb rgb = window(photo, x0 + k * dx, y0 + k * dy, size.width, size.height);
            if (dx == 0 && dy == 0) still_rgb = rgb;
            picture = to_picture(rgb);
            if (dx == 0 && dy == 0) still = picture;
            if (noisy_writer && o.camera) {
                clean_writer.write(picture);
                noisy_writer->write(to_picture(rgb, &noise, o.chroma_gain, &gaussian));
                continue;
            }
        } else {
            picture = *still;
        }
        clean_writer.write(picture);
        if (noisy_writer) {
            if (o.camera) {
                noisy_writer->write(to_picture(*still_rgb, &noise, o.chroma_gain, &gaussian));
                continue;
            }
            add_noise(picture, noise, o.chroma_gain, gaussian);
            noisy_writer->write(picture);
        }
    }
    clean_out.commit();
    if (noisy_out) noisy_out->commit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app("Makes a clean and a noisy Y4M clip from a photograph", "bd_photo_clip");
    app.add_option("image", o.image, "PNG photograph, 8 or 16 bits")->required();
    app.add_option("--size", o.size, "Frame size WxH")->required();
    app.add_option("--frames", o.frames, "Frames")->required();
    app.add_option("--scale", o.scale, "Reduce the photo by this factor first (>= 1)")
        ->capture_default_str();
    app.add_option("--start", o.start, "X,Y: top-left corner of frame 0 (default: centred)");
    app.add_option("--pan", o.pan, "DX,DY: the corner moves by this much per frame")
        ->capture_default_str();
    app.add_option("--sigma", o.sigma, "Gaussian noise, standard deviation in 8-bit levels");
    app.add_option("--pg", o.pg, "A:B: Gaussian noise of variance A x + B, x the clean luma code");
    app.add_option("--chroma-gain", o.chroma_gain,
                   "Chroma noise this many times the luma's (deviation)")
        ->capture_default_str();
    app.add_flag("--camera", o.camera,
                 "Noise added to every pixel's Y'CbCr before the chroma is subsampled, as a "
                 "camera's (else to the planes as written)");
    app.add_option("--seed", o.seed, "Noise seed")->capture_default_str();
    app.add_option("--fps", o.fps, "Frame rate")->capture_default_str();
    app.add_option("--clean", o.clean, "Clean clip (Y4M)")->required();
    app.add_option("--noisy", o.noisy, "Noisy clip (Y4M)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "bd_photo_clip: %s (see --help)\n", e.what());
        return 2;
    }
    try {
        return make_clips(o);
    } catch (const ArgError& e) {
        std::fprintf(stderr, "bd_photo_clip: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bd_photo_clip: %s\n", e.what());
        return 1;
    }
}

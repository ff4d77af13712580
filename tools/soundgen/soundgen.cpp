// Writes the application's three interface sounds as short WAV files (22.05 kHz, mono,
// 16-bit): "Digital Bell" (photos dropped), "Complete" (export done) and "Attention"
// (before an alert). Each is a few decaying sine partials, computed, not sampled.
//   soundgen DIR          writes DIR/<name>.wav
//   soundgen --check DIR  exits 1 when a file in DIR differs from what it would write
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

struct Note {
    double start;      // seconds
    double frequency;  // Hz
    double amplitude;  // 0..1
    double decay;      // time constant, seconds
};

std::vector<int16_t> render(const std::vector<Note>& notes, double length) {
    const auto n = size_t(length * kRate);
    std::vector<double> mix(n, 0.0);
    for (const auto& note : notes) {
        const auto first = size_t(note.start * kRate);
        for (size_t i = first; i < n; ++i) {
            const double t = double(i - first) / kRate;
            const double attack = std::min(1.0, t / 0.004);  // 4 ms: no click
            const double envelope = attack * std::exp(-t / note.decay);
            // The fundamental with a quiet octave above for a bell-like edge.
            mix[i] += note.amplitude * envelope *
                      (std::sin(2 * kPi * note.frequency * t) + 0.25 * std::sin(4 * kPi * note.frequency * t));
        }
    }
    std::vector<int16_t> samples(n);
    const size_t fade = size_t(0.01 * kRate);
    for (size_t i = 0; i < n; ++i) {
        double v = mix[i];
        if (i + fade > n) v *= double(n - i) / double(fade);  // ends on silence
        v = std::max(-1.0, std::min(1.0, v * 0.5));
        samples[i] = int16_t(std::lround(v * 32767.0));
    }
    return samples;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

std::vector<uint8_t> wav(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    const auto dataBytes = uint32_t(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    for (int16_t s : samples) put16(out, uint16_t(s));
    return out;
}

struct Sound {
    const char* name;
    std::vector<Note> notes;
    double length;
};

std::vector<Sound> sounds() {
    return {
        {"Digital Bell", {{0.0, 1318.51, 0.6, 0.09}, {0.09, 1760.0, 0.6, 0.16}}, 0.45},
        {"Complete", {{0.0, 523.25, 0.45, 0.12}, {0.08, 659.26, 0.45, 0.12}, {0.16, 783.99, 0.5, 0.22}}, 0.6},
        {"Attention", {{0.0, 440.0, 0.6, 0.07}, {0.14, 440.0, 0.6, 0.09}}, 0.4},
    };
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: soundgen [--check] DIR\n");
        return 2;
    }
    const std::string dir = argv[argc - 1];
    int status = 0;
    for (const auto& s : sounds()) {
        const auto bytes = wav(render(s.notes, s.length));
        const std::string path = dir + "/" + s.name + ".wav";
        if (check) {
            std::ifstream in(path, std::ios::binary);
            std::vector<uint8_t> existing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (existing != bytes) {
                std::fprintf(stderr, "soundgen: %s differs from what soundgen writes\n", path.c_str());
                status = 1;
            }
            continue;
        }
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "soundgen: cannot write %s\n", path.c_str());
            status = 1;
        }
    }
    return status;
}

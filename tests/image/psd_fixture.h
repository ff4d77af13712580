#pragma once
// Photoshop documents written byte by byte as the format lays them out: the composite image
// raw or in PackBits rows, a few image resources, a layer section the reader passes over.
#include <cstdint>
#include <utility>
#include <vector>

namespace fixtures {

inline void putBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

// PackBits as Photoshop writes it: runs of three or more equal bytes repeated, the rest literal.
inline std::vector<uint8_t> packBits(const uint8_t* in, size_t n) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(int8_t(1 - int(run))));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t literal = 0;
        while (i + literal < n && literal < 128) {
            if (i + literal + 2 < n && in[i + literal] == in[i + literal + 1] && in[i + literal] == in[i + literal + 2])
                break;
            ++literal;
        }
        out.push_back(uint8_t(literal - 1));
        out.insert(out.end(), in + i, in + i + literal);
        i += literal;
    }
    return out;
}

struct PSDDocument {
    int version = 1;  // 2: PSB
    int mode = 3;     // RGB
    int depth = 8;
    int width = 0, height = 0;
    int compression = 0;  // 0 raw, 1 RLE
    // One plane a channel, as stored: samples (depth 8, 16), float bits (32) or 0/1 (1).
    std::vector<std::vector<uint32_t>> planes;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;
    double dpi = 0;
    int layerCount = 0;  // a layer section with this count and some layer bytes; 0 for none
};

inline std::vector<uint8_t> psdResource(uint16_t id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out = {'8', 'B', 'I', 'M'};
    putBigEndian(out, id, 2);
    out.insert(out.end(), {0, 0});  // an empty name, padded
    putBigEndian(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

inline std::vector<uint8_t> writePSD(const PSDDocument& doc) {
    const bool large = doc.version == 2;
    std::vector<uint8_t> out = {'8', 'B', 'P', 'S'};
    putBigEndian(out, doc.version, 2);
    out.insert(out.end(), 6, 0);
    putBigEndian(out, doc.planes.size(), 2);
    putBigEndian(out, doc.height, 4);
    putBigEndian(out, doc.width, 4);
    putBigEndian(out, doc.depth, 2);
    putBigEndian(out, doc.mode, 2);
    putBigEndian(out, 0, 4);  // colour mode data
    std::vector<uint8_t> resources = psdResource(1000, {0, 1, 2});  // a resource the reader passes over
    if (doc.dpi > 0) {
        std::vector<uint8_t> r;
        putBigEndian(r, uint32_t(doc.dpi * 65536), 4), putBigEndian(r, 1, 2), putBigEndian(r, 1, 2);
        putBigEndian(r, uint32_t(doc.dpi * 65536), 4), putBigEndian(r, 1, 2), putBigEndian(r, 1, 2);
        const std::vector<uint8_t> res = psdResource(1005, r);
        resources.insert(resources.end(), res.begin(), res.end());
    }
    for (auto [id, body] : {std::pair{uint16_t(1039), &doc.icc}, std::pair{uint16_t(1058), &doc.exif}}) {
        if (body->empty()) continue;
        const std::vector<uint8_t> r = psdResource(id, *body);
        resources.insert(resources.end(), r.begin(), r.end());
    }
    putBigEndian(out, resources.size(), 4);
    out.insert(out.end(), resources.begin(), resources.end());
    std::vector<uint8_t> layers;
    if (doc.layerCount != 0) {
        std::vector<uint8_t> info;
        putBigEndian(info, uint16_t(int16_t(doc.layerCount)), 2);
        for (int i = 0; i < 97; ++i) info.push_back(uint8_t(i * 7));  // records the reader must not read
        putBigEndian(layers, info.size(), large ? 8 : 4);
        layers.insert(layers.end(), info.begin(), info.end());
        putBigEndian(layers, 0, 4);  // global layer mask
    }
    putBigEndian(out, layers.size(), large ? 8 : 4);
    out.insert(out.end(), layers.begin(), layers.end());
    putBigEndian(out, doc.compression, 2);

    const size_t rowBytes = doc.depth == 1 ? size_t(doc.width + 7) / 8 : size_t(doc.width) * size_t(doc.depth / 8);
    std::vector<std::vector<uint8_t>> rows;
    for (const auto& plane : doc.planes) {
        for (int y = 0; y < doc.height; ++y) {
            std::vector<uint8_t> row;
            if (doc.depth == 1) {
                row.assign(rowBytes, 0);
                for (int x = 0; x < doc.width; ++x)
                    if (plane[size_t(y * doc.width + x)]) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            } else {
                for (int x = 0; x < doc.width; ++x) putBigEndian(row, plane[size_t(y * doc.width + x)], doc.depth / 8);
            }
            rows.push_back(doc.compression == 1 ? packBits(row.data(), row.size()) : row);
        }
    }
    if (doc.compression == 1)
        for (const std::vector<uint8_t>& row : rows) putBigEndian(out, row.size(), large ? 4 : 2);
    for (const std::vector<uint8_t>& row : rows) out.insert(out.end(), row.begin(), row.end());
    return out;
}

}  // namespace fixtures

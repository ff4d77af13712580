// gwpresets [--check] SOURCE RESOURCES: writes the built-in super presets ("RESOURCES/Super
// Presets/<name>.gwsp") and the camera-model list ("RESOURCES/CameraModelSuperPresetModifiers.
// plist") from the readable table SOURCE; --check only compares the files with the table. The output is deterministic, so a regenerated file differs
// only where the table changed.
//
// Table format ('#' starts a comment, columns are separated by blanks, '-' leaves a cell empty):
//   [presets]                       rows "kind" and "name": one column per preset
//   [default]                       "identifier v1 v2 ...": the default state
//   [face]                          values that the face state sets over the default state
//   [slider NAME MIN MAX]           rows "min identifier v1 ..." / "max identifier v1 ...":
//                                   the engine values at the slider's ends; it rests at the middle
//   [camera MODEL NAME]             rows "identifier value": forced values for that camera model
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/GWSuperPreset.h"
#include "platform/file_io.h"
#include "platform/property_list.h"

namespace {

namespace fs = std::filesystem;
using gw::GWParametersValues;

// Parameters with identifiers of our choosing, so that the files do not change from run to run.
template <class T>
struct Authored : T {
    Authored(const std::string& name, float minValue, float maxValue, const std::string& identifier) {
        this->initWithName(name, minValue, maxValue, (minValue + maxValue) / 2, identifier);
        this->setGradientColors(std::nullopt);
    }
};

std::shared_ptr<gw::GWParamsValuesListParameter> list(const std::string& identifier, const GWParametersValues& v) {
    auto l = std::make_shared<Authored<gw::GWParamsValuesListParameter>>("", 0, 0, identifier);
    l->setParametersValues(v);
    return l;
}

struct Slider {
    std::string name;
    float minValue = 0, maxValue = 0;
    std::vector<GWParametersValues> minEnds, maxEnds;  // per preset
};

struct Table {
    std::vector<uint64_t> kinds;
    std::vector<std::string> names;
    std::vector<GWParametersValues> defaults, faces;
    std::vector<Slider> sliders;
    std::map<std::string, GWParametersValues> cameras;
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool fail(int lineNumber, const std::string& why) {
    std::fprintf(stderr, "line %d: %s\n", lineNumber, why.c_str());
    return false;
}

// The last into.size() cells of a row are its values, one per preset; the cells between
// the first ones and the values form the identifier (some identifiers hold a blank).
bool putRow(const std::vector<std::string>& cells, size_t first, std::vector<GWParametersValues>& into,
            int lineNumber) {
    if (cells.size() < first + 1 + into.size()) return fail(lineNumber, "identifier and one value per preset expected");
    const size_t valuesAt = cells.size() - into.size();
    std::string identifier = cells[first];
    for (size_t i = first + 1; i < valuesAt; ++i) identifier += " " + cells[i];
    for (size_t i = 0; i < into.size(); ++i) {
        const std::string& cell = cells[valuesAt + i];
        if (cell == "-") continue;
        char* end = nullptr;
        const double v = std::strtod(cell.c_str(), &end);
        if (*end) return fail(lineNumber, "not a number: " + cell);
        into[i][identifier] = v;
    }
    return true;
}

bool readTable(const fs::path& path, Table& t) {
    std::ifstream in(path);
    if (!in) return fail(0, "cannot read " + path.string());
    std::string section, line, cameraModel;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        auto w = words(line);
        if (w.empty()) continue;
        if (w[0].front() == '[') {
            const size_t open = line.find('['), close = line.find(']');
            if (close == std::string::npos) return fail(n, "unclosed section");
            auto head = words(line.substr(open + 1, close - open - 1));
            section = head.empty() ? "" : head[0];
            if (section == "slider") {
                if (head.size() != 4) return fail(n, "[slider NAME MIN MAX]");
                Slider s{head[1], std::stof(head[2]), std::stof(head[3]), {}, {}};
                if (!(s.minValue < s.maxValue)) return fail(n, "a slider needs MIN < MAX");
                s.minEnds.resize(t.names.size());
                s.maxEnds.resize(t.names.size());
                t.sliders.push_back(std::move(s));
            } else if (section == "camera") {
                cameraModel = line.substr(line.find("camera") + 6, close - line.find("camera") - 6);
                cameraModel.erase(0, cameraModel.find_first_not_of(' '));
                cameraModel.erase(cameraModel.find_last_not_of(' ') + 1);
                t.cameras[cameraModel];
            } else if (section == "default" || section == "face") {
                if (t.names.empty()) return fail(n, "[presets] comes first");
                t.defaults.resize(t.names.size());
                t.faces.resize(t.names.size());
            } else if (section != "presets") {
                return fail(n, "unknown section " + section);
            }
            continue;
        }
        if (section == "presets") {
            std::vector<std::string> cells(w.begin() + 1, w.end());
            if (w[0] == "kind")
                for (const auto& c : cells) t.kinds.push_back(std::stoull(c));
            else if (w[0] == "name")
                t.names = cells;
            else
                return fail(n, "kind or name expected");
        } else if (section == "default" || section == "face") {
            if (!putRow(w, 0, section == "default" ? t.defaults : t.faces, n)) return false;
        } else if (section == "slider") {
            if (w.size() < 2 || (w[0] != "min" && w[0] != "max")) return fail(n, "min or max expected");
            auto& s = t.sliders.back();
            if (!putRow(w, 1, w[0] == "min" ? s.minEnds : s.maxEnds, n)) return false;
        } else if (section == "camera") {
            std::vector<GWParametersValues> one(1);
            if (!putRow(w, 0, one, n)) return false;
            for (const auto& [id, v] : one[0]) t.cameras[cameraModel][id] = v;
        } else {
            return fail(n, "row outside a section");
        }
    }
    if (t.kinds.size() != t.names.size() || t.names.empty()) return fail(n, "kinds and names differ in number");
    return true;
}

gw::ValueData presetArchive(const Table& t, size_t i) {
    gw::GWSuperPreset preset;
    preset.setIsMainBundlePreset(true);
    auto container = std::make_shared<Authored<gw::GWSuperParameter>>(gw::kGWSuperPresetDefaultSuperParameterKey,
                                                                     0, 0, "state");
    GWParametersValues face = t.defaults[i];
    for (const auto& [id, v] : t.faces[i]) face[id] = v;
    container->setParamsValuesList(list("state.default", t.defaults[i]), gw::kGWSPresetDefParamsKey);
    container->setParamsValuesList(list("state.face", face), gw::kGWSPresetFaceParamsKey);
    preset.setDefaultStateSuperParameter(container);
    gw::GWSuperParameterArray sliders;
    for (const auto& s : t.sliders) {
        const std::string id = "slider." + s.name;
        auto slider = std::make_shared<Authored<gw::GWSuperParameter>>(s.name, s.minValue, s.maxValue, id);
        slider->setParamsValuesList(list(id + ".min", s.minEnds[i]), gw::kGWSPresetMinParamsKey);
        slider->setParamsValuesList(list(id + ".max", s.maxEnds[i]), gw::kGWSPresetMaxParamsKey);
        sliders.push_back(slider);
    }
    preset.setSuperParametersArray(sliders);
    preset.setImageExtention(t.kinds[i]);
    preset.setDisplayName(t.names[i]);
    // The table's names and values are plain text: they always archive.
    return preset.archivedData().value();
}

gw::Value cameraList(const Table& t) {
    gw::ValueDictionary models;
    for (const auto& [model, values] : t.cameras) {
        gw::ValueDictionary entries;
        for (const auto& [id, v] : values) entries[id] = gw::Value(gw::ValueDictionary{{"value", gw::Value(v)}});
        models[model] = gw::Value(std::move(entries));
    }
    return gw::Value(std::move(models));
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 4 && std::string(argv[1]) == "--check";
    if (argc != 3 && !check) {
        std::fprintf(stderr, "usage: gwpresets [--check] SOURCE.txt RESOURCES-FOLDER\n");
        return 2;
    }
    const fs::path source = argv[argc - 2], resources = argv[argc - 1];
    Table table;
    if (!readTable(source, table)) return 1;
    const fs::path presets = resources / "Super Presets";
    std::map<fs::path, gw::ValueData> outputs;
    for (size_t i = 0; i < table.names.size(); ++i)
        outputs[presets / (table.names[i] + ".gwsp")] = presetArchive(table, i);
    auto plist = gw::PropertyList::write(cameraList(table), gw::PropertyList::Format::XML);
    if (!plist) return 1;
    outputs[resources / "CameraModelSuperPresetModifiers.plist"] = *plist;

    std::error_code ec;
    std::vector<fs::path> stale;
    for (const auto& entry : fs::directory_iterator(presets, ec))
        if (entry.path().extension() == ".gwsp" && !outputs.count(entry.path())) stale.push_back(entry.path());
    if (check) {
        // The committed bundle files must be what the table gives.
        int differing = 0;
        for (const auto& [path, bytes] : outputs) {
            auto committed = gw::readFile(path);
            if (!committed || *committed != bytes) {
                std::fprintf(stderr, "%s differs from %s\n", path.c_str(), source.c_str());
                ++differing;
            }
        }
        for (const auto& path : stale) std::fprintf(stderr, "%s is not in %s\n", path.c_str(), source.c_str());
        return differing || !stale.empty() ? 1 : 0;
    }
    fs::create_directories(presets);
    for (const auto& path : stale) fs::remove(path, ec);
    for (const auto& [path, bytes] : outputs) {
        if (auto error = gw::writeFileAtomically(path, bytes)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error->description.c_str());
            return 1;
        }
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}

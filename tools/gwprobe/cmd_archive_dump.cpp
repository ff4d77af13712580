// archive-dump FILE [--raw]: a keyed archive with its references resolved (objects carry
// "$class" and "$uid"; a later reference to the same object is {"$ref": uid}), or any other
// property list as it is. --raw prints the property list without resolving.
#include <cstdio>
#include <set>

#include "platform/property_list.h"
#include "probe.h"

namespace gwprobe {
namespace {

// Turns the flat object table of a keyed archive back into a nested tree and prints it as JSON.
// The command reads the property list, then either prints it unchanged or passes its "$top" to one
// resolver. There resolve() walks plain arrays and dictionaries and hands each reference to
// object(), which looks up the table entry and calls resolve() again on its fields. The set of
// uids already shown is shared by the whole walk, so an object is written out once and later
// becomes a "$ref". The resolver keeps a reference into the archive, which must outlive it.
class Resolver {
public:
    explicit Resolver(const gw::Value& archive) : objects_(archive["$objects"]) {}

    gw::Value resolve(const gw::Value& v, size_t depth = 0) {
        if (auto uid = uidOf(v)) return object(*uid, depth);
        if (depth > gw::PropertyList::kMaxDepth) return gw::Value("<too deep>");
        if (auto a = v.array()) {
            gw::ValueArray out;
            for (const auto& e : *a) out.push_back(resolve(e, depth + 1));
            return gw::Value(std::move(out));
        }
        if (auto d = v.dictionary()) {
            gw::ValueDictionary out;
            for (const auto& [k, e] : *d) out.emplace(k, resolve(e, depth + 1));
            return gw::Value(std::move(out));
        }
        return v;
    }

private:
    // A reference is a dictionary whose single key is kUIDKey; with a second key it counts as
    // ordinary data.
    static std::optional<uint64_t> uidOf(const gw::Value& v) {
        if (v.size() != 1 || !v.contains(gw::PropertyList::kUIDKey)) return std::nullopt;
        return v[gw::PropertyList::kUIDKey].toUInt();
    }

    gw::Value object(uint64_t uid, size_t depth) {
        if (uid >= objects_.size()) return gw::Value("<missing object " + std::to_string(uid) + ">");
        const gw::Value& entry = objects_.at(uid);
        if (entry.toString() == "$null") return gw::Value();
        // Entries without a class, such as strings and numbers, are returned as they stand.
        if (!entry.contains("$class")) return entry;
        if (shown_.count(uid) || depth > gw::PropertyList::kMaxDepth)
            return gw::Value(gw::ValueDictionary{{"$ref", gw::Value(uid)}});
        // Marked before its fields are resolved, so a cycle ends: if object 1 holds 2 and 2 points
        // back to 1, the inner one prints as {"$ref": 1}.
        shown_.insert(uid);
        std::string name = "?";
        if (auto cls = uidOf(entry["$class"]); cls && *cls < objects_.size())
            name = objects_.at(*cls)["$classname"].toString("?");
        if (name == "NSArray" || name == "NSMutableArray") {
            // With the mark gone, only the depth limit stops a collection that contains itself.
            shown_.erase(uid);  // collections are values: print them wherever they appear
            return resolve(entry["NS.objects"], depth + 1);
        }
        if (name == "NSDictionary" || name == "NSMutableDictionary") {
            shown_.erase(uid);
            gw::ValueDictionary out;
            const auto& keys = entry["NS.keys"];
            const auto& values = entry["NS.objects"];
            // Stops at the shorter list; of keys that give the same text, emplace keeps the first.
            for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
                out.emplace(resolve(keys.at(i), depth + 1).toString("?"), resolve(values.at(i), depth + 1));
            return gw::Value(std::move(out));
        }
        gw::ValueDictionary out{{"$class", gw::Value(name)}, {"$uid", gw::Value(uid)}};
        for (const auto& [k, e] : *entry.dictionary())
            if (k != "$class") out.emplace(k, resolve(e, depth + 1));
        return gw::Value(std::move(out));
    }

    const gw::Value& objects_;
    std::set<uint64_t> shown_;
};

int archiveDump(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: gwprobe archive-dump FILE [--raw]\n");
        return 2;
    }
    bool raw = args.size() > 1 && args[1] == "--raw";
    auto plist = gw::PropertyList::readFile(args[0]);
    if (!plist) {
        std::printf("{\"error\": \"%s\"}\n", jsonEscape(plist.error().description).c_str());
        return 1;
    }
    const gw::Value& v = *plist;
    // Without the keyed archiver's name there is no object table to resolve against.
    if (raw || v["$archiver"].toString() != "NSKeyedArchiver") {
        std::printf("%s\n", v.toJSON(2).c_str());
        return 0;
    }
    Resolver resolver(v);
    gw::Value out(gw::ValueDictionary{{"$archiver", v["$archiver"]},
                                      {"$version", v["$version"]},
                                      {"$top", resolver.resolve(v["$top"])}});
    std::printf("%s\n", out.toJSON(2).c_str());
    return 0;
}

Registration archiveDumpCommand("archive-dump", "archive-dump FILE [--raw]", archiveDump);

}  // namespace
}  // namespace gwprobe

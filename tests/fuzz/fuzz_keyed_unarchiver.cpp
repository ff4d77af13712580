// Feeds arbitrary bytes to the unarchiver with two classes registered, the way entity
// and preset files are read.
#include <cstddef>
#include <cstdint>

#include "platform/keyed_archive.h"

namespace {

struct Leaf : gw::Coding {
    std::string className() const override { return "GWLeaf"; }
    void encodeWithCoder(gw::KeyedArchiver&) const override {}
    // The decoded values are dropped and the result is true whatever they hold, so a missing or
    // mistyped field does not by itself make this method reject the object.
    bool initWithCoder(gw::KeyedUnarchiver& c) override {
        c.decodeString("_name");
        c.decodeRect("_rect");
        c.decodeFloat("_value");
        c.decodeData("_data");
        c.decodeValue("_values");
        return true;
    }
};

// Node holds further Nodes under "_children" and "_next", so one input can drive initWithCoder
// into itself through nested objects.
struct Node : gw::Coding {
    std::string className() const override { return "GWNode"; }
    void encodeWithCoder(gw::KeyedArchiver&) const override {}
    bool initWithCoder(gw::KeyedUnarchiver& c) override {
        c.decodeArrayOfObjectsOfClass<Leaf>("_leaves");
        c.decodeDictionaryOfObjectsOfClass<Node>("_children");
        c.decodeObjectOfClass<Node>("_next");
        // Read last, so the nested objects have been decoded by the time a negative version makes
        // this object fail.
        return c.decodeInt32("Version") >= 0;
    }
};

// Built on the first call and never deleted, so the returned reference stays valid for every later
// input.
const gw::ArchiveClassRegistry& registry() {
    static gw::ArchiveClassRegistry* r = [] {
        auto* r = new gw::ArchiveClassRegistry;
        r->registerClass<Leaf>("GWLeaf");
        r->registerClass<Node>("GWNode");
        return r;
    }();
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto unarchiver = gw::KeyedUnarchiver::open(data, size, registry());
    if (!unarchiver) return 0;
    unarchiver->decodeObject("root");
    unarchiver->decodeInt64("Version");
    return 0;
}
